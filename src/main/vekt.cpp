// The vekt program.
#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "main/commands.h"
#ifdef VEKT_HAVE_BACKEND
#include "backend.h"
#endif
#include "main/smoke.h"

int main(int argc, char** argv) {
#ifdef VEKT_HAVE_BACKEND
  vekt::backend::PrepareProcess();  // before any thread or SQLite use
#endif
  CLI::App app{"Vekt: a multiplayer first-person shooter, headless"};
  app.require_subcommand(0, 1);
  bool version = false;
  app.add_flag("--version", version, "Print the version and stop");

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
  auto* smoke = app.add_subcommand("smoke", "Run a short scene headless and report what happened");
  smoke->callback([] { std::exit(vekt::RunSmoke(false)); });

  CLI11_PARSE(app, argc, argv);
  if (version || app.get_subcommands().empty()) {
    fmt::print("vekt {}\n", VEKT_VERSION);
    fmt::print("subcommands:\n");
    for (const CLI::App* sub : app.get_subcommands({}))
      fmt::print("  {:<8} {}\n", sub->get_name(), sub->get_description());
  }
  return 0;
}
