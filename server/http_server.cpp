#include "http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace vekt::backend {

namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// After a reply that closes the connection, what the client still sends is read and dropped for a
// while, so that the close does not reset the connection before the client has read the reply.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 1 << 20;

std::string_view View(beast::string_view text) {
  return {text.data(), text.size()};
}

// A connected non-blocking socket whose reads and writes end with beast::error::timeout at a deadline: the
// one deadline of a whole request, however slowly its bytes come.
class DeadlineSocket {
 public:
  explicit DeadlineSocket(int fd) : fd_(fd) {}

  void expires_at(Clock::time_point deadline) { deadline_ = deadline; }

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    return Transfer(buffers, ec, POLLIN,
                    [this](iovec* parts, int count) { return readv(fd_, parts, count); });
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    return OrThrow(read_some(buffers, ec), ec);
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    // A reply's header and body leave in one call, so in one segment where they fit.
    return Transfer(buffers, ec, POLLOUT, [this](iovec* parts, int count) {
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      return sendmsg(fd_, &message, MSG_NOSIGNAL);
    });
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    return OrThrow(write_some(buffers, ec), ec);
  }

 private:
  // The stream interface's throwing forms (unused by the server, which always passes an error code).
  static std::size_t OrThrow(std::size_t n, const beast::error_code& ec) {
    if (ec) throw beast::system_error(ec);
    return n;
  }

  // One transfer into or out of the buffers (the first 16 of them).
  template <typename Buffers, typename Io>
  std::size_t Transfer(const Buffers& buffers, beast::error_code& ec, short events, Io io) {
    ec = {};
    std::array<iovec, 16> parts{};
    int count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < static_cast<int>(parts.size()); ++it) {
      const auto buffer = *it;
      if (buffer.size() == 0) continue;
      parts[static_cast<std::size_t>(count++)] =
          iovec{const_cast<void*>(static_cast<const void*>(buffer.data())), buffer.size()};
    }
    if (count > 0) {
      for (;;) {
        if (Clock::now() >= deadline_) {
          ec = beast::error::timeout;
          return 0;
        }
        // The socket is non-blocking: try first, and wait only when there is nothing to take.
        const ssize_t n = io(parts.data(), count);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          ec = beast::error_code(errno, boost::system::system_category());
          return 0;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        pollfd p{fd_, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
        if (ready < 0 && errno != EINTR) {
          ec = beast::error_code(errno, boost::system::system_category());
          return 0;
        }
      }
    }
    return 0;
  }

  int fd_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

std::string AddressText(const sockaddr_storage& address) {
  char host[NI_MAXHOST] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
              NI_NUMERICHOST);
  return host;
}

}  // namespace

struct HttpServer::Impl {
  struct Connection {
    int fd = -1;
    std::string address;
    std::atomic<bool> waiting{false};  // reading a request: Stop() may cut it short
  };

  explicit Impl(Options o) : options(std::move(o)) { options.threads = std::max(1, options.threads); }

  Options options;
  // Handlers running at once, at most options.threads: taken and given back without a lock while
  // there is room; only a request that finds none waits under gate_mu.
  std::atomic<int> running{0};
  std::atomic<int> waiting_at_gate{0};
  std::mutex gate_mu;
  std::condition_variable gate_open;
  int listen_fd = -1;
  int port = 0;
  std::thread acceptor;
  bool stopped = false;
  std::atomic<bool> stopping{false};

  std::mutex mu;  // guards what follows
  std::condition_variable all_closed;
  std::unordered_map<std::string, std::size_t> per_address;
  std::unordered_set<Connection*> connections;

  void AcceptLoop();
  bool Admit(Connection& connection);
  bool TryEnterHandler();
  void EnterHandler();
  void LeaveHandler();
  void Serve(Connection& connection);
  // Reads, handles and answers one request; false when the connection is to close.
  bool ServeOne(Connection& connection, DeadlineSocket& socket, beast::flat_buffer& buffer);
  bool Reply(DeadlineSocket& socket, HttpResponse response, bool close, std::string_view method,
             std::string_view path, Clock::time_point started);
  void Linger(Connection& connection);
};

void HttpServer::Impl::AcceptLoop() {
  pthread_setname_np(pthread_self(), "backend-accept");
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    const int fd =
        accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &from_size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (stopping) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) {
      // Out of descriptors, most likely: wait a little instead of spinning on the error.
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->address = AddressText(from);
    if (!Admit(*connection)) {
      close(fd);  // refused unanswered: an answer would cost what the limit saves
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread([this, c = connection.release()] {
      pthread_setname_np(pthread_self(), "backend-http");
      Serve(*c);
      close(c->fd);
      std::lock_guard lock(mu);
      connections.erase(c);
      if (const auto it = per_address.find(c->address); it != per_address.end() && --it->second == 0) {
        per_address.erase(it);
      }
      delete c;
      // Stop() waits for this under the lock; the thread touches nothing of the server afterwards.
      all_closed.notify_all();
    }).detach();
  }
}

bool HttpServer::Impl::TryEnterHandler() {
  int now = running.load();
  while (now < options.threads) {
    if (running.compare_exchange_weak(now, now + 1)) return true;
  }
  return false;
}

void HttpServer::Impl::EnterHandler() {
  if (TryEnterHandler()) return;
  std::unique_lock gate(gate_mu);
  ++waiting_at_gate;
  // A handler that ends after this count went up sees it and wakes one waiter under the lock; one
  // that ended before left its room for the check below.
  gate_open.wait(gate, [&] { return TryEnterHandler(); });
  --waiting_at_gate;
}

void HttpServer::Impl::LeaveHandler() {
  --running;
  if (waiting_at_gate.load() > 0) {
    std::lock_guard gate(gate_mu);
    gate_open.notify_one();
  }
}

bool HttpServer::Impl::Admit(Connection& connection) {
  std::lock_guard lock(mu);
  if (connections.size() >= options.limits.connections) return false;
  std::size_t& count = per_address[connection.address];
  if (count >= options.limits.connections_per_address) return false;
  ++count;
  connections.insert(&connection);
  return true;
}

void HttpServer::Impl::Serve(Connection& connection) {
  DeadlineSocket socket(connection.fd);
  beast::flat_buffer buffer(options.limits.header_bytes + options.limits.body_bytes + 64 * 1024);
  while (ServeOne(connection, socket, buffer)) {
  }
}

bool HttpServer::Impl::ServeOne(Connection& connection, DeadlineSocket& socket, beast::flat_buffer& buffer) {
  const HttpLimits& limits = options.limits;
  connection.waiting = true;
  if (stopping) return false;
  socket.expires_at(Clock::now() + limits.request_deadline);
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
  parser.body_limit(limits.body_bytes);
  std::string method = "-";
  std::string path = "-";
  Clock::time_point started{};

  // A request that could not be read: a reply when the client is still there to read one.
  auto refuse = [&](const beast::error_code& ec) {
    connection.waiting = false;
    if (started == Clock::time_point{}) started = Clock::now();
    int status = 400;
    std::string message = "The request could not be read.";
    if (ec == http::error::body_limit) {
      status = 413;
      message = "The body is larger than " + std::to_string(limits.body_bytes) + " bytes.";
    } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      status = 431;
      message = "The request header is too large.";
    } else if (ec == beast::error::timeout || ec == boost::asio::error::eof ||
               ec == http::error::end_of_stream || ec == http::error::partial_message ||
               ec.category() == boost::system::system_category() || stopping) {
      return false;  // gone, cut short or out of time: nobody waits for a reply
    }
    Reply(socket, options.refusal(status, message), true, method, path, started);
    Linger(connection);
    return false;
  };

  beast::error_code ec;
  http::read_header(socket, buffer, parser, ec);
  if (ec) return refuse(ec);
  started = Clock::now();
  {
    const auto& request = parser.get();
    method = std::string(View(request.method_string()));
    const std::string_view target = View(request.target());
    path = std::string(target.substr(0, target.find('?')));
    if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > limits.header_lines) {
      connection.waiting = false;
      Reply(socket, options.refusal(431, "Too many header lines."), true, method, path, started);
      Linger(connection);
      return false;
    }
    const auto expect = request.find(http::field::expect);
    if (!parser.is_done() && expect != request.end() && beast::iequals(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return false;
    }
  }
  if (!parser.is_done()) http::read(socket, buffer, parser, ec);
  if (ec) return refuse(ec);
  connection.waiting = false;

  const auto& request = parser.get();
  HttpRequest in;
  in.method = method;
  in.path = path;
  if (const auto type = request.find(http::field::content_type); type != request.end()) {
    in.content_type = View(type->value());
  }
  if (const auto token = request.find("Auth-Token"); token != request.end())
    in.auth_token = View(token->value());
  in.body = request.body();
  in.remote_address = &connection.address;
  EnterHandler();
  HttpResponse response;
  try {
    response = options.handler(in);
  } catch (...) {
    response = options.refusal(500, "Internal server error.");
    response.status = 500;
  }
  LeaveHandler();
  const bool close = response.close || !request.keep_alive() || stopping;
  if (!Reply(socket, std::move(response), close, method, path, started)) return false;
  if (close) Linger(connection);
  return !close;
}

bool HttpServer::Impl::Reply(DeadlineSocket& socket, HttpResponse response, bool close,
                             std::string_view method, std::string_view path, Clock::time_point started) {
  http::response<http::string_body> out;
  out.result(static_cast<unsigned>(response.status));
  out.version(11);
  out.set(http::field::content_type, response.content_type);
  out.keep_alive(!close);
  out.body() = std::move(response.body);
  out.prepare_payload();
  socket.expires_at(Clock::now() + options.limits.write_deadline);
  beast::error_code ec;
  http::write(socket, out, ec);
  if (options.logger) options.logger(method, path, response, Clock::now() - started);
  return !ec;
}

void HttpServer::Impl::Linger(Connection& connection) {
  shutdown(connection.fd, SHUT_WR);
  if (stopping) return;
  DeadlineSocket socket(connection.fd);
  socket.expires_at(Clock::now() + kLingerTime);
  std::array<char, 4096> dropped{};
  std::size_t total = 0;
  beast::error_code ec;
  connection.waiting = true;
  while (!ec && total < kLingerBytes && !stopping)
    total += socket.read_some(boost::asio::buffer(dropped), ec);
  connection.waiting = false;
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  Stop();
}

std::unique_ptr<HttpServer> HttpServer::Start(Options options, std::string& error) {
  auto impl = std::make_unique<Impl>(std::move(options));
  Impl& s = *impl;
  const bool v6 = s.options.host.find(':') != std::string::npos;
  const std::string where =
      (v6 ? "[" + s.options.host + "]" : s.options.host) + ":" + std::to_string(s.options.port);
  sockaddr_storage address{};
  socklen_t address_size = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(s.options.port));
    if (inet_pton(AF_INET6, s.options.host.c_str(), &a->sin6_addr) != 1)
      address_size = 0;
    else
      address_size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(s.options.port));
    if (inet_pton(AF_INET, s.options.host.c_str(), &a->sin_addr) == 1) address_size = sizeof *a;
  }
  if (address_size == 0) {
    error = "cannot listen on " + where + ": not an IP address";
    return nullptr;
  }
  s.listen_fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    return nullptr;
  }
  // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT; a port another server
  // listens on stays refused (no SO_REUSEPORT).
  const int on = 1;
  setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), address_size) != 0 ||
      listen(s.listen_fd, SOMAXCONN) != 0) {
    const int failure = errno;
    error = "cannot listen on " + where + ": " + std::strerror(failure) +
            (failure == EADDRINUSE ? " (another server holds this port)" : "");
    close(s.listen_fd);
    s.listen_fd = -1;
    return nullptr;
  }
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  s.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const {
  return impl_->port;
}

void HttpServer::Stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  s.stopping = true;
  shutdown(s.listen_fd, SHUT_RDWR);  // wakes the blocked accept
  s.acceptor.join();
  close(s.listen_fd);
  std::unique_lock lock(s.mu);
  // A connection waiting for its request ends now (its read sees the end of the stream); one whose
  // request is being handled is answered and then closed.
  for (Impl::Connection* connection : s.connections) {
    if (connection->waiting) shutdown(connection->fd, SHUT_RD);
  }
  s.all_closed.wait(lock, [&] { return s.connections.empty(); });
}

}  // namespace vekt::backend
