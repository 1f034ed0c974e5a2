// MD5 and HMAC-SHA1, the two digests the storage protocol uses, over the system's cryptography
// library (OpenSSL here, BCrypt on Windows). Each object is used by one thread; separate objects
// may be used on several threads at once.
#ifndef ZUQ_DIGEST_H_
#define ZUQ_DIGEST_H_

#include <cstddef>
#include <memory>
#include <string>

namespace zuq {

// MD5 over a stream of pieces.
class Md5 {
 public:
  Md5();
  ~Md5();
  // Carries on from the other's state: a common start of several texts is digested once.
  Md5(const Md5& other);
  Md5& operator=(const Md5&) = delete;

  void update(const char* data, size_t n);
  // The 16 digest bytes of everything given so far; call once.
  std::string digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 20 bytes of HMAC-SHA1(key, data).
std::string hmacSha1(const std::string& key, const std::string& data);

}  // namespace zuq

#endif  // ZUQ_DIGEST_H_
