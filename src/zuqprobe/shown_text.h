// Text that came from the network (a service error's fields, a reason phrase, the start of an
// unexpected answer, response headers) as the tool shows it on the console and in the log:
// control characters made visible, so that no escape sequence reaches the terminal and no bare
// CR or LF forges a line, and over-long fields cut with a mark. A text without control
// characters within the bound is shown byte for byte.
#ifndef ZUQPROBE_SHOWN_TEXT_H_
#define ZUQPROBE_SHOWN_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zuqprobe {

// How much of one field of a service error (Code, Message, RequestId, HostId) is shown.
inline constexpr std::size_t kShownFieldLimit = 1024;
// How much of an error's whole text (which may quote a reason phrase or an answer) is shown.
inline constexpr std::size_t kShownErrorTextLimit = 4096;

// Every C0 control byte (0x00-0x1F), DEL and C1 control (U+0080-U+009F, or a byte 0x80-0x9F
// that is not part of a valid UTF-8 sequence) written as "\xHH", one per byte; all other bytes
// kept as they are.
std::string escapeControls(std::string_view text);

// escapeControls of `text`; when the text is longer than `limit` bytes, of its first `limit`
// bytes (cut where no UTF-8 character is split) followed by a mark that says it was cut and
// how long it was.
std::string shownNetworkText(std::string_view text, std::size_t limit);

}  // namespace zuqprobe

#endif  // ZUQPROBE_SHOWN_TEXT_H_
