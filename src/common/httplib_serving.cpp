#include "common/httplib_serving.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>

namespace vekt {

HttplibServing::~HttplibServing() {
  Stop();
}

HttplibServing::Outcome HttplibServing::Start(httplib::Server& server, const std::string& host, int port) {
  server.set_tcp_nodelay(true);
  // Address reuse only: a port another server holds must fail to bind, not be shared.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return Outcome::kCannotBind;
  port_ = bound;
  server_ = &server;
  thread_ = std::thread([this, &server] {
    server.listen_after_bind();
    ended_ = true;
  });
  // stop() only reaches a server that has entered its loop, which it does at once (or its thread
  // returns): wait for either, so that Stop() neither misses the loop nor waits for one that never ends.
  for (;;) {
    if (server.is_running()) return Outcome::kServing;
    if (ended_) {
      thread_.join();
      return Outcome::kDidNotStart;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttplibServing::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace vekt
