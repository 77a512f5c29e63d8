// Start-up in a process that holds none of the program's resources: the
// progress dialog cannot be made, and WinMain must end with -1 before any
// run starts.
#include "win32/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

TEST(WinMainTest, EndsWithMinusOneWhenItCannotMakeItsWindows) {
  qrn_test::TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.Path() / "out"));
  std::string arguments;
  for (const char* path : {"a.qrn", "out"}) arguments.append(" \"").append(dir.WinPath(path)) += '"';
  EXPECT_EQ(WinMain(GetModuleHandleA(nullptr), nullptr, arguments.data(), SW_HIDE), -1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "out"));
}

}  // namespace
