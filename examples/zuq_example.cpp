// A walk through the zuq storage client: put an object and read it back, append to an object,
// upload a local file in parts with a checkpoint, delete, and tell the kinds of errors apart.
//
//   zuq_example [--endpoint URL] [--bucket NAME] [--key-id ID] [--key-secret SECRET]
//
// A setting missing from the command line is read from the environment: ZUQ_ENDPOINT,
// ZUQ_BUCKET, ZUQ_ACCESS_KEY_ID, ZUQ_ACCESS_KEY_SECRET. Prefer the environment for the secret:
// other users of the machine can see a command line. The example never prints the secret.
//
// Each step prints "[ok]" or "[failed]". The objects it makes are under "zuq-example/" and are
// deleted again. The exit status is 0 when every step did what it says, 1 otherwise, and 2 for a
// bad command line.
#include <zuq/bucket.h>
#include <zuq/client.h>
#include <zuq/error.h>
#include <zuq/io.h>
#include <zuq/option.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// How a caller tells the library's errors apart: by kind, and for a service error by its code;
// never by parsing the text.
std::string describe(const zuq::Error& err) {
  if (err.ok()) return "";
  if (const zuq::ServiceError* service = err.as<zuq::ServiceError>()) {
    // The service refused the request and said why in an error document.
    return "service error " + service->Code + " (HTTP " + std::to_string(service->StatusCode) +
           ", request id " + service->RequestID + "): " + service->Message;
  }
  if (const zuq::UnexpectedStatusCodeError* status = err.as<zuq::UnexpectedStatusCodeError>()) {
    // An answer without an error document, with a status the operation does not take as
    // success (a proxy in the way, say).
    return "unexpected HTTP status " + std::to_string(status->Got());
  }
  // Everything else is a text: the network (no connection, a time-out, TLS), a local file, or
  // one of the library's own checks ("zuq: ...").
  return "error: " + err.message();
}

int failures = 0;

// Prints the outcome of one step and counts the failures.
void report(bool ok, const std::string& step, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", ok ? "[ok]    " : "[failed]", step.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  if (!ok) ++failures;
}

// An object's whole content. GetObject hands over a stream: read it, then close it.
zuq::Result<std::string> readObject(const zuq::Bucket& bucket, const std::string& key) {
  zuq::Result<std::unique_ptr<zuq::Reader>> body = bucket.GetObject(key);
  if (!body.ok()) return {"", body.err};
  zuq::Result<std::string> content = zuq::ReadAll(*body.value);
  zuq::Error closed = body.value->Close();
  if (content.ok() && closed) content.err = closed;
  return content;
}

std::string readLocalFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A command-line option, else the environment variable, else "".
std::string setting(const std::vector<std::string>& args, const std::string& option,
                    const char* variable) {
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == option) return args[i + 1];
  }
  const char* value = std::getenv(variable);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::vector<std::string> options = {"--endpoint", "--bucket", "--key-id", "--key-secret"};
  bool usable = args.size() % 2 == 0;
  for (size_t i = 0; usable && i < args.size(); i += 2) {
    usable = std::find(options.begin(), options.end(), args[i]) != options.end();
  }
  const std::string endpoint = setting(args, "--endpoint", "ZUQ_ENDPOINT");
  const std::string bucketName = setting(args, "--bucket", "ZUQ_BUCKET");
  const std::string keyID = setting(args, "--key-id", "ZUQ_ACCESS_KEY_ID");
  const std::string keySecret = setting(args, "--key-secret", "ZUQ_ACCESS_KEY_SECRET");
  if (!usable || endpoint.empty() || bucketName.empty() || keyID.empty() || keySecret.empty()) {
    std::fprintf(stderr,
                 "usage: zuq_example [--endpoint URL] [--bucket NAME] [--key-id ID] "
                 "[--key-secret SECRET]\n"
                 "(or ZUQ_ENDPOINT, ZUQ_BUCKET, ZUQ_ACCESS_KEY_ID, ZUQ_ACCESS_KEY_SECRET)\n");
    return 2;
  }
  std::printf("endpoint %s, bucket %s, access key id %s\n", endpoint.c_str(), bucketName.c_str(),
              keyID.c_str());

  // A client holds the endpoint and the key pair; nothing connects yet. A bucket handle is a
  // small value: copy it, share it between threads.
  zuq::Result<zuq::Client> client = zuq::New(endpoint, keyID, keySecret);
  if (!client.ok()) {
    report(false, "create the client", describe(client.err));
    return 1;
  }
  zuq::Result<zuq::Bucket> opened = client.value.Bucket(bucketName);
  if (!opened.ok()) {
    report(false, "open the bucket", describe(opened.err));
    return 1;
  }
  const zuq::Bucket& bucket = opened.value;

  // 1. Put an object from memory, then get it back.
  const std::string textKey = "zuq-example/hello.txt";
  const std::string greeting = "Hello from the zuq example.\n";
  zuq::BytesReader greetingBody(greeting);
  zuq::Error err = bucket.PutObject(textKey, greetingBody, {zuq::ContentType("text/plain")});
  report(err.ok(), "put " + textKey, describe(err));

  zuq::Result<std::string> got = readObject(bucket, textKey);
  report(got.ok() && got.value == greeting, "get " + textKey,
         got.ok() ? std::to_string(got.value.size()) + " bytes" : describe(got.err));

  // 2. Append: each call names the position it writes at (the object's length so far) and
  //    returns the next one. Appending at position 0 creates the object, so first remove one an
  //    earlier run may have left.
  const std::string logKey = "zuq-example/log.txt";
  err = bucket.DeleteObject(logKey);
  report(err.ok(), "delete " + logKey + " before appending", describe(err));
  int64_t position = 0;
  std::string expected;
  for (const char* line : {"first line\n", "second line\n"}) {
    zuq::BytesReader piece(line);
    zuq::Result<int64_t> next = bucket.AppendObject(logKey, piece, position);
    expected += line;
    report(next.ok() && next.value == static_cast<int64_t>(expected.size()),
           "append at " + std::to_string(position),
           next.ok() ? "next position " + std::to_string(next.value) : describe(next.err));
    if (!next.ok()) break;
    position = next.value;
  }
  got = readObject(bucket, logKey);
  report(got.ok() && got.value == expected, "get " + logKey,
         got.ok() ? std::to_string(got.value.size()) + " bytes" : describe(got.err));

  // A stale position is refused by the service: a ServiceError, with the service's code.
  zuq::BytesReader late("too late\n");
  zuq::Result<int64_t> stale = bucket.AppendObject(logKey, late, 0);
  report(stale.err.as<zuq::ServiceError>() != nullptr,
         "append at a stale position is refused by the service", describe(stale.err));

  // 3. A multipart upload of a local file with a checkpoint. UploadFile splits the file into
  //    parts (here of 100 KiB, the smallest part size), uploads them from several threads and
  //    completes the upload. With the checkpoint on, every finished part is recorded in a file
  //    next to the local one (FILE.cp, as the path is left empty). Should the call fail, say the
  //    network goes away, the same call made again uploads only the parts still missing. The
  //    checkpoint file is removed once the object is stored.
  std::random_device random;
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("zuq-example-" + std::to_string(random()));
  std::filesystem::create_directories(work);
  const std::filesystem::path localFile = work / "data.bin";
  std::string data(250 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / 3);
  std::ofstream(localFile, std::ios::binary) << data;

  const std::string partsKey = "zuq-example/data.bin";
  const std::vector<zuq::Option> uploadOptions = {zuq::Routines(3), zuq::Checkpoint(true, "")};
  err = bucket.UploadFile(partsKey, localFile.string(), 100 * 1024, uploadOptions);
  if (!err.ok()) {
    std::printf("         the upload stopped (%s); once more from the checkpoint\n",
                describe(err).c_str());
    err = bucket.UploadFile(partsKey, localFile.string(), 100 * 1024, uploadOptions);
  }
  report(err.ok(), "upload " + partsKey + " in 3 parts with a checkpoint", describe(err));
  if (err.ok()) {
    report(!std::filesystem::exists(localFile.string() + ".cp"),
           "the checkpoint file is gone after the upload");
  }

  // GetObjectToFile appends the object to a local file (created when missing).
  const std::filesystem::path downloaded = work / "data.downloaded";
  err = bucket.GetObjectToFile(partsKey, downloaded.string());
  report(err.ok() && readLocalFile(downloaded) == data, "download " + partsKey + " to a file",
         describe(err));

  // 4. Delete the objects. A deleted object is a ServiceError with the code NoSuchKey.
  for (const std::string& key : {textKey, logKey, partsKey}) {
    err = bucket.DeleteObject(key);
    report(err.ok(), "delete " + key, describe(err));
  }
  got = readObject(bucket, textKey);
  const zuq::ServiceError* missing = got.err.as<zuq::ServiceError>();
  report(missing && missing->Code == "NoSuchKey" && missing->StatusCode == 404,
         "get a deleted object answers NoSuchKey", describe(got.err));

  // 5. Errors that are not the service's are plain texts, here a local file that is not there.
  err = bucket.PutObjectFromFile("zuq-example/missing.bin", (work / "missing.bin").string());
  report(err.isText(), "put from a missing local file fails before any request", describe(err));

  std::filesystem::remove_all(work);
  if (failures > 0) {
    std::printf("%d step(s) failed\n", failures);
    return 1;
  }
  std::printf("every step succeeded\n");
  return 0;
}
