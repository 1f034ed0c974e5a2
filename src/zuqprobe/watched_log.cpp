/*
 * Passes every write on to the wrapped writer. On the first failure only, it hands say_ one line
 * built by logWriteFailureText, and said_ keeps later failures quiet.
 */
#include "zuqprobe/watched_log.h"

#include <utility>

#include "platform/console.h"

namespace zuqprobe {

WatchedLog::WatchedLog(zuq::Writer& file, std::string path, Say say)
    : file_(file), path_(std::move(path)), say_(std::move(say)) {}

WatchedLog::WatchedLog(zuq::Writer& file, std::string path)
    : WatchedLog(file, std::move(path), platform::writeStderr) {}

zuq::Error WatchedLog::Write(const char* buf, size_t n) {
  zuq::Error err = file_.Write(buf, n);
  if (err && !said_) {
    // said_ is set before say_ runs, so the line is said once even if say_ itself writes to this
    // log.
    said_ = true;
    say_(logWriteFailureText(path_, err));
  }
  return err;
}

std::string logWriteFailureText(const std::string& path, const zuq::Error& reason) {
  return "日志文件" + path + "写入失败，日志内容不完整：" + reason.message() + "\n";
}

}  // namespace zuqprobe
