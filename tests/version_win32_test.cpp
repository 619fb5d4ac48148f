// The DLL's version resource, read as Explorer and installers read it: through
// the system's version API on the loaded file. It must say the header's version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktbase.h"

#include <windows.h>

namespace kt_test {
namespace {

class VersionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DLL this program was linked with, already loaded.
    HMODULE library = GetModuleHandleA("ktbase.dll");
    ASSERT_NE(library, nullptr);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(library, path, sizeof path), 0u);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << path << " has no version resource";
    info_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info_.data()));
  }

  // A value of the U.S. English, Unicode string table; "<missing>" if none.
  std::string StringValue(const char* name) {
    std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info_.data(), key.c_str(), &value, &length) || length == 0) {
      return "<missing>";
    }
    return static_cast<const char*>(value);
  }

  std::vector<char> info_;
};

TEST_F(VersionResourceTest, TheFixedNumbersAreTheHeadersVersion) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info_.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  for (DWORD most : {fixed->dwFileVersionMS, fixed->dwProductVersionMS}) {
    EXPECT_EQ(HIWORD(most), KTBASE_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(most), KTBASE_VERSION_MINOR);
  }
  for (DWORD least : {fixed->dwFileVersionLS, fixed->dwProductVersionLS}) {
    EXPECT_EQ(HIWORD(least), KTBASE_VERSION_PATCH);
    EXPECT_EQ(LOWORD(least), 0);
  }
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionResourceTest, TheStringsNameTheFileAndItsVersion) {
  EXPECT_EQ(StringValue("FileVersion"), KTBASE_VERSION_STRING);
  EXPECT_EQ(StringValue("ProductVersion"), KTBASE_VERSION_STRING);
  EXPECT_EQ(StringValue("OriginalFilename"), "ktbase.dll");
  EXPECT_EQ(StringValue("ProductName"), "ktbase");
}

}  // namespace
}  // namespace kt_test
