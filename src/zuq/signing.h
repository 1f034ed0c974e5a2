// Internal. Request signing: the text a request's signature covers (method, Content-MD5,
// Content-Type, Date, the canonical x-zuq- headers, the canonical resource), HMAC-SHA1 over it,
// and the Base64 and MD5 texts the library writes. Plain functions of their arguments, safe from
// any thread; Conn::signHeader (declared with Conn) sets the Authorization header from them.
#ifndef ZUQ_SIGNING_H_
#define ZUQ_SIGNING_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "zuq/conn.h"

namespace zuq {

// The canonical "x-zuq-" headers: lower-cased names sorted byte-wise, "name:value\n" each.
struct headerSorter {
  std::vector<std::string> Keys;
  std::vector<std::string> Vals;

  size_t Len() const { return Vals.size(); }
  bool Less(size_t i, size_t j) const { return Keys[i] < Keys[j]; }
  void Swap(size_t i, size_t j);
  void Sort();
};
headerSorter newHeaderSorter(const std::map<std::string, std::string>& m);

// The exact text that signHeader signs.
std::string stringToSign(const Request& req, const std::string& canonicalizedResource);
// Base64 of HMAC-SHA1(key, data).
std::string hmacSha1Base64(const std::string& key, const std::string& data);
// Base64 (standard alphabet, padded) of the MD5 digest of the bytes.
std::string md5Base64(const std::string& bytes);
// Base64, standard alphabet, padded.
std::string base64Encode(const unsigned char* data, size_t n);

}  // namespace zuq

#endif  // ZUQ_SIGNING_H_
