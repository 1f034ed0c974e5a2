// The emulator as a child process (when no launcher is named); admin requests through libcurl.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/emulator_process.h"

// Declared here for posix_spawn, which is handed the parent's current environment so the child
// inherits variables the tests set beforehand.
extern char** environ;

namespace zuqtest {

namespace {

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl write callback: appends each received chunk to the std::string given as
// CURLOPT_WRITEDATA and returns the full byte count, since returning any other count makes libcurl
// abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Reads the child's first output line, waiting at most `timeout`.
bool readLine(int fd, std::string* line, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so the whole line gets `timeout` in total rather than per byte;
  // each poll waits only for what is left of it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char c;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    // One byte at a time, so nothing after the newline is consumed; a return of 0 means every
    // writer closed the pipe, e.g. the child exited.
    ssize_t got = read(fd, &c, 1);
    if (got <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

}  // namespace

std::unique_ptr<EmulatorProcess> EmulatorProcess::StartChild(const std::vector<std::string>& args,
                                                             std::string* error) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 below gives the child a descriptor 1
  // without that flag, so only its stdout refers to the pipe.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  // Port 0 leaves the port to the emulator, which reports it on its first output line. posix_spawn
  // does not search PATH, so ZUQ_PYTHON has to be a usable path.
  std::vector<std::string> argv = {ZUQ_PYTHON, ZUQ_EMULATOR_SCRIPT, "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end at once, so a child that exits early makes read return 0 and
  // the wait ends without running out the 30 seconds.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    *error = "cannot start " + argv[0];
    return nullptr;
  }
  std::string line;
  bool got = readLine(fds[0], &line, std::chrono::seconds(30));
  close(fds[0]);
  const std::string marker = "listening on 127.0.0.1:";
  size_t at = line.find(marker);
  if (!got || at == std::string::npos) {
    // The child is killed and reaped so that a failed start leaves no running or zombie process
    // behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    *error = "emulator did not come up (first line: \"" + line + "\")";
    return nullptr;
  }
  int port = std::stoi(line.substr(at + marker.size()));
  return std::unique_ptr<EmulatorProcess>(new EmulatorProcess(pid, /*launched=*/false, port));
}

void EmulatorProcess::StopChild(std::intptr_t child) {
  pid_t pid = static_cast<pid_t>(child);
  kill(pid, SIGTERM);
  // 100 checks 50 ms apart give the child about 5 seconds to exit after SIGTERM before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

EmulatorProcess::Answer EmulatorProcess::admin(const std::string& method, const std::string& route,
                                               const std::string& query,
                                               const std::string& json) const {
  Answer answer;
  std::unique_ptr<CURL, EasyCleanup> h(curl_easy_init());
  // Without a handle the default-constructed Answer is returned unchanged.
  if (!h) return answer;
  std::string url = "http://" + ipEndpoint() + "/_admin/" + route;
  if (!query.empty()) url += "?" + query;
  std::unique_ptr<curl_slist, SlistCleanup> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  // Bypasses any proxy taken from the environment, so the loopback request goes straight to the
  // emulator.
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for its timeouts, which matters when tests run other threads.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  if (method != "GET" && method != "DELETE") {
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, json.c_str());
    // The size is passed explicitly, so the body is json.size() bytes rather than measured up to
    // the first NUL.
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  }
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer.body);
  // On a failed transfer status keeps its default and body holds whatever had arrived.
  if (curl_easy_perform(h.get()) == CURLE_OK) {
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  }
  return answer;
}

}  // namespace zuqtest
