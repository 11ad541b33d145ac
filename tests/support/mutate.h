// Damaged copies of a file's text, for the tests that read stored files.
#pragma once

#include <iterator>
#include <random>
#include <string>

namespace lw::test {

// `base` with one to three random cuts (up to 8 characters) or insertions of a piece.
template <std::size_t N>
std::string mutated(const std::string& base, std::mt19937& rng, const std::string (&pieces)[N]) {
  std::string text = base;
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = rng() % text.size();
    if (rng() % 2 == 0) {
      text.erase(at, 1 + rng() % 8);
    } else {
      text.insert(at, pieces[rng() % std::size(pieces)]);
    }
    if (text.empty()) text = "{";
  }
  return text;
}

}  // namespace lw::test
