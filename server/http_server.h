// The backend's HTTP/1.1 server: a thread per keep-alive connection (it blocks in the kernel until
// its client sends, so a request costs no hand-over between threads), and no fixed pool a slow
// client could fill. Every request must arrive in full within a deadline; its header and body are
// bounded in size and the header in lines; a Content-Length past the body limit is refused as soon
// as the header is read; one address holds at most so many connections, and the server at most
// `connections`. At most `threads` handlers run at once; a handler may block (a database write waits
// for its commit).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vekt::backend {

struct HttpLimits {
  std::size_t header_bytes = 16 * 1024;  // request line and header lines together
  std::size_t header_lines = 100;
  std::size_t body_bytes = 64 * 1024;
  // From the moment a connection is ready for its next request until that request is read in full:
  // the keep-alive wait, the header and the body. Bytes that trickle in do not extend it.
  std::chrono::milliseconds request_deadline{10'000};
  std::chrono::milliseconds write_deadline{10'000};
  std::size_t connections_per_address = 128;
  std::size_t connections = 4096;
};

struct HttpRequest {
  std::string_view method;
  std::string_view path;  // the target without its query
  std::string_view content_type;
  std::optional<std::string_view> auth_token;  // the "Auth-Token" header, when sent
  std::string_view body;
  const std::string* remote_address = nullptr;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  bool close = false;    // close the connection after this reply
  bool log = true;       // false: no log line (the health check; still counted in the metrics)
  std::string log_note;  // appended to the request's log line
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // A reply for a request the server refused itself: `status` 400, 413 or 431 and why.
  using Refusal = std::function<HttpResponse(int status, std::string_view message)>;
  // Called once per request after its reply is written (or failed to be), whatever its `log`:
  // method and path as far as they were read ("-" otherwise), the reply, and the time from the
  // complete header on.
  using Logger = std::function<void(std::string_view method, std::string_view path, const HttpResponse&,
                                    std::chrono::steady_clock::duration)>;

  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    int threads = 80;
    HttpLimits limits;
    Handler handler;
    Refusal refusal;
    Logger logger;
  };

  // Binds and listens (a busy port fails here, with `error` saying so), then serves on its threads.
  static std::unique_ptr<HttpServer> Start(Options options, std::string& error);
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // Stops accepting, closes the connections that wait for a request, lets the requests in flight be
  // answered, and returns when every connection is closed.
  void Stop();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt::backend
