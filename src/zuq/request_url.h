// Internal. The request URL of the storage service: the three URL forms of an endpoint (CNAME,
// IP address, bucket host), the escaped object key, and the canonical resource that is signed.
// A urlMaker is only read once set up, so several threads may use one at the same time.
#ifndef ZUQ_REQUEST_URL_H_
#define ZUQ_REQUEST_URL_H_

#include <string>

namespace zuq {

// The URL forms of the endpoint.
enum urlKind { urlKindCname = 1, urlKindIP = 2, urlKindBucketHost = 3 };

// A request URL in parts; Path and RawQuery are sent exactly as they stand.
struct RequestURL {
  std::string Scheme;
  std::string Host;
  std::string Path;
  std::string RawQuery;

  // scheme "://" host path ["?" query]
  std::string String() const;
};

struct urlMaker {
  std::string Scheme;  // "http" or "https"
  std::string NetLoc;  // the endpoint without its scheme prefix, as written
  int Type = urlKindBucketHost;

  // Splits the endpoint into scheme and NetLoc and decides the URL form: an IP host wins over
  // the CNAME flag.
  void Init(const std::string& endpoint, bool isCname);
  // The request URL of an object (or of the bucket when `object` is empty); `params` is the raw
  // query. The key is escaped byte-wise ("/" too, space as "+"); the bucket is not.
  RequestURL getURL(const std::string& bucket, const std::string& object,
                    const std::string& params) const;
  // "/bucket/object[?sub]" with the raw key, or "/[?sub]" without a bucket.
  std::string getResource(const std::string& bucketName, const std::string& objectName,
                          const std::string& subResource) const;
};

// The object key escaped for a request path.
std::string escapeObjectKey(const std::string& key);

}  // namespace zuq

#endif  // ZUQ_REQUEST_URL_H_
