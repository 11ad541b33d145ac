// HTTP(S) through libcurl's easy interface. One handle per client, reset before each
// request but kept, so its connection and name caches carry over to the next request.
// libcurl and what it depends on (TLS, name lookup, compression) are loaded at the first
// request: only phone control makes any, and it is off by default, so an idle program does
// not carry them. Its headers still give the types and constants.
#include "os/http.h"

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "os/http_shared.h"
#include "os/linux/loaded_library.h"

namespace lw::os {
namespace {

constexpr long kConnectSeconds = 15;
constexpr long kPostSeconds = 30;
constexpr const char* kUserAgent = "Lidwarden";

constexpr const char* kNoLibrary = "Couldn't load libcurl";

// Every libcurl function this file calls. The names differ from libcurl's own, which its
// header also defines as type-checking macros under GCC.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  CURLcode (*setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*getinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Null when the library or one of its functions is missing.
const Curl* curl_library() noexcept {
  static const std::optional<Curl> loaded = []() -> std::optional<Curl> {
    const linux_dl::LoadedLibrary library("libcurl.so.4");
    Curl c;
    const bool complete = library.resolve(c.global_init, "curl_global_init") &&
                          library.resolve(c.easy_init, "curl_easy_init") &&
                          library.resolve(c.easy_cleanup, "curl_easy_cleanup") &&
                          library.resolve(c.easy_reset, "curl_easy_reset") &&
                          library.resolve(c.easy_perform, "curl_easy_perform") &&
                          library.resolve(c.easy_strerror, "curl_easy_strerror") &&
                          library.resolve(c.setopt, "curl_easy_setopt") &&
                          library.resolve(c.getinfo, "curl_easy_getinfo") &&
                          library.resolve(c.slist_append, "curl_slist_append") &&
                          library.resolve(c.slist_free_all, "curl_slist_free_all");
    if (!complete) return std::nullopt;
    // curl_global_init is not safe to race with other threads' first use: done here, once,
    // before any handle is made.
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return loaded ? &*loaded : nullptr;
}

// libcurl's own sentences name neither the URL nor the body; a few read better shorter.
std::string error_text(const Curl& c, CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "Timed out";
    case CURLE_UNSUPPORTED_PROTOCOL: return "Only http and https addresses work";
    case CURLE_URL_MALFORMAT: return "Bad address";
    default: return c.easy_strerror(code);
  }
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// What one streaming GET keeps between libcurl's callbacks.
struct GetState {
  const Curl* lib = nullptr;
  CURL* curl = nullptr;
  const std::function<bool(int, std::string_view)>* on_response = nullptr;
  const std::function<bool(std::string_view)>* on_line = nullptr;
  const std::atomic<bool>* stop = nullptr;
  std::string content_type;
  bool responded = false;
  bool ended_by_caller = false;  // a callback returned false
  bool line_too_long = false;
  HttpLines lines;

  // False when the caller wants no more of this response.
  bool respond() {
    if (responded) return true;
    responded = true;
    long status = 0;
    lib->getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (!(*on_response)(static_cast<int>(status), content_type)) {
      ended_by_caller = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<GetState*>(user);
  const std::size_t length = size * count;
  // Trailers after a chunked body come through here too: the response was already told.
  if (state.responded) return length;
  const std::string_view line(data, length);
  if (starts_with_nocase(line, "http/")) {
    // A new response begins (after a 100 Continue, say): only the last one's type counts.
    state.content_type.clear();
  } else if (starts_with_nocase(line, "content-type:")) {
    state.content_type = std::string(trim(line.substr(13)));
  } else if (trim(line).empty()) {
    long status = 0;
    state.lib->getinfo(state.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !state.respond()) return 0;
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<GetState*>(user);
  const std::size_t length = size * count;
  if (!state.respond()) return 0;
  switch (state.lines.feed(std::string_view(data, length), *state.on_line)) {
    case HttpLines::Fed::more: return length;
    case HttpLines::Fed::stopped: state.ended_by_caller = true; return 0;
    case HttpLines::Fed::too_long: state.line_too_long = true; return 0;
  }
  return 0;
}

// libcurl calls this at least about once a second even while the stream is quiet, which
// is what bounds the time `stop` takes to end a request.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& state = *static_cast<GetState*>(user);
  return state.stop->load() ? 1 : 0;
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

class CurlHttp final : public Http {
 public:
  CurlHttp() = default;
  ~CurlHttp() override {
    if (curl_ != nullptr) lib_->easy_cleanup(curl_);
  }
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  std::optional<std::string> get_lines(
      const std::string& url, const std::function<bool(int, std::string_view)>& on_response,
      const std::function<bool(std::string_view)>& on_line,
      const std::atomic<bool>& stop) override {
    if (auto error = ready()) return error;
    GetState state;
    state.lib = lib_;
    state.curl = curl_;
    state.on_response = &on_response;
    state.on_line = &on_line;
    state.stop = &stop;
    common_options(url);
    // No overall limit: the stream stays open for as long as we listen, and the relay's
    // keep-alives may be the only thing on it for most of a minute.
    lib_->setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    lib_->setopt(curl_, CURLOPT_HEADERDATA, &state);
    lib_->setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    lib_->setopt(curl_, CURLOPT_WRITEDATA, &state);
    lib_->setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    lib_->setopt(curl_, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib_->setopt(curl_, CURLOPT_XFERINFODATA, &state);
    const CURLcode result = lib_->easy_perform(curl_);
    if (stop.load() || state.ended_by_caller) return std::nullopt;
    if (state.line_too_long) return "The server sent a line too long";
    if (result != CURLE_OK) return error_text(*lib_, result);
    if (!state.respond()) return std::nullopt;
    state.lines.finish(on_line);
    return std::nullopt;
  }

  std::optional<std::string> post(const std::string& url, std::string_view body,
                                  std::string_view header_name,
                                  std::string_view header_value) override {
    if (auto error = ready()) return error;
    const bool with_header = !header_name.empty() || !header_value.empty();
    if (with_header && !header_is_safe(header_name, header_value)) return "Bad header";
    common_options(url);
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" removes it).
    std::string extra(header_name);
    extra += header_value.empty() ? ";" : ": ";
    extra += header_value;
    curl_slist* headers = lib_->slist_append(nullptr, "Content-Type: text/plain; charset=utf-8");
    if (headers != nullptr) headers = append_or_free(headers, "Expect:");
    if (headers != nullptr && with_header) headers = append_or_free(headers, extra.c_str());
    if (headers == nullptr) return "Out of memory";
    lib_->setopt(curl_, CURLOPT_HTTPHEADER, headers);
    lib_->setopt(curl_, CURLOPT_POST, 1L);
    // A null pointer would make libcurl read the body from standard input.
    lib_->setopt(curl_, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    lib_->setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    lib_->setopt(curl_, CURLOPT_TIMEOUT, kPostSeconds);
    lib_->setopt(curl_, CURLOPT_WRITEFUNCTION, discard_body);
    const CURLcode result = lib_->easy_perform(curl_);
    long status = 0;
    lib_->getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    // The list must outlive the request; the handle's options may point at it until reset.
    lib_->setopt(curl_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    lib_->slist_free_all(headers);
    if (result != CURLE_OK) return error_text(*lib_, result);
    if (status < 200 || status > 299) return "HTTP " + std::to_string(status);
    return std::nullopt;
  }

 private:
  // The library and this client's handle, made at its first request; the error when
  // either cannot be had.
  std::optional<std::string> ready() {
    if (lib_ == nullptr) lib_ = curl_library();
    if (lib_ == nullptr) return kNoLibrary;
    if (curl_ == nullptr) curl_ = lib_->easy_init();
    if (curl_ == nullptr) return "Out of memory";
    return std::nullopt;
  }

  curl_slist* append_or_free(curl_slist* list, const char* line) const {
    curl_slist* longer = lib_->slist_append(list, line);
    if (longer == nullptr) lib_->slist_free_all(list);
    return longer;
  }

  void common_options(const std::string& url) {
    lib_->easy_reset(curl_);
    lib_->setopt(curl_, CURLOPT_URL, url.c_str());
    // Signals would be process-wide; the name lookup timeout they enable is not worth it.
    lib_->setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    lib_->setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    lib_->setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    lib_->setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    lib_->setopt(curl_, CURLOPT_USERAGENT, kUserAgent);
    // A proxy's "Connection established" must not pass for the server's answer.
    lib_->setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }

  const Curl* lib_ = nullptr;
  CURL* curl_ = nullptr;
};

}  // namespace

std::unique_ptr<Http> make_http() { return std::make_unique<CurlHttp>(); }

}  // namespace lw::os
