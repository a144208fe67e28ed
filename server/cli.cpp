// vekt backend: the account backend as a program. Runs until SIGINT or SIGTERM, then stops
// accepting, answers the requests in flight and closes the database.
#include <pthread.h>
#include <signal.h>

#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "backend.h"
#include "common/host_port.h"
#include "common/log_setup.h"
#include "main/commands.h"

namespace vekt::cli {

namespace {

// The values set here are the defaults that the help text shows. An empty string means the option
// was not given, and RunBackend or BackendServer::Start then decides what applies.
struct BackendSettings {
  std::string listen = "127.0.0.1:8080";
  std::string db;
  std::string data;
  std::string content;
  int token_days = 30;
  int threads = 80;
  int connections_per_address = 128;
  int request_seconds = 10;
  double logins_per_minute = 30;
  std::string db_password_file;
  std::string social_verify;  // the social token check's URL, "off", or empty (social logins refused)
  std::string metrics;        // HOST:PORT of the metrics server; empty: none
};

// The first line of `path`: a password kept in a file (readable by the operator only) instead of on
// the command line, where every user's `ps` shows it.
bool ReadPasswordFile(const std::string& path, std::string& password) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, password);
  // getline removes the '\n' only; in a file with CRLF line ends the '\r' would otherwise become
  // part of the password. An empty file still succeeds and gives an empty password, which Start
  // treats as none given.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

// Returns the exit code: 0 after a stop by signal, 1 when a file, a directory or the server's
// start fails, 2 when an option's text cannot be used.
int RunBackend(const BackendSettings& settings) {
  backend::PrepareProcess();
  // The program's own few lines; the server logs under the same source, format and level.
  const auto log = logs::Logger("backend");
  backend::BackendOptions options;
  const auto listen = ParseHostPort(settings.listen);
  if (!listen) {
    log->error("--listen wants HOST:PORT, got \"{}\"", settings.listen);
    return 2;
  }
  options.host = listen->host;
  options.port = listen->port;
  if (!settings.db_password_file.empty() &&
      !ReadPasswordFile(settings.db_password_file, options.db_password)) {
    log->error("cannot read the password file {}", settings.db_password_file);
    return 1;
  }
  // The data directory matters only without --db: when a database is named, --data is neither
  // looked at nor created.
  if (settings.db.empty()) {
    const std::string data = settings.data.empty() ? backend::DefaultDataDir() : settings.data;
    std::error_code ec;
    // Makes missing parent directories too. One that already exists is no error and leaves `ec`
    // clear.
    std::filesystem::create_directories(data, ec);
    if (ec) {
      log->error("cannot create the data directory {}: {}", data, ec.message());
      return 1;
    }
    options.db_url = backend::DefaultDbUrl(data);
  } else {
    options.db_url = settings.db;
  }
  if (!settings.metrics.empty()) {
    const auto at = ParseHostPort(settings.metrics);
    if (!at) {
      log->error("--metrics wants HOST:PORT, got \"{}\"", settings.metrics);
      return 2;
    }
    options.metrics_host = at->host;
    options.metrics_port = at->port;
  }
  options.content_dir = settings.content;
  options.threads = settings.threads;
  // The option's range check, 1 to 65535, has already ruled out a negative number that this cast
  // would turn into a huge one.
  options.limits.connections_per_address = static_cast<std::size_t>(settings.connections_per_address);
  options.limits.request_deadline = std::chrono::seconds(settings.request_seconds);
  options.api.token_days = settings.token_days;
  // One option sets both values: the default gives a rate of 30 and a burst of 30, and 0, which
  // the help describes as no limit, makes both 0.
  options.api.login_rate.per_minute = settings.logins_per_minute;
  options.api.login_rate.burst = settings.logins_per_minute;
  // Four cases: "off" accepts social ids unchecked, an empty value leaves social logins refused,
  // an http or https URL installs a check, and anything else ends the program. So a mistyped value
  // such as a bare host name stops the start instead of quietly running without social logins.
  if (settings.social_verify == "off") {
    options.api.social_unchecked = true;
    log->warn(
        "SOCIAL LOGINS ARE NOT VERIFIED (--social-verify off): anyone who knows a player's social id can "
        "sign in as that player. For development only.");
  } else if (settings.social_verify.empty()) {
    log->warn("no --social-verify URL given: social logins and registrations are refused; guest logins work");
  } else if (settings.social_verify.starts_with("http://") ||
             settings.social_verify.starts_with("https://")) {
    options.api.social_check = backend::HttpSocialCheck(settings.social_verify);
    // The check's URL may carry credentials of its own, so it is logged without them.
    log->info("social logins are checked with {}", backend::WithoutPassword(settings.social_verify));
  } else {
    log->error("--social-verify wants an http or https URL, or off; got \"{}\"", settings.social_verify);
    return 2;
  }

  // Block the stop signals before any thread starts, so that every thread inherits the mask and the
  // signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A signal that arrives while Start is still working stays pending and is taken by sigwait
  // afterwards, so start-up is not cut off halfway.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  auto server = backend::BackendServer::Start(options, error);
  if (!server) {
    log->error("{}", error);
    return 1;
  }
  int signal_number = 0;
  // The main thread sleeps here while the server's own threads answer requests. Both signals
  // remain blocked afterwards, so a second Ctrl-C during Stop does not interrupt it.
  sigwait(&stop_signals, &signal_number);
  log->info("{} received, shutting down", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  // The destructor calls Stop again when `server` goes out of scope; that call finds the server
  // stopped and does nothing.
  server->Stop();
  return 0;
}

}  // namespace

void AddBackendCommand(CLI::App& app) {
  // The options write into these fields during parsing, after this function has returned. The
  // callback's copy of the shared pointer keeps the struct alive until then.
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
  // Range checks run while the command line is parsed, before the callback, so RunBackend can rely
  // on the numeric limits. The address and URL texts carry no check here and are tested in
  // RunBackend.
  command->add_option("--token-days", settings->token_days, "Days an auth token stays valid")
      ->check(CLI::Range(1, 3650))
      ->capture_default_str();
  command->add_option("--db-password-file", settings->db_password_file,
                      "File whose first line is the PostgreSQL password (else PGPASSWORD or PGPASSFILE)");
  command->add_option("--threads", settings->threads, "Requests handled at once")
      ->check(CLI::Range(4, 4096))
      ->capture_default_str();
  command
      ->add_option("--connections-per-address", settings->connections_per_address,
                   "Connections one client address may hold open")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  command
      ->add_option("--request-timeout", settings->request_seconds,
                   "Seconds a connection has to send its next request in full")
      ->check(CLI::Range(1, 600))
      ->capture_default_str();
  command
      ->add_option("--logins-per-minute", settings->logins_per_minute,
                   "Login and registration attempts allowed per client address and minute (0: no limit)")
      ->check(CLI::Range(0.0, 1e6))
      ->capture_default_str();
  command->add_option("--social-verify", settings->social_verify,
                      "URL of the social network's token check for social logins, or off to trust a bare "
                      "social id (development only); without it social logins are refused");
  command->add_option("--metrics", settings->metrics,
                      "Serve the backend's metrics for monitoring on HOST:PORT, at /metrics (text exposition "
                      "format; docs/metrics.md lists them), apart from --listen; without it none are served");
  // Runs once the subcommand's options are parsed and does not return: std::exit ends the process
  // with RunBackend's code, so nothing after the parse is reached and the caller's local objects
  // are not destroyed.
  command->callback([settings] { std::exit(RunBackend(*settings)); });
}

}  // namespace vekt::cli
