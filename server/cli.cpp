// vekt backend: the account backend as a program. Runs until SIGINT or SIGTERM, then stops
// accepting, answers the requests in flight and closes the database.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "backend.h"
#include "main/commands.h"

namespace vekt::cli {

namespace {

struct BackendSettings {
  std::string listen = "127.0.0.1:8080";
  std::string db;
  std::string data;
  std::string content;
  int token_days = 30;
  int threads = 80;
  double logins_per_minute = 30;
};

// "host:port", "[v6]:port"; false when it does not parse.
bool SplitListen(const std::string& listen, std::string& host, int& port) {
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = listen.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return false;
  for (const char c : port_text) {
    if (c < '0' || c > '9') return false;
  }
  port = std::stoi(port_text);
  return port <= 65535;
}

int RunBackend(const BackendSettings& settings) {
  backend::PrepareProcess();
  backend::BackendOptions options;
  if (!SplitListen(settings.listen, options.host, options.port)) {
    std::fprintf(stderr, "backend: --listen wants HOST:PORT, got \"%s\"\n", settings.listen.c_str());
    return 2;
  }
  if (settings.db.empty()) {
    const std::string data = settings.data.empty() ? backend::DefaultDataDir() : settings.data;
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    if (ec) {
      std::fprintf(stderr, "backend: cannot create the data directory %s: %s\n", data.c_str(),
                   ec.message().c_str());
      return 1;
    }
    options.db_url = backend::DefaultDbUrl(data);
  } else {
    options.db_url = settings.db;
  }
  options.content_dir = settings.content;
  options.threads = settings.threads;
  options.api.token_days = settings.token_days;
  options.api.login_rate.per_minute = settings.logins_per_minute;
  options.api.login_rate.burst = settings.logins_per_minute;

  // Block the stop signals before any thread starts, so that every thread inherits the mask and the
  // signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  auto server = backend::BackendServer::Start(options, error);
  if (!server) {
    std::fprintf(stderr, "backend: %s\n", error.c_str());
    return 1;
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::fprintf(stderr, "backend: %s received, shutting down\n",
               signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  server->Stop();
  return 0;
}

}  // namespace

void AddBackendCommand(CLI::App& app) {
  auto settings = std::make_shared<BackendSettings>();
  CLI::App* command = app.add_subcommand("backend", "Run the account backend (HTTP; SQLite or PostgreSQL)");
  command->add_option("--listen", settings->listen, "Address to serve on, HOST:PORT")->capture_default_str();
  command->add_option(
      "--db", settings->db,
      "Database: sqlite:PATH or postgresql://... (default: a SQLite file in the data directory)");
  command->add_option("--data", settings->data,
                      "Data directory (default: $XDG_DATA_HOME/vekt or ~/.local/share/vekt)");
  command->add_option("--content", settings->content,
                      "Content directory (default: $VEKT_CONTENT_DIR or the source tree's)");
  command->add_option("--token-days", settings->token_days, "Days an auth token stays valid")
      ->check(CLI::Range(1, 3650))
      ->capture_default_str();
  command->add_option("--threads", settings->threads, "Connections served at once")
      ->check(CLI::Range(4, 4096))
      ->capture_default_str();
  command
      ->add_option("--logins-per-minute", settings->logins_per_minute,
                   "Login and registration attempts allowed per client address and minute (0: no limit)")
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  command->callback([settings] { std::exit(RunBackend(*settings)); });
}

}  // namespace vekt::cli
