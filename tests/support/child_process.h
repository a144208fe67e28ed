// A program started by a test, with everything it writes (stdout and stderr) collected in the
// background. Killed and reaped at the end of the test if still running.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vekt::test {

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0 && !reaped_; }
  pid_t pid() const { return pid_; }
  std::string output() const;
  // Waits until `done(output)` holds, the output ends, or `seconds` pass; whether it held.
  bool WaitFor(const std::function<bool(const std::string&)>& done, double seconds);
  void Signal(int signal);
  // Waits for the process to end (and all it wrote to be read): its wait status, or -1 on timeout.
  int Wait(double seconds);
  // The exit code in a wait status, or -1 when the process did not exit normally.
  static int ExitCode(int status);

 private:
  void Read(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string output_;
  bool eof_ = false;
};

}  // namespace vekt::test
