#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "common/paths.h"
#include "icon/picture.h"
#include "os/os.h"
#include "tests/icon/pixels.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char byte : bytes) {
    out += kDigits[static_cast<std::uint8_t>(byte) >> 4];
    out += kDigits[static_cast<std::uint8_t>(byte) & 15];
  }
  return out;
}

Picture pattern(int width, int height) {
  Picture picture{width, height, {}};
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return picture;
}

// A 1-by-1 picture, byte for byte: signature; IHDR 1x1, depth 8, colour type 6; IDAT with
// 78 01, one last stored block of 5 bytes (01, 0005, fffa, filter 0 and the pixel) and the
// Adler-32 0019000b; IEND. The CRCs are the standard CRC-32 of type and data.
TEST(IconPng, OnePixelFileByteForByte) {
  const Picture one{1, 1, {1, 2, 3, 4}};
  EXPECT_EQ(hex(encode_png(one)),
            "89504e470d0a1a0a"
            "0000000d" "49484452" "00000001" "00000001" "0806000000" "1f15c489"
            "00000010" "49444154" "7801" "01" "0500" "faff" "0001020304" "0019000b" "b9b0e3eb"
            "00000000" "49454e44" "ae426082");
}

TEST(IconPng, PictureThatDoesNotMatchItsSizeGivesNothing) {
  EXPECT_EQ(encode_png(Picture{}), "");
  EXPECT_EQ(encode_png(Picture{2, 2, std::vector<std::uint8_t>(15)}), "");
  EXPECT_EQ(encode_png(Picture{2, 2, std::vector<std::uint8_t>(17)}), "");
  EXPECT_EQ(encode_png(Picture{-2, -2, std::vector<std::uint8_t>(16)}), "");
}

// The icon file is the same bytes on every run and every build.
TEST(IconPng, AppIconFileIsPinned) {
  const std::string png = encode_png(draw_app_icon());
  EXPECT_EQ(png.size(), 8u + 25u + (12u + 2u + 2u * 5u + 128u * 513u + 4u) + 12u);
  EXPECT_EQ(test::fnv1a64(png), 0x6b68e4603c2c8904ull);
}

struct Decoded {
  int code = -1;
  std::string out;
  std::string err;
};

Decoded run(const os::Launch& launch) {
  std::string error;
  auto child = os::start_child(launch, &error);
  Decoded decoded;
  if (!child) {
    decoded.err = error;
    return decoded;
  }
  decoded.code = child->wait(60s).value_or(-1);
  decoded.out = child->output();
  decoded.err = child->error_output();
  return decoded;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Read back by decoders written elsewhere: a small script on Python's zlib (which also walks
// the stored blocks and returns the pixels) and, when installed, pngcheck.
TEST(IconPng, ForeignDecodersReadThePixelsBack) {
  if (test::built_program("lidwarden").extension() == ".exe") GTEST_SKIP() << "the decoders run on Linux";
  const auto python = test::find_on_path("python3");
  if (!python) GTEST_SKIP() << "python3 is not on PATH: run scripts/setup --tests";
  const auto pngcheck = test::find_on_path("pngcheck");

  const struct {
    const char* what;
    Picture picture;
    const char* blocks;
    const char* last;
  } cases[] = {
      {"the app icon: 128 * 513 bytes", draw_app_icon(), "blocks 65535,129\n", "last 0,1\n"},
      {"200 * 801 bytes", pattern(200, 200), "blocks 65535,65535,29130\n", "last 0,0,1\n"},
      {"exactly one full block: 255 * 257 bytes", pattern(64, 255), "blocks 65535\n", "last 1\n"},
      {"a tray picture", draw_tray_picture(2), "blocks 4128\n", "last 1\n"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir / "picture.png";
    const auto raw = dir / "picture.rgba";
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << encode_png(c.picture);
    }
    os::Launch check;
    check.program = *python;
    check.args = {path_to_utf8(std::filesystem::path(LW_SOURCE_DIR) / "tests" / "icon" / "check_png.py"),
                  path_to_utf8(file), path_to_utf8(raw)};
    check.capture_output = true;
    check.capture_errors = true;
    const Decoded decoded = run(check);
    ASSERT_EQ(decoded.code, 0) << decoded.out << decoded.err;
    const std::string size = std::to_string(c.picture.width) + " " + std::to_string(c.picture.height);
    EXPECT_EQ(decoded.out, "IHDR " + size + " 8 6 0 0 0\n" + c.blocks + c.last + "rows " +
                               std::to_string(c.picture.height) + " filter 0\nok\n");
    const std::string pixels = read_bytes(raw);
    EXPECT_TRUE(pixels == std::string(c.picture.rgba.begin(), c.picture.rgba.end()));

    if (pngcheck) {
      os::Launch lint;
      lint.program = *pngcheck;
      lint.args = {"-v", path_to_utf8(file)};
      lint.capture_output = true;
      lint.capture_errors = true;
      const Decoded linted = run(lint);
      EXPECT_EQ(linted.code, 0) << linted.out << linted.err;
      EXPECT_NE(linted.out.find("No errors detected"), std::string::npos) << linted.out;
      const std::string line = std::to_string(c.picture.width) + " x " + std::to_string(c.picture.height) +
                               " image, 32-bit RGB+alpha, non-interlaced";
      EXPECT_NE(linted.out.find(line), std::string::npos) << linted.out;
    }
  }
}

}  // namespace
}  // namespace lw
