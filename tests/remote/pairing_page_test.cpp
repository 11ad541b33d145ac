#include "remote/pairing_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw::remote {
namespace {

constexpr const char* kPanel = "https://lidwarden.example/remote/";
constexpr const char* kKey = "q8Zr3Vx0bN5mT2kLwY7uC1dH9pFgS4eJ6aQiRoUzXtM";  // 43 characters
constexpr const char* kDefaultServer = "https://ntfy.sh";

// A drawing read back into modules, checking the frame on the way.
struct Drawn {
  int pixels = 0;      // width = height = viewBox size
  int px = 0;          // pixels per module
  int modules = 0;     // per side, quiet zone not counted
  std::set<std::pair<int, int>> dark;  // (column, row) inside the symbol
  bool is_dark(int x, int y) const { return dark.count({x, y}) != 0; }
  int version() const { return (modules - 17) / 4; }
};

std::string frame_head(int w) {
  const std::string s = std::to_string(w);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s + "\" height=\"" + s +
         "\" viewBox=\"0 0 " + s + " " + s + "\" shape-rendering=\"crispEdges\"><rect width=\"" +
         s + "\" height=\"" + s + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
}
constexpr std::string_view kFrameTail = "\"/></svg>";

// The path must be rectangles of whole modules, one row high, inside the symbol.
Drawn read_back(const std::string& svg) {
  Drawn d;
  const auto at = svg.find("width=\"");
  if (at == std::string::npos || std::sscanf(svg.c_str() + at, "width=\"%d\"", &d.pixels) != 1) {
    ADD_FAILURE() << "no width in " << svg.substr(0, 200);
    return d;
  }
  const std::string head = frame_head(d.pixels);
  if (svg.compare(0, head.size(), head) != 0 || svg.size() < head.size() + kFrameTail.size() ||
      svg.compare(svg.size() - kFrameTail.size(), kFrameTail.size(), kFrameTail) != 0) {
    ADD_FAILURE() << "unexpected frame: " << svg.substr(0, 300);
    return d;
  }
  const std::string path = svg.substr(head.size(), svg.size() - head.size() - kFrameTail.size());
  // The top left finder pattern makes module (0, 0) dark: the first run starts at the
  // quiet zone's edge, which gives the module size.
  int x = 0, y = 0, w = 0, h = 0, back = 0, used = 0;
  for (std::size_t pos = 0; pos < path.size(); pos += static_cast<std::size_t>(used)) {
    used = 0;
    if (std::sscanf(path.c_str() + pos, "M%d %dh%dv%dh-%dz%n", &x, &y, &w, &h, &back, &used) != 5 ||
        used == 0) {
      ADD_FAILURE() << "bad path at " << path.substr(pos, 40);
      return d;
    }
    if (pos == 0) {
      d.px = x / 4;
      if (d.px < 1 || x != y || d.pixels % d.px != 0) {
        ADD_FAILURE() << "first run at " << x << "," << y;
        return d;
      }
      d.modules = d.pixels / d.px - 8;
    }
    EXPECT_EQ(h, d.px);
    EXPECT_EQ(back, w);
    if (x % d.px || y % d.px || w % d.px || w <= 0) {
      ADD_FAILURE() << "run off the module grid: " << path.substr(pos, used);
      return d;
    }
    const int col = x / d.px - 4, row = y / d.px - 4;
    for (int i = 0; i < w / d.px; ++i) {
      EXPECT_TRUE(col + i >= 0 && col + i < d.modules && row >= 0 && row < d.modules)
          << "module outside the symbol: " << col + i << "," << row;
      EXPECT_TRUE(d.dark.insert({col + i, row}).second) << "drawn twice: " << col + i << "," << row;
    }
  }
  return d;
}

// The level sits in the format bits: next to the top-left finder, row 8 holds the level's
// two bits masked with 1 0, and a second copy runs up column 8 from the bottom. Level M
// (0 0) reads dark, light in both places.
bool level_is_m(const Drawn& d) {
  return d.is_dark(0, 8) && !d.is_dark(1, 8) && d.is_dark(8, d.modules - 1) &&
         !d.is_dark(8, d.modules - 2);
}

std::string text_of(std::size_t length) {
  std::string text = "https://lidwarden.example/remote/#k=";
  while (text.size() < length) text += static_cast<char>('a' + text.size() % 26);
  text.resize(length);
  return text;
}

TEST(PairingLink, AddsTheServerOnlyWhenItIsNotTheDefault) {
  const std::string base = std::string(kPanel) + "#k=" + kKey;
  const struct {
    const char* server;
    std::string link;
  } cases[] = {
      {kDefaultServer, base},
      {"https://relay.example:8443/", base + "&s=https%3A%2F%2Frelay.example%3A8443%2F"},
      // Only the exact default is left out: a trailing slash already makes another address.
      {"https://ntfy.sh/", base + "&s=https%3A%2F%2Fntfy.sh%2F"},
      {"https://relay.example/a b~\xc3\xa4", base + "&s=https%3A%2F%2Frelay.example%2Fa%20b~%C3%A4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(pairing_link(kPanel, kKey, c.server, kDefaultServer), c.link);
  }
}

TEST(QrSvg, UsesTheSmallestVersionAtLevelM) {
  // Byte capacities at level M from the standard's table (versions 1 to 10).
  const int capacity[] = {14, 26, 42, 62, 84, 106, 122, 152, 180, 213};
  for (int v = 1; v <= 10; ++v) {
    for (const int extra : {0, 1}) {
      const auto length = static_cast<std::size_t>(capacity[v - 1] + extra);
      SCOPED_TRACE("version " + std::to_string(v) + ", " + std::to_string(length) + " bytes");
      const auto svg = qr_svg(text_of(length));
      ASSERT_TRUE(svg);
      const Drawn d = read_back(*svg);
      EXPECT_EQ(d.modules, 17 + 4 * (v + extra));
      EXPECT_TRUE(level_is_m(d)) << "the level must stay M, not be raised to fill the version";
    }
  }
  // Short texts leave room for a higher level in version 1; it stays M all the same.
  for (const char* text : {"", "M", "https://x/"}) {
    SCOPED_TRACE(text);
    const Drawn d = read_back(qr_svg(text).value());
    EXPECT_EQ(d.modules, 21);
    EXPECT_TRUE(level_is_m(d));
  }
}

TEST(QrSvg, ScalesModulesToAbout280Pixels) {
  // ceil(280 / (modules + 8)) pixels per module, at least 1.
  const struct {
    std::size_t length;
    int modules, px, pixels;
  } cases[] = {
      {14, 21, 10, 290},     // version 1
      {26, 25, 9, 297},      // version 2
      {84, 37, 7, 315},      // version 5
      {213, 57, 5, 325},     // version 10
      {2331, 177, 2, 370},   // version 40, full
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto svg = qr_svg(text_of(c.length));
    ASSERT_TRUE(svg);
    const Drawn d = read_back(*svg);
    EXPECT_EQ(d.modules, c.modules);
    EXPECT_EQ(d.px, c.px);
    EXPECT_EQ(d.pixels, c.pixels);
  }
  const auto svg = qr_svg("M").value();
  EXPECT_EQ(svg.rfind(frame_head(290), 0), 0u) << svg.substr(0, 300);
  EXPECT_EQ(svg.find("<path"), svg.rfind("<path")) << "all dark modules go into one path";
}

TEST(QrSvg, GivesNothingForTextNoVersionHolds) {
  EXPECT_TRUE(qr_svg(text_of(2331)));  // version 40 at level M holds 2331 bytes
  EXPECT_FALSE(qr_svg(text_of(2332)));
  EXPECT_FALSE(qr_svg(std::string(100000, 'x')));
}

// The same code must come out of every build: the Windows build compiles the encoder from
// source, the Linux build uses the system's copy.
TEST(QrSvg, MatchesTheStoredDrawing) {
  const auto link = pairing_link(kPanel, kKey, "https://relay.example:8443/", kDefaultServer);
  const auto stored =
      read_file(std::filesystem::path(LW_SOURCE_DIR) / "tests" / "remote" / "pairing_qr.svg");
  ASSERT_TRUE(stored);
  EXPECT_EQ(qr_svg(link), *stored);
}

// What a phone's camera would read: draw the code to pixels with librsvg and decode it with
// zbar, independent programs that know nothing of this encoder.
TEST(QrSvg, DecodesToTheSameTextWithAnotherReader) {
#ifdef _WIN32
  const std::string exe = ".exe";
#else
  const std::string exe;
#endif
  const auto rsvg = test::find_on_path("rsvg-convert" + exe);
  const auto zbar = test::find_on_path("zbarimg" + exe);
  if (!rsvg || !zbar) {
    GTEST_SKIP() << "rsvg-convert (librsvg2-bin) or zbarimg (zbar-tools) is not on PATH";
  }
  const std::string long_server =
      "https://relay-" + std::string(120, 'r') + ".example:8443/lidwarden?x=1&y=\"2\"";
  const std::string texts[] = {
      "https://x/#k=a",
      pairing_link(kPanel, kKey, kDefaultServer, kDefaultServer),                  // ~80
      pairing_link(kPanel, kKey, "https://relay.example:8443/", kDefaultServer),   // ~120
      pairing_link(kPanel + std::string(40, 'p') + "/", kKey,
                   "https://relay.example:8443/", kDefaultServer),                 // ~160
      pairing_link(kPanel, kKey, long_server, kDefaultServer),                     // ~300
  };
  const test::TempDir dir;
  struct Ran {
    int code;
    std::string out, errors;
  };
  const auto run = [](const std::filesystem::path& program, std::vector<std::string> args) {
    os::Launch launch;
    launch.program = program;
    launch.args = std::move(args);
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = os::start_child(launch, &error);
    if (!child) return Ran{-1, "", error};
    const auto code = child->wait(std::chrono::seconds(30));
    if (!code) child->kill();
    return Ran{code.value_or(-1), child->output(), child->error_output()};
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto svg = qr_svg(text);
    ASSERT_TRUE(svg);
    std::ofstream(dir / "code.svg", std::ios::binary) << *svg;
    const auto png = path_to_utf8(dir / "code.png");
    const auto drawn = run(*rsvg, {"-o", png, path_to_utf8(dir / "code.svg")});
    ASSERT_EQ(drawn.code, 0) << drawn.errors;
    const auto read = run(*zbar, {"--raw", "-q", png});
    ASSERT_EQ(read.code, 0) << read.errors;
    EXPECT_EQ(read.out, text + "\n");
  }
}

TEST(PhonePage, InsertsTheCodeAsItIsAndTheLinkEscaped) {
  const std::string svg = "<svg a=\"1\">&amp; <x/> \"q\"</svg>";
  const std::string link = "https://p.example/remote/#k=a&s=b<c>\"d\"&lt;";
  const std::string page = phone_page(svg, link);

  EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"en\">\n<head>\n", 0), 0u);
  const char* in_order[] = {
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>Lidwarden phone control</title>",
      "<style>",
      "</style>",
      "</head>",
      "<main>",
      "<h1>Control Lidwarden from your phone</h1>",
      "<p>Scan with the phone's camera, then add the page to your home screen.</p>",
      "<svg a=\"1\">&amp; <x/> \"q\"</svg>",
      "<p>Works from anywhere with internet. Messages are end-to-end encrypted; the key never "
      "leaves the link.</p>",
      "<p>Anyone with this code can control this laptop. Revoke this phone in Lidwarden's menu "
      "to cancel it.</p>",
      "<code>https://p.example/remote/#k=a&amp;s=b&lt;c>&quot;d&quot;&amp;lt;</code>",
      "</main>",
      "</html>",
  };
  std::size_t at = 0;
  for (const char* part : in_order) {
    const auto found = page.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part;
    if (found != std::string::npos) at = found + std::string_view(part).size();
  }
  EXPECT_EQ(page.find(svg), page.rfind(svg)) << "the code appears once";
  EXPECT_EQ(page.find(link), std::string::npos) << "the raw link never reaches the page";
}

TEST(PhonePage, StylesLightAndDarkModes) {
  const std::string page = phone_page("<svg/>", "https://p/#k=a");
  const auto style = page.substr(page.find("<style>"), page.find("</style>") - page.find("<style>"));
  const auto dark = style.find("prefers-color-scheme:dark");
  ASSERT_NE(dark, std::string::npos);
  for (const char* light : {"--bg:#f5f5f7", "--card:#fff", "--text:#1d1d1f", "--muted:#6e6e73"}) {
    EXPECT_LT(style.find(light), dark) << light;
  }
  for (const char* night : {"--bg:#000", "--card:#1c1c1e", "--text:#f5f5f7", "--muted:#98989d"}) {
    EXPECT_NE(style.find(night, dark), std::string::npos) << night;
  }
  for (const char* rule : {"font:15px/1.45 ", "sans-serif", "max-width:420px", "margin:40px 16px",
                           "border-radius:18px", "padding:28px", "text-align:center",
                           "h1{font-size:22px", "p{color:var(--muted)}",
                           "width:260px;height:260px", "background:#fff;border-radius:12px",
                           "word-break:break-all;font-size:11px;color:var(--muted)"}) {
    EXPECT_NE(style.find(rule), std::string::npos) << rule;
  }
}

}  // namespace
}  // namespace lw::remote
