// One log format for every vekt program: UTC ISO time, level, source, message, on stderr.
//
//   2026-12-25T15:02:03.417Z info relay: Relay listening on 0.0.0.0:7350
//
// A program adds the options once (`--log-level`, `--quiet`), applies them before its work starts,
// and writes through `Logger("<source>")`. Nothing is ever written to stdout from here.
#pragma once

#include <memory>
#include <string>

namespace CLI {
class App;
}
namespace spdlog {
class logger;
}

namespace vekt::logs {

// The one pattern (spdlog), in UTC.
inline constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%eZ %l %n: %v";

struct LogOptions {
  std::string level = "info";  // trace, debug, info, warning, error, off
  bool quiet = false;          // errors only (over --log-level)
};

// Adds `--log-level LEVEL` and `--quiet` to `app`; CLI11 refuses an unknown level as a usage error.
void AddLogOptions(CLI::App& app, LogOptions& options);

// Sends every logger (the default one included) to stderr in the one format at the chosen level.
// Safe to call again (a program applies the defaults at start and its options once parsed).
void ConfigureLogging(const LogOptions& options = {});

// The logger of one source ("vekt", "relay", "backend", a World's name); made on first use.
std::shared_ptr<spdlog::logger> Logger(const std::string& source);

}  // namespace vekt::logs
