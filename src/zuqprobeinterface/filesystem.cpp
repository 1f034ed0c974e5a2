#include "zuqprobeinterface/filesystem.h"

namespace zuqprobeinterface {

zuq::Result<zuq::Bucket> openBucket(IFileSystem& fs, const std::string& endpoint,
                                    const std::string& accessKeyID,
                                    const std::string& accessKeySecret, bool cname,
                                    const std::string& bucketName) {
  zuq::Result<zuq::Client> client = fs.New(endpoint, accessKeyID, accessKeySecret, cname);
  if (!client.ok()) return {{}, client.err};
  return fs.Bucket(client.value, bucketName);
}

}  // namespace zuqprobeinterface
