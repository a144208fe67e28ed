/*
 * Starts a program with its output on a pipe and lets a test wait for what it writes or for its
 * end. A reader thread appends the output under a mutex and wakes the waiting calls; the end of
 * the pipe sets a flag that also ends their wait. The destructor kills a process not yet reaped,
 * then joins the reader.
 */
#include "support/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace vekt::test {

ChildProcess::ChildProcess(std::vector<std::string> args) {
  int fds[2];
  if (args.empty() || pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the reader would never see the end of the pipe.
  // After a failed spawn this makes the output end at once.
  close(fds[1]);
  reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::Read(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    output_.append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mu_);
  eof_ = true;
  changed_.notify_all();
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mu_);
  return output_;
}

bool ChildProcess::WaitFor(const std::function<bool(const std::string&)>& done, double seconds) {
  std::unique_lock lock(mu_);
  // `done` runs with the mutex held, so it must use the text it is given; calling output() from it
  // would deadlock.
  changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(output_) || eof_; });
  return done(output_);
}

void ChildProcess::Signal(int signal) {
  if (running()) kill(pid_, signal);
}

int ChildProcess::Wait(double seconds) {
  if (pid_ <= 0) return -1;
  {
    std::unique_lock lock(mu_);
    // On timeout the process stays unreaped, so running() still holds and the destructor kills it.
    if (!changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return eof_; })) return -1;
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  reaped_ = true;
  return status;
}

int ChildProcess::ExitCode(int status) {
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vekt::test
