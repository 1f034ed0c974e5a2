/*
 * Uploads a local file as one object through a multipart upload. Bucket::UploadFile checks the
 * part size and reads the Checkpoint and Routines options, then hands off to uploadFile or
 * uploadFileWithCp. Both paths split the file into chunks and let runPartWorkers send them over
 * `routines` threads through workerSender. The plain path collects parts in memory and aborts the
 * upload on any failure. The checkpoint path builds or resumes an uploadCheckpoint with prepare,
 * records finished parts through cpWriter, and finishes with complete, which deletes the
 * checkpoint file.
 */
#include "zuq/upload.h"

#include "platform/fs.h"
#include "zuq/bucket.h"
#include "zuq/io.h"
#include "zuq/multipart.h"
#include "zuq/part_workers.h"

namespace zuq {

Result<cpConfig> getCpConfig(const std::vector<Option>& options, const std::string& filePath) {
  Result<cpConfig> res;
  auto text = findOption(options, checkpointConfig, "");
  if (!text.ok()) {
    res.err = text.err;
    return res;
  }
  if (!text.value.empty()) {
    auto parsed = parseCpConfig(text.value);
    if (!parsed.ok()) {
      res.err = parsed.err;
      return res;
    }
    res.value = parsed.value;
  }
  // A missing option leaves the default, disabled config. The default path is filled in only when
  // the config is enabled: "C:\data\f.bin" becomes "C:\data\f.bin.cp".
  if (res.value.IsEnable && res.value.FilePath.empty()) res.value.FilePath = filePath + ".cp";
  return res;
}

int getRoutines(const std::vector<Option>& options) {
  const int kMin = 1, kMax = 100;
  auto text = findOption(options, routineNum, "");
  if (!text.ok()) return kMin;
  const std::string& t = text.value;
  // The text may have one optional sign followed by decimal digits only. Empty text, a bare sign
  // or any other character gives 1.
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return kMin;
  int64_t n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return kMin;
    // Once n exceeds 100 it stops growing, so it stays below 1010 and cannot overflow. For
    // example, "99999999999999999999" stops at 999 and is then clamped to 100, and "-5" becomes -5
    // and is clamped to 1.
    if (n <= kMax) n = n * 10 + (t[i] - '0');  // further digits only make it larger
  }
  if (t[0] == '-') n = -n;
  return static_cast<int>(n < kMin ? kMin : n > kMax ? kMax : n);
}

Error Bucket::UploadFile(const std::string& objectKey, const std::string& filePath,
                         int64_t partSize, const std::vector<Option>& options) const {
  // The size is checked before the options are read or any request is made. Both bounds themselves
  // are accepted.
  if (partSize < minPartSize || partSize > maxPartSize) {
    return Error::Text("zuq: part size invalid range (1024KB, 5GB]");
  }
  auto cp = getCpConfig(options, filePath);
  if (!cp.ok()) return cp.err;
  const int routines = getRoutines(options);
  if (cp.value.IsEnable) {
    return uploadFileWithCp(*this, objectKey, filePath, partSize, options, cp.value.FilePath,
                            routines);
  }
  return uploadFile(*this, objectKey, filePath, partSize, options, routines);
}

Error uploadFile(const Bucket& bucket, const std::string& objectKey, const std::string& filePath,
                 int64_t partSize, const std::vector<Option>& options, int routines) {
  auto chunks = SplitFileByPartSize(filePath, partSize);
  if (!chunks.ok()) return chunks.err;
  auto imur = bucket.InitiateMultipartUpload(objectKey, options);
  if (!imur.ok()) return imur.err;

  // Every worker reads the same file and sends to the upload named by imur. uploadPartHooker runs
  // for each part, and an error it returns fails that part.
  const workerArg arg{&bucket, filePath, imur.value, uploadPartHooker};
  std::vector<UploadPart> parts(chunks.value.size());
  Error err = runPartWorkers(chunks.value, routines, workerSender(arg), [&](const UploadPart& p) {
    // Each part goes into slot PartNumber - 1, so the completion lists parts in order no matter
    // which worker finishes first. A number outside 1..size is dropped.
    if (p.PartNumber >= 1 && static_cast<size_t>(p.PartNumber) <= parts.size()) {
      parts[static_cast<size_t>(p.PartNumber) - 1] = p;
    }
  });
  if (err) {
    // Best effort: the failure that got us here is what the caller needs to see.
    (void)bucket.AbortMultipartUpload(imur.value);
    return err;
  }
  // For an empty file both lists are empty, yet the completion is still sent and the service's
  // answer decides the outcome.
  auto done = bucket.CompleteMultipartUpload(imur.value, parts);
  if (!done.ok()) {
    (void)bucket.AbortMultipartUpload(imur.value);  // best effort, as above
    return done.err;
  }
  return Error();
}

namespace {
bool isNoSuchUpload(const Error& err) {
  const ServiceError* srv = err.as<ServiceError>();
  // Any error that is not a ServiceError, such as a local read failure, gives false.
  return srv != nullptr && srv->Code == "NoSuchUpload";
}
}  // namespace

Error uploadFileWithCp(const Bucket& bucket, const std::string& objectKey,
                       const std::string& filePath, int64_t partSize,
                       const std::vector<Option>& options, const std::string& cpFilePath,
                       int routines) {
  uploadCheckpoint cp;
  // Error is truthy on failure, as prepare's use below shows. So removePath runs only when load
  // returns an error, and a checkpoint that cannot be loaded does not stay behind.
  if (cp.load(cpFilePath)) (void)platform::removePath(cpFilePath);  // read; no longer needed

  auto valid = cp.isValid(filePath, objectKey);
  // An error from isValid is handled like an invalid checkpoint: the call starts a new upload
  // instead of failing.
  if (!valid.ok() || !valid.value) {
    // The upload a discarded checkpoint names is left as it is.
    if (Error err = prepare(cp, objectKey, filePath, partSize, bucket, options)) return err;
    (void)platform::removePath(cpFilePath);  // often there is none
  }

  // The handle is rebuilt from the checkpoint because a resumed call never initiates. The bucket
  // name comes from this bucket, not from the file.
  const workerArg arg{&bucket, filePath,
                      InitiateMultipartUploadResult{bucket.BucketName, objectKey, cp.UploadID},
                      uploadPartHooker};
  cpWriter writer(cp, cpFilePath);
  // Only parts not yet marked completed are sent. The second lambda gives the writer the current
  // time, so recorded parts can reach the file while sends are still running.
  Error err = runPartWorkers(
      cp.todoParts(), routines, workerSender(arg), [&](const UploadPart& p) { writer.record(p); },
      [&] { return writer.idle(cpWriter::Clock::now()); });
  if (!err) {
    writer.flush();  // the completion may fail, and then the next call resumes from the file
    err = complete(cp, bucket, cp.allParts(), cpFilePath);
    if (!err) return err;
  } else if (!isNoSuchUpload(err)) {
    writer.flush();
  }
  // An upload the service no longer knows (aborted, expired) cannot be resumed: the next call
  // starts afresh instead of failing the same way.
  if (isNoSuchUpload(err)) (void)platform::removePath(cpFilePath);  // a stale one is harmless
  return err;
}

Error prepare(uploadCheckpoint& cp, const std::string& objectKey, const std::string& filePath,
              int64_t partSize, const Bucket& bucket, const std::vector<Option>& options) {
  // Resetting first ensures nothing from a discarded checkpoint, such as completed parts, carries
  // over.
  cp = uploadCheckpoint{};
  cp.Magic = uploadCpMagic;
  cp.FilePath = filePath;
  cp.ObjectKey = objectKey;

  auto file = File::Open(filePath);
  if (!file.ok()) return file.err;
  auto info = file.value->Stat();
  (void)file.value->Close();  // opened for reading: closing loses nothing
  if (!info.ok()) return info.err;
  cp.FileStat.Size = info.value.size;
  cp.FileStat.LastModified = localCpTime(info.value.modTimeNs);

  auto chunks = SplitFileByPartSize(filePath, partSize);
  if (!chunks.ok()) return chunks.err;
  for (const auto& chunk : chunks.value) cp.Parts.push_back(cpPart{chunk, UploadPart{}, false});

  // The upload is initiated last, so a missing file, a failed stat or a failed split returns
  // before any upload is started on the service.
  auto imur = bucket.InitiateMultipartUpload(objectKey, options);
  if (!imur.ok()) return imur.err;
  cp.UploadID = imur.value.UploadID;
  return Error();
}

Error complete(const uploadCheckpoint& cp, const Bucket& bucket, std::vector<UploadPart> parts,
               const std::string& cpFilePath) {
  // The handle is built from the bucket's name and the checkpoint's key and upload id, the only
  // fields the completion uses.
  const InitiateMultipartUploadResult imur{bucket.BucketName, cp.ObjectKey, cp.UploadID};
  auto done = bucket.CompleteMultipartUpload(imur, parts);
  if (!done.ok()) return done.err;
  (void)platform::removePath(cpFilePath);  // a leftover only costs a failed resume later
  return Error();
}

}  // namespace zuq
