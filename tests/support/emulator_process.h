// The storage emulator (tools/emulator/zuq_emulator.py) for tests: started on a free loopback
// port, stopped when the object goes away; plus plain requests to its admin interface
// (/_admin/...) for arranging faults and inspecting what it stored. When ZUQ_EMULATOR_LAUNCHER
// gives the address of an emulator launcher (tools/emulator/emulator_launcher.py,
// "127.0.0.1:PORT") the emulator comes from it; a Windows test program always asks the launcher
// (it cannot start the Linux emulator), on POSIX it is a child process otherwise.
#ifndef SUPPORT_EMULATOR_PROCESS_H_
#define SUPPORT_EMULATOR_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zuqtest {

class EmulatorProcess {
 public:
  // Starts the emulator with `args` (e.g. {"--bucket", "b", "--key", "ID:SECRET"}) on port 0 and
  // waits for its "listening" line. Returns nullptr and sets *error when it does not come up.
  static std::unique_ptr<EmulatorProcess> Start(const std::vector<std::string>& args,
                                                std::string* error);
  ~EmulatorProcess();  // stops the emulator and waits until it is gone

  int port() const { return port_; }
  // "127.0.0.1:PORT" (path-style buckets) and "localhost:PORT" (virtual-host buckets).
  std::string ipEndpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string hostEndpoint() const { return "localhost:" + std::to_string(port_); }

  struct Answer {
    long status = 0;  // 0 when the request failed
    std::string body;
  };
  // METHOD /_admin/<route>?<query> with an optional JSON body.
  Answer admin(const std::string& method, const std::string& route, const std::string& query = "",
               const std::string& json = "") const;
  // Shorthands; each returns true on status 200.
  bool reset() const;
  bool addFault(const std::string& json) const;
  // The stored bytes of an object; status 404 when it does not exist.
  Answer object(const std::string& bucket, const std::string& key) const;

 private:
  EmulatorProcess(std::intptr_t child, bool launched, int port)
      : child_(child), launched_(launched), port_(port) {}
  // The emulator as a child process of this program, and stopping it (POSIX only).
  static std::unique_ptr<EmulatorProcess> StartChild(const std::vector<std::string>& args,
                                                     std::string* error);
  static void StopChild(std::intptr_t child);
  // The child's process id, or (launched_) the connection to the launcher that holds it.
  std::intptr_t child_;
  bool launched_;
  int port_;
};

// Query-escapes a value for an admin query text.
std::string escapeQuery(const std::string& s);

}  // namespace zuqtest

#endif  // SUPPORT_EMULATOR_PROCESS_H_
