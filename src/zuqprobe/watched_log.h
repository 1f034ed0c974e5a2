// The run's log file as the probes write to it. Every write goes on to the file; the first one
// that fails (a disk that filled during the run) is said once on standard error, naming the log
// and the reason, since the log the run points to at its end is then incomplete. The later writes
// are still tried, and standard output is left as it is. Main thread only.
#ifndef ZUQPROBE_WATCHED_LOG_H_
#define ZUQPROBE_WATCHED_LOG_H_

#include <functional>
#include <string>
#include <string_view>

#include "zuq/error.h"
#include "zuq/io.h"

namespace zuqprobe {

class WatchedLog : public zuq::Writer {
 public:
  using Say = std::function<void(std::string_view)>;
  // `path` is the log's path as the run shows it; `say` receives the one line (standard error
  // unless a test puts its own).
  WatchedLog(zuq::Writer& file, std::string path, Say say);
  WatchedLog(zuq::Writer& file, std::string path);

  zuq::Error Write(const char* buf, size_t n) override;

 private:
  zuq::Writer& file_;
  std::string path_;
  Say say_;
  bool said_ = false;
};

// "日志文件<path>写入失败，日志内容不完整：<reason>" and a line feed.
std::string logWriteFailureText(const std::string& path, const zuq::Error& reason);

}  // namespace zuqprobe

#endif  // ZUQPROBE_WATCHED_LOG_H_
