// The digests through BCrypt. The two algorithm providers are opened once and kept for the life
// of the process; a provider handle may be shared by threads, each hash object may not.
// windows.h first: the other system headers rely on its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <bcrypt.h>

#include "zuq/digest.h"

namespace zuq {

namespace {

struct HashCloser {
  void operator()(void* h) const {
    if (h != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(h));
  }
};

// A hash object of `alg`, keyed when `key` is given (HMAC). nullptr when BCrypt refuses.
BCRYPT_HASH_HANDLE newHash(BCRYPT_ALG_HANDLE alg, const std::string* key) {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (alg == nullptr) return nullptr;
  PUCHAR secret = key ? reinterpret_cast<PUCHAR>(const_cast<char*>(key->data())) : nullptr;
  ULONG secretLen = key ? static_cast<ULONG>(key->size()) : 0;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(alg, &h, nullptr, 0, secret, secretLen, 0))) return nullptr;
  return h;
}

BCRYPT_ALG_HANDLE provider(const wchar_t* alg, ULONG flags) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, alg, nullptr, flags))) return nullptr;
  return h;
}

BCRYPT_ALG_HANDLE md5Provider() {
  static BCRYPT_ALG_HANDLE h = provider(BCRYPT_MD5_ALGORITHM, 0);
  return h;
}

BCRYPT_ALG_HANDLE hmacSha1Provider() {
  static BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return h;
}

void hashData(BCRYPT_HASH_HANDLE h, const char* data, size_t n) {
  while (h != nullptr && n > 0) {
    ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), chunk, 0);
    data += chunk;
    n -= chunk;
  }
}

std::string finish(BCRYPT_HASH_HANDLE h, size_t size) {
  std::string out(size, '\0');
  if (h == nullptr || !BCRYPT_SUCCESS(BCryptFinishHash(h, reinterpret_cast<PUCHAR>(out.data()),
                                                       static_cast<ULONG>(size), 0))) {
    return "";
  }
  return out;
}

}  // namespace

struct Md5::State {
  std::unique_ptr<void, HashCloser> hash{newHash(md5Provider(), nullptr)};
};

Md5::Md5() : state_(std::make_unique<State>()) {}

Md5::Md5(const Md5& other) : state_(std::make_unique<State>()) {
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (other.state_->hash == nullptr ||
      !BCRYPT_SUCCESS(BCryptDuplicateHash(other.state_->hash.get(), &copy, nullptr, 0, 0))) {
    copy = nullptr;
  }
  state_->hash.reset(copy);
}

Md5::~Md5() = default;

void Md5::update(const char* data, size_t n) { hashData(state_->hash.get(), data, n); }

std::string Md5::digest() { return finish(state_->hash.get(), 16); }

std::string hmacSha1(const std::string& key, const std::string& data) {
  std::unique_ptr<void, HashCloser> h(newHash(hmacSha1Provider(), &key));
  hashData(h.get(), data.data(), data.size());
  return finish(h.get(), 20);
}

}  // namespace zuq
