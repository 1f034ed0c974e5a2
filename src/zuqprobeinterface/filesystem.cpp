/*
 * Opens a bucket through an IFileSystem in three steps: a client from New, an optional transfer
 * observer attached to that client, then the bucket from it.
 */
#include "zuqprobeinterface/filesystem.h"

#include <utility>

namespace zuqprobeinterface {

zuq::Result<zuq::Bucket> openBucket(IFileSystem& fs, const std::string& endpoint,
                                    const std::string& accessKeyID,
                                    const std::string& accessKeySecret, bool cname,
                                    const std::string& bucketName,
                                    std::shared_ptr<zuq::TransferObserver> observer) {
  zuq::Result<zuq::Client> client = fs.New(endpoint, accessKeyID, accessKeySecret, cname);
  // A failed New returns its error with an empty bucket, and Bucket is not called.
  if (!client.ok()) return {{}, client.err};
  // A stand-in seam may hand back a client without a configuration.
  if (observer && client.value.Config) zuq::ObserveTransfers(std::move(observer))(client.value);
  return fs.Bucket(client.value, bucketName);
}

}  // namespace zuqprobeinterface
