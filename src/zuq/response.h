// Internal. The answer to a request and its mapping to a result or an error: the status codes a
// caller allows, the service's error document, redirects, bodies that are empty, too large or
// not an error document. Functions of their arguments only, safe from any thread.
#ifndef ZUQ_RESPONSE_H_
#define ZUQ_RESPONSE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zuq/error.h"
#include "zuq/header.h"
#include "zuq/io.h"
#include "zuq/transport.h"

namespace zuq {

// The start of the error for an error status whose body is not the service's error document:
// another web server, a proxy or a gateway answered in the service's place.
inline constexpr char kNotErrorDocumentText[] =
    "zuq: service returned an answer that is not an error document";

// Maps an answer: 400-505 reads the body whole and makes a ServiceError (or the "without a
// response body" error, or an error quoting the start of a body that is not an error document);
// 300-307 is the "service returned" error; anything else is a plain response.
Result<Response> handleResponse(Response resp);

// The most of an answer's body kept in memory: an error document or a result document.
inline constexpr size_t kMaxKeptAnswer = 1 << 20;

// Reads the body to its end and closes it, whatever happens. A body longer than kMaxKeptAnswer
// is not read further: the error says the answer was too large and names its status.
Result<std::string> readResponseBody(Response& resp);

// Reads up to `limit` bytes and one more, so that the caller can tell a body past the limit;
// what lies beyond is left unread.
Result<std::string> readAtMost(Reader& r, size_t limit);

// None when respCode is allowed, else an UnexpectedStatusCodeError.
Error checkRespCode(int respCode, const std::vector<int>& allowed);

}  // namespace zuq

#endif  // ZUQ_RESPONSE_H_
