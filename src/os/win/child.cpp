// Starting child processes: for the companion tool's helpers and for tests that start the
// built executables.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "os/os.h"
#include "os/win/command_line.h"
#include "os/win/handle.h"
#include "os/win/text.h"

namespace lw::os {
namespace {

// The exit code a killed child reports.
constexpr UINT kKilledExitCode = 1;

// Drains one pipe of the child on a thread of its own, so a child that fills the other
// pipe never blocks on this one.
class PipeReader {
 public:
  explicit PipeReader(win::KernelHandle pipe) : pipe_(std::move(pipe)) {
    if (pipe_) thread_ = std::thread([this] { drain(); });
  }
  ~PipeReader() { finish(); }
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
    DWORD got = 0;
    // Fails with ERROR_BROKEN_PIPE once the child's end is closed.
    while (::ReadFile(pipe_.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard lock(mutex_);
      text_.append(buffer, got);
    }
  }

  win::KernelHandle pipe_;
  std::thread thread_;
  std::mutex mutex_;
  std::string text_;
};

class WinChild : public Child {
 public:
  WinChild(win::KernelHandle process, DWORD pid, win::KernelHandle output_pipe, win::KernelHandle error_pipe)
      : process_(std::move(process)), pid_(pid), output_(std::move(output_pipe)), errors_(std::move(error_pipe)) {}
  ~WinChild() override {
    if (!exit_code_) {
      kill();
      (void)wait(std::chrono::milliseconds(5000));
    }
  }

  std::uint32_t pid() const override { return pid_; }

  std::optional<int> wait(std::chrono::milliseconds timeout) override {
    if (exit_code_) return exit_code_;
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    exit_code_ = static_cast<int>(code);
    // The pipes end with the child (it starts nothing that would keep them open).
    output_.finish();
    errors_.finish();
    return exit_code_;
  }

  void kill() override {
    if (!exit_code_) ::TerminateProcess(process_.get(), kKilledExitCode);
  }

  std::string output() override { return output_.text(); }
  std::string error_output() override { return errors_.text(); }

 private:
  win::KernelHandle process_;
  DWORD pid_;
  PipeReader output_;
  PipeReader errors_;
  std::optional<int> exit_code_;
};

// A pipe whose write end (only that one inheritable) goes to a child; the read end stays.
std::optional<std::string> make_child_pipe(win::KernelHandle& read_end, win::KernelHandle& child_end) {
  HANDLE read_handle = nullptr;
  HANDLE write_handle = nullptr;
  if (!::CreatePipe(&read_handle, &write_handle, nullptr, 0)) return win::step_error("pipe", ::GetLastError());
  read_end.reset(read_handle);
  win::KernelHandle write_owned(write_handle);
  if (!::SetHandleInformation(write_owned.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return win::step_error("pipe", ::GetLastError());
  }
  child_end = std::move(write_owned);
  return std::nullopt;
}

// One of our standard handles as an inheritable copy for a child; empty when we have none.
win::KernelHandle inheritable_copy(DWORD which) {
  const HANDLE ours = ::GetStdHandle(which);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return win::KernelHandle(copy);
}

// Names exactly the handles a child inherits, so a child started on another thread at the
// same moment does not also get our pipe (its reader would then never see the end).
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::unique_ptr<Child> start_child(const Launch& launch, std::string* error) {
  auto fail = [&](std::string text) -> std::unique_ptr<Child> {
    if (error != nullptr) *error = std::move(text);
    return nullptr;
  };

  win::KernelHandle output_read;
  win::KernelHandle child_output;
  if (launch.capture_output) {
    if (auto problem = make_child_pipe(output_read, child_output)) return fail(std::move(*problem));
  } else {
    // Like a forked child, it writes where we write.
    child_output = inheritable_copy(STD_OUTPUT_HANDLE);
  }
  win::KernelHandle errors_read;
  win::KernelHandle child_errors;
  if (launch.capture_errors) {
    if (auto problem = make_child_pipe(errors_read, child_errors)) return fail(std::move(*problem));
  } else {
    child_errors = inheritable_copy(STD_ERROR_HANDLE);
  }

  std::vector<HANDLE> inherited;
  for (const HANDLE handle : {child_output.get(), child_errors.get()}) {
    if (handle != nullptr) inherited.push_back(handle);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // No standard input: a child must never wait on ours.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdOutput = child_output.get();
  startup.StartupInfo.hStdError = child_errors.get();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
  std::optional<InheritList> inherit_list;
  if (!inherited.empty()) {
    inherit_list.emplace(inherited);
    if (inherit_list->get() == nullptr) return fail(win::step_error("start", ::GetLastError()));
    startup.lpAttributeList = inherit_list->get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::wstring line = win::command_line(launch.program, launch.args);
  std::wstring block = win::environment_block(win::child_environment(win::current_environment(), launch.env));
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(launch.program.c_str(), line.data(), nullptr, nullptr, !inherited.empty(), flags,
                        block.data(), nullptr, &startup.StartupInfo, &info)) {
    return fail("start " + win::narrow_path(launch.program) + ": " + win::system_message(::GetLastError()));
  }
  ::CloseHandle(info.hThread);
  // Our copies of the child's ends go now, so the pipe ends when the child's does.
  return std::make_unique<WinChild>(win::KernelHandle(info.hProcess), info.dwProcessId,
                                    std::move(output_read), std::move(errors_read));
}

}  // namespace lw::os
