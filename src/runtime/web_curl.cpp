// Web client on libcurl's multi interface: one multi handle per World, polled at each frame start.
#include <curl/curl.h>

#include <string_view>

#include "platform/web.h"

namespace vekt {

namespace {

// Percent-encodes all but letters, digits and "-._~" (what the backend decodes).
void AppendEncoded(std::string& out, const std::string& text) {
  // The escaped copy comes from libcurl's allocator and must go back through curl_free, which
  // accepts the null of a failed escape.
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped) out += escaped;
  curl_free(escaped);
}

// Poll asks only for codes of 400 and up, so the default covers the rest of that range: 418 gives
// "Client Error", 599 "Server Error".
const char* ReasonPhrase(long code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return code >= 500 ? "Server Error" : "Client Error";
  }
}

// A line break in a name or value would end the header line early and turn the rest into another
// header. Names may not hold ':' or ';' either, since Post uses those to end the name.
bool SafeHeader(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (char c : name)
    if (c == '\r' || c == '\n' || c == '\0' || c == ':' || c == ';' || c == ' ') return false;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// libcurl calls this for each piece of the body as it arrives; returning any other count would
// make it abort the transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

// Keeps the order and any duplicate names: the pairs (a, "1 2") and (b, "") give a=1%202&b=.
std::string EncodeForm(const WebFields& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '&';
    AppendEncoded(out, fields[i].first);
    out += '=';
    AppendEncoded(out, fields[i].second);
  }
  return out;
}

struct WebClient::Impl {
  // libcurl holds plain pointers to the body, the error text and the Transfer itself until
  // Release. That is why each one sits behind a unique_ptr: its address stays put when the vector
  // grows.
  struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    char errorText[CURL_ERROR_SIZE] = {};
    Promise<WebResponse> promise;
  };

  World& world;
  CURLM* multi = nullptr;
  bool globalInit = false;
  std::vector<std::unique_ptr<Transfer>> transfers;

  explicit Impl(World& w) : world(w) {
    // Remembered so that the destructor calls the global cleanup only to match an init that
    // succeeded.
    globalInit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    multi = curl_multi_init();
    if (!multi) world.log().Error("The web client could not start");
  }

  ~Impl() {
    // Easy handles must leave the multi handle before it is cleaned up, and the global cleanup
    // comes last.
    for (auto& t : transfers) Release(*t);
    transfers.clear();
    if (multi) curl_multi_cleanup(multi);
    if (globalInit) curl_global_cleanup();
  }

  // The header list is freed after the easy handle, which refers to it without a copy. Both
  // pointers are cleared, so a second call does nothing.
  void Release(Transfer& t) {
    if (t.easy) {
      if (multi) curl_multi_remove_handle(multi, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.headers) curl_slist_free_all(t.headers);
    t.headers = nullptr;
  }

  // Gives an already completed future, so callers meet early failures the same way as network
  // errors.
  static Future<WebResponse> Failed(std::string error) {
    Promise<WebResponse> p;
    WebResponse r;
    r.error = std::move(error);
    p.Complete(std::move(r));
    return p.future();
  }

  Future<WebResponse> Post(const std::string& url, const WebFields& form, const WebFields& headers) {
    for (auto& [name, value] : headers)
      if (!SafeHeader(name, value)) return Failed("Invalid request header");
    if (!multi) return Failed("The web client is not running");

    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (!t->easy) return Failed("Cannot create a web request");
    t->headers = curl_slist_append(t->headers, "Content-Type: application/x-www-form-urlencoded");
    // The empty "Expect:" keeps libcurl from announcing larger bodies with "100-continue" and
    // waiting for an answer before it sends them.
    t->headers = curl_slist_append(t->headers, "Expect:");
    // libcurl leaves out a header written "Name:" with nothing after it; "Name;" sends it empty.
    for (auto& [name, value] : headers)
      t->headers = curl_slist_append(t->headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
    std::string encoded = EncodeForm(form);

    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once; the copy
    // lets the local string go when Post returns.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(encoded.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, encoded.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "vekt");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t->body);
    // Leads Poll from a finished easy handle back to its Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      Release(*t);
      return Failed("Cannot start a web request");
    }
    // Taken before the move below, which leaves t empty.
    Future<WebResponse> f = t->promise.future();
    transfers.push_back(std::move(t));
    return f;
  }

  void Poll() {
    if (!multi || transfers.empty()) return;
    int running = 0;
    // Does what the sockets allow right now and returns without waiting, so a request usually
    // takes several frames.
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      if (!t) continue;
      WebResponse r;
      if (msg->data.result == CURLE_OK) {
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &r.responseCode);
        // A 302 counts as ok too, since no option here asks libcurl to follow redirects.
        r.ok = r.responseCode < 400;
        if (!r.ok)
          r.error = "HTTP/1.1 " + std::to_string(r.responseCode) + " " + ReasonPhrase(r.responseCode);
      } else {
        r.error = t->errorText[0] ? t->errorText : curl_easy_strerror(msg->data.result);
      }
      r.text = std::move(t->body);
      // The Transfer dies in the erase below, so its promise is copied out first. Completing comes
      // last, when the list is settled, so whatever it sets off may post again. Do not touch msg
      // after Release, which frees the handle it belongs to.
      Promise<WebResponse> promise = t->promise;
      Release(*t);
      for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->get() == t) {
          transfers.erase(it);
          break;
        }
      }
      promise.Complete(std::move(r));
    }
  }
};

// Created on first use and owned by the World as a service, so each World has a client of its own.
WebClient& WebClient::Of(World& world) {
  if (WebClient* c = world.GetService<WebClient>()) return *c;
  return world.EmplaceService<WebClient>(world);
}

WebClient::WebClient(World& world) : impl_(std::make_unique<Impl>(world)) {
  world.AddSystem(this);
}

WebClient::~WebClient() {
  // Shutdown clears the systems before the services, in which case this finds nothing to remove.
  impl_->world.RemoveSystem(this);
}

Future<WebResponse> WebClient::Post(std::string url, const WebFields& form, const WebFields& headers) {
  return impl_->Post(url, form, headers);
}

size_t WebClient::inFlight() const {
  return impl_->transfers.size();
}

// Blocks until a socket has something to do or the time is up. It completes no request itself;
// that happens in the next BeginFrame.
void WebClient::Wait(std::chrono::milliseconds atMost) {
  if (!impl_->multi || impl_->transfers.empty()) return;
  curl_multi_poll(impl_->multi, nullptr, 0, static_cast<int>(atMost.count()), nullptr);
}

void WebClient::BeginFrame() {
  impl_->Poll();
}

}  // namespace vekt
