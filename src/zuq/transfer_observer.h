// What the library tells a caller about the requests it makes while they run: a record of each
// exchange (where its time went, which address was reached, how many bytes moved, the server's
// clock) and the body bytes as they move. The library never prints; a caller that wants these
// facts sets an observer in the client's Config (ObserveTransfers) or hands one to httpGet.
//
// The calls come from the thread that runs the request, so with a multipart upload from several
// threads at once: an observer must be safe for that, and cheap, since it runs inside transfers.
#ifndef ZUQ_TRANSFER_OBSERVER_H_
#define ZUQ_TRANSFER_OBSERVER_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace zuq {

// One HTTP exchange: one request and its answer (a redirect followed is an exchange of its own).
struct RequestFacts {
  std::string method;   // "PUT", "GET", ...
  std::string host;     // host[:port] as in the Host line
  std::string path;     // path and query as sent; a URL's user and password are never part of it
  int redirectHop = 0;  // 0 for the request asked for, n for the n-th redirect followed
  int statusCode = 0;   // 0 when no answer arrived
  std::string error;    // why the exchange failed, as the request's error text says; else empty
  std::string remoteAddress;  // the IP address connected to; empty when not known
  int remotePort = 0;         // 0 when not known
  // Milliseconds from the start of the exchange to the end of each phase, each counting the ones
  // before it (as curl's -w timings do); -1 when the phase did not happen (no TLS over http, no
  // answer) or the system does not report it.
  double nameLookupMs = -1;    // the host name resolved
  double connectMs = -1;       // the TCP connection established
  double tlsMs = -1;           // the TLS handshake done
  double requestSentMs = -1;   // the last request byte handed to the network
  double firstByteMs = -1;     // the first byte of the answer arrived (WinHTTP: head complete)
  double totalMs = -1;         // the answer's body read to its end or closed, or the failure
  int64_t bytesSent = 0;       // request body bytes read for sending
  int64_t bytesReceived = 0;   // answer body bytes the caller read (none when dropped unread)
  int64_t contentLength = -1;  // the answer's announced body length; -1 when not announced
  std::string serverDate;      // the answer's Date header as received; empty without one
  // This machine's clock when the answer's head arrived (to compare with serverDate).
  std::chrono::system_clock::time_point localTimeAtHead{};
};

class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // The head of an exchange's answer arrived: the facts known so far (no total, no body bytes).
  virtual void answerArrived(const RequestFacts& /*facts*/) {}
  // Body bytes moved on an exchange since the last call for it: request body bytes `sent`,
  // answer body bytes `received`. Called often.
  virtual void bytesMoved(int64_t /*sent*/, int64_t /*received*/) {}
  // An exchange ended: its answer's body was read to its end or closed, or it failed. Called
  // exactly once per exchange that was handed to the network.
  virtual void requestDone(const RequestFacts& facts) = 0;
};

}  // namespace zuq

#endif  // ZUQ_TRANSFER_OBSERVER_H_
