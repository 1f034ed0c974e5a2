// URLs by the rules of RFC 3986: parse a text into scheme, user info, host (with any port),
// decoded path, raw query and fragment; write one back; resolve a reference against a base;
// escape query components. (Host and port as text: zuq/address.h.)
//
// Parsing follows the common reading of RFC 3986 used by web clients: a text without "scheme:"
// is a relative reference (a bare "example.com" is a path, not a host); "scheme:rest" without "//"
// is opaque; the host keeps its port; percent escapes are decoded in the path and fragment.
// Errors read like: parse "http://[::1": missing ']' in host. All functions are pure and safe
// from several threads.
#ifndef ZUQ_URL_H_
#define ZUQ_URL_H_

#include <string>
#include <string_view>

#include "zuq/error.h"

namespace zuq {

struct URL {
  std::string Scheme;  // lower case; empty for a relative reference
  std::string Opaque;  // "scheme:opaque" without "//"
  bool HasUser = false;
  std::string Username;  // decoded
  std::string Password;  // decoded
  bool HasPassword = false;
  std::string Host;         // host or host:port; "[v6]:port" keeps the brackets
  std::string Path;         // decoded
  std::string RawPath;      // the path as written, when it differs from Path's default escaping
  bool OmitHost = false;    // "scheme:/path": no authority at all
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string RawQuery;     // without "?", not decoded
  std::string Fragment;     // decoded, without "#"
  std::string RawFragment;  // the fragment as written, when it differs from its default escaping

  // Host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The port digits after the host, or "".
  std::string Port() const;
  // The path in escaped form, RawPath when it is a valid spelling of Path.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The URL as text: scheme, "//", user info, host, escaped path, "?" query, "#" fragment.
  std::string String() const;
  bool IsAbs() const { return !Scheme.empty(); }
};

// Parses an absolute URL or a relative reference.
Result<URL> ParseURL(std::string_view rawURL);

// The URL that the reference `ref` names when it is read relative to the absolute URL `base`
// (RFC 3986 section 5.2): the parts `ref` leaves out come from `base`, a relative path is merged
// with the base's, and "." and ".." segments are removed from the result's path.
URL ResolveReference(const URL& base, const URL& ref);

// Query-component escaping: A-Z a-z 0-9 "-" "_" "." "~" stay, a space becomes "+", every other
// byte becomes "%" and two upper-case hex digits.
std::string QueryEscape(std::string_view s);
// The reverse: "+" becomes a space and "%XX" its byte; a malformed escape is an error.
Result<std::string> QueryUnescape(std::string_view s);

}  // namespace zuq

#endif  // ZUQ_URL_H_
