// Errors as values for the storage client and everything above it.
//
// `Error` is empty on success. Otherwise it holds one of three kinds: a `ServiceError` (the
// service's XML error document), an `UnexpectedStatusCodeError` (a status the operation does not
// accept), or a plain text (transport, file system, decoder and the library's own "zuq: ..."
// texts). Callers ask for the kind with `as<T>()`; they never parse the text.
#ifndef ZUQ_ERROR_H_
#define ZUQ_ERROR_H_

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zuq {

// The service's error document, decoded; StatusCode and RequestID come from the HTTP answer.
struct ServiceError {
  std::string XMLName;
  std::string Code;
  std::string Message;
  std::string RequestID;
  std::string HostID;
  int StatusCode = 0;

  // "zuq: service returned error: StatusCode=..., ErrorCode=..., ErrorMessage=..., RequestId=..."
  std::string Error() const;
};

// A status code that the operation does not accept.
struct UnexpectedStatusCodeError {
  std::vector<int> allowed;
  int got = 0;

  int Got() const { return got; }
  // "zuq: status code from service response is 200 OK; was expecting 204 No Content"
  std::string Error() const;
};

// The standard reason phrase of an HTTP status code, or "" when it has none.
std::string statusText(int code);

// An error is a value that must be looked at: a call whose Error is deliberately ignored says
// so with `(void)` and a reason.
class [[nodiscard]] Error {
 public:
  Error() = default;  // success
  Error(ServiceError e) : v_(std::move(e)) {}
  Error(UnexpectedStatusCodeError e) : v_(std::move(e)) {}

  // A plain text error. An empty text is still an error.
  static Error Text(std::string text) {
    Error e;
    e.v_ = TextError{std::move(text)};
    return e;
  }

  bool ok() const { return std::holds_alternative<std::monostate>(v_); }
  explicit operator bool() const { return !ok(); }  // true when there is an error

  // The error of the given kind, or nullptr when this error is of another kind (or none).
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&v_);
  }
  bool isText() const { return std::holds_alternative<TextError>(v_); }

  // The error's text; "" on success.
  std::string message() const;

 private:
  struct TextError {
    std::string text;
  };
  std::variant<std::monostate, TextError, ServiceError, UnexpectedStatusCodeError> v_;
};

// A value or an error; neither may be dropped unseen. `value` is meaningful when `err.ok()`;
// a function that also fills it on failure (the bytes copied before a write failed, the answer
// that came with a service error) says so in its own contract.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  bool ok() const { return err.ok(); }
};

}  // namespace zuq

#endif  // ZUQ_ERROR_H_
