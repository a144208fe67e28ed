#include "backend.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "records.h"
#include "storage.h"
#include "storage_sqlite.h"

namespace vekt::backend {

namespace {

// Request paths go into the log as printable ASCII only, and not too long.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 200)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  if (text.size() > 200) out += "...";
  return out;
}

std::string UtcStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return buffer;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void PrepareProcess() {
  PrepareSqliteForProcess();
}

std::string DefaultContentDir() {
  if (const char* dir = std::getenv("VEKT_CONTENT_DIR"); dir != nullptr && *dir != '\0') return dir;
  return VEKT_SOURCE_CONTENT_DIR;
}

std::string DefaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return std::string(xdg) + "/vekt";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/share/vekt";
}

std::string DefaultDbUrl(const std::string& data_dir) {
  return "sqlite:" + data_dir + "/backend.sqlite3";
}

struct BackendServer::Impl {
  // What the log line of one request needs, kept from its start to its reply.
  struct InFlight {
    std::chrono::steady_clock::time_point start;
    std::optional<std::int32_t> account;
    std::string note;
  };

  BackendOptions options;
  std::unique_ptr<Storage> storage;
  std::unique_ptr<Api> api;
  httplib::Server http;
  std::thread listener;
  int port = 0;
  std::mutex log_mu;
  std::mutex flight_mu;
  std::unordered_map<const httplib::Request*, InFlight> in_flight;
  bool stopped = false;
  std::atomic<bool> listen_done{false};

  void Log(std::string_view line) {
    if (options.log) {
      options.log(line);
      return;
    }
    std::lock_guard lock(log_mu);
    std::fprintf(stderr, "%s\n", std::string(line).c_str());
  }

  void Note(const httplib::Request& req, const ApiReply& reply) {
    std::lock_guard lock(flight_mu);
    const auto it = in_flight.find(&req);
    if (it == in_flight.end()) return;
    it->second.account = reply.account;
    it->second.note = reply.note;
  }

  static void Send(httplib::Response& res, const ApiReply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, "application/json; charset=utf-8");
  }

  void Dispatch(const httplib::Request& req, httplib::Response& res, std::string_view body) {
    ApiRequest request;
    request.path = std::string_view(req.path).substr(options.base_path.size());
    const auto token = req.headers.find("Auth-Token");
    if (token != req.headers.end()) request.auth_token = &token->second;
    request.body = body;
    request.remote_address = req.remote_addr;
    const ApiReply reply = api->Handle(request);
    Note(req, reply);
    Send(res, reply);
  }

  void ServeWithReader(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    if (!req.path.starts_with(options.base_path)) {
      res.set_header("Connection", "close");
      Send(res, Api::Error(404, kCodeUnknownRequest, "Unknown request."));
      return;
    }
    if (req.is_multipart_form_data()) {
      res.set_header("Connection", "close");
      Send(res, Api::Error(400, kCodeMalformed, "The body must be application/x-www-form-urlencoded."));
      return;
    }
    std::string body;
    bool too_large = false;
    const bool read = reader([&](const char* data, std::size_t size) {
      if (body.size() + size > options.max_body_bytes) {
        too_large = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (!read || too_large) {
      res.set_header("Connection", "close");
      const bool oversize = too_large || res.status == 413 ||
                            req.get_header_value<std::uint64_t>("Content-Length") > options.max_body_bytes;
      Send(res, oversize ? Api::Error(413, kCodeMalformed,
                                      "The body is larger than " + std::to_string(options.max_body_bytes) +
                                          " bytes.")
                         : Api::Error(400, kCodeMalformed, "The body could not be read."));
      return;
    }
    Dispatch(req, res, body);
  }

  void Configure() {
    const int threads = options.threads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    http.set_tcp_nodelay(true);
    http.set_payload_max_length(options.max_body_bytes);
    http.set_keep_alive_max_count(100000);
    http.set_keep_alive_timeout(3);
    http.set_read_timeout(10);
    http.set_write_timeout(10);

    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(flight_mu);
      in_flight[&req] = InFlight{std::chrono::steady_clock::now(), std::nullopt, {}};
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      std::optional<InFlight> flight;
      {
        std::lock_guard lock(flight_mu);
        if (const auto it = in_flight.find(&req); it != in_flight.end()) {
          flight = std::move(it->second);
          in_flight.erase(it);
        }
      }
      std::string line = UtcStamp() + " " + Printable(req.method) + " " + Printable(req.path) + " " +
                         std::to_string(res.status);
      if (flight) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - flight->start)
                .count();
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, " %.2fms", ms);
        line += buffer;
        if (flight->account) line += " account=" + std::to_string(*flight->account);
        if (!flight->note.empty()) line += " error=\"" + Printable(flight->note) + "\"";
      } else {
        line += " -";
      }
      Log(line);
    });
    http.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          const ApiReply reply = res.status == 404 ? Api::Error(404, kCodeUnknownRequest, "Unknown request.")
                                                   : Api::Error(res.status, kCodeMalformed, "Bad request.");
          res.set_content(reply.body, "application/json; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        }));
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      Send(res, Api::Error(500, kCodeServerError, "Internal server error."));
    });

    if (!options.bench_empty_path.empty()) {
      // Reads the body like every request does, and answers at once.
      http.Post(options.bench_empty_path,
                [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                  reader([](const char*, std::size_t) { return true; });
                  res.set_content("{}", "application/json");
                });
    }
    http.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { ServeWithReader(req, res, reader); });
    // A POST without a body never reaches the content reader.
    http.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (!req.path.starts_with(options.base_path)) {
        Send(res, Api::Error(404, kCodeUnknownRequest, "Unknown request."));
        return;
      }
      Dispatch(req, res, req.body);
    });
  }

  void StopServing() {
    if (stopped) return;
    stopped = true;
    http.stop();
    if (listener.joinable()) listener.join();  // returns once the requests in flight are answered
    api.reset();
    storage.reset();  // waits for the last writes to commit
    Log(UtcStamp() + " backend stopped");
  }
};

BackendServer::BackendServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BackendServer::~BackendServer() {
  Stop();
}

std::unique_ptr<BackendServer> BackendServer::Start(BackendOptions options, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  BackendOptions& o = impl->options;
  if (o.base_path.empty() || o.base_path.front() != '/' || o.base_path.back() != '/') {
    error = "the base path must start and end with '/'";
    return nullptr;
  }
  if (o.content_dir.empty()) o.content_dir = DefaultContentDir();
  const std::string profile_path = o.content_dir + "/account/default_profile.json";
  const auto profile_text = ReadFile(profile_path);
  if (!profile_text) {
    error = "cannot read " + profile_path;
    return nullptr;
  }
  ProfileParse profile = ProfileFromJson(*profile_text);
  if (!profile.profile) {
    error = profile_path + ": " + profile.error;
    return nullptr;
  }
  StorageOpen opened = OpenStorage(o.db_url);
  if (!opened.storage) {
    error = "storage: " + opened.error;
    return nullptr;
  }
  impl->storage = std::move(opened.storage);
  impl->api = std::make_unique<Api>(*impl->storage, std::move(*profile.profile), o.api);
  impl->Configure();
  if (o.port == 0) {
    impl->port = impl->http.bind_to_any_port(o.host);
  } else {
    impl->port = impl->http.bind_to_port(o.host, o.port) ? o.port : -1;
  }
  if (impl->port <= 0) {
    error = "cannot listen on " + o.host + ":" + std::to_string(o.port);
    impl->stopped = true;
    return nullptr;
  }
  Impl* raw = impl.get();
  impl->listener = std::thread([raw] {
    raw->http.listen_after_bind();
    raw->listen_done = true;
  });
  // stop() is only heard once the accept loop runs; Start returns after that point.
  while (!raw->http.is_running() && !raw->listen_done) std::this_thread::yield();
  auto server = std::unique_ptr<BackendServer>(new BackendServer(std::move(impl)));
  raw->Log(UtcStamp() + " backend listening on " + server->base_url());
  return server;
}

int BackendServer::port() const {
  return impl_->port;
}

std::string BackendServer::base_url() const {
  const std::string& host = impl_->options.host;
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port) +
         impl_->options.base_path;
}

void BackendServer::Stop() {
  impl_->StopServing();
}

Storage& BackendServer::storage() {
  return *impl_->storage;
}

}  // namespace vekt::backend
