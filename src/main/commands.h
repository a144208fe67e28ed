// Subcommands of the vekt program. Each area that brings a job provides one of these in a library
// named vekt_cli_<name>; the program adds the ones that were built.
#pragma once

namespace CLI {
class App;
}

namespace vekt::cli {

void AddRelayCommand(CLI::App& app);    // vekt relay
void AddBackendCommand(CLI::App& app);  // vekt backend
void AddJoinCommand(CLI::App& app);     // vekt join
void AddPlayCommand(CLI::App& app);     // vekt play
void AddStoreCommand(CLI::App& app);    // vekt store
void AddReplayCommand(CLI::App& app);   // vekt replay

}  // namespace vekt::cli
