// Platform services on Linux: files, thread names, the own executable, child processes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "os/os.h"

extern char** environ;

namespace lw::os {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class FdLock : public FileLock {
 public:
  explicit FdLock(int fd) : fd_(fd) {}
  ~FdLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

void set_thread_name(std::string_view name) {
  // The kernel keeps 15 characters of a thread name.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::optional<std::filesystem::path> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view content,
                                      bool flush) {
  // Always a new file of our own, for us alone: a file or link already under the name (a
  // writer killed before it could move its file into place, or somebody else's plant) is
  // taken away as itself, never written through.
  constexpr int kFresh = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFresh, 0600);
  if (fd < 0 && errno == EEXIST && (::unlink(path.c_str()) == 0 || errno == ENOENT)) {
    fd = ::open(path.c_str(), kFresh, 0600);
  }
  if (fd < 0) return errno_text("create");
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string error = errno_text("write");
      ::close(fd);
      return error;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (flush && ::fsync(fd) != 0) {
    std::string error = errno_text("flush");
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return errno_text("close");
  return std::nullopt;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.write_time = kUnixEpochAsFileTime + static_cast<FileTime>(st.st_mtim.tv_sec) * 10'000'000ULL +
                     static_cast<FileTime>(st.st_mtim.tv_nsec) / 100;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  return stamp;
}

std::optional<std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_text("rename");
  return std::nullopt;
}

std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FdLock>(fd);
}

void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

std::optional<std::string> real_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool real_env_into(const std::string& name, std::string& value) {
  const char* found = std::getenv(name.c_str());
  if (found == nullptr) return false;
  value.assign(found);
  return true;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // Linux hands programs their arguments as bytes, which here are UTF-8 already.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::filesystem::path> platform_data_home(Environment& env) {
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    return std::filesystem::path(*xdg) / "lidwarden";
  }
  if (auto home = env.get("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / "lidwarden";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> platform_home(Environment& env) {
  if (auto home = env.get("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  return std::nullopt;
}

namespace {

// Drains one pipe of the child on a thread of its own, so a child that fills the other
// pipe never blocks on this one.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {
    if (fd_ >= 0) thread_ = std::thread([this] { drain(); });
  }
  ~PipeReader() {
    finish();
    if (fd_ >= 0) ::close(fd_);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void drain() {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::thread thread_;
  std::mutex mutex_;
  std::string text_;
};

class PosixChild : public Child {
 public:
  PosixChild(pid_t pid, int out_fd, int err_fd) : pid_(pid), output_(out_fd), errors_(err_fd) {}
  ~PosixChild() override {
    if (!exit_code_) {
      kill();
      wait(std::chrono::milliseconds(5000));
    }
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  std::optional<int> wait(std::chrono::milliseconds timeout) override {
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        output_.finish();
        errors_.finish();
        return exit_code_;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void kill() override {
    if (!exit_code_) ::kill(pid_, SIGKILL);
  }
  std::string output() override { return output_.text(); }
  std::string error_output() override { return errors_.text(); }

 private:
  pid_t pid_;
  PipeReader output_;
  PipeReader errors_;
  std::optional<int> exit_code_;
};

}  // namespace

std::unique_ptr<Child> start_child(const Launch& launch, std::string* error) {
  // Everything the child needs is prepared before fork: only async-signal-safe calls follow.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [key, value] : launch.env) overridden = overridden || key == name;
    if (!overridden) env_strings.push_back(std::move(entry));
  }
  for (const auto& [key, value] : launch.env) {
    if (value) env_strings.push_back(key + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = launch.program.string();
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (launch.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    if (error) *error = errno_text("pipe");
    return nullptr;
  }
  int err_fds[2] = {-1, -1};
  if (launch.capture_errors && ::pipe2(err_fds, O_CLOEXEC) != 0) {
    if (error) *error = errno_text("pipe");
    for (int fd : pipe_fds) {
      if (fd >= 0) ::close(fd);
    }
    return nullptr;
  }
  // A pipe that tells the parent whether exec worked.
  int exec_fds[2];
  if (::pipe2(exec_fds, O_CLOEXEC) != 0) {
    if (error) *error = errno_text("pipe");
    return nullptr;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = errno_text("fork");
    return nullptr;
  }
  if (pid == 0) {
    if (pipe_fds[1] >= 0) ::dup2(pipe_fds[1], 1);
    if (err_fds[1] >= 0) ::dup2(err_fds[1], 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    int err = errno;
    ssize_t ignored = ::write(exec_fds[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(exec_fds[1]);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (err_fds[1] >= 0) ::close(err_fds[1]);
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_fds[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(exec_fds[0]);
  if (n > 0) {
    int status;
    ::waitpid(pid, &status, 0);
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    if (err_fds[0] >= 0) ::close(err_fds[0]);
    if (error) *error = std::string("start ") + program + ": " + std::strerror(exec_errno);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, pipe_fds[0], err_fds[0]);
}

}  // namespace lw::os
