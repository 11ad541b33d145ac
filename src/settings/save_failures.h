// The data directory's files the program could not save, and why: the person is told
// while any is outstanding, and the engine saves each again until the disk takes it.
// Engine thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lw {

class SaveFailures {
 public:
  // The outcome of saving `file` (a name in the data directory, or "replies"): an error
  // records it (the newest words replace older ones), success clears it.
  void note(const std::string& file, const std::optional<std::string>& error);

  // The files whose last save failed, oldest failure first.
  std::vector<std::string> files() const;
  bool any() const { return !failures_.empty(); }

  // What the menu and the status show while a save is outstanding, naming the oldest one:
  // "Lidwarden couldn't save its files (stats.json: write: There is not enough space on
  // the disk.)".
  std::optional<std::string> warning() const;

 private:
  std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace lw
