#include "http_server.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vekt::backend {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// After a reply that closes the connection, what the client still sends is read and dropped for a
// while, so that the close does not reset the connection before the client has read the reply.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

std::string_view View(beast::string_view text) {
  return {text.data(), text.size()};
}

bool Ends(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == beast::error::timeout ||
         ec == net::error::operation_aborted || ec == net::error::connection_reset || ec == net::error::eof ||
         ec == net::error::broken_pipe;
}

}  // namespace

struct HttpServer::Impl {
  class Session;

  Options options;
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer accept_retry{io};
  std::vector<std::thread> threads;
  int port = 0;
  bool stopped = false;

  std::mutex mu;  // guards what follows
  std::unordered_map<std::string, std::size_t> per_address;
  std::unordered_set<Session*> sessions;
  bool stopping = false;

  void Accept();
  void OnAccept(const beast::error_code& ec, tcp::socket socket);
  // Counts a new connection from `address`; false when a limit refuses it.
  bool Admit(Session* session, const std::string& address);
  void Leave(Session* session, const std::string& address);
};

class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket, std::string address)
      : server_(server),
        stream_(std::move(socket)),
        address_(std::move(address)),
        buffer_(server.options.limits.header_bytes + server.options.limits.body_bytes + 64 * 1024) {}

  ~Session() {
    if (admitted_) server_.Leave(this, address_);
  }

  const std::string& address() const { return address_; }
  void Admitted() { admitted_ = true; }

  void Run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
  }

  // From Stop(), on any thread: a connection that waits for a request closes now; one whose request
  // is being handled or answered closes after its reply.
  void StopSoon() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->reading_ || self->lingering_) self->Close();
    });
  }

 private:
  const HttpLimits& limits() const { return server_.options.limits; }

  void ReadRequest() {
    if (stopping_) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().header_bytes));
    parser_->body_limit(limits().body_bytes);
    method_ = "-";
    path_ = "-";
    reading_ = true;
    stream_.expires_after(limits().request_deadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return Refuse(ec);
    started_ = Clock::now();
    const auto& request = parser_->get();
    method_ = std::string(View(request.method_string()));
    const std::string_view target = View(request.target());
    path_ = std::string(target.substr(0, target.find('?')));
    if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > limits().header_lines) {
      return Reply(server_.options.refusal(431, "Too many header lines."), /*close=*/true);
    }
    if (parser_->is_done()) return OnBody({});
    const auto expect = request.find(http::field::expect);
    if (expect != request.end() && beast::iequals(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
                         if (write_ec) return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (ec) return Refuse(ec);
    reading_ = false;
    const auto& request = parser_->get();
    HttpRequest in;
    in.method = method_;
    in.path = path_;
    if (const auto type = request.find(http::field::content_type); type != request.end()) {
      in.content_type = View(type->value());
    }
    if (const auto token = request.find("Auth-Token"); token != request.end())
      in.auth_token = View(token->value());
    in.body = request.body();
    in.remote_address = &address_;
    HttpResponse response = server_.options.handler(in);
    const bool close = response.close || !request.keep_alive();
    Reply(std::move(response), close);
  }

  // A request that could not be read: a reply when the client is still there to read one.
  void Refuse(const beast::error_code& ec) {
    reading_ = false;
    if (ec == http::error::body_limit) {
      return Reply(server_.options.refusal(
                       413, "The body is larger than " + std::to_string(limits().body_bytes) + " bytes."),
                   true);
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return Reply(server_.options.refusal(431, "The request header is too large."), true);
    }
    if (Ends(ec) || stopping_) return Close();
    Reply(server_.options.refusal(400, "The request could not be read."), true);
  }

  void Reply(HttpResponse response, bool close) {
    if (started_ == Clock::time_point{}) started_ = Clock::now();
    close_ = close || stopping_;
    response_.emplace();
    auto& out = *response_;
    out.result(static_cast<unsigned>(response.status));
    out.version(11);
    out.set(http::field::content_type, response.content_type);
    out.keep_alive(!close_);
    out.body() = std::move(response.body);
    out.prepare_payload();
    done_ = std::move(response);
    done_.body.clear();
    stream_.expires_after(limits().write_deadline);
    http::async_write(stream_, out, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnWritten(ec);
    });
  }

  void OnWritten(beast::error_code ec) {
    if (done_.log && server_.options.logger) {
      server_.options.logger(method_, path_, done_, Clock::now() - started_);
    }
    response_.reset();
    started_ = {};
    if (ec) return Close();
    if (close_) return Linger();
    ReadRequest();
  }

  void Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (stopping_) return Close();
    lingering_ = true;
    stream_.expires_after(kLingerTime);
    DropInput();
  }

  void DropInput() {
    stream_.async_read_some(net::buffer(drop_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->dropped_ += n;
                              if (ec || self->dropped_ >= kLingerBytes) return self->Close();
                              self->DropInput();
                            });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  Impl& server_;
  beast::tcp_stream stream_;
  std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  HttpResponse done_;
  std::string method_ = "-";
  std::string path_ = "-";
  Clock::time_point started_{};
  bool reading_ = false;
  bool lingering_ = false;
  bool close_ = false;
  bool stopping_ = false;
  bool admitted_ = false;
  std::size_t dropped_ = 0;
  std::array<char, 4096> drop_{};
};

void HttpServer::Impl::Accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void HttpServer::Impl::OnAccept(const beast::error_code& ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors, most likely: wait a little instead of spinning on the error.
    accept_retry.expires_after(kAcceptRetry);
    accept_retry.async_wait([this](beast::error_code wait_ec) {
      if (!wait_ec) Accept();
    });
    return;
  }
  beast::error_code address_ec;
  const auto remote = socket.remote_endpoint(address_ec);
  std::string address = address_ec ? std::string("?") : remote.address().to_string();
  socket.set_option(tcp::no_delay(true), address_ec);
  auto session = std::make_shared<Session>(*this, std::move(socket), std::move(address));
  // Refused: the socket closes with the session, unanswered.
  if (Admit(session.get(), session->address())) session->Run();
  Accept();
}

bool HttpServer::Impl::Admit(Session* session, const std::string& address) {
  std::lock_guard lock(mu);
  if (stopping || sessions.size() >= options.limits.connections) return false;
  std::size_t& count = per_address[address];
  if (count >= options.limits.connections_per_address) {
    if (count == 0) per_address.erase(address);
    return false;
  }
  ++count;
  sessions.insert(session);
  session->Admitted();
  return true;
}

void HttpServer::Impl::Leave(Session* session, const std::string& address) {
  std::lock_guard lock(mu);
  sessions.erase(session);
  if (const auto it = per_address.find(address); it != per_address.end() && --it->second == 0) {
    per_address.erase(it);
  }
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  Stop();
}

std::unique_ptr<HttpServer> HttpServer::Start(Options options, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  Impl& s = *impl;
  beast::error_code ec;
  const auto address = net::ip::make_address(s.options.host, ec);
  if (ec) {
    error = "cannot listen on " + s.options.host + ": not an IP address";
    return nullptr;
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(s.options.port));
  const std::string where =
      (address.is_v6() ? "[" + s.options.host + "]" : s.options.host) + ":" + std::to_string(s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT; a port another server
  // listens on stays refused (no SO_REUSEPORT).
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (ec) {
    error = "cannot listen on " + where + ": " + ec.message() +
            (ec == net::error::address_in_use ? " (another server holds this port)" : "");
    return nullptr;
  }
  s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + where + ": " + ec.message();
    return nullptr;
  }
  s.port = s.acceptor.local_endpoint().port();
  s.Accept();
  const int count = std::max(1, s.options.threads);
  for (int i = 0; i < count; ++i) {
    s.threads.emplace_back([&s] {
      pthread_setname_np(pthread_self(), "backend-http");
      s.io.run();
    });
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const {
  return impl_->port;
}

void HttpServer::Stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  std::vector<std::shared_ptr<Impl::Session>> open;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    for (Impl::Session* session : s.sessions) {
      // A session whose last reference is going away is already closing.
      if (auto alive = session->weak_from_this().lock()) open.push_back(std::move(alive));
    }
  }
  net::post(s.io, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    s.accept_retry.cancel();
  });
  for (const auto& session : open) session->StopSoon();
  open.clear();
  // The threads return once no connection and no accept is left.
  for (std::thread& thread : s.threads) thread.join();
  s.threads.clear();
}

}  // namespace vekt::backend
