/*
 * Computes MD5 incrementally and HMAC-SHA1 in one call through OpenSSL's EVP layer. Md5 owns one
 * EVP context, freed by State's deleter: construction starts MD5, update feeds bytes, and digest
 * finishes it. The copy constructor duplicates the context mid-stream.
 */
#include <openssl/evp.h>

#include "zuq/digest.h"

namespace zuq {

struct Md5::State {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Md5::Md5() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->ctx.get(), EVP_md5(), nullptr);
}

Md5::Md5(const Md5& other) : state_(std::make_unique<State>()) {
  EVP_MD_CTX_copy_ex(state_->ctx.get(), other.state_->ctx.get());
}

Md5::~Md5() = default;

void Md5::update(const char* data, size_t n) { EVP_DigestUpdate(state_->ctx.get(), data, n); }

std::string Md5::digest() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), out, &len);
  // Raw digest bytes, 16 for MD5, not hex text.
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string hmacSha1(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // The one-shot MAC of the EVP layer: HMAC with SHA-1.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof mac,
                 &len)) {
    // A failed MAC yields an empty string rather than an Error.
    return "";
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

}  // namespace zuq
