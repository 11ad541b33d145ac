// The program file's icon as another reader sees it: Pillow (Debian's python3-pil) decodes
// every size of the .ico, and each must be exactly the application picture drawn at that
// size. The same file is what the Windows build puts in both programs.
#include <gtest/gtest.h>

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

using test::pixel;
using test::Rgba;

// Prints, per entry in Pillow's order, "<width>x<height> <mode>" and writes its pixels as
// raw RGBA to <folder>/<width>.rgba.
constexpr const char* kDecode =
    "import sys\n"
    "from PIL import Image\n"
    "image = Image.open(sys.argv[1])\n"
    "for size in sorted(image.ico.sizes()):\n"
    "    picture = image.ico.getimage(size)\n"
    "    print('%dx%d %s' % (picture.size[0], picture.size[1], picture.mode))\n"
    "    open('%s/%d.rgba' % (sys.argv[2], size[0]), 'wb').write(picture.convert('RGBA').tobytes())\n";

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(IconIco, PillowDecodesEverySizeAsTheDrawnPicture) {
  if (test::built_program("lidwarden").extension() == ".exe") GTEST_SKIP() << "Pillow runs on Linux";
  // Debian's own python3, which has python3-pil; the one first on PATH may be another.
  const std::filesystem::path python = "/usr/bin/python3";
  ASSERT_TRUE(std::filesystem::exists(python)) << "run scripts/setup --tests";
  test::TempDir dir;
  const auto file = dir / "lidwarden.ico";
  {
    std::ofstream out(file, std::ios::binary);
    out << draw_app_icon_file();
  }
  os::Launch decode;
  decode.program = python;
  decode.args = {"-c", kDecode, path_to_utf8(file), path_to_utf8(dir.path())};
  decode.capture_output = true;
  decode.capture_errors = true;
  auto child = os::start_child(decode);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait(std::chrono::seconds(60)), 0) << child->error_output() << "(scripts/setup --tests adds Pillow)";
  EXPECT_EQ(child->output(), "16x16 RGBA\n20x20 RGBA\n24x24 RGBA\n32x32 RGBA\n48x48 RGBA\n256x256 RGBA\n");
  for (const int side : kAppIconFileSizes) {
    SCOPED_TRACE(side);
    const Picture drawn = draw_app_icon(side);
    ASSERT_EQ(drawn.width, side);
    const std::string decoded = read_bytes(dir / (std::to_string(side) + ".rgba"));
    EXPECT_TRUE(decoded == std::string(drawn.rgba.begin(), drawn.rgba.end()));
    // The drawing at every size: clear corners, the tile's green behind the middle of the
    // lid, the white base bar below it.
    EXPECT_EQ(pixel(drawn, 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(drawn, side - 1, side - 1), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(drawn, side / 2, side / 4)[3], 255);
    EXPECT_LT(pixel(drawn, side / 2, side / 4)[0], pixel(drawn, side / 2, side / 4)[1]);
  }
}

TEST(IconIco, EntriesThatNoReaderCouldTakeGiveNothing) {
  const Picture good = draw_app_icon(16);
  const struct {
    const char* why;
    std::vector<Picture> pictures;
  } cases[] = {
      {"no picture", {}},
      {"not square", {good, Picture{16, 8, std::vector<std::uint8_t>(16 * 8 * 4)}}},
      {"larger than 256", {Picture{257, 257, std::vector<std::uint8_t>(257 * 257 * 4)}}},
      {"buffer too short", {Picture{16, 16, std::vector<std::uint8_t>(16 * 16 * 4 - 1)}}},
      {"empty picture", {Picture{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(encode_ico(c.pictures), "");
  }
  EXPECT_NE(encode_ico({good}), "");
}

}  // namespace
}  // namespace lw
