/*
 * Turns an endpoint into request URLs: Init splits off the scheme and fixes the URL form once,
 * then getURL places the bucket and escaped key in host or path by that form, and getResource
 * builds the unescaped string that is signed.
 */
#include "zuq/request_url.h"

#include "zuq/address.h"
#include "zuq/url.h"

namespace zuq {

std::string RequestURL::String() const {
  std::string s = Scheme + "://" + Host + Path;
  if (!RawQuery.empty()) s += "?" + RawQuery;
  return s;
}

std::string escapeObjectKey(const std::string& key) { return QueryEscape(key); }

void urlMaker::Init(const std::string& endpoint, bool isCname) {
  // rfind at position 0 is a prefix test and is case-sensitive; an endpoint with neither prefix is
  // taken whole as NetLoc, with http.
  if (endpoint.rfind("http://", 0) == 0) {
    Scheme = "http";
    NetLoc = endpoint.substr(7);
  } else if (endpoint.rfind("https://", 0) == 0) {
    Scheme = "https";
    NetLoc = endpoint.substr(8);
  } else {
    Scheme = "http";
    NetLoc = endpoint;
  }
  std::string host = NetLoc;
  // The port is split off only to test the host; when splitting fails, the whole NetLoc is tested.
  if (Result<HostPort> hp = SplitHostPort(NetLoc); hp.ok()) host = hp.value.host;
  if (IsIPAddress(host)) {
    Type = urlKindIP;
  } else if (isCname) {
    Type = urlKindCname;
  } else {
    Type = urlKindBucketHost;
  }
}

RequestURL urlMaker::getURL(const std::string& bucket, const std::string& object,
                            const std::string& params) const {
  RequestURL u{Scheme, NetLoc, "/", params};
  const std::string key = escapeObjectKey(object);
  switch (Type) {
    case urlKindCname:
      u.Path = "/" + key;
      break;
    case urlKindIP:
      // Without a bucket the path stays "/" and the key is dropped.
      if (!bucket.empty()) u.Path = "/" + bucket + "/" + key;
      break;
    default:
      if (!bucket.empty()) {
        u.Host = bucket + "." + NetLoc;
        u.Path = "/" + key;
      }
      break;
  }
  return u;
}

std::string urlMaker::getResource(const std::string& bucketName, const std::string& objectName,
                                  const std::string& subResource) const {
  std::string sub = subResource.empty() ? "" : "?" + subResource;
  if (bucketName.empty()) return "/" + sub;
  return "/" + bucketName + "/" + objectName + sub;
}

}  // namespace zuq
