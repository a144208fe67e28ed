/*
 * Checks address parsing and the content directory search by calling them directly, then the built
 * program by running it through a shell. The program tests are compiled only where VEKT_PROGRAM is
 * defined, since that names the binary to start. They share one helper that returns the exit code
 * with stdout and stderr apart, so a test can tell which stream a text went to.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/content_dir.h"
#include "common/host_port.h"
#include "support/child_process.h"

namespace vekt {
namespace {

TEST(HostPort, ParsesTheFormsProgramsTake) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  // The port must fit uint16_t: 65535 passes and 65536, which would wrap to 0 if merely narrowed,
  // is refused. Port 0 itself is valid. Signs, trailing characters and an empty host or port are
  // refused, and an IPv6 host comes back without its brackets.
  const Case cases[] = {
      {"127.0.0.1:7350", true, "127.0.0.1", 7350},
      {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"[::1]:80", true, "::1", 80},
      {"host:65535", true, "host", 65535},
      {"host:65536", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:+1", false, "", 0},
      {"host:1x", false, "", 0},
      {"host:", false, "", 0},
      {":80", false, "", 0},
      {"[]:80", false, "", 0},
      {"host", false, "", 0},
      {"", false, "", 0},
      {"host:99999999999999999999", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseHostPort(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok);
    // A refused text has no value to dereference; the assertion above has already matched that
    // against the case.
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
  }
}

TEST(ContentDir, OverrideThenBesideTheBinaryThenInstalledThenSource) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vekt-content-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path exe = root / "prefix" / "bin" / "vekt";
  const fs::path beside = root / "prefix" / "bin" / "content";
  const fs::path shared = root / "prefix" / "share" / "vekt" / "content";
  const fs::path installed = root / "installed";
  const fs::path source = root / "source";
  // The directories appear from the lowest rank to the highest and none is removed in between, so
  // each expectation shows the newcomer winning over all those before it. Creating them in another
  // order would prove less.
  ContentSearch search{"", exe, installed, source};
  EXPECT_EQ(FindContentDir(search), source);  // nothing exists: the source tree's
  fs::create_directories(installed);
  EXPECT_EQ(FindContentDir(search), installed);
  fs::create_directories(shared);
  EXPECT_EQ(FindContentDir(search), shared);
  fs::create_directories(beside);
  EXPECT_EQ(FindContentDir(search), beside);
  search.override = (root / "given").string();  // taken as given, even before it exists
  EXPECT_EQ(FindContentDir(search), root / "given");
  fs::remove_all(root);
}

#ifdef VEKT_PROGRAM
struct ProgramRun {
  int code = -1;
  std::string out;  // stdout alone
  std::string err;  // stderr alone
};

// Runs the program twice over a shell, once keeping only stdout and once only stderr.
ProgramRun RunVekt(const std::string& args) {
  ProgramRun r;
  for (int pass = 0; pass < 2; ++pass) {
    // The order in the second form matters: stderr is first pointed at the captured stdout, then
    // stdout alone is discarded. Swapped, both would end in /dev/null.
    const std::string redirect = pass == 0 ? " 2>/dev/null" : " 2>&1 >/dev/null";
    test::ChildProcess child({"/bin/sh", "-c", std::string(VEKT_PROGRAM) + " " + args + redirect});
    const int code = test::ChildProcess::ExitCode(child.Wait(60));
    (pass == 0 ? r.out : r.err) = child.output();
    if (pass == 0) r.code = code;
    // The two outputs come from separate runs, so they belong together only if both runs end with
    // the same code.
    EXPECT_EQ(code, r.code) << args;
  }
  return r;
}

TEST(Program, ExitCodesAndWhereTheTextGoes) {
  struct Case {
    const char* args;
    int code;
    bool usageOnStderr;
  };
  const Case cases[] = {
      {"nosuch", 2, true},         {"smoke --bogus", 2, true}, {"--log-level loud smoke", 2, true},
      {"--no-such-flag", 2, true}, {"smoke extra", 2, true},   {"--help", 0, false},
      {"smoke", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = RunVekt(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.usageOnStderr) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
      // Without its first letter the heading matches in either case.
      EXPECT_NE(r.err.find("ubcommands:"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("  smoke "), std::string::npos) << r.err;
    }
  }
  ProgramRun version = RunVekt("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("vekt ") + VEKT_VERSION + "\n");
}

TEST(Program, LogsInTheOneFormatOnStderr) {
  ProgramRun r = RunVekt("smoke");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("countdown"), std::string::npos) << r.out;
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error|debug|trace|critical) [^ :]+: .*)");
  std::istringstream lines(r.err);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // With an empty stderr the loop above would check nothing and still pass.
  EXPECT_GT(count, 0);
  EXPECT_NE(r.err.find(" info smoke: countdown done\n"), std::string::npos) << r.err;

  for (const char* args : {"smoke --quiet", "--log-level warning smoke", "--quiet smoke"}) {
    ProgramRun quiet = RunVekt(args);
    EXPECT_EQ(quiet.code, 0) << args;
    EXPECT_EQ(quiet.err, "") << args;
  }
}
#endif

}  // namespace
}  // namespace vekt
