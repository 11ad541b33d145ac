// Byte encodings for texts that travel in links and relay messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lw {

// base64url without padding ("A-Z a-z 0-9 - _").
std::string base64url_encode(std::string_view bytes);

// Only the alphabet: padding, white space or an impossible length (a remainder of one
// character) give nothing.
std::optional<std::string> base64url_decode(std::string_view text);

// Keeps A-Z, a-z, 0-9 and "-._~"; every other byte becomes "%" and two uppercase hex digits.
std::string percent_encode(std::string_view text);

}  // namespace lw
