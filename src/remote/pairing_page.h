// What pairing shows the user: the link that carries a phone's key, the same link as a QR
// code, and the local page that holds both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lw::remote {

// panel_url + "#k=" + key_text, then "&s=" and the percent-encoded server unless the
// server is exactly the default one (the phone page assumes that one).
std::string pairing_link(std::string_view panel_url, std::string_view key_text,
                         std::string_view server, std::string_view default_server);

// The text as a QR code (byte mode, error correction M, the smallest version that holds
// it) drawn as a self-contained SVG about 280 pixels wide; nothing when no version is
// large enough.
std::optional<std::string> qr_svg(std::string_view text);

// The pairing page: fixed text with the SVG inserted as it is and the link HTML-escaped.
std::string phone_page(std::string_view svg, std::string_view link);

}  // namespace lw::remote
