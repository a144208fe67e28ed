// The backend command on its own, for tests that need the server as a separate process (to kill
// it): the same subcommand the vekt program carries, "backend_test_server backend --listen ...".
#include <CLI/CLI.hpp>

#include "common/log_setup.h"
#include "main/commands.h"

int main(int argc, char** argv) {
  vekt::logs::ConfigureLogging();
  CLI::App app{"backend test server"};
  app.require_subcommand(1);
  vekt::cli::AddBackendCommand(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
