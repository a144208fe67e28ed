// Crash safety: the server process is killed (SIGKILL) again and again while a client streams
// currency updates; after each restart the database passes its integrity check and holds every
// update the server acknowledged. SIGTERM stops it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "backend_test_support.h"
namespace vekt::backend {
namespace {

using testing::Client;
using testing::TempDir;

using testing::ServerProcess;

// Streams currency updates (basicCurrency = 1, 2, 3, ...) until a request fails; remembers every
// value the server acknowledged.
class UpdateStream {
 public:
  UpdateStream(int port, std::string token, int first) : token_(std::move(token)), next_(first) {
    // The thread starts in the body, not in the initializer list: mu_, changed_, acked_ and
    // broken_ are declared after thread_, so they would not exist yet if Run began while thread_
    // was being initialized.
    thread_ = std::thread([this, port] { Run(port); });
  }
  ~UpdateStream() { Join(); }

  // Waits until `count` updates of this stream were acknowledged (or the stream broke).
  bool AwaitAcknowledged(std::size_t count) {
    std::unique_lock lock(mu_);
    // A broken stream also ends the wait, so a dead server does not cost the full 60 s. That is
    // why the count is tested again afterwards: waking up because of broken_ alone must return
    // false.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return acked_.size() >= count || broken_;
    }) && acked_.size() >= count;
  }

  std::set<int> Acknowledged() {
    std::lock_guard lock(mu_);
    return acked_;
  }

  // Run has no stop flag and returns only when a request fails, so call this once the server is
  // gone.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Reads next_ without the lock, so it belongs after Join. The return in Run skips the increment,
  // which leaves next_ at the value whose request failed.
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
      // The rounds wait for 15, 26, 37, 48, 59 and 70 acknowledgements, so each kill meets a log
      // of a different length.
      ASSERT_TRUE(stream.AwaitAcknowledged(static_cast<std::size_t>(15 + round * 11))) << server.Output();
      server.Signal(SIGKILL);  // in the middle of the stream
      stream.Join();
      const auto acked = stream.Acknowledged();
      acknowledged.insert(acked.begin(), acked.end());
      // Skips the value that was in flight at the kill, which may or may not have been committed.
      // If 16 failed, the next round starts at 17, so no value is sent twice and a stored 16 can
      // only come from that one request.
      next = stream.next() + 1;
    }
  }

  StorageOpen opened = OpenStorage(url);
  ASSERT_TRUE(opened.storage) << opened.error;
  EXPECT_EQ(opened.storage->CheckIntegrity(), "");
  std::set<int> stored;
  // The ledger also holds entries that are not updates, such as the one a sign-up leaves.
  for (const LedgerEntry& entry : opened.storage->CurrencyLedger(account.id)) {
    if (entry.reason == "update") stored.insert(entry.first);
  }
  // Checked in one direction only: a commit whose reply was lost in the kill is stored without
  // being acknowledged. For the same reason the balance below is compared with the largest stored
  // value, not the largest acknowledged one; values only grow, so the largest is the latest.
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
  // The wait status tells an exit with code 0 from a death by the signal itself, which WIFEXITED
  // reports as false.
  const int status = server.Signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Output();
  EXPECT_NE(server.Output().find("backend: stopped"), std::string::npos) << server.Output();

  StorageOpen opened = OpenStorage(url);
  ASSERT_TRUE(opened.storage) << opened.error;
  EXPECT_EQ(opened.storage->LoadProfile(account.id)->Int(ProfileField::basicCurrency), 4321);
}

}  // namespace
}  // namespace vekt::backend
