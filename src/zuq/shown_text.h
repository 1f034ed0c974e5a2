// Secrets kept out of every text that is shown or logged: error texts, the log's command line,
// advice that quotes a URL, the log's request lines. One rule for all of them:
//   - the password of a URL's user information becomes "xxxxx" (an empty one stays empty);
//   - the value of a query parameter whose name carries a signature, a token, an access key id,
//     a credential or a secret ("Signature", "security-token", "ZUQAccessKeyId", "sig", ...)
//     becomes "***".
// Every other byte is kept as written. Pure; safe from several threads.
#ifndef ZUQ_SHOWN_TEXT_H_
#define ZUQ_SHOWN_TEXT_H_

#include <string>
#include <string_view>

namespace zuq {

inline constexpr char kPasswordMark[] = "xxxxx";
inline constexpr char kQueryValueMark[] = "***";

// `text` with its secrets masked. A user information is found wherever one can be read: after
// any "//" (a URL, a scheme-relative reference, a URL inside a longer text or inside another
// URL's query), and at the start of a word without "//" that holds "name:password@" (an
// endpoint written without a scheme, the host a bucket name was put in front of). Words end at
// blanks, quotes and angle brackets. A secret query value runs to the next "&", "#", ")",
// blank, quote or angle bracket.
std::string MaskSecrets(std::string_view text);

}  // namespace zuq

#endif  // ZUQ_SHOWN_TEXT_H_
