/*
 * Builds a callable that posts an access token to a check endpoint and turns the answer into a
 * SocialProof. Each call has its own curl handle and reply buffer, so concurrent calls share only
 * the captured url and timeout, which they just read. A transport error, a status other than 200
 * or a reply without a usable id ends in a refusal that carries its cause.
 */
#include "social_check.h"

#include <curl/curl.h>

#include <memory>

namespace vekt::backend {

namespace {

constexpr std::size_t kMaxReplyBytes = 16 * 1024;

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body.size() + n > kMaxReplyBytes) return 0;  // ends the transfer: no check replies like that
  body.append(data, n);
  return n;
}

SocialProof Refused(std::string why) {
  return SocialProof{false, {}, std::move(why)};
}

}  // namespace

SocialCheck HttpSocialCheck(std::string url, std::chrono::milliseconds timeout) {
  return [url = std::move(url), timeout](const std::string& token) -> SocialProof {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return Refused("the token check could not be set up");
    CURL* c = curl.get();
    // Escaping keeps characters such as & or + in the token from changing the form.
    char* escaped = curl_easy_escape(c, token.data(), static_cast<int>(token.size()));
    if (escaped == nullptr) return Refused("the token check could not be set up");
    const std::string form = std::string("access_token=") + escaped;
    curl_free(escaped);
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed, so a 302 reaches the status check below and is refused.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    // curl keeps this pointer without copying the text, so form has to outlive curl_easy_perform.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    const CURLcode done = curl_easy_perform(c);
    if (done != CURLE_OK) {
      return Refused(std::string("the token check could not be reached (") + curl_easy_strerror(done) + ")");
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return Refused("the token check answered HTTP " + std::to_string(status));
    auto id = ParseSocialCheckReply(body);
    if (!id) return Refused("the token check's reply names no id");
    return SocialProof{true, std::move(*id), {}};
  };
}

}  // namespace vekt::backend
