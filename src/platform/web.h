// Web requests: HTTP POST of URL-encoded forms, answered asynchronously.
//
//   WebResponse r = co_await WebClient::Of(world()).Post(url, {{"name", "x"}}, {{"Auth-Token", token}});
//
// Transfers run on the World's web client, polled once per frame at the frame start; a finished
// transfer completes its future there, and the waiting sequence resumes on the main thread in that
// frame's scheduler phase, in the order the transfers ended. No timeout is set and nothing is retried;
// a connection that cannot be made fails as soon as the system says so. Shutting the World down with
// transfers in flight aborts them: their futures never complete (their sequences are gone by then).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine.h"
#include "platform/task.h"

namespace vekt {

struct WebResponse {
  // The transfer ended with a reply whose status is below 400.
  bool ok = false;
  // The HTTP status; 0 when no reply came.
  long responseCode = 0;
  // Empty when ok. For an error status "HTTP/1.1 <code> <reason>" (a 500 reads
  // "HTTP/1.1 500 Internal Server Error"); otherwise the transport's own text.
  std::string error;
  // The reply body (also for an error status).
  std::string text;
};

using WebFields = std::vector<std::pair<std::string, std::string>>;

// "name=value&name=value" in the given order; names and values percent-encoded as UTF-8 (every byte
// but A-Z a-z 0-9 - . _ ~ becomes %XX).
std::string EncodeForm(const WebFields& fields);

class WebClient final : public ServiceBase, public FrameSystem {
 public:
  // The World's web client, made on first use.
  static WebClient& Of(World& world);

  explicit WebClient(World& world);
  ~WebClient() override;

  // Starts a POST of `form` (application/x-www-form-urlencoded) with extra request headers. A header
  // is sent as given, an empty value as an empty header (a header that must not go out is left out of
  // `headers`). A header whose name or value holds a line break or a NUL (or whose name holds ':' or
  // ';') is refused: the request fails at once without being sent. Only http and https URLs are fetched.
  Future<WebResponse> Post(std::string url, const WebFields& form, const WebFields& headers = {});

  size_t inFlight() const;
  // Blocks until some transfer has work to do, or `atMost` has passed (for programs and tests that
  // wait on replies between frames instead of running at frame rate). Returns at once when idle.
  void Wait(std::chrono::milliseconds atMost);

  void BeginFrame() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt
