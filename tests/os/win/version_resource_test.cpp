// What Explorer's Details tab and an installer read from the programs: the version
// resource, through the system's own reader (version.dll), agrees with what each program
// prints for --version.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/win/text.h"
#include "support/programs.h"

namespace lw {
namespace {

struct VersionResource {
  std::string fixed;  // "major.minor.patch.build" from the fixed file information
  std::string product_version;
  std::string file_version;
  std::string description;
  std::string product;
  std::string company;
};

std::string text_of(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr || length == 0) return {};
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return os::win::narrow(text);
}

std::optional<VersionResource> read_version(const std::filesystem::path& program) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> block(size);
  if (!::GetFileVersionInfoW(program.c_str(), 0, size, block.data())) return std::nullopt;
  void* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  VersionResource version;
  version.fixed = std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
                  "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                  std::to_string(LOWORD(info->dwFileVersionLS));
  version.product_version = text_of(block, L"ProductVersion");
  version.file_version = text_of(block, L"FileVersion");
  version.description = text_of(block, L"FileDescription");
  version.product = text_of(block, L"ProductName");
  version.company = text_of(block, L"CompanyName");
  return version;
}

TEST(WinVersionResource, EachProgramsResourceAgreesWithItsVersionLine) {
  const struct {
    const char* program;
    const char* description;
  } cases[] = {{"lidwarden-app", "Lidwarden"}, {"lidwarden", "Lidwarden companion tool"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto path = test::built_program(c.program);
    const auto resource = read_version(path);
    ASSERT_TRUE(resource) << "no version resource in " << os::win::narrow_path(path);
    os::Launch launch;
    launch.program = path;
    launch.args = {"--version"};
    launch.capture_output = true;
    auto child = os::start_child(launch);
    ASSERT_TRUE(child);
    ASSERT_EQ(child->wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(child->output(), std::string(c.program) + " " + resource->product_version + "\n");
    EXPECT_EQ(resource->file_version, resource->product_version);
    EXPECT_EQ(resource->fixed, resource->product_version + ".0");
    EXPECT_EQ(resource->description, c.description);
    EXPECT_EQ(resource->product, "Lidwarden");
    EXPECT_EQ(resource->company, "Lidwarden");
  }
}

}  // namespace
}  // namespace lw
