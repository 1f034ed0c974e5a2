// Request signing: HMAC-SHA1 over the method, digest, type, date, the service's own headers and
// the canonical resource.
#include <openssl/evp.h>

#include <algorithm>
#include <numeric>

#include "zuq/conn.h"

namespace zuq {

namespace {

// ASCII letters only, so the result never depends on the locale.
std::string lower(std::string s) {
  for (char& c : s) {
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string base64Encode(const unsigned char* data, size_t n) {
  // Four output characters per three input bytes, rounded up: the 20-byte SHA-1 MAC gives 28.
  std::string out(4 * ((n + 2) / 3), '\0');
  int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  // Cut to the length EVP_EncodeBlock reports.
  out.resize(static_cast<size_t>(len));
  return out;
}

void headerSorter::Swap(size_t i, size_t j) {
  std::swap(Keys[i], Keys[j]);
  std::swap(Vals[i], Vals[j]);
}

void headerSorter::Sort() {
  // Insertion sort through Less and Swap; a request carries a handful of service headers.
  for (size_t i = 1; i < Len(); ++i) {
    // Each step moves entry j down while Less ranks it before its neighbour.
    for (size_t j = i; j > 0 && Less(j, j - 1); --j) Swap(j, j - 1);
  }
}

headerSorter newHeaderSorter(const std::map<std::string, std::string>& m) {
  headerSorter hs;
  for (const auto& [k, v] : m) {
    hs.Keys.push_back(k);
    hs.Vals.push_back(v);
  }
  return hs;
}

std::string stringToSign(const Request& req, const std::string& canonicalizedResource) {
  std::map<std::string, std::string> zuqHeaders;
  for (const auto& [name, values] : req.Headers.fields()) {
    std::string key = lower(name);
    // Only headers named "x-zuq-…" count, under their lower-case name and first value; two
    // spellings of one name keep the value met last in fields().
    if (key.rfind("x-zuq-", 0) == 0 && !values.empty()) zuqHeaders[key] = values.front();
  }
  headerSorter hs = newHeaderSorter(zuqHeaders);
  hs.Sort();
  std::string canonicalizedZUQHeaders;
  for (size_t i = 0; i < hs.Len(); ++i) {
    canonicalizedZUQHeaders += hs.Keys[i] + ":" + hs.Vals[i] + "\n";
  }
  // Each line ends in a newline even when its header is absent; with only x-zuq-a: 1 set, a PUT
  // gives "PUT\n<md5>\n<type>\n<date>\nx-zuq-a:1\n" followed by the resource.
  return req.Method + "\n" + req.Headers.Get("Content-MD5") + "\n" +
         req.Headers.Get("Content-Type") + "\n" + req.Headers.Get("Date") + "\n" +
         canonicalizedZUQHeaders + canonicalizedResource;
}

std::string hmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // The one-shot MAC of the EVP layer: HMAC with SHA-1.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof mac,
                 &len)) {
    // A failed MAC gives an empty signature, which signHeader still writes into the header.
    return "";
  }
  return base64Encode(mac, len);
}

std::string md5Base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  return base64Encode(digest, len);
}

void Conn::signHeader(Request& req, const std::string& canonicalizedResource) const {
  // Must run after Date, Content-Type, Content-MD5 and the x-zuq- headers are set, since the
  // signature covers them.
  std::string signature =
      hmacSha1Base64(config->AccessKeySecret, stringToSign(req, canonicalizedResource));
  req.Headers.Set("Authorization", "ZUQ " + config->AccessKeyID + ":" + signature);
}

}  // namespace zuq
