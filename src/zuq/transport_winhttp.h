// The WinHTTP backend's words for a refused secure connection; internal to the library and
// exposed for tests of the wording.
#ifndef ZUQ_TRANSPORT_WINHTTP_H_
#define ZUQ_TRANSPORT_WINHTTP_H_

#include <string>

namespace zuq {

// The text of a secure connection that WinHTTP refused with error `err`, from the flags of its
// secure-failure notice (0 when none came) and, when the certificate that arrived is known and no
// authority this machine trusts vouches for it, the name of the authority that issued it.
std::string winhttpTlsErrorText(unsigned long err, unsigned long flags, const std::string& hostport,
                                const std::string& untrustedIssuer = "");

}  // namespace zuq

#endif  // ZUQ_TRANSPORT_WINHTTP_H_
