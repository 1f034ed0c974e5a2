// Text as it is shown on the console and in the log, whatever its source:
//   - secrets masked (error texts, the log's command line, advice that quotes a URL, the log's
//     request lines): the password of a URL's user information and the value of a query
//     parameter whose name carries a signature, a token, an access key id, a credential or a
//     secret ("Signature", "security-token", "ZUQAccessKeyId", "sig", ...) both become "xxxxx";
//   - text from the network (a service error's fields, a reason phrase, response headers)
//     with its control characters made visible, so that no escape sequence reaches the terminal
//     and no bare CR or LF forges a line, and over-long fields cut with a mark;
//   - a value quoted inside an error text, in double quotes with its control bytes escaped.
// Pure functions; safe from several threads.
#ifndef ZUQ_SHOWN_TEXT_H_
#define ZUQ_SHOWN_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zuq {

// What stands in place of every masked secret.
inline constexpr char kSecretMark[] = "xxxxx";

// `text` with its secrets masked. A user information is found wherever one can be read: after
// any "//" (a URL, a scheme-relative reference, a URL inside a longer text or inside another
// URL's query), and at the start of a word without "//" that holds "name:password@" (an
// endpoint written without a scheme, the host a bucket name was put in front of). Words end at
// blanks, quotes and angle brackets. A secret query value runs to the next "&", "#", ")",
// blank, quote or angle bracket.
std::string MaskSecrets(std::string_view text);

// How much of one field from the network (a service error's Code, Message, RequestId, HostId, a
// header) is shown.
inline constexpr std::size_t kShownFieldLimit = 1024;
// How much of an error's whole text (which may quote a reason phrase or an answer) is shown.
inline constexpr std::size_t kShownErrorTextLimit = 4096;

// Every C0 control byte (0x00-0x1F), DEL and C1 control (U+0080-U+009F, or a byte 0x80-0x9F
// that is not part of a valid UTF-8 sequence) written as "\xHH", one per byte; all other bytes
// kept as they are. A text without control characters is shown byte for byte.
std::string EscapeControls(std::string_view text);

// EscapeControls of `text`; when the text is longer than `limit` bytes, of its first `limit`
// bytes (cut where no UTF-8 character is split) followed by a mark that says it was cut and
// how long it was.
std::string ShownNetworkText(std::string_view text, std::size_t limit);

// `text` in double quotes as an error text quotes a value: a quote, a backslash and the control
// bytes escaped as in a C string literal ("\n", "\x01"), a byte that starts no valid UTF-8
// character as "\xNN", every other character kept.
std::string QuotedText(std::string_view text);

}  // namespace zuq

#endif  // ZUQ_SHOWN_TEXT_H_
