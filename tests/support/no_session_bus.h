// Points the session bus at nothing (or at `address`) for a test's length, so code that
// looks for the desktop's keyring never reaches the real one of the person running the
// tests; the old value is put back afterwards. Windows keeps no keyring on a bus.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace lw::test {

class SessionBusAt {
 public:
  explicit SessionBusAt(const std::string& address = "unix:path=/nonexistent/lidwarden-test-session-bus") {
#ifndef _WIN32
    if (const char* old = std::getenv(kName)) old_ = old;
    ::setenv(kName, address.c_str(), 1);
#else
    (void)address;
#endif
  }
  ~SessionBusAt() {
#ifndef _WIN32
    if (old_) {
      ::setenv(kName, old_->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
#endif
  }
  SessionBusAt(const SessionBusAt&) = delete;
  SessionBusAt& operator=(const SessionBusAt&) = delete;

 private:
  static constexpr char kName[] = "DBUS_SESSION_BUS_ADDRESS";
  std::optional<std::string> old_;
};

}  // namespace lw::test
