// One game client driven from the command line, the way `vekt play` and `vekt join` run it: the
// lobby, the sign-in, the quick match, the map, the match to its end with the autopilot flying the
// local player, the summary, and back to the lobby. The two commands differ only in what they put
// around the client (an in-process relay and backend, or a relay and a backend elsewhere) and in
// their clock; they share this loop and the options below.
//
// Exit codes: 0 a finished match, 1 a failure on the way (the step is named on stderr), 3 the time
// limit passed before the match finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/network.h"
#include "platform/services.h"

namespace CLI {
class App;
}

namespace vekt::cli {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitTimeLimit = 3;

// The options every client command takes. A new option for both commands goes here and into
// AddClientOptions; a command's own options sit beside its own set-up.
struct ClientOptions {
  uint64_t seed = 1;
  int roomSize = 10;
  std::string map;  // empty: the mode's map (the first in the catalogue whose first mode it is)
  std::string mode = "FFA";
  std::string name;  // the name typed at the login page; empty: the proposed guest name
  std::string data;  // data directory; empty: the command's default
  bool quiet = false;
  int matchTime = 0;        // seconds a match in a room this client creates lasts; 0: the lobby's choice
  double timeLimit = 1800;  // seconds of game time
  double progressEvery = 10;
  // Players the room waits for before the map loads (1: none), and how long, in game seconds.
  int players = 1;
  double wait = 60;
  bool replay = true;  // record the match (--no-replay: not)
};

void AddClientOptions(CLI::App& command, ClientOptions& options);

// The XDG data directory of the program ($XDG_DATA_HOME/vekt, else ~/.local/share/vekt).
std::filesystem::path DefaultDataDir();

// What a command puts around its client.
struct ClientSetup {
  std::string command;                       // "play", "join": names the program in messages
  std::filesystem::path dataDir;             // the client's preferences and saved files
  std::filesystem::path replayDir;           // where replays go; empty: <dataDir>/replays
  NetworkSettings network;                   // how to reach the relay, and the network clock
  std::string backendUrl;                    // the backend's base URL; empty: local mode
  std::function<void(double dt)> afterStep;  // once per frame after the World's step (may be empty)
  // Keep the wall clock's pace, `rate` game seconds per wall second; otherwise step as fast as
  // possible.
  bool paced = false;
  double rate = 1;
  // Wait for backend replies between frames (only when the network clock is the game's own).
  bool waitForBackend = false;
  // Where the social sandbox's logins get their access tokens (the backend's token check); none: the
  // sandbox's own, which a checking backend refuses.
  std::shared_ptr<SocialTokenIssuer> socialTokens;
};

// Runs the client to the end of one match and back to the lobby; the exit code.
int RunClient(const ClientOptions& options, ClientSetup setup);

}  // namespace vekt::cli
