/*
 * Parses URL text into a URL and writes it back. ParseURL cuts off the fragment, and parse checks
 * control bytes, then splits scheme, query, authority and path in that order. unescape and escape
 * decode and encode each part under a Mode, which shouldEscape uses to decide which bytes must
 * appear as %XX. String prefers RawPath and RawFragment only while they still decode to Path and
 * Fragment. ResolveReference merges escaped paths and reads the result back through setPath.
 */
#include "zuq/url.h"

#include <algorithm>
#include <cstdint>

#include "zuq/address.h"
#include "zuq/shown_text.h"

namespace zuq {

namespace {

// Chooses the characters shouldEscape keeps for each component. unescape also uses Host and Zone
// to reject bytes, and QueryComponent to turn '+' into a space.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isAlnum(unsigned char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9');
}

bool isHex(unsigned char c) {
  return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

// Callers check isHex first; any byte that is not a digit or a lower-case letter is taken as an
// upper-case hex letter.
int unhex(unsigned char c) {
  if ('0' <= c && c <= '9') return c - '0';
  if ('a' <= c && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True when c must be written as %XX in this mode. Letters, digits and "-_.~" never are, and
// reserved characters depend on the mode. Every other byte is escaped, including a space and each
// byte of 0x80 or more, except that a fragment keeps "!()*". For example, '/' stays in Path but is
// escaped in PathSegment.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    // Sub-delimiters of a reg-name, plus what a host with port and brackets needs.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // Host and Zone reach this point only for '/', '?' and '@'; they leave through default and
      // end up escaped.
      switch (mode) {
        case Mode::Path:
          return c == '?';
        case Mode::PathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          return true;
        case Mode::Fragment:
          return false;
        default:
          break;
      }
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  return true;
}

Error escapeError(std::string_view s) { return Error::Text("invalid URL escape " + QuotedText(s)); }

// Works in two passes. The first pass checks every escape (and, for a host, every plain byte) and
// counts the escapes; the second decodes them. Because of the first pass, the decoding loop can
// read the two hex digits after each '%' without bounds checks. Each escape shrinks three bytes to
// one, hence the reserve of size minus 2n.
Result<std::string> unescape(std::string_view s, Mode mode) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++n;
      // substr clips at the end, so a trailing "%4" is reported as "%4".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return {"", escapeError(s.substr(i, 3))};
      }
      // In a host only non-ASCII bytes may be escaped; "%25" introduces an IPv6 zone.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return {"", escapeError(s.substr(i, 3))};
      }
      // A zone may hold non-ASCII bytes as they are, so their escapes (which String writes) are
      // accepted too; an escaped ASCII byte must be one a host may hold.
      if (mode == Mode::Zone) {
        // v is the decoded byte. "%2F" fails because a host may not hold '/', while "%20" and
        // "%C3" pass.
        unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && v < 0x80 && shouldEscape(v, Mode::Host)) {
          return {"", escapeError(s.substr(i, 3))};
        }
      }
      i += 3;
    } else {
      // Plain ASCII bytes in a host must be ones a host keeps, so the space in "a b.com" is an
      // error; plain bytes of 0x80 or more pass.
      if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode)) {
        return {"",
                Error::Text("invalid character " + QuotedText(s.substr(i, 1)) + " in host name")};
      }
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size() - 2 * n);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return {std::move(out), Error()};
}

// Example: "a b" in Path becomes "a%20b", and the bytes C3 A9 become "%C3%A9". In QueryComponent
// mode the space becomes "+".
std::string escape(std::string_view s, Mode mode) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else if (shouldEscape(c, mode)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether s is a valid escaped form for the mode (escapes left alone, reserved characters kept).
bool validEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
    }
    // Any byte outside that list must be one shouldEscape keeps, so a space or a non-ASCII byte
    // makes the text invalid.
    if (shouldEscape(static_cast<unsigned char>(ch), mode)) return false;
  }
  return true;
}

// Both views point into the parsed text; scheme is empty when none was found.
struct SchemeSplit {
  std::string_view scheme, rest;
};

Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')) continue;
    if (('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {{"", raw}, Error()};
      continue;
    }
    if (c == ':') {
      if (i == 0) return {{}, Error::Text("missing protocol scheme")};
      return {{raw.substr(0, i), raw.substr(i + 1)}, Error()};
    }
    return {{"", raw}, Error()};  // not a scheme character: no scheme at all
  }
  return {{"", raw}, Error()};
}

// In a bracketed host, the last ']' ends the literal and the text after it must pass IsPortSuffix.
// A "%25" inside the brackets splits the host into three parts, decoded as Host, Zone and Host.
// For example, "[fe80::1%25en]:80" becomes "[fe80::1" + "%en" + "]:80". Without brackets, the text
// from the last ':' must be a port suffix, so "host:port" fails.
Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return {"", Error::Text("missing ']' in host")};
    std::string_view colonPort = host.substr(i + 1);
    if (!IsPortSuffix(colonPort)) {
      return {"", Error::Text("invalid port " + QuotedText(colonPort) + " after host")};
    }
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      Result<std::string> h1 = unescape(host.substr(0, zone), Mode::Host);
      if (!h1.ok()) return h1;
      Result<std::string> h2 = unescape(host.substr(zone, i - zone), Mode::Zone);
      if (!h2.ok()) return h2;
      Result<std::string> h3 = unescape(host.substr(i), Mode::Host);
      if (!h3.ok()) return h3;
      return {h1.value + h2.value + h3.value, Error()};
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colonPort = host.substr(i);
    if (!IsPortSuffix(colonPort)) {
      return {"", Error::Text("invalid port " + QuotedText(colonPort) + " after host")};
    }
  }
  // Bracketed hosts without a zone come here too; Host mode accepts '[', ']' and ':' as they are.
  return unescape(host, Mode::Host);
}

// Accepts letters, digits, unreserved characters, sub-delimiters, ':', '%', '@' and any byte of
// 0x80 or more; any other ASCII byte, such as the space in "us er", is rejected.
bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
    }
    if (c >= 0x80) continue;
    return false;
  }
  return true;
}

// Splits at the last '@', so "a@b@h" gives user info "a@b". The host is parsed and stored before
// the user info is checked. The name runs to the first ':' and the password takes the rest,
// including any later ':'. "%40" decodes to '@'. HasUser is set even when the name is empty.
Error parseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  Result<std::string> host =
      parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.err;
  u.Host = host.value;
  if (at == std::string_view::npos) return Error();
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return Error::Text("invalid user information in URL");
  u.HasUser = true;
  size_t colon = userinfo.find(':');
  Result<std::string> name = unescape(userinfo.substr(0, colon), Mode::UserPassword);
  if (!name.ok()) return name.err;
  u.Username = name.value;
  if (colon != std::string_view::npos) {
    Result<std::string> pass = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    if (!pass.ok()) return pass.err;
    u.Password = pass.value;
    u.HasPassword = true;
  }
  return Error();
}

// RawPath is kept only when escaping the decoded path gives different text. "/a%2Fb" decodes to
// "/a/b", which escapes back to "/a/b", so RawPath holds "/a%2Fb". "/a%20b" escapes back to
// itself, so RawPath stays empty.
Error setPath(std::string_view p, URL& u) {
  Result<std::string> path = unescape(p, Mode::Path);
  if (!path.ok()) return path.err;
  u.Path = path.value;
  u.RawPath = escape(u.Path, Mode::Path) == p ? "" : std::string(p);
  return Error();
}

Error setFragment(std::string_view f, URL& u) {
  Result<std::string> frag = unescape(f, Mode::Fragment);
  if (!frag.ok()) return frag.err;
  u.Fragment = frag.value;
  u.RawFragment = escape(u.Fragment, Mode::Fragment) == f ? "" : std::string(f);
  return Error();
}

Error parse(std::string_view raw, URL& u) {
  for (char c : raw) {
    // Bytes below 0x20 and DEL are refused; bytes of 0x80 or more pass.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error::Text("invalid control character in URL");
    }
  }
  // EscapedPath writes the bare "*" back unchanged; escaping would turn it into "%2A".
  if (raw == "*") {
    u.Path = "*";
    return Error();
  }
  Result<SchemeSplit> split = getScheme(raw);
  if (!split.ok()) return split.err;
  u.Scheme = std::string(split.value.scheme);
  for (char& c : u.Scheme) {
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = split.value.rest;
  // The first '?' starts the query, which is stored undecoded. A '?' at the very end only sets
  // ForceQuery, so String writes it again.
  size_t q = rest.find('?');
  if (q != std::string_view::npos && q == rest.size() - 1) {
    u.ForceQuery = true;
    rest = rest.substr(0, q);
  } else if (q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);  // a rootless path after a scheme is opaque
      return Error();
    }
    // A relative reference's first segment may not hold a colon (it would read as a scheme).
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error::Text("first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//" && (!u.Scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    rest = "";
    // The authority ends at its first '/', and the path keeps that '/'.
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = parseAuthority(authority, u)) return err;
  } else if (!u.Scheme.empty() && !rest.empty() && rest[0] == '/') {
    // "https:/%2Fevil.example/x" lands here: no authority, and the path decodes to
    // "//evil.example/x".
    u.OmitHost = true;
  }
  return setPath(rest, u);
}

}  // namespace

std::string URL::Hostname() const { return SplitHostOptionalPort(Host).host; }

std::string URL::Port() const { return SplitHostOptionalPort(Host).port; }

// RawPath is used only when it passes validEncoded and still decodes to Path, so a RawPath left
// over after Path changed is ignored. For example, "/a%2Fb%20c" is returned as written.
std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncoded(RawPath, Mode::Path)) {
    Result<std::string> p = unescape(RawPath, Mode::Path);
    if (p.ok() && p.value == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return escape(Path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, Mode::Fragment)) {
    Result<std::string> f = unescape(RawFragment, Mode::Fragment);
    if (f.ok() && f.value == Fragment) return RawFragment;
  }
  return escape(Fragment, Mode::Fragment);
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf += ':';
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    bool authority = false;  // "//" written
    // Only a scheme, a host or user info can open an authority part.
    if (!Scheme.empty() || !Host.empty() || HasUser) {
      // OmitHost without host or user writes "scheme:/path" with no "//".
      if (!(OmitHost && Host.empty() && !HasUser)) {
        // "//" is written only when a host, a path or user info follows, so a bare "http:" stays
        // "http:".
        authority = !Host.empty() || !Path.empty() || HasUser;
        if (authority) buf += "//";
        if (HasUser) {
          buf += escape(Username, Mode::UserPassword);
          if (HasPassword) buf += ":" + escape(Password, Mode::UserPassword);
          buf += '@';
        }
        // Host mode keeps brackets, ':' and sub-delimiters but escapes '%' and non-ASCII bytes, so
        // "[fe80::1%en\xC3\xA9]:80" is written as "[fe80::1%25en%C3%A9]:80", which parseHost reads
        // back.
        if (!Host.empty()) buf += escape(Host, Mode::Host);
      }
    }
    std::string path = EscapedPath();
    // A relative path after a host needs a separator: host "x" and path "a" give "//x/a".
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf += '/';
    // Without "//" before it, a path that begins with "//" would read back as a host; "/." keeps
    // it a path to the same place (as the WHATWG URL serializer writes it).
    if (!authority && path.starts_with("//")) buf += "/.";
    // An empty buf means there is neither a scheme nor an authority before the path.
    if (buf.empty()) {
      // "./" keeps a first segment with a colon from reading as a scheme.
      std::string_view segment = std::string_view(path).substr(0, path.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    buf += '?';
    buf += RawQuery;
  }
  // An empty fragment writes no '#'; ParseURL likewise drops a "#" with nothing after it.
  if (!Fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

Result<URL> ParseURL(std::string_view rawURL) {
  size_t hash = rawURL.find('#');
  std::string_view u = rawURL.substr(0, hash);
  URL url;
  if (Error err = parse(u, url)) {
    return {URL{}, Error::Text("parse " + QuotedText(u) + ": " + err.message())};
  }
  if (hash == std::string_view::npos) return {std::move(url), Error()};
  std::string_view frag = rawURL.substr(hash + 1);
  if (frag.empty()) return {std::move(url), Error()};
  if (Error err = setFragment(frag, url)) {
    return {URL{}, Error::Text("parse " + QuotedText(rawURL) + ": " + err.message())};
  }
  return {std::move(url), Error()};
}

namespace {

// The path without its "." and ".." segments (RFC 3986 section 5.2.4), on the escaped path.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    // A leading "../" or "./" is dropped.
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // "/./x" becomes "/x" by dropping "/.".
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // The last output segment goes with its '/': out "/b/c" becomes "/b". With no '/' left, out
      // is cleared, which is how "/b/c/../../../g" ends at "/g".
      const size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = "";
    } else {
      // The search starts at 1, so a leading '/' moves with its segment: "/b/c" moves "/b" first.
      const size_t next = in.find('/', 1);
      const size_t n = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// A "//" with an empty host and no user info does not count as an authority.
bool hasAuthority(const URL& u) { return !u.Host.empty() || u.HasUser; }

}  // namespace

URL ResolveReference(const URL& base, const URL& ref) {
  URL t = ref;
  std::string path = ref.EscapedPath();
  if (!ref.Scheme.empty() || hasAuthority(ref)) {
    if (ref.Scheme.empty()) t.Scheme = base.Scheme;
    if (!ref.Opaque.empty()) return t;
  } else {
    t.Scheme = base.Scheme;
    t.HasUser = base.HasUser;
    t.Username = base.Username;
    t.Password = base.Password;
    t.HasPassword = base.HasPassword;
    t.Host = base.Host;
    t.OmitHost = base.OmitHost;
    if (path.empty()) {
      path = base.EscapedPath();
      if (!ref.ForceQuery && ref.RawQuery.empty()) {
        t.ForceQuery = base.ForceQuery;
        t.RawQuery = base.RawQuery;
      }
    } else if (path[0] != '/') {
      // Merged with the base path up to its last "/" ("/" itself when the base has none).
      const std::string basePath = base.EscapedPath();
      const size_t slash = basePath.rfind('/');
      // Base "/b/c/d;p" and "g" give "/b/c/g"; a base path without '/' gives "/g".
      path = (slash == std::string::npos ? "/" : basePath.substr(0, slash + 1)) + path;
    }
  }
  // The escaped paths it is made of have been read once, so it reads again.
  (void)setPath(removeDotSegments(path), t);
  return t;
}

std::string QueryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }

// Query mode adds no per-byte check, so only a malformed escape is an error.
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }

}  // namespace zuq
