// The vekt program.
//
// Exit codes: 0 done, 1 a runtime failure, 2 a usage error (with the usage and the subcommands on
// stderr). Logs go to stderr in the one format (common/log_setup.h); stdout carries results only.
#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/content_dir.h"
#include "common/log_setup.h"
#include "main/commands.h"
#ifdef VEKT_HAVE_BACKEND
#include "backend.h"
#endif
#include "main/smoke.h"

namespace {

void PrintSubcommands(const CLI::App& app, std::FILE* to) {
  fmt::print(to, "subcommands:\n");
  for (const CLI::App* sub : app.get_subcommands({}))
    fmt::print(to, "  {:<8} {}\n", sub->get_name(), sub->get_description());
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VEKT_HAVE_BACKEND
  vekt::backend::PrepareProcess();  // before any thread or SQLite use
#endif
  vekt::logs::ConfigureLogging();  // the defaults until the options are read
  CLI::App app{"Vekt: a multiplayer first-person shooter, headless"};
  app.require_subcommand(0, 1);
  app.fallthrough();  // `vekt relay --quiet` as well as `vekt --quiet relay`
  bool version = false;
  app.add_flag("--version", version, "Print the version and stop");
  vekt::logs::LogOptions logOptions;
  vekt::logs::AddLogOptions(app, logOptions);
  std::string content;
  app.add_option("--content", content,
                 "Game content directory (default: $VEKT_CONTENT_DIR, else beside "
                 "the program or installed, else the source tree's)");
  // Runs once every option is read and before the chosen subcommand starts. Every part of the
  // program (the backend too) reads the content root from the environment.
  app.parse_complete_callback([&] {
    vekt::logs::ConfigureLogging(logOptions);
    const std::string dir = content.empty() ? vekt::FindContentDir().string() : content;
    setenv("VEKT_CONTENT_DIR", dir.c_str(), 1);
  });

#ifdef VEKT_HAVE_RELAY
  vekt::cli::AddRelayCommand(app);
#endif
#ifdef VEKT_HAVE_BACKEND
  vekt::cli::AddBackendCommand(app);
#endif
#ifdef VEKT_HAVE_JOIN
  vekt::cli::AddJoinCommand(app);
#endif
#ifdef VEKT_HAVE_PLAY
  vekt::cli::AddPlayCommand(app);
#else
  auto* play = app.add_subcommand("play", "Run the main job (for now: the smoke scene)");
  play->callback([] { std::exit(vekt::RunSmoke(true)); });
#endif
#ifdef VEKT_HAVE_STORE
  vekt::cli::AddStoreCommand(app);
#endif
#ifdef VEKT_HAVE_REPLAY
  vekt::cli::AddReplayCommand(app);
#endif
  auto* smoke = app.add_subcommand("smoke", "Run a short scene headless and report what happened");
  smoke->callback([] { std::exit(vekt::RunSmoke(false)); });
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {  // a subcommand's own way to end with a code
    return e.get_exit_code();
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "vekt: {}\n\n", e.what());
    // The program's usage (with its subcommands), or the chosen subcommand's and then the list.
    if (app.get_subcommands().empty()) {
      fmt::print(stderr, "{}", app.help());
    } else {
      fmt::print(stderr, "{}\n", app.get_subcommands().front()->help());
      PrintSubcommands(app, stderr);
    }
    return 2;
  } catch (const std::exception& e) {
    spdlog::error("{}", e.what());
    return 1;
  }
  if (version) {
    fmt::print("vekt {}\n", VEKT_VERSION);
    return 0;
  }
  if (app.get_subcommands().empty()) {
    fmt::print("vekt {}\n", VEKT_VERSION);
    PrintSubcommands(app, stdout);
  }
  return 0;
}
