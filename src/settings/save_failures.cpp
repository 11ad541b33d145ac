/*
 * Keeps at most one entry per file, in the order the failures began; note() alone changes the
 * list, and warning() takes its front as the oldest.
 */
#include "settings/save_failures.h"

#include <algorithm>

namespace lw {

void SaveFailures::note(const std::string& file, const std::optional<std::string>& error) {
  const auto known = std::find_if(failures_.begin(), failures_.end(), [&](const auto& f) { return f.first == file; });
  if (!error) {
    if (known != failures_.end()) failures_.erase(known);
  } else if (known != failures_.end()) {
    // Replaced in place, so a file that keeps failing keeps its position; erasing and adding it
    // again would move it to the end.
    known->second = *error;
  } else {
    failures_.emplace_back(file, *error);
  }
}

std::vector<std::string> SaveFailures::files() const {
  std::vector<std::string> names;
  for (const auto& f : failures_) names.push_back(f.first);
  return names;
}

std::optional<std::string> SaveFailures::warning() const {
  if (failures_.empty()) return std::nullopt;
  return "Lidwarden couldn't save its files (" + failures_.front().first + ": " + failures_.front().second + ")";
}

}  // namespace lw
