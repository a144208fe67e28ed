// `vekt replay FILE`: a recorded match in the terminal (summary, kill feed, report table), or as one
// self-contained page (--html OUT.html) and the report's JSON (--report OUT.json).
//
// Exit codes: 0 read (an unfinished recording too, with a warning), 1 the file does not read or an
// output cannot be written.
#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "game/replay/replay_format.h"
#include "game/replay/replay_page.h"
#include "game/replay/replay_report.h"
#include "main/commands.h"

namespace vekt::cli {
namespace {

struct ReplayOptions {
  std::string file, html, report;
};

int RunReplay(const ReplayOptions& o) {
  ReplayReadResult read = ReadReplayFile(o.file);
  if (!read.replay) {
    spdlog::error("vekt replay: {} does not read: {}", o.file, read.error);
    return 1;
  }
  if (read.truncated || !read.replay->complete)
    spdlog::warn("vekt replay: {} is an unfinished recording; showing what it holds", o.file);
  std::string error;
  if (!o.html.empty()) {
    if (!WriteReplayPage(*read.replay, o.html, error)) {
      spdlog::error("vekt replay: {}", error);
      return 1;
    }
    fmt::print("page: {}\n", o.html);
  }
  if (!o.report.empty()) {
    if (!WriteReplayReport(*read.replay, o.report, error)) {
      spdlog::error("vekt replay: {}", error);
      return 1;
    }
    fmt::print("report: {}\n", o.report);
  }
  if (o.html.empty() && o.report.empty()) fmt::print("{}", FormatReplaySummary(*read.replay));
  return 0;
}

}  // namespace

void AddReplayCommand(CLI::App& app) {
  auto o = std::make_shared<ReplayOptions>();
  CLI::App* replay = app.add_subcommand("replay", "Read a recorded match: summary and kill feed, or a page");
  replay->add_option("FILE", o->file, "The replay (.vreplay)")->required();
  replay->add_option("--html", o->html, "Write one self-contained HTML page to watch the match");
  replay->add_option("--report", o->report, "Write the match report as JSON");
  replay->callback([o] {
    if (int rc = RunReplay(*o); rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace vekt::cli
