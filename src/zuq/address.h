// Network addresses as text: "host:port" split into its parts and joined back, and literal IP
// addresses told from host names. Every place that takes a host and a port apart or puts them
// together goes through here. Pure functions, safe from several threads.
#ifndef ZUQ_ADDRESS_H_
#define ZUQ_ADDRESS_H_

#include <string>
#include <string_view>

#include "zuq/error.h"

namespace zuq {

struct HostPort {
  std::string host;  // an IPv6 address without its brackets
  std::string port;  // the digits after the colon, or ""
};

// Splits "host:port" and "[v6]:port". Fails (with a reason such as "missing port in address")
// when the text has no port or is malformed.
Result<HostPort> SplitHostPort(std::string_view hostport);

// Host and port of "host[:port]" or "[v6][:port]". Never fails: the port is taken only when
// digits (or nothing) follow the colon, so "h:abc" is all host; an address with more than one
// colon and no brackets is an IPv6 address without a port ("fe80::1"); a bracketed address
// loses its brackets.
HostPort SplitHostOptionalPort(std::string_view hostport);

// "host:port", with brackets around a host that holds a colon (an IPv6 address).
std::string JoinHostPort(std::string_view host, std::string_view port);

// Whether `colonPort` is "" or ":" followed by digits only: what may follow a host.
bool IsPortSuffix(std::string_view colonPort);

// Whether s is a literal IPv4 address (dotted decimal, no leading zeros) or IPv6 address
// (RFC 4291 text form, an embedded IPv4 tail allowed, no zone and no brackets).
bool IsIPAddress(std::string_view s);

}  // namespace zuq

#endif  // ZUQ_ADDRESS_H_
