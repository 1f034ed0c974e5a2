// The date form of HTTP headers ("Date", "Last-Modified"): "Mon, 02 Jan 2006 15:04:05 GMT",
// written for a request and read back from an answer. Pure functions, safe from several threads.
#ifndef ZUQ_HTTP_DATE_H_
#define ZUQ_HTTP_DATE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zuq {

// `t` in that form, in GMT, to the second (a fraction of a second is dropped).
std::string httpDate(std::chrono::system_clock::time_point t);

// The instant a text in that form names; nullopt when the text is not one (an unknown month, a
// day the month does not have, a time out of range).
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);

}  // namespace zuq

#endif  // ZUQ_HTTP_DATE_H_
