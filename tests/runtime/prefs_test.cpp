// The preferences store: typed values, atomic saves, unreadable files kept aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "platform/prefs.h"
#include "support/harness.h"

namespace vekt {
namespace {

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
    Prefs p(log, file);
    p.SetInt("coins", 150);
    p.SetFloat("volume", 0.25f);
    p.SetString("name", "Ana \"the\" ñ");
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
    p.SetSaveStopForTest(Prefs::SaveStop::AfterTemporaryFile);
    p.Save();  // "crashes" before the rename
  }
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".tmp"));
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
  std::ofstream(file) << "{\"coins\": {\"int\": 1}, truncated";
  Prefs p(log, file);
  EXPECT_EQ(p.size(), 0u);
  EXPECT_EQ(log.CountLevel(LogLevel::Error), 1u);
  auto backup = dir.path() / "prefs.json.corrupt-1";
  ASSERT_TRUE(std::filesystem::exists(backup));
  EXPECT_EQ(ReadAll(backup), "{\"coins\": {\"int\": 1}, truncated");
  p.SetInt("coins", 2);
  ASSERT_TRUE(p.Save());
  EXPECT_EQ(ReadAll(backup), "{\"coins\": {\"int\": 1}, truncated");
}

TEST(Prefs, TheWorldSavesItsStoreWhenItShutsDown) {
  test::TempDir dir;
  {
    auto w = test::MakeWorld("client", 1, dir.path());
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
