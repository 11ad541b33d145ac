// HTTP(S) through WinHTTP, which brings the system's certificates and proxy settings.
//
// Requests run in WinHTTP's asynchronous mode although the callers block. `stop` must end
// a stream that may be silent for most of a minute, and the way to end a pending WinHTTP
// call is to close its request handle. Done from a watcher thread while this thread is
// about to pass the same handle to the next call, that close could hand WinHTTP a stale
// handle (handle values are reused). In asynchronous mode the thread that made the request
// waits for each step itself, with a short timeout to look at `stop`, and is the only one
// that ever closes the handle. It does not wait for the closing to finish: a pending step
// may still complete afterwards (wine, for one, lets a blocked read run on until data or
// the end comes), so everything WinHTTP may still write to or read from (the state, the
// read buffer, the body and headers sent) lives in one block that the request's last
// callback, the handle closing, frees if the thread is gone by then.
#include "os/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "os/http_shared.h"
#include "os/win/handle.h"
#include "os/win/text.h"

namespace lw::os {
namespace {

constexpr int kConnectMs = 15000;
constexpr int kPostMs = 30000;
constexpr DWORD kPollMs = 100;          // how often a waiting step looks at `stop`
constexpr DWORD kReadSize = 64 * 1024;

struct InternetTraits {
  using Handle = HINTERNET;
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static Handle null_value() noexcept { return nullptr; }
  static void close(Handle h) noexcept { ::WinHttpCloseHandle(h); }
};
using Internet = win::UniqueHandle<InternetTraits>;

std::string error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Couldn't connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection was broken";
    case ERROR_WINHTTP_TIMEOUT: return "Timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Couldn't resolve host name";
    case ERROR_WINHTTP_INVALID_URL: return "Bad address";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Only http and https addresses work";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "Invalid answer from the server";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return "The server's certificate was not accepted";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "Secure connection failed";
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return "Couldn't use the proxy settings";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Out of memory";
    default: return "Error " + std::to_string(code);
  }
}

// What WinHTTP's callbacks report for one request, and the memory its pending steps use.
// Two owners: the thread that made the request, and WinHTTP until it reports the handle
// closing. The last one to let go frees it.
struct RequestState {
  std::atomic<int> owners{1};
  HANDLE step_done = nullptr;  // auto-reset: one completion per step started
  DWORD error = 0;             // of the step that completed last
  DWORD count = 0;             // bytes available or read by it
  std::vector<char> buffer;    // what a read fills
  std::wstring headers;        // what a send sends
  std::string body;

  ~RequestState() {
    if (step_done != nullptr) ::CloseHandle(step_done);
  }
};

void let_go(RequestState* state) {
  if (state->owners.fetch_sub(1) == 1) delete state;
}

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  // The session and connection handles carry no context: nothing of theirs is awaited.
  if (context == 0) return;
  auto* state = reinterpret_cast<RequestState*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      state->error = 0;
      state->count = 0;
      ::SetEvent(state->step_done);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      state->error = 0;
      state->count = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
      ::SetEvent(state->step_done);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      state->error = 0;
      state->count = length;
      ::SetEvent(state->step_done);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      state->error = info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_GEN_FAILURE;
      state->count = 0;
      ::SetEvent(state->step_done);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // WinHTTP's last word on this request.
      let_go(state);
      break;
    default: break;
  }
}

// One request handle and its state, closed by the thread that made it.
class Request {
 public:
  Request() : state_(new RequestState) { state_->step_done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr); }
  ~Request() {
    // Ends any pending step; its completion, if it still comes, finds the state alive.
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    let_go(state_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Opens the request on `connection`; the error code when that fails.
  DWORD open(HINTERNET connection, const wchar_t* verb, const std::wstring& path, bool secure) {
    if (state_->step_done == nullptr) return ::GetLastError();
    handle_ = ::WinHttpOpenRequest(connection, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (handle_ == nullptr) return ::GetLastError();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state_);
    if (!::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
      const DWORD error = ::GetLastError();
      ::WinHttpCloseHandle(handle_);  // no context yet: its closing notice is not ours
      handle_ = nullptr;
      return error;
    }
    state_->owners = 2;
    // A redirect from a relay is not followed: it would take the stream somewhere unasked.
    DWORD features = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(handle_, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
    return 0;
  }

  HINTERNET handle() const { return handle_; }
  DWORD_PTR context() const { return reinterpret_cast<DWORD_PTR>(state_); }

  enum class Step { done, failed, stopped, timed_out };

  // Waits for the step just started; `error()` and `count()` tell how it went.
  Step wait(const std::atomic<bool>* stop, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (::WaitForSingleObject(state_->step_done, kPollMs) == WAIT_OBJECT_0)
        return state_->error == 0 ? Step::done : Step::failed;
      if (stop != nullptr && stop->load()) return Step::stopped;
      if (std::chrono::steady_clock::now() >= deadline) return Step::timed_out;
    }
  }
  DWORD error() const { return state_->error; }
  DWORD count() const { return state_->count; }
  // Memory that must outlive the step using it, whenever that step ends.
  std::vector<char>& buffer() { return state_->buffer; }
  std::wstring& headers() { return state_->headers; }
  std::string& body() { return state_->body; }

 private:
  RequestState* state_;
  HINTERNET handle_ = nullptr;
};

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
  bool secure = false;
};

std::optional<std::string> crack(const std::string& url, Target& target) {
  const std::wstring wide = win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    const DWORD error = ::GetLastError();
    return error_text(error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ? error : ERROR_WINHTTP_INVALID_URL);
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return error_text(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  if (parts.dwHostNameLength == 0) return error_text(ERROR_WINHTTP_INVALID_URL);
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty() || target.path.front() != L'/') target.path.insert(0, L"/");
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return std::nullopt;
}

std::optional<int> status_of(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return static_cast<int>(status);
}

std::string content_type_of(HINTERNET request) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX,
                             value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  return win::narrow(value);
}

class WinHttp final : public Http {
 public:
  WinHttp() {
    // The automatic proxy type (Windows 8.1 on) follows the system's settings, scripts
    // included; older systems only know the default one.
    session_.reset(::WinHttpOpen(L"Lidwarden", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) {
      session_.reset(::WinHttpOpen(L"Lidwarden", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    }
    if (!session_) {
      session_error_ = ::GetLastError();
      return;
    }
    if (::WinHttpSetStatusCallback(session_.get(), on_status,
                                   WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      session_error_ = ::GetLastError();
      session_.reset();
      return;
    }
    // Older systems leave TLS 1.2 off unless asked; one without TLS 1.3 refuses that flag.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
  }

  std::optional<std::string> get_lines(
      const std::string& url, const std::function<bool(int, std::string_view)>& on_response,
      const std::function<bool(std::string_view)>& on_line,
      const std::atomic<bool>& stop) override {
    Target target;
    if (auto error = crack(url, target)) return error;
    Internet connection;
    Request request;
    // No time limit on the stream: the relay's keep-alives may be all it carries for most
    // of a minute. `stop` is what ends it.
    const auto forever = std::chrono::steady_clock::time_point::max();
    if (auto error = start(target, L"GET", 0, connection, request)) return error;
    if (!::WinHttpSendRequest(request.handle(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                              request.context()))
      return error_text(::GetLastError());
    if (auto outcome = finish_step(request, &stop, forever)) return outcome->text;
    if (!::WinHttpReceiveResponse(request.handle(), nullptr)) return error_text(::GetLastError());
    if (auto outcome = finish_step(request, &stop, forever)) return outcome->text;

    const auto status = status_of(request.handle());
    if (!status) return error_text(::GetLastError());
    if (!on_response(*status, content_type_of(request.handle()))) return std::nullopt;

    HttpLines lines;
    std::vector<char>& buffer = request.buffer();
    buffer.resize(kReadSize);
    for (;;) {
      if (!::WinHttpQueryDataAvailable(request.handle(), nullptr)) return error_text(::GetLastError());
      if (auto outcome = finish_step(request, &stop, forever)) return outcome->text;
      if (request.count() == 0) break;
      const DWORD wanted = std::min(request.count(), kReadSize);
      if (!::WinHttpReadData(request.handle(), buffer.data(), wanted, nullptr)) return error_text(::GetLastError());
      if (auto outcome = finish_step(request, &stop, forever)) return outcome->text;
      if (request.count() == 0) break;
      switch (lines.feed(std::string_view(buffer.data(), request.count()), on_line)) {
        case HttpLines::Fed::more: break;
        case HttpLines::Fed::stopped: return std::nullopt;
        case HttpLines::Fed::too_long: return "The server sent a line too long";
      }
    }
    lines.finish(on_line);
    return std::nullopt;
  }

  std::optional<std::string> post(const std::string& url, std::string_view body, std::string_view header_name,
                                  std::string_view header_value) override {
    const bool with_header = !header_name.empty() || !header_value.empty();
    if (with_header && !header_is_safe(header_name, header_value)) return "Bad header";
    if (body.size() > 16 * 1024 * 1024) return "Too much to send";
    Target target;
    if (auto error = crack(url, target)) return error;
    Internet connection;
    Request request;
    std::wstring& headers = request.headers() = L"Content-Type: text/plain; charset=utf-8\r\n";
    if (with_header) headers += win::widen(header_name) + L": " + win::widen(header_value) + L"\r\n";
    const std::string& data = request.body() = std::string(body);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPostMs);
    if (auto error = start(target, L"POST", kPostMs, connection, request)) return error;
    const auto size = static_cast<DWORD>(data.size());
    if (!::WinHttpSendRequest(request.handle(), headers.c_str(), static_cast<DWORD>(headers.size()),
                              size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(data.data()), size, size,
                              request.context()))
      return error_text(::GetLastError());
    if (auto outcome = finish_step(request, nullptr, deadline)) return outcome->text;
    if (!::WinHttpReceiveResponse(request.handle(), nullptr)) return error_text(::GetLastError());
    if (auto outcome = finish_step(request, nullptr, deadline)) return outcome->text;
    const auto status = status_of(request.handle());
    if (!status) return error_text(::GetLastError());
    if (*status < 200 || *status > 299) return "HTTP " + std::to_string(*status);
    return std::nullopt;
  }

 private:
  // How a step ended when it did not simply complete: the text to return (none when
  // `stop` ended it).
  struct Outcome {
    std::optional<std::string> text;
  };

  static std::optional<Outcome> finish_step(Request& request, const std::atomic<bool>* stop,
                                            std::chrono::steady_clock::time_point deadline) {
    switch (request.wait(stop, deadline)) {
      case Request::Step::done: return std::nullopt;
      case Request::Step::failed: return Outcome{error_text(request.error())};
      case Request::Step::stopped: return Outcome{std::nullopt};
      case Request::Step::timed_out: return Outcome{error_text(ERROR_WINHTTP_TIMEOUT)};
    }
    return Outcome{error_text(ERROR_GEN_FAILURE)};
  }

  // Connects and opens the request; `receive_ms` 0 waits for data without limit.
  std::optional<std::string> start(const Target& target, const wchar_t* verb, int receive_ms, Internet& connection,
                                   Request& request) {
    if (!session_) return error_text(session_error_);
    connection.reset(::WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
    if (!connection) return error_text(::GetLastError());
    if (const DWORD error = request.open(connection.get(), verb, target.path, target.secure)) return error_text(error);
    if (!::WinHttpSetTimeouts(request.handle(), 0, kConnectMs, kPostMs, receive_ms))
      return error_text(::GetLastError());
    return std::nullopt;
  }

  Internet session_;
  DWORD session_error_ = 0;
};

}  // namespace

std::unique_ptr<Http> make_http() { return std::make_unique<WinHttp>(); }

}  // namespace lw::os
