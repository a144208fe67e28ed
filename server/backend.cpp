/*
 * Starts, serves and stops the account server. BackendServer::Start checks the options, builds the
 * storage, the Api, the log and, if asked for, the metrics, and last an HttpServer whose callbacks
 * point into Impl. A request enters at Serve, which answers /health itself, refuses other methods
 * and paths, and passes the rest to Api::Handle; the logger callback then counts it and writes its
 * line. Stopping goes the other way, with the HTTP server first and the log last. Lines for
 * standard error gather under a mutex that request threads share with one writer thread.
 */
#include "backend.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "backend_metrics.h"
#include "common/log_setup.h"
#include "common/metrics.h"
#include "forms.h"
#include "http_server.h"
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
  // A relative XDG_DATA_HOME is ignored. With no usable HOME either, the result is
  // ./.local/share/vekt, relative to the working directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return std::string(xdg) + "/vekt";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/share/vekt";
}

std::string DefaultDbUrl(const std::string& data_dir) {
  return "sqlite:" + data_dir + "/backend.sqlite3";
}

// After the scheme, game:pw@db/vekt?password=pw&sslmode=require becomes
// game@db/vekt?sslmode=require. A URL without "://", such as sqlite:PATH, comes back unchanged.
std::string WithoutPassword(std::string_view url) {
  std::string out(url);
  const std::size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const std::size_t authority = scheme + 3;
  const std::size_t authority_end = std::min(out.find_first_of("/?", authority), out.size());
  // Searching backwards from the end of the authority takes the last '@' there, so one inside the
  // password does not cut it short and one in the path or query is not reached.
  const std::size_t at = out.rfind('@', authority_end);
  if (at != std::string::npos && at >= authority) {
    // Without a password the first colon is the port's, past the '@', or find gives npos; neither
    // is below `at`, so nothing is erased.
    const std::size_t colon = out.find(':', authority);
    if (colon < at) out.erase(colon, at - colon);
  }
  // A password given as a parameter of the URL.
  const std::size_t query = out.find('?');
  if (query != std::string::npos) {
    std::string kept = out.substr(0, query);
    std::string_view rest = std::string_view(out).substr(query + 1);
    // Turns to '&' once a parameter is kept, so the first one kept follows a '?', and dropping the
    // only one leaves no '?' behind.
    char separator = '?';
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view part = rest.substr(0, amp);
      if (!part.starts_with("password=")) {
        kept += separator;
        kept += part;
        separator = '&';
      }
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    out = kept;
  }
  return out;
}

namespace {

// Hands each formatted line (without its newline) to a function: the tests' view of the log.
class FunctionSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FunctionSink(std::function<void(std::string_view)> to) : to_(std::move(to)) {}

 private:
  // base_sink holds its mutex during this call, so the function gets one line at a time and must
  // not log through the same logger, which would lock that mutex again. The view it receives ends
  // with the call.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::string_view text(line.data(), line.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    to_(text);
  }
  void flush_() override {}

  std::function<void(std::string_view)> to_;
};

// Standard error, written in batches: a request's line is formatted into memory by its own thread,
// outside any lock, and only appended under a short one; a thread of the sink writes what gathered
// every few milliseconds (at once for warnings and errors), so no request waits for the terminal or
// the disk, nor for another request's formatting, nor wakes a thread per line. A crash loses at most
// the last few milliseconds of request lines.
class BatchedStderrSink final : public spdlog::sinks::sink {
 public:
  BatchedStderrSink() : writer_([this] { Run(); }) {}
  ~BatchedStderrSink() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // The writer drains what is pending before it returns, so the join also waits for the last
    // lines.
    writer_.join();
  }

  void log(const spdlog::details::log_msg& msg) override {
    // A formatter keeps per-call state: each line borrows one of the spares (a copy of the sink's
    // formatter), so that lines of many threads are formatted at once.
    std::unique_ptr<spdlog::formatter> formatter;
    // If set_formatter runs while this line is being formatted, the generation moves on, say from
    // 1 to 2, and the borrowed copy is discarded below instead of joining the new spares.
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      generation = formatter_generation_;
      // Checked before formatting, so a dropped line costs little more than the lock. The limit is
      // soft: lines that other threads are already formatting are still appended past it.
      if (pending_.size() >= kMaxPending) {
        ++dropped_;
        return;
      }
      if (spare_formatters_.empty()) {
        formatter = formatter_->clone();
      } else {
        formatter = std::move(spare_formatters_.back());
        spare_formatters_.pop_back();
      }
    }
    spdlog::memory_buf_t line;
    formatter->format(msg, line);
    {
      std::lock_guard lock(mutex_);
      pending_.append(line.data(), line.size());
      if (generation == formatter_generation_) spare_formatters_.push_back(std::move(formatter));
    }
    if (msg.level >= spdlog::level::warn) wake_.notify_one();
  }
  void flush() override { wake_.notify_one(); }
  void set_pattern(const std::string& pattern) override {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
  }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    std::lock_guard lock(mutex_);
    formatter_ = std::move(formatter);
    spare_formatters_.clear();  // copies of the old one: a line being formatted keeps its own
    ++formatter_generation_;
  }

 private:
  static constexpr auto kPeriod = std::chrono::milliseconds(20);
  static constexpr std::size_t kMaxPending = 4 << 20;  // past it (standard error stuck) lines are dropped

  void Run() {
    std::string out;
    std::unique_lock lock(mutex_);
    for (;;) {
      // Needs no predicate: an early wake-up just writes what is there, and a notification missed
      // while the lock was released for writing costs at most one period.
      wake_.wait_for(lock, kPeriod);
      out.swap(pending_);
      if (dropped_ > 0) {
        out += std::to_string(dropped_) + " log lines dropped: standard error did not keep up\n";
        dropped_ = 0;
      }
      // Read under the same lock as the swap. After the last write the loop ends only if nothing
      // arrived meanwhile; otherwise another round writes it.
      const bool last = stopping_;
      lock.unlock();
      WriteAll(out);
      out.clear();
      lock.lock();
      if (last && pending_.empty()) return;
    }
  }

  static void WriteAll(std::string_view text) {
    while (!text.empty()) {
      // write may take only part of the text, so the loop goes on with the remainder. A call
      // interrupted by a signal is retried; another failure gives up the rest of this batch.
      const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::mutex mutex_;  // guards all below
  std::unique_ptr<spdlog::formatter> formatter_ = std::make_unique<spdlog::pattern_formatter>();
  std::vector<std::unique_ptr<spdlog::formatter>> spare_formatters_;
  std::uint64_t formatter_generation_ = 0;
  std::string pending_;
  std::size_t dropped_ = 0;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread writer_;  // last: starts once the rest is built
};

}  // namespace

struct BackendServer::Impl {
  BackendOptions options;
  // Declared ahead of the Api built on it: members are destroyed in reverse, so when Start gives
  // up halfway the Api goes first.
  std::unique_ptr<Storage> storage;
  std::unique_ptr<Api> api;
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<BackendMetrics> metrics;
  std::unique_ptr<vekt::metrics::MetricsServer> metrics_server;
  std::shared_ptr<spdlog::logger> log;
  bool stopped = false;

  void StartLog() {
    spdlog::sink_ptr sink;
    if (options.log) {
      sink = std::make_shared<FunctionSink>(options.log);
    } else {
      sink = std::make_shared<BatchedStderrSink>();
    }
    log = std::make_shared<spdlog::logger>("backend", std::move(sink));
    // The programs' one format (see common/log_setup.h), on a logger of the server's own.
    log->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(logs::kPattern, spdlog::pattern_time_type::utc));
    log->set_level(options.log_level.empty() ? spdlog::get_level()
                                             : spdlog::level::from_str(options.log_level));
  }

  static HttpResponse Send(ApiReply reply, bool close = false) {
    HttpResponse response;
    response.status = reply.status;
    response.body = std::move(reply.body);
    response.close = close;
    if (reply.account) response.log_note = " account=" + std::to_string(*reply.account);
    if (!reply.note.empty()) response.log_note += " error=\"" + Printable(reply.note) + "\"";
    return response;
  }

  HttpResponse Health() {
    HttpResponse response;
    response.log = false;
    const bool up = storage->Reachable();
    response.status = up ? 200 : 503;
    response.body = up ? R"({"status":"ok"})" : R"({"status":"database unreachable"})";
    return response;
  }

  HttpResponse Serve(const HttpRequest& req) {
    if (req.method == "GET" && req.path == "/health") return Health();
    if (req.method != "POST" || !req.path.starts_with(options.base_path)) {
      return Send(Api::Error(404, kCodeUnknownRequest, "Unknown request."), /*close=*/true);
    }
    if (req.content_type.starts_with("multipart/form-data")) {
      return Send(Api::Error(400, kCodeMalformed, "The body must be application/x-www-form-urlencoded."),
                  /*close=*/true);
    }
    ApiRequest request;
    // With the default base path, /api/v1/login becomes login, the form in which BackendMetrics
    // compares endpoint paths too.
    request.path = req.path.substr(options.base_path.size());
    std::string token;
    if (req.auth_token) {
      token = *req.auth_token;
      request.auth_token = &token;
    }
    request.body = req.body;
    request.remote_address = *req.remote_address;
    ApiReply reply = api->Handle(request);
    if (reply.storage_failed && metrics) metrics->DatabaseError();
    return Send(std::move(reply));
  }

  void LogRequest(std::string_view method, std::string_view path, const HttpResponse& response,
                  std::chrono::steady_clock::duration took) {
    const auto level = response.status >= 500 ? spdlog::level::err : spdlog::level::info;
    if (!response.log || !log->should_log(level)) return;
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    log->log(level, "{} {} {} {:.2f}ms{}", Printable(method), Printable(path), response.status, ms,
             response.log_note);
  }

  void StopServing() {
    // Stop and the destructor both come here; a second call has to return early, as the log it
    // would write to is gone.
    if (stopped) return;
    stopped = true;
    // Handlers use the api, storage, metrics and log, so none of these may be released before this
    // returns. The HttpServer object itself is kept, because port() and base_url() still
    // dereference it.
    if (http) http->Stop();  // returns once the requests in flight are answered
    metrics_server.reset();
    api.reset();
    storage.reset();  // waits for the last writes to commit
    log->info("stopped");
    log.reset();  // the sink writes what gathered, then ends its thread
  }
};

BackendServer::BackendServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BackendServer::~BackendServer() {
  Stop();
}

// Failures go back to the caller through `error`, not into the log. An early return destroys
// `impl` and with it whatever was already opened.
std::unique_ptr<BackendServer> BackendServer::Start(BackendOptions options, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  BackendOptions& o = impl->options;
  // Serve strips the base path as a plain prefix, so the closing slash matters: with /api/v1 the
  // request /api/v1/login would leave /login, and /api/v10 would match as well. The empty test
  // comes first because front() and back() need a character.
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
  // The password is added to this copy only, so options.db_url, which the start line logs, stays
  // as it was given.
  std::string db_url = o.db_url;
  if (!o.db_password.empty() && db_url.starts_with("postgres")) {
    db_url += (db_url.find('?') == std::string::npos ? "?" : "&") + EncodeForm({{"password", o.db_password}});
  }
  StorageOpen opened = OpenStorage(db_url);
  db_url.clear();
  if (!opened.storage) {
    error = "storage: " + opened.error;
    return nullptr;
  }
  impl->storage = std::move(opened.storage);
  impl->api = std::make_unique<Api>(*impl->storage, std::move(*profile.profile), o.api);
  // Has to precede the HTTP server, whose callbacks log through it. Coming after the storage, it
  // starts no writer thread when the database cannot be opened.
  impl->StartLog();
  if (!o.metrics_host.empty()) {
    impl->metrics = std::make_unique<BackendMetrics>(o.base_path);
    impl->metrics_server =
        vekt::metrics::MetricsServer::Start(o.metrics_host, o.metrics_port, impl->metrics->registry(), error);
    if (!impl->metrics_server) return nullptr;
  }
  // Stays valid when `impl` moves into the BackendServer below, since the move changes the owner
  // and not the address. The callbacks that capture it belong to the HttpServer, which Impl owns.
  Impl* raw = impl.get();
  HttpServer::Options http;
  http.host = o.host;
  http.port = o.port;
  http.threads = o.threads;
  http.limits = o.limits;
  // Set after the limits are copied; the other way round the copy would overwrite it.
  http.limits.body_bytes = o.max_body_bytes;
  http.handler = [raw](const HttpRequest& request) { return raw->Serve(request); };
  http.refusal = [](int status, std::string_view message) {
    return Impl::Send(Api::Error(status, kCodeMalformed, message), /*close=*/true);
  };
  http.logger = [raw](std::string_view method, std::string_view path, const HttpResponse& response,
                      std::chrono::steady_clock::duration took) {
    if (raw->metrics)
      raw->metrics->Request(path, response.status, std::chrono::duration<double>(took).count());
    raw->LogRequest(method, path, response, took);
  };
  // Requests may arrive before this call returns, so everything Serve and the logger callback
  // touch must already be set.
  impl->http = HttpServer::Start(std::move(http), error);
  if (!impl->http) return nullptr;
  auto server = std::unique_ptr<BackendServer>(new BackendServer(std::move(impl)));
  raw->log->info("listening on {}, database {}", server->base_url(), WithoutPassword(raw->options.db_url));
  if (raw->metrics_server) raw->log->info("metrics on {}", raw->metrics_server->url());
  return server;
}

int BackendServer::port() const {
  return impl_->http->port();
}

std::string BackendServer::base_url() const {
  const std::string& host = impl_->options.host;
  // A colon in the host marks an IPv6 address, which a URL needs in brackets: ::1 becomes [::1]
  // ahead of the port's own colon.
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port()) + impl_->options.base_path;
}

void BackendServer::Stop() {
  impl_->StopServing();
}

std::string BackendServer::metrics_url() const {
  return impl_->metrics_server ? impl_->metrics_server->url() : std::string();
}

Storage& BackendServer::storage() {
  // Callable only until Stop, which releases the storage; a reference must not be kept past it.
  return *impl_->storage;
}

}  // namespace vekt::backend
