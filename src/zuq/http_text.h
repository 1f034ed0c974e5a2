// Checks of the header text a request may carry, shared by the transports: a request whose
// header name, value or host would not read back as written on the wire is refused.
#ifndef ZUQ_HTTP_TEXT_H_
#define ZUQ_HTTP_TEXT_H_

#include <chrono>
#include <string>
#include <string_view>

namespace zuq {

// A token of RFC 7230: letters, digits and !#$%&'*+-.^_`|~.
bool validHeaderName(const std::string& name);
// No control character but tab.
bool validHeaderValue(const std::string& value);
// No control character (C0, DEL) and no space: the request line stays one line of three parts.
bool validRequestTarget(const std::string& target);
// The text with control characters, DEL and spaces percent-encoded, to show such a target.
std::string escapeTargetText(const std::string& text);
// Letters, digits, bytes above 0x7f and the punctuation a host[:port] may hold.
bool validHost(const std::string& host);
// A time limit as an error text shows it: "300ms", "60s", "1.5s".
std::string durationText(std::chrono::milliseconds d);
// "Put", "Get", "Delete": the method as it leads an error text.
std::string methodOp(const std::string& method);
// The text without leading and trailing spaces and tabs.
std::string trimSpace(std::string_view s);

}  // namespace zuq

#endif  // ZUQ_HTTP_TEXT_H_
