// Performance counters through the performance data helper (pdh.dll), named by their
// English paths so that a Windows in any language finds them. pdh.dll is loaded from the
// system folder on first use; without it, or without a counter, the values are missing.
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lw::os::win {

class PerformanceCounters {
 public:
  // Paths such as "\Processor Information(_Total)\% Performance Limit"; a "(*)" instance
  // gives one value per instance.
  explicit PerformanceCounters(std::vector<std::wstring> english_paths);
  ~PerformanceCounters();
  PerformanceCounters(const PerformanceCounters&) = delete;
  PerformanceCounters& operator=(const PerformanceCounters&) = delete;

  // A fresh sample: per path, in the order given, its values, or nothing when the counter
  // is missing or none of its values is valid.
  std::vector<std::optional<std::vector<double>>> sample();

  // What adding each counter returned (0 when it was added; a PDH status otherwise), and
  // what opening the query returned; empty before the first sample and without pdh.dll.
  const std::vector<std::uint32_t>& add_status() const { return add_status_; }

 private:
  struct Api;
  bool open();

  std::vector<std::wstring> paths_;
  std::unique_ptr<Api> api_;
  void* query_ = nullptr;
  std::vector<void*> counters_;
  std::vector<std::uint32_t> add_status_;
  bool opened_ = false;
};

}  // namespace lw::os::win
