// The storage client: New makes a client from an endpoint and a key pair; a client makes bucket
// handles. Nothing connects here: every request opens its own connection.
//
// A Client is a small value holding shared references to one Config and one Conn; copies (and
// the Buckets made from them) share both. After New returns they are only read, so several
// threads may use one client or bucket at the same time.
#ifndef ZUQ_CLIENT_H_
#define ZUQ_CLIENT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zuq/conf.h"
#include "zuq/error.h"
#include "zuq/io.h"

namespace zuq {

struct Bucket;
class TransferObserver;
// Internal: the connection (zuq/conn.h) and the answer to a request (zuq/response.h).
class Conn;
struct Response;

struct Client {
  std::shared_ptr<zuq::Config> Config;
  std::shared_ptr<zuq::Conn> Conn;

  // A handle on the bucket; never fails and checks nothing about the name.
  Result<zuq::Bucket> Bucket(const std::string& bucketName) const;

  // A request that names no object (bucket or service level), with ready headers. For the
  // library's own operations, like Bucket::Do.
  Result<Response> Do(const std::string& method, const std::string& bucketName,
                      const std::string& urlParams, const std::string& subResource,
                      const std::map<std::string, std::string>& headers, Reader* data) const;
};

// Applied by New to the new client, in order.
using ClientOption = std::function<void(Client&)>;

// A client for the endpoint and key pair with the default configuration. Never fails: an
// unusable endpoint shows in the first request.
Result<Client> New(const std::string& endpoint, const std::string& accessKeyID,
                   const std::string& accessKeySecret,
                   const std::vector<ClientOption>& options = {});

// Marks the endpoint as a custom domain bound to one bucket (unless it is an IP address).
ClientOption UseCname(bool isUseCname);

// Tells `observer` about every request the client makes (zuq/transfer_observer.h).
ClientOption ObserveTransfers(std::shared_ptr<TransferObserver> observer);

}  // namespace zuq

#endif  // ZUQ_CLIENT_H_
