// The network checks of a probe: the host to check for an endpoint, a check address or a
// download URL; the system's ping, route-trace and name-lookup commands, each recorded with its
// output in the log; and an HTTP request that tells whether a host answers as the storage
// service. A failed check returns a zuqProbeError whose advice the error report prints.
// Nothing here prints to the console. Main thread only.
#ifndef ZUQPROBE_NETWORK_H_
#define ZUQPROBE_NETWORK_H_

#include <string>
#include <vector>

#include "zuq/io.h"
#include "zuq/transport.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobe/run.h"
#include "zuqprobeinterface/filesystem.h"

namespace zuqprobe {

// The advice title of every failed network check.
inline constexpr char kNetCheckTitle[] = "网络检测异常";

// The outcome of one command.
struct CommandRun {
  ProbeResult err;   // nullopt when the command ran and ended with exit status 0
  bool ran = false;  // it was started; a failure is then its exit status (or a signal)
};

// Runs the tool's command `name` (Windows names: "ping", "tracert", "nslookup") with `args` as
// this system runs it, without a shell, and records it in the log: a banner and a
// "Command => " line naming the command actually run, then on success its standard output
// unconverted, on failure the reason. An argument that begins with "-" would be taken for an
// option, so such a command is never started and fails like one that could not start.
CommandRun executeCommand(const Run& run, const std::string& name,
                          const std::vector<std::string>& args);

// ping of the check host, then ping, tracert and nslookup of the target host; stops at the first
// failure and returns it with that step's advice. A port on either host is left off for the
// commands, which cannot take one. The record keeps its underlying error only when the
// command could not be started. A failed ping of a host whose service port took a TCP connection
// (the run's network details, started before) gets a further line saying so.
ProbeResult NetPingProcess(const std::string& targetHost, const std::string& checkHost,
                           const Run& run);

struct HostResult {
  std::string host;
  ProbeResult err;
};

// The host (with any port) of an endpoint URL, or the endpoint text unchanged when it names no
// host (a bare domain). A text that is no URL fails with the parse error and no advice.
HostResult ProcessPingEndPoint(const std::string& endpoint);

// The host (with any port) of the check address, or the address unchanged when it names no
// host. A text that is no URL fails with advice about -a/--addr.
HostResult splitNet(const std::string& address);

// splitNet of the check address a probe was given, an empty address read as "127.0.0.1".
HostResult splitCheckAddress(const std::string& netChechIP);

struct SplitURLResult {
  std::string host;      // the URL's host with any port, or the whole text without one
  std::string fileName;  // what follows the last "/" of the decoded path; "" when none
  bool ok = false;       // false when the text is no URL
};

// The host and file name of a download URL, parsed through `fs`. Writes nothing to `log`.
SplitURLResult splitURL(zuqprobeinterface::IFileSystem& fs, const std::string& url,
                        zuq::Writer& log);

// Whether `host` answers a plain HTTP GET as the storage service: its "Server" header values,
// joined, read "VexmorZUQ". A request that fails keeps the transport error and no advice; a
// host that answers as something else gets the network title with empty advice.
ProbeResult curlCommand(const std::string& host);

// What the HTTP check found.
struct HttpCheck {
  ProbeResult err;  // as curlCommand's
  // When a host answered but not as the storage service: the answer's status line and its
  // "Server" header, e.g. "400 Bad Request, Server: nginx"; else empty.
  std::string answeredBy;
};

// curlCommand over the protocol the transfer will speak: an https endpoint or URL whose host
// names a port is asked over https on that port (a plain request there gets a web server's 400,
// not an answer of the service); any other host over http, as curlCommand. A TLS refusal
// (certificate or handshake) does not fail the check: the transfer meets the same refusal and
// reports it in full. The log gets a line for a deferred refusal and for a host that answered
// as something else.
HttpCheck httpCheck(const std::string& scheme, const std::string& host, const Run& run);

// Adds the entry naming what answered the HTTP check instead of the service, after the advice
// the callers give; nothing when the check did not find such a host.
void addAnsweredByAdvice(zuqProbeError& err, const HttpCheck& check);

// The lower-case scheme of an endpoint or URL ("" when the text has none).
std::string schemeOf(const std::string& endpointOrURL);

// The host a download by object name really sends its requests to, as the library forms it:
// the endpoint's host itself for an IP address endpoint or a custom domain (`cname`), else the
// bucket's name in front of it.
std::string bucketRequestHost(const std::string& bucket, const std::string& endpoint,
                              const std::string& endpointHost, bool cname);

// The time limits of the plain GETs (the HTTP check and the download by URL): the storage
// client's defaults for connecting, the answer's head and each wait for bytes; none for the whole
// body, which may be large.
zuq::TransportLimits plainGetLimits();

// The host as the system commands take it: without a port, and an IPv6 literal without its
// brackets. Any other text is returned unchanged.
std::string commandHost(const std::string& host);

}  // namespace zuqprobe

#endif  // ZUQPROBE_NETWORK_H_
