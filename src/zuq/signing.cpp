// Request signing: HMAC-SHA1 over the method, digest, type, date, the service's own headers and
// the canonical resource.
#include "zuq/signing.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "zuq/digest.h"

namespace zuq {

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string base64Encode(const unsigned char* data, size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((n + 2) / 3));
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

void headerSorter::Swap(size_t i, size_t j) {
  std::swap(Keys[i], Keys[j]);
  std::swap(Vals[i], Vals[j]);
}

void headerSorter::Sort() {
  // Insertion sort through Less and Swap; a request carries a handful of service headers.
  for (size_t i = 1; i < Len(); ++i) {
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
    if (key.rfind("x-zuq-", 0) == 0 && !values.empty()) zuqHeaders[key] = values.front();
  }
  headerSorter hs = newHeaderSorter(zuqHeaders);
  hs.Sort();
  std::string canonicalizedZUQHeaders;
  for (size_t i = 0; i < hs.Len(); ++i) {
    canonicalizedZUQHeaders += hs.Keys[i] + ":" + hs.Vals[i] + "\n";
  }
  return req.Method + "\n" + req.Headers.Get("Content-MD5") + "\n" +
         req.Headers.Get("Content-Type") + "\n" + req.Headers.Get("Date") + "\n" +
         canonicalizedZUQHeaders + canonicalizedResource;
}

std::string hmacSha1Base64(const std::string& key, const std::string& data) {
  const std::string mac = hmacSha1(key, data);
  if (mac.empty()) return "";
  return base64Encode(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

std::string md5Base64(const std::string& bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  const std::string digest = md5.digest();
  return base64Encode(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

void internal::Conn::signHeader(Request& req, const std::string& canonicalizedResource) const {
  std::string signature =
      hmacSha1Base64(config->AccessKeySecret, stringToSign(req, canonicalizedResource));
  req.Headers.Set("Authorization", "ZUQ " + config->AccessKeyID + ":" + signature);
}

}  // namespace zuq
