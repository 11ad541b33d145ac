#include "remote/pairing_page.h"

#include <qrcodegen.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/encoding.h"
#include "common/gcc12_string_warnings.h"

namespace lw::remote {
namespace {

constexpr int kQuietZone = 4;         // modules of white on each side, as scanners expect
constexpr int kTargetPixels = 280;    // the page draws the code 260px wide: scale down, not up

// Level M, byte mode, smallest version. Byte mode whatever the text holds, and no boosting
// of the level: both keep the code's size a plain function of the link's length.
std::optional<std::vector<std::uint8_t>> encode(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(qrcodegen_BUFFER_LEN_MAX)) return std::nullopt;
  std::vector<std::uint8_t> data(qrcodegen_BUFFER_LEN_MAX);
  std::vector<std::uint8_t> code(qrcodegen_BUFFER_LEN_MAX);
  std::copy(text.begin(), text.end(), data.begin());
  if (!qrcodegen_encodeBinary(data.data(), text.size(), code.data(), qrcodegen_Ecc_MEDIUM,
                              qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO,
                              false)) {
    return std::nullopt;
  }
  return code;
}

}  // namespace

std::string pairing_link(std::string_view panel_url, std::string_view key_text,
                         std::string_view server, std::string_view default_server) {
  std::string link;
  link.append(panel_url).append("#k=").append(key_text);
  if (server != default_server) link.append("&s=").append(lw::percent_encode(server));
  return link;
}

LW_GCC12_STRING_WARNINGS_OFF
std::optional<std::string> qr_svg(std::string_view text) {
  const auto code = encode(text);
  if (!code) return std::nullopt;
  const int size = qrcodegen_getSize(code->data());
  const int span = size + 2 * kQuietZone;
  const int px = std::max(1, (kTargetPixels + span - 1) / span);
  const std::string total = std::to_string(px * span);
  const std::string row_height = std::to_string(px);

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + total + "\" height=\"" +
                    total + "\" viewBox=\"0 0 " + total + " " + total +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"" + total + "\" height=\"" +
                    total + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // One rectangle per horizontal run of dark modules keeps the path a fraction of the size
  // one square per module would give.
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size;) {
      if (!qrcodegen_getModule(code->data(), x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < size && qrcodegen_getModule(code->data(), x, y)) ++x;
      const std::string width = std::to_string((x - start) * px);
      svg += "M" + std::to_string((start + kQuietZone) * px) + " " +
             std::to_string((y + kQuietZone) * px) + "h" + width + "v" + row_height + "h-" +
             width + "z";
    }
  }
  svg += "\"/></svg>";
  return svg;
}
LW_GCC12_STRING_WARNINGS_ON

std::string phone_page(std::string_view svg, std::string_view link) {
  std::string escaped;
  for (const char c : link) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  std::string page =
      "<!doctype html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Lidwarden phone control</title>\n"
      "<style>\n"
      ":root{--bg:#f5f5f7;--card:#fff;--text:#1d1d1f;--muted:#6e6e73}\n"
      "@media (prefers-color-scheme:dark){:root{--bg:#000;--card:#1c1c1e;--text:#f5f5f7;"
      "--muted:#98989d}}\n"
      "body{margin:0;min-height:100vh;display:flex;flex-direction:column;align-items:center;"
      "justify-content:center;background:var(--bg);color:var(--text);"
      "font:15px/1.45 -apple-system,system-ui,\"Segoe UI\",Roboto,sans-serif}\n"
      "main{box-sizing:border-box;max-width:420px;margin:40px 16px;padding:28px;"
      "border-radius:18px;background:var(--card);text-align:center}\n"
      "h1{font-size:22px;margin:0 0 12px}\n"
      "p{color:var(--muted)}\n"
      "svg{display:block;width:260px;height:260px;margin:20px auto;background:#fff;"
      "border-radius:12px}\n"
      "code{display:block;overflow-wrap:anywhere;word-break:break-all;font-size:11px;"
      "color:var(--muted)}\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<main>\n"
      "<h1>Control Lidwarden from your phone</h1>\n"
      "<p>Scan with the phone's camera, then add the page to your home screen.</p>\n";
  page.append(svg);
  page +=
      "\n<p>Works from anywhere with internet. Messages are end-to-end encrypted; the key never "
      "leaves the link.</p>\n"
      "<p>Anyone with this code can control this laptop. Revoke this phone in Lidwarden's menu "
      "to cancel it.</p>\n"
      "<code>" +
      escaped +
      "</code>\n"
      "</main>\n"
      "</body>\n"
      "</html>\n";
  return page;
}

}  // namespace lw::remote
