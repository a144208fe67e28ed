/*
 * Sets up spdlog so that the loggers made here write through one shared stderr sink with one
 * pattern and level. The level names serve both the command-line check and the later lookup.
 * ConfigureLogging and Logger take the same lock, because each looks a name up in spdlog's
 * registry and then adds it.
 */
#include "common/log_setup.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <map>
#include <mutex>
#include <vector>

namespace vekt::logs {

namespace {

const std::map<std::string, spdlog::level::level_enum>& Levels() {
  static const std::map<std::string, spdlog::level::level_enum> levels = {
      {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warning", spdlog::level::warn}, {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  return levels;
}

// The one stderr sink every logger shares (its own lock keeps lines of several threads whole).
std::shared_ptr<spdlog::sinks::stderr_sink_mt> Sink() {
  static const auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  return sink;
}

// Guards look-up and creation as one step: spdlog throws when a name is registered twice, which
// two threads asking for the same new source could otherwise cause.
std::mutex& Creation() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void AddLogOptions(CLI::App& app, LogOptions& options) {
  std::vector<std::string> names;
  for (const auto& [name, level] : Levels()) names.push_back(name);
  app.add_option("--log-level", options.level, "Lowest level logged: trace, debug, info, warning, error, off")
      ->check(CLI::IsMember(names))
      ->capture_default_str();
  app.add_flag("--quiet", options.quiet, "Log errors only");
}

void ConfigureLogging(const LogOptions& options) {
  std::lock_guard lock(Creation());
  // The command line refuses unknown names, but a caller can fill LogOptions by hand; such a name
  // ends up as info.
  const auto known = Levels().find(options.level);
  const auto level = options.quiet             ? spdlog::level::err
                     : known != Levels().end() ? known->second
                                               : spdlog::level::info;
  // Making "vekt" the default also registers it, so a repeated call skips this and only renews
  // pattern and level.
  if (!spdlog::get("vekt")) {
    auto main = std::make_shared<spdlog::logger>("vekt", Sink());
    spdlog::set_default_logger(main);  // replaces the coloured stdout logger spdlog starts with
  }
  spdlog::set_pattern(kPattern, spdlog::pattern_time_type::utc);
  spdlog::set_level(level);
  // Warnings and errors are flushed at once.
  spdlog::flush_on(spdlog::level::warn);
}

std::shared_ptr<spdlog::logger> Logger(const std::string& source) {
  std::lock_guard lock(Creation());
  if (auto existing = spdlog::get(source)) return existing;
  auto logger = std::make_shared<spdlog::logger>(source, Sink());
  spdlog::initialize_logger(logger);  // the registry's pattern and level, and registered by name
  return logger;
}

}  // namespace vekt::logs
