// The preferences store: typed values, atomic saves, unreadable files kept aside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "platform/prefs.h"
#include "support/harness.h"

namespace vekt {
namespace {

// Binary mode keeps the bytes as they are on disk, so results can be compared exactly. A file that
// can't be opened gives an empty string, not an error.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Prefs, TypedValuesSurviveASaveAndAWrongTypeReadsAsTheDefault) {
  test::TempDir dir;
  Log log;
  auto file = dir.path() / "prefs.json";
  {
    // This store lives only inside the block, so what `q` reads below must have come from the
    // file.
    Prefs p(log, file);
    p.SetInt("coins", 150);
    p.SetFloat("volume", 0.25f);
    p.SetString("name", "Ana \"the\" ñ");
    // Both keys exist, but under another type. The fallbacks differ from anything a conversion of
    // 0.25 or 150 would give, so getting them back shows that no conversion took place.
    EXPECT_EQ(p.GetInt("volume", -1), -1);
    EXPECT_EQ(p.GetString("coins", "none"), "none");
    EXPECT_TRUE(p.Save());
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its owner only";
  Prefs q(log, file);
  EXPECT_EQ(q.GetInt("coins"), 150);
  EXPECT_FLOAT_EQ(q.GetFloat("volume"), 0.25f);
  EXPECT_EQ(q.GetString("name"), "Ana \"the\" ñ");
  q.DeleteKey("coins");
  EXPECT_FALSE(q.HasKey("coins"));
}

TEST(Prefs, ASaveInterruptedAfterTheTemporaryFileLeavesTheOldContents) {
  test::TempDir dir;
  Log log;
  auto file = dir.path() / "prefs.json";
  {
    Prefs p(log, file);
    p.SetInt("level", 3);
    ASSERT_TRUE(p.Save());
    p.SetInt("level", 4);
    // Set only after level 3 has been saved, so the stop affects just the save of level 4.
    p.SetSaveStopForTest(Prefs::SaveStop::AfterTemporaryFile);
    p.Save();  // "crashes" before the rename
  }
  size_t temporary = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path()))
    temporary += entry.path().filename().string().starts_with("prefs.json.tmp");
  // Exactly one match shows that the interrupted save got as far as its temporary file and that
  // the completed save before it left none behind.
  EXPECT_EQ(temporary, 1u);
  Prefs after(log, file);
  EXPECT_EQ(after.GetInt("level"), 3);
  after.SetInt("level", 5);
  ASSERT_TRUE(after.Save());  // the stale temporary file does not get in the way
  EXPECT_EQ(Prefs(log, file).GetInt("level"), 5);
}

TEST(Prefs, AnUnreadableFileIsKeptAsideAndNeverOverwritten) {
  test::TempDir dir;
  Log log;
  auto file = dir.path() / "prefs.json";
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // store opens it.
  std::ofstream(file) << "{\"coins\": {\"int\": 1}, truncated";
  Prefs p(log, file);
  EXPECT_EQ(p.size(), 0u);
  EXPECT_EQ(log.CountLevel(LogLevel::Error), 1u);
  auto backup = dir.path() / "prefs.json.corrupt-1";
  ASSERT_TRUE(std::filesystem::exists(backup));
  EXPECT_EQ(ReadAll(backup), "{\"coins\": {\"int\": 1}, truncated");
  p.SetInt("coins", 2);
  ASSERT_TRUE(p.Save());
  // Checked again because the save above writes a new prefs.json, which must not touch the copy
  // set aside.
  EXPECT_EQ(ReadAll(backup), "{\"coins\": {\"int\": 1}, truncated");
}

// Several game processes on one machine share a data directory: two of them saving the same file
// again and again never leave it unreadable, and none of their saves fails.
TEST(Prefs, TwoProcessesSavingOneFileNeverLeaveItUnreadable) {
  test::TempDir dir;
  auto file = dir.path() / "prefs.json";
  {
    Log log;
    // Seeding the file before the forks means the loading loop finds one from its first pass.
    Prefs first(log, file);
    first.SetInt("saves", 0);
    ASSERT_TRUE(first.Save());
  }
  auto now = [] { return std::chrono::steady_clock::now(); };
  std::vector<pid_t> savers;
  for (int who = 0; who < 2; ++who) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A saver: a few hundred saves or three seconds, whichever ends first; fails if any save did.
      Log log;
      Prefs p(log, file);
      int failed = 0;
      const auto until = now() + std::chrono::seconds(3);
      for (int i = 0; i < 300 && now() < until; ++i) {
        p.SetInt("saves", i);
        // Both savers write 16384 bytes, all 'a' or all 'b', so the length check at the end holds
        // whichever of them saved last.
        p.SetString("who", std::string(16 * 1024, who ? 'b' : 'a'));
        failed += p.Save() ? 0 : 1;
      }
      ::_exit(failed ? 1 : 0);
    }
    savers.push_back(pid);
  }
  // Meanwhile this process loads the file as another game starting would.
  int loads = 0, unreadable = 0;
  std::vector<int> status(savers.size(), -1);
  const auto deadline = now() + std::chrono::seconds(20);
  // Polls without blocking. waitpid returns 0 while a child runs, so its status stays at -1; once
  // the child is reaped, the real status replaces -1 and that child isn't waited for again.
  auto running = [&] {
    bool any = false;
    for (size_t i = 0; i < savers.size(); ++i)
      if (status[i] == -1 && ::waitpid(savers[i], &status[i], WNOHANG) == 0) {
        status[i] = -1;
        any = true;
      }
    return any;
  };
  while (running() && now() < deadline) {
    // A fresh log for each load makes the error count belong to that load alone.
    Log log;
    Prefs p(log, file);
    ++loads;
    unreadable += log.CountLevel(LogLevel::Error) > 0;
  }
  // Only savers still at -1 are left to kill, and the blocking wait then reaps them.
  for (size_t i = 0; i < savers.size(); ++i)
    if (status[i] == -1) {
      ::kill(savers[i], SIGKILL);
      ::waitpid(savers[i], &status[i], 0);
      ADD_FAILURE() << "saver " << i << " did not finish in time";
    }
  // Without at least one load, the zero below would prove nothing.
  EXPECT_GT(loads, 0);
  EXPECT_EQ(unreadable, 0) << "of " << loads << " loads";
  for (size_t i = 0; i < savers.size(); ++i)
    EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << "saver " << i << " had failed saves";
  Log log;
  Prefs after(log, file);
  EXPECT_EQ(log.CountLevel(LogLevel::Error), 0u);
  EXPECT_EQ(after.GetString("who").size(), 16u * 1024);
}

TEST(Prefs, TheWorldSavesItsStoreWhenItShutsDown) {
  test::TempDir dir;
  {
    auto w = test::MakeWorld("client", 1, dir.path());
    // No explicit save follows: the value has to reach the disk when the world is destroyed at the
    // end of the block.
    w->prefs().SetString("token", "abc");
  }
  auto w = test::MakeWorld("client", 1, dir.path());
  EXPECT_EQ(w->prefs().GetString("token"), "abc");
}

}  // namespace
}  // namespace vekt

namespace vekt {
namespace {

TEST(Prefs, TextsThatAreNotUtf8AreKeptByteForByte) {
  test::TempDir dir;
  Log log;
  auto file = dir.path() / "prefs.json";
  // Eight bytes: 0xff and 0xfe never occur in UTF-8, and the final 0xc3 starts a sequence that is
  // cut short. The null is added as a char because a literal converted to a string would end
  // there.
  const std::string raw = std::string("na\xff\xfe") + '\0' + "me\xc3";
  {
    Prefs p(log, file);
    p.SetString("vekt.game.username", raw);
    ASSERT_TRUE(p.Save());
  }
  EXPECT_EQ(Prefs(log, file).GetString("vekt.game.username"), raw);
}

}  // namespace
}  // namespace vekt
