// UTF-16 little-endian text with a byte-order mark: the form Windows tools such as the
// task scheduler read their input files in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lw {

// The byte-order mark (FF FE), then `utf8` as UTF-16 LE; invalid UTF-8 becomes U+FFFD.
std::string utf16le_with_bom(std::string_view utf8);

// The text of such bytes as UTF-8, the byte-order mark left out; unpaired surrogates
// become U+FFFD. Nothing when the bytes do not start with the mark or their count is odd.
std::optional<std::string> utf8_from_utf16le_with_bom(std::string_view bytes);

}  // namespace lw
