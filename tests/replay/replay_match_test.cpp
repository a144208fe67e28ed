// Replays from outside: `vekt play` records its match; the file reads back whole and agrees with what
// the run printed; the same seed records the same file; `--no-replay` records none; `vekt replay`
// prints the kill feed; and a real browser plays the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/replay/replay_format.h"
#include "platform/compressed_file.h"
#include "platform/json.h"
#include "support/child_process.h"

namespace vekt {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int code = -1;
  std::string out;
};

Ran Program(const std::string& command, double seconds = 60) {
  test::ChildProcess child({"/bin/sh", "-c", command});
  Ran r;
  r.code = test::ChildProcess::ExitCode(child.Wait(seconds));
  r.out = child.output();
  return r;
}

std::string PlayCommand(const fs::path& data, int seed, const std::string& extra = {}) {
  return std::string(VEKT_PROGRAM) + " play --quiet --local --room-size 4 --seed " + std::to_string(seed) +
         " --data " + data.string() + " " + extra + " 2>/dev/null";
}

// Several runs of `vekt play` side by side (each is a whole match).
std::vector<Ran> PlayAll(const std::vector<std::string>& commands, double seconds = 80) {
  std::vector<std::unique_ptr<test::ChildProcess>> children;
  for (const std::string& c : commands)
    children.push_back(std::make_unique<test::ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", c}));
  std::vector<Ran> runs;
  for (auto& child : children) {
    Ran r;
    r.code = test::ChildProcess::ExitCode(child->Wait(seconds));
    r.out = child->output();
    runs.push_back(r);
  }
  return runs;
}

fs::path TempRoot(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("vekt-replay-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  return d;
}

constexpr int kSeed = 3;  // a short match

// The value of a "name: value" line of the output.
std::string Printed(const std::string& out, const std::string& name) {
  std::smatch m;
  if (std::regex_search(out, m, std::regex("(^|\n)" + name + ": ([^\n]*)"))) return m[2];
  return {};
}

std::vector<std::string> PrintedAll(const std::string& out, const std::string& name) {
  std::vector<std::string> all;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ": ", 0) == 0) all.push_back(line.substr(name.size() + 2));
  return all;
}

// The file's text without the header's wall-clock stamp.
std::string WithoutStamp(const fs::path& file) {
  std::string text;
  if (!ReadCompressedFile(file, text, kReplayMaxBytes).ok) return {};
  return std::regex_replace(text, std::regex(R"("recorded":"[^"]*")"), "\"recorded\":\"\"");
}

TEST(RecordedMatch, ReadsBackWholeAndAgreesWithWhatThePlayPrinted) {
  const fs::path root = TempRoot("match");
  const std::vector<Ran> runs = PlayAll({PlayCommand(root / "one", kSeed)});
  const Ran* run = &runs[0];
  ASSERT_EQ(run->code, 0) << run->out;
  const fs::path file = Printed(run->out, "replay");
  ASSERT_FALSE(file.empty()) << run->out;
  EXPECT_EQ(file.parent_path(), root / "one" / "replays");
  EXPECT_EQ(file.extension(), ".vreplay");
  EXPECT_TRUE(fs::exists(Printed(run->out, "replay page")));
  EXPECT_TRUE(fs::exists(Printed(run->out, "match report")));

  ReplayReadResult read = ReadReplayFile(file);
  ASSERT_TRUE(read.replay) << read.error;
  const Replay& r = *read.replay;
  EXPECT_FALSE(read.truncated);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.header.map, "Island");
  EXPECT_EQ(r.header.mode, "FFA");
  EXPECT_EQ(r.header.seed, static_cast<uint64_t>(kSeed));
  EXPECT_EQ(r.participants.size(), 4u);
  EXPECT_TRUE(r.map.present && r.map.resolution >= 2 && !r.map.boxes.empty());
  // Ten samples a second from start to end, give or take a frame.
  EXPECT_NEAR(static_cast<double>(r.samples.size()), r.duration() * 10, 3);
  for (const char* kind :
       {"airplane", "throw", "zone", "crate", "hit", "death", "kill", "place", "banner", "summary", "end"})
    EXPECT_TRUE(r.Find(kind)) << "no \"" << kind << "\" record";

  // The kill feed, the banner and the summary as the run printed them.
  std::vector<std::string> feed;
  for (const ReplayEvent& e : r.events)
    if (e.kind == "kill") feed.push_back(e.text);
  EXPECT_EQ(feed, PrintedAll(run->out, "kill"));
  EXPECT_NE(run->out.find(r.Find("banner")->text2), std::string::npos);
  std::vector<std::string> summary;
  for (std::string line : r.Find("summary")->lines) {
    for (char& c : line)
      if (c == '\n') c = ' ';
    summary.push_back(line);
  }
  EXPECT_EQ(summary, PrintedAll(run->out, "summary"));
  // Every death is a participant's, once; the one left standing is the banner's winner.
  std::set<std::string> dead;
  for (const ReplayEvent& e : r.events)
    if (e.kind == "death") {
      EXPECT_TRUE(dead.insert(e.who).second) << e.who << " died twice";
    }
  EXPECT_EQ(dead.size(), r.participants.size() - 1);

  // The report beside it counts the viewer's kills as the feed named them and its deaths as the
  // summary panel did.
  std::ifstream in(Printed(run->out, "match report"));
  const std::string reportText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json report = Json::parse(reportText, nullptr, false);
  ASSERT_TRUE(report.is_object());
  int viewerKills = 0;
  for (const ReplayEvent& e : r.events)
    viewerKills += e.kind == "kill" && !e.weapon.empty() && e.by == r.header.viewer ? 1 : 0;
  bool found = false;
  for (const Json& p : report["participants"])
    if (p["name"] == r.header.viewer) {
      found = true;
      EXPECT_EQ(p["kills"].get<int>(), viewerKills);
      EXPECT_NE(run->out.find("summary: DEATHS: <b>" + std::to_string(p["deaths"].get<int>()) + "</b>"),
                std::string::npos);
    }
  EXPECT_TRUE(found) << r.header.viewer;

  // `vekt replay FILE` prints the same feed.
  const Ran shown = Program(std::string(VEKT_PROGRAM) + " replay " + file.string() + " 2>&1");
  ASSERT_EQ(shown.code, 0) << shown.out;
  for (const std::string& line : feed) EXPECT_NE(shown.out.find(line), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("4 participants"), std::string::npos) << shown.out;
  fs::remove_all(root);
}

// The replays of a folder (not the report and page beside them).
std::vector<fs::path> Replays(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::exists(folder))
    for (const auto& f : fs::directory_iterator(folder))
      if (f.path().extension() == kReplayExtension) files.push_back(f.path());
  return files;
}

TEST(RecordedMatch, TheSameSeedRecordsTheSameAndACutMatchLeavesAnUnfinishedReplayOrNoneWhenAsked) {
  const fs::path root = TempRoot("cut");
  // Ninety simulated seconds (airplane, throw, loot, the first zone stage), then the runs give up.
  const std::vector<Ran> runs = PlayAll({PlayCommand(root / "one", kSeed, "--time-limit 90"),
                                         PlayCommand(root / "two", kSeed, "--time-limit 90"),
                                         PlayCommand(root / "none", kSeed, "--time-limit 90 --no-replay")});
  for (const Ran& r : runs) EXPECT_EQ(r.code, 3) << r.out;
  const std::vector<fs::path> one = Replays(root / "one" / "replays"),
                              two = Replays(root / "two" / "replays");
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_FALSE(fs::exists(one[0].string() + ".part"));
  ReplayReadResult read = ReadReplayFile(one[0]);
  ASSERT_TRUE(read.replay) << read.error;
  EXPECT_FALSE(read.truncated) << "closed when the World went";
  EXPECT_FALSE(read.replay->complete) << "the match did not finish";
  EXPECT_TRUE(read.replay->Find("end"));
  EXPECT_GT(read.replay->samples.size(), 300u);
  for (const char* kind : {"airplane", "throw", "zone", "crate"})
    EXPECT_TRUE(read.replay->Find(kind)) << "no \"" << kind << "\" record";

  // The same seed, the same file: only the wall-clock stamp differs.
  const std::string first = WithoutStamp(one[0]);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == WithoutStamp(two[0])) << "the two recordings differ";

  EXPECT_FALSE(fs::exists(root / "none" / "replays"));
  fs::remove_all(root);
}

TEST(RecordedMatch, ABrowserPlaysThePage) {
  std::string browser;
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (fs::exists(candidate)) browser = candidate;
  if (browser.empty()) GTEST_SKIP() << "no chromium on this machine (deps/debian-packages.txt installs it)";
  const fs::path root = TempRoot("browser");
  const std::vector<Ran> runs = PlayAll({PlayCommand(root / "one", kSeed)});
  const Ran* run = &runs[0];
  ASSERT_EQ(run->code, 0) << run->out;
  ReplayReadResult read = ReadReplayFile(Printed(run->out, "replay"));
  ASSERT_TRUE(read.replay);
  const Replay& r = *read.replay;
  // Times to look at: early and late in the first zone stage, and around the first weapon kill.
  const ReplayEvent* zone = r.Find("zone");
  const ReplayEvent* kill = nullptr;
  for (const ReplayEvent& e : r.events)
    if (e.kind == "kill" && !e.weapon.empty()) {
      kill = &e;
      break;
    }
  ASSERT_TRUE(zone && kill);
  const double early = zone->t + 1, late = r.duration() - 1;
  const std::vector<double> times{5, 25, early, late, kill->t - 0.5, kill->t + 0.5};
  std::string probe;
  for (double t : times) probe += (probe.empty() ? "" : ",") + std::to_string(t);
  const fs::path page = fs::absolute(Printed(run->out, "replay page"));
  const std::string flags =
      " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" + (root / "browser").string() +
      " --enable-logging=stderr --v=0 ";
  const Ran dom = Program(browser + flags + "--dump-dom 'file://" + page.string() + "#probe=" + probe +
                              "' 2>" + (root / "console.txt").string(),
                          90);
  ASSERT_EQ(dom.code, 0) << dom.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dom.out, m, std::regex("<pre id=\"probe\">([^<]*)</pre>")))
      << "the page did not answer its probe: " << dom.out.substr(0, 2000);
  std::string text = m[1];
  text = std::regex_replace(text, std::regex("&quot;"), "\"");
  text = std::regex_replace(text, std::regex("&gt;"), ">");
  text = std::regex_replace(text, std::regex("&amp;"), "&");
  const Json probed = Json::parse(text, nullptr, false);
  ASSERT_TRUE(probed.is_object()) << text;
  const Json& states = probed["states"];
  ASSERT_EQ(states.size(), times.size());
  EXPECT_GT(probed["frames"].get<int>(), static_cast<int>(times.size()));

  // The scrubber moves the dots.
  bool moved = false;
  for (const Json& a : states[1]["dots"])
    for (const Json& b : states[2]["dots"])
      if (a["i"] == b["i"] && (a["x"] != b["x"] || a["z"] != b["z"])) moved = true;
  EXPECT_TRUE(moved) << states[1]["dots"].dump() << " / " << states[2]["dots"].dump();
  // The zone shrinks between two times.
  ASSERT_TRUE(states[2]["zone"].is_number() && states[3]["zone"].is_number());
  EXPECT_LT(states[3]["zone"].get<double>(), states[2]["zone"].get<double>());
  // The kill feed shows the kill from its time on, not before.
  auto shows = [&](const Json& state) {
    for (const Json& line : state["feed"])
      if (line.get<std::string>().find(kill->text) != std::string::npos) return true;
    return false;
  };
  EXPECT_FALSE(shows(states[4]));
  EXPECT_TRUE(shows(states[5])) << states[5]["feed"].dump();

  // A screenshot, and no script error on the console.
  const fs::path shot = root / "page.png";
  const Ran picture = Program(browser + flags + "--window-size=1200,800 --screenshot=" + shot.string() +
                                  " 'file://" + page.string() + "#probe=" + std::to_string(late) + "' 2>>" +
                                  (root / "console.txt").string(),
                              90);
  EXPECT_EQ(picture.code, 0) << picture.out;
  EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 10000);
  std::ifstream console(root / "console.txt");
  const std::string logged((std::istreambuf_iterator<char>(console)), std::istreambuf_iterator<char>());
  EXPECT_EQ(logged.find("Uncaught"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("CONSOLE"), std::string::npos) << logged;
  fs::remove_all(root);
}

}  // namespace
}  // namespace vekt
