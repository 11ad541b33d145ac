// HTTP(S) through libcurl's easy interface. One handle per client, reset before each
// request but kept, so its connection and name caches carry over to the next request.
#include "os/http.h"

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "os/http_shared.h"

namespace lw::os {
namespace {

constexpr long kConnectSeconds = 15;
constexpr long kPostSeconds = 30;
constexpr const char* kUserAgent = "Lidwarden";

void init_curl_once() {
  // curl_global_init is not safe to race with other threads' first use: do it once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's own sentences name neither the URL nor the body; a few read better shorter.
std::string error_text(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "Timed out";
    case CURLE_UNSUPPORTED_PROTOCOL: return "Only http and https addresses work";
    case CURLE_URL_MALFORMAT: return "Bad address";
    default: return curl_easy_strerror(code);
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
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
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
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &status);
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
  CurlHttp() {
    init_curl_once();
    curl_ = curl_easy_init();
  }
  ~CurlHttp() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  std::optional<std::string> get_lines(
      const std::string& url, const std::function<bool(int, std::string_view)>& on_response,
      const std::function<bool(std::string_view)>& on_line,
      const std::atomic<bool>& stop) override {
    if (curl_ == nullptr) return "Out of memory";
    GetState state;
    state.curl = curl_;
    state.on_response = &on_response;
    state.on_line = &on_line;
    state.stop = &stop;
    common_options(url);
    // No overall limit: the stream stays open for as long as we listen, and the relay's
    // keep-alives may be the only thing on it for most of a minute.
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &state);
    const CURLcode result = curl_easy_perform(curl_);
    if (stop.load() || state.ended_by_caller) return std::nullopt;
    if (state.line_too_long) return "The server sent a line too long";
    if (result != CURLE_OK) return error_text(result);
    if (!state.respond()) return std::nullopt;
    state.lines.finish(on_line);
    return std::nullopt;
  }

  std::optional<std::string> post(const std::string& url, std::string_view body,
                                  std::string_view header_name,
                                  std::string_view header_value) override {
    if (curl_ == nullptr) return "Out of memory";
    if (!header_is_safe(header_name, header_value)) return "Bad header";
    common_options(url);
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" removes it).
    std::string extra(header_name);
    extra += header_value.empty() ? ";" : ": ";
    extra += header_value;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain; charset=utf-8");
    if (headers != nullptr) headers = append_or_free(headers, "Expect:");
    if (headers != nullptr) headers = append_or_free(headers, extra.c_str());
    if (headers == nullptr) return "Out of memory";
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    // A null pointer would make libcurl read the body from standard input.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, kPostSeconds);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, discard_body);
    const CURLcode result = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    // The list must outlive the request; the handle's options may point at it until reset.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (result != CURLE_OK) return error_text(result);
    if (status < 200 || status > 299) return "HTTP " + std::to_string(status);
    return std::nullopt;
  }

 private:
  static curl_slist* append_or_free(curl_slist* list, const char* line) {
    curl_slist* longer = curl_slist_append(list, line);
    if (longer == nullptr) curl_slist_free_all(list);
    return longer;
  }

  void common_options(const std::string& url) {
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    // Signals would be process-wide; the name lookup timeout they enable is not worth it.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, kUserAgent);
    // A proxy's "Connection established" must not pass for the server's answer.
    curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }

  CURL* curl_ = nullptr;
};

}  // namespace

std::unique_ptr<Http> make_http() { return std::make_unique<CurlHttp>(); }

}  // namespace lw::os
