// Crash safety: the server process is killed (SIGKILL) again and again while a client streams
// currency updates; after each restart the database passes its integrity check and holds every
// update the server acknowledged. SIGTERM stops it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "backend_test_support.h"

extern char** environ;

namespace vekt::backend {
namespace {

using testing::Client;
using testing::TempDir;

// The server program as a child process; its standard error is read on a thread of our own (so that
// it never blocks on a full pipe) and the port taken from its "listening" line.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& db_url) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {
        VEKT_BACKEND_TEST_SERVER, "backend", "--listen", "127.0.0.1:0", "--db", db_url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    reader_ = std::thread([this, fd = fds[0]] { ReadLines(fd); });
  }

  ~ServerProcess() {
    if (pid_ > 0) Signal(SIGKILL);
    if (reader_.joinable()) reader_.join();
  }

  // The port from the "listening" line, or 0 when the process ended without one.
  int AwaitPort() {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return port_ != 0 || eof_; });
    return port_;
  }

  // Sends `signal` and reaps the process; its exit status.
  int Signal(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return eof_; });  // all it wrote is read
    return status;
  }

  std::string Output() {
    std::lock_guard lock(mu_);
    return output_;
  }

 private:
  void ReadLines(int fd) {
    FILE* in = fdopen(fd, "r");
    char line[4096];
    const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+)/)");
    while (fgets(line, sizeof line, in) != nullptr) {
      std::lock_guard lock(mu_);
      output_ += line;
      std::cmatch match;
      if (port_ == 0 && std::regex_search(line, match, listening)) {
        port_ = std::stoi(match[1].str());
        changed_.notify_all();
      }
    }
    fclose(in);
    std::lock_guard lock(mu_);
    eof_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  int port_ = 0;
  bool eof_ = false;
  std::string output_;
};

// Streams currency updates (basicCurrency = 1, 2, 3, ...) until a request fails; remembers every
// value the server acknowledged.
class UpdateStream {
 public:
  UpdateStream(int port, std::string token, int first) : token_(std::move(token)), next_(first) {
    thread_ = std::thread([this, port] { Run(port); });
  }
  ~UpdateStream() { Join(); }

  // Waits until `count` updates of this stream were acknowledged (or the stream broke).
  bool AwaitAcknowledged(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return acked_.size() >= count || broken_;
    }) && acked_.size() >= count;
  }

  std::set<int> Acknowledged() {
    std::lock_guard lock(mu_);
    return acked_;
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int next() const { return next_; }

 private:
  void Run(int port) {
    Client client(port);
    for (;; ++next_) {
      const auto reply =
          client.Post("user/updateCurrency",
                      {{"basicCurrency", std::to_string(next_)}, {"premiumCurrency", "7"}}, &token_);
      std::lock_guard lock(mu_);
      if (reply.status != 200 || reply.json.value("type", "") != "SUCCESS") {
        broken_ = true;
        changed_.notify_all();
        return;
      }
      acked_.insert(next_);
      changed_.notify_all();
    }
  }

  std::string token_;
  int next_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<int> acked_;
  bool broken_ = false;
};

TEST(CrashSafety, KilledServerKeepsEveryAcknowledgedWrite) {
  TempDir dir;
  const std::string url = "sqlite:" + dir.path() + "/crash.sqlite3";
  testing::Account account;
  {
    ServerProcess server(url);
    const int port = server.AwaitPort();
    ASSERT_NE(port, 0) << server.Output();
    Client client(port);
    account = testing::SignUpGuest(client, "device-crash");
    ASSERT_FALSE(account.token.empty());
  }

  std::set<int> acknowledged;
  int next = 1;
  for (int round = 0; round < 6; ++round) {
    ServerProcess server(url);
    const int port = server.AwaitPort();
    ASSERT_NE(port, 0) << "round " << round << ": " << server.Output();
    {
      UpdateStream stream(port, account.token, next);
      ASSERT_TRUE(stream.AwaitAcknowledged(static_cast<std::size_t>(15 + round * 11))) << server.Output();
      server.Signal(SIGKILL);  // in the middle of the stream
      stream.Join();
      const auto acked = stream.Acknowledged();
      acknowledged.insert(acked.begin(), acked.end());
      next = stream.next() + 1;
    }
  }

  StorageOpen opened = OpenStorage(url);
  ASSERT_TRUE(opened.storage) << opened.error;
  EXPECT_EQ(opened.storage->CheckIntegrity(), "");
  std::set<int> stored;
  for (const LedgerEntry& entry : opened.storage->CurrencyLedger(account.id)) {
    if (entry.reason == "update") stored.insert(entry.first);
  }
  for (const int value : acknowledged)
    EXPECT_TRUE(stored.count(value)) << "acknowledged update " << value << " lost";
  // The balance is the last update that was committed.
  EXPECT_EQ(opened.storage->LoadProfile(account.id)->Int(ProfileField::basicCurrency), *stored.rbegin());
}

TEST(CrashSafety, SigtermStopsCleanly) {
  TempDir dir;
  const std::string url = "sqlite:" + dir.path() + "/term.sqlite3";
  ServerProcess server(url);
  const int port = server.AwaitPort();
  ASSERT_NE(port, 0) << server.Output();
  Client client(port);
  const testing::Account account = testing::SignUpGuest(client, "device-term");
  ASSERT_EQ(
      client
          .Post("user/updateCurrency", {{"basicCurrency", "4321"}, {"premiumCurrency", "1"}}, &account.token)
          .json.value("type", ""),
      "SUCCESS");
  const int status = server.Signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Output();
  EXPECT_NE(server.Output().find("backend stopped"), std::string::npos) << server.Output();

  StorageOpen opened = OpenStorage(url);
  ASSERT_TRUE(opened.storage) << opened.error;
  EXPECT_EQ(opened.storage->LoadProfile(account.id)->Int(ProfileField::basicCurrency), 4321);
}

}  // namespace
}  // namespace vekt::backend
