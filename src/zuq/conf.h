// The storage client's configuration: endpoint, key pair, User-Agent, security token, the CNAME
// flag and the network time limits, with their defaults.
//
// A Config is shared by a client, its connection and its buckets; every request reads it afresh.
// Change it only between requests.
#ifndef ZUQ_CONF_H_
#define ZUQ_CONF_H_

#include <chrono>
#include <memory>
#include <string>

namespace zuq {

class TransferObserver;

// Network time limits of a request.
struct HTTPTimeout {
  // Establishing the TCP connection (and, for https, the TLS session).
  std::chrono::milliseconds ConnectTimeout = std::chrono::seconds(30);
  // A single read or write that makes no progress on an open connection.
  std::chrono::milliseconds ReadWriteTimeout = std::chrono::seconds(60);
  // Waiting for the response head once the request has been written.
  std::chrono::milliseconds HeaderTimeout = std::chrono::seconds(60);
  // The read limit left on a connection between operations, e.g. after the request body has
  // been written and before the answer starts.
  std::chrono::milliseconds LongTimeout = std::chrono::seconds(300);
};

struct Config {
  std::string Endpoint;         // as given: host or IP, optional ":port", optional scheme prefix
  std::string AccessKeyID;      // sent in "Authorization"
  std::string AccessKeySecret;  // the signing key; never sent, never shown
  unsigned RetryTimes = 5;      // kept only: no request is ever retried
  std::string UserAgent;        // sent as "User-Agent"
  bool IsDebug = false;         // kept only
  unsigned Timeout = 60;        // kept only: the limits in force are HTTPTimeout's
  std::string SecurityToken;    // sent as "X-Zuq-Security-Token" when not empty
  bool IsCname = false;         // the endpoint is a custom domain bound to one bucket
  zuq::HTTPTimeout HTTPTimeout;
  // Told about every request the client makes (zuq/transfer_observer.h); none by default.
  std::shared_ptr<zuq::TransferObserver> Observer;
};

// A configuration with the defaults above; endpoint and keys empty.
Config getDefaultZuqConfig();

// The library's User-Agent text, computed once:
// "vexmor-sdk-cpp/" version " (" name "/" release "/" machine ";" compiler version ")", where
// version is the library's own.
const std::string& userAgent();

}  // namespace zuq

#endif  // ZUQ_CONF_H_
