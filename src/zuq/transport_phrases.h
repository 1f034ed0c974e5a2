// The words of the transport's error texts that the tool's error report looks for: the texts are
// worded with these constants and the report matches them, so the two cannot drift apart.
//
// A connection that could not be made in time holds both kDialPhrase and kTimedOutPhrase; a host
// name that did not resolve holds kUnknownHostPhrase (the start of kUnknownHostText, which also
// matches the system's own "No such host is known").
#ifndef ZUQ_TRANSPORT_PHRASES_H_
#define ZUQ_TRANSPORT_PHRASES_H_

#include <string_view>

namespace zuq {

inline constexpr char kDialPhrase[] = "dial";
inline constexpr char kTimedOutPhrase[] = "timed out";
inline constexpr char kUnknownHostPhrase[] = "No such host is know";
inline constexpr char kUnknownHostText[] = "No such host is known.";
static_assert(std::string_view(kUnknownHostText).starts_with(kUnknownHostPhrase));

}  // namespace zuq

#endif  // ZUQ_TRANSPORT_PHRASES_H_
