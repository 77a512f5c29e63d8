// The set-up the stage and rewrite tests share: a temporary folder with the
// archive's path in it, a stage opened for writing on that archive, and
// whole files written and read as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "mount/stage.h"
#include "support/temp_dir.h"

namespace qrn_test {

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A test on the archive at `archive` (in `dir`); the test's SetUp puts
// what it needs there.
class StagedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { archive = dir.FilePath("a.qrn"); }

  // A stage opened for writing on the archive; the test fails, with the
  // reason, when it does not open.
  std::unique_ptr<qrnmount::Stage> Open() {
    std::unique_ptr<qrnmount::Stage> stage;
    std::string why;
    EXPECT_EQ(qrnmount::Stage::OpenForWriting(archive, &stage, &why), qrnmount::Stage::Opened::OK)
        << why;
    return stage;
  }

  TempDir dir;
  std::string archive;
};

}  // namespace qrn_test
