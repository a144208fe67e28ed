// A cpp-httplib server on an address of its own, served on a thread of its own: the start and stop
// that every small HTTP service of ours shares (the metrics server, the social token check).
//
// The port is never shared: the socket gets address reuse only (a restart binds past connections in
// TIME_WAIT), so a port another program listens on fails to bind. Connections get TCP_NODELAY.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace vekt {

class HttplibServing {
 public:
  enum class Outcome {
    kServing,      // bound, and the server accepts connections
    kCannotBind,   // the address is in use or not this machine's
    kDidNotStart,  // bound, but the server's loop ended before it served
  };

  HttplibServing() = default;
  ~HttplibServing();  // stops serving
  HttplibServing(const HttplibServing&) = delete;
  HttplibServing& operator=(const HttplibServing&) = delete;

  // Binds `server` (routes and limits already set; it must outlive this) to host:port (port 0: any
  // free port), serves it on a thread of its own, and returns once it accepts connections or its
  // loop has ended. Call once.
  Outcome Start(httplib::Server& server, const std::string& host, int port);
  // The bound port; 0 before a successful bind.
  int port() const { return port_; }
  // Stops accepting and returns once the server's thread is done; nothing when it does not serve.
  void Stop();

 private:
  httplib::Server* server_ = nullptr;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> ended_{false};  // the server's loop has returned
};

}  // namespace vekt
