// The log's network section ("网络详情"): for the target host and the check host of the network
// stage, each once, what the system resolver answers, whether the service port takes a TCP
// connection on every address, and for https the certificate chain that arrives and whether this
// machine trusts it; then the resolver's name servers and the proxy settings. Support staff read
// it when ping, traceroute and nslookup cannot show the cause.
//
// The checks start with the network stage and run on threads of their own beside the system
// commands, so they add no time to a run whose commands take longer; a failed ping waits for its
// host's checks, whose outcome adds a line to the advice. The section is written at the end of the
// run, after every other line and before the transfer section.
#ifndef ZUQPROBE_NETWORK_DETAILS_H_
#define ZUQPROBE_NETWORK_DETAILS_H_

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuq/io.h"
#include "zuq/netfacts.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobe/run.h"

namespace zuqprobe {

inline constexpr char kNetworkDetailsBanner[] =
    "************************* \t 网络详情 \t *************************";

// The advice title of the line that a failed ping gets when the host's service port answered.
inline constexpr char kIcmpFilteredTitle[] = "网络检测(TCP)";

// One host of the section: what it is to the run and what was found.
struct CheckedHost {
  std::string role;  // "目标主机", "检测主机", or both joined
  bool https = false;
  zuq::HostNetFacts facts;
};

// The section as UTF-8 text with "\r\n" line ends, led by an empty line and the banner.
std::string networkDetailsText(const std::vector<CheckedHost>& hosts,
                               const zuq::ResolverConfig& resolver,
                               const std::vector<std::pair<std::string, std::string>>& proxies);

// The advice line for a ping of `host` that failed while `hostPort` took a TCP connection.
std::string icmpFilteredAdvice(const std::string& host, const std::string& hostPort);

// The hosts of a run's network stage and their checks, started once per host.
class NetworkDetails {
 public:
  // Starts the checks of the target host (its port from `targetHost`, else from the scheme of
  // `serviceUrl`: 443 for https, 80 otherwise) and of the check host (its port, else 80). Hosts
  // already started in this run are not started again.
  void start(const std::string& targetHost, const std::string& serviceUrl,
             const std::string& checkHost);

  // "HOST:PORT" of `host` (as passed to start) when one of its addresses took the connection;
  // waits for the host's checks. Nothing for a host never started.
  std::optional<std::string> answeringPort(const std::string& host);

  // Every host so far, its checks waited for; empty when the network stage never began.
  std::vector<CheckedHost> hosts();

 private:
  struct Entry {
    std::string key;  // host without port, lower case
    std::string role;
    bool https = false;
    std::shared_future<zuq::HostNetFacts> facts;
  };
  void add(const std::string& host, int port, bool https, const std::string& role);
  Entry* find(const std::string& host);

  std::vector<Entry> entries_;
};

// start of the run's network details (nothing for a run that checks none).
void startNetworkDetails(const Run& run, const std::string& targetHost,
                         const std::string& serviceUrl, const std::string& checkHost);

// Adds the line of icmpFilteredAdvice to `err` when the run's checks reached `host`'s port; an
// interrupted run waits for no check.
void addIcmpFilteredAdvice(const Run& run, zuqProbeError& err, const std::string& host);

// Appends the run's section to its log, converted to its code page, when the run's network stage
// began; nothing otherwise.
void writeNetworkDetails(const Run& run);

}  // namespace zuqprobe

#endif  // ZUQPROBE_NETWORK_DETAILS_H_
