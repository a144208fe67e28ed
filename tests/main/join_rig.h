// What the tests of `vekt join` share: a relay and a backend on free ports, the arguments of a join,
// a temporary data directory.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace vekt::test {

namespace fs = std::filesystem;

inline constexpr const char* kTimeScale = "10";

// The first match of `pattern`'s first group in `text`, or "".
inline std::string Capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// The relay's command line: on a free port of 127.0.0.1, at the clients' pace, with `more` options.
inline std::vector<std::string> RelayArgs(std::vector<std::string> more) {
  std::vector<std::string> args{VEKT_PROGRAM, "relay", "--listen", "127.0.0.1:0", "--time-scale", kTimeScale};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A relay and a backend on free ports of 127.0.0.1, with the backend's data in `dir`.
struct Servers {
  explicit Servers(const fs::path& dir, std::vector<std::string> relayOptions = {})
      : relay(RelayArgs(std::move(relayOptions))),
        backend({VEKT_PROGRAM, "backend", "--listen", "127.0.0.1:0", "--data", (dir / "backend").string(),
                 "--threads", "8"}) {
    relay.WaitFor([](const std::string& out) { return out.find("Relay listening on") != std::string::npos; },
                  20);
    backend.WaitFor([](const std::string& out) { return out.find("listening on http") != std::string::npos; },
                    20);
    relayAddress = Capture(relay.output(), R"(Relay listening on (127\.0\.0\.1:\d+))");
    backendUrl = Capture(backend.output(), R"(listening on (http://127\.0\.0\.1:\d+)/)");
  }
  ChildProcess relay;
  ChildProcess backend;
  std::string relayAddress;
  std::string backendUrl;
};

inline std::vector<std::string> JoinArgs(const Servers& s, const fs::path& dir, const std::string& name,
                                         int seed, std::vector<std::string> more = {}) {
  std::vector<std::string> args{VEKT_PROGRAM,   "join",
                                "--relay",      s.relayAddress,
                                "--backend",    s.backendUrl,
                                "--name",       name,
                                "--seed",       std::to_string(seed),
                                "--time-scale", kTimeScale,
                                "--data",       (dir / name).string(),
                                "--log-level",  "warning"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct TempData {
  TempData() : dir(fs::temp_directory_path() / ("vekt-join-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempData() { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace vekt::test
