// The storage client: New makes a client from an endpoint and a key pair; a client makes bucket
// handles. Nothing connects here: every request opens its own connection.
//
// A Client is a small value holding shared references to one Config and to the library's request
// execution; copies (and the Buckets made from them) share both. After New returns they are only
// read, so several threads may use one client or bucket at the same time.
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
namespace internal {
class Conn;  // request execution, internal to the library (zuq/conn.h)
}  // namespace internal

struct Client {
  std::shared_ptr<zuq::Config> Config;
  std::shared_ptr<internal::Conn> Conn;

  // A handle on the bucket; never fails and checks nothing about the name.
  Result<zuq::Bucket> Bucket(const std::string& bucketName) const;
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
