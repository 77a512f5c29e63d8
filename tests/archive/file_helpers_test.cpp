// ReadExact and Seek64, the two file helpers the reader and the MP3 source
// share, over the read-ahead file they read through.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ByteVector;
using qrn_test::Pattern;
using qrn_test::ScopedFile;
using qrn_test::TempDir;

constexpr int64_t LOW_ALL_ONES = 0xFFFFFFFFLL;
constexpr int64_t FOUR_GIB = 0x100000000LL;

class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir_.Path() / "f.bin", Pattern(100)));
    file_ = qrn_test::OpenForReading(dir_.FilePath("f.bin"));
    ASSERT_TRUE(file_.Valid());
  }
  int64_t Pointer() { return Seek64(file_.Get(), 0, SeekFrom::CURRENT); }

  TempDir dir_;
  ScopedFile file_;
};

TEST_F(FileHelpersTest, ReadExactWantsEveryByte) {
  unsigned char buffer[200];
  EXPECT_FALSE(ReadExact(nullptr, buffer, 1));

  ASSERT_TRUE(ReadExact(file_.Get(), buffer, 10));
  const ByteVector content = Pattern(100);
  EXPECT_EQ(ByteVector(buffer, buffer + 10), ByteVector(content.begin(), content.begin() + 10));
  EXPECT_TRUE(ReadExact(file_.Get(), buffer, 0));
  // 90 bytes are left: asking for 91 is a short read, and a failure.
  EXPECT_FALSE(ReadExact(file_.Get(), buffer, 91));
  EXPECT_EQ(Pointer(), 100);
  EXPECT_FALSE(ReadExact(file_.Get(), buffer, 1));
}

TEST_F(FileHelpersTest, Seek64MovesFromTheStartOrTheCurrentPosition) {
  struct Step {
    int64_t distance;
    SeekFrom method;
    int64_t expected;  // FAILURE_POSITION: the move fails and the pointer stays
  };
  const std::vector<Step> steps = {
      {37, SeekFrom::BEGIN, 37},
      {0, SeekFrom::CURRENT, 37},
      {-10, SeekFrom::CURRENT, 27},
      {-1, SeekFrom::BEGIN, FAILURE_POSITION},
      {-28, SeekFrom::CURRENT, FAILURE_POSITION},
      {1000, SeekFrom::CURRENT, 1027},  // beyond the end is a valid position
      {LOW_ALL_ONES, SeekFrom::BEGIN, LOW_ALL_ONES},
      {0, SeekFrom::CURRENT, LOW_ALL_ONES},
      {1, SeekFrom::CURRENT, FOUR_GIB},
      {-1, SeekFrom::CURRENT, LOW_ALL_ONES},
      {FOUR_GIB + 5, SeekFrom::BEGIN, FOUR_GIB + 5},
      {-6, SeekFrom::CURRENT, LOW_ALL_ONES},
      {-LOW_ALL_ONES, SeekFrom::CURRENT, 0},
      {INT64_MIN, SeekFrom::CURRENT, FAILURE_POSITION},
  };
  int64_t expectedPointer = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& s = steps[i];
    EXPECT_EQ(Seek64(file_.Get(), s.distance, s.method), s.expected);
    if (s.expected != FAILURE_POSITION) expectedPointer = s.expected;
    EXPECT_EQ(Pointer(), expectedPointer);
  }
}

TEST_F(FileHelpersTest, Seek64FromTheEndAndANullFile) {
  EXPECT_EQ(Seek64(file_.Get(), 0, SeekFrom::END), 100);
  EXPECT_EQ(Seek64(file_.Get(), -30, SeekFrom::END), 70);
  EXPECT_EQ(Seek64(file_.Get(), -101, SeekFrom::END), FAILURE_POSITION);
  EXPECT_EQ(Pointer(), 70);
  EXPECT_EQ(Seek64(nullptr, 0, SeekFrom::BEGIN), FAILURE_POSITION);
}

// Reads come from blocks read ahead: whatever the order of moves and reads,
// each byte is the file's byte at that position.
TEST(ReadAheadFileTest, EveryReadGivesTheBytesAtItsPosition) {
  TempDir dir;
  const size_t size = 3 * ReadAheadFile::BLOCK_SIZE + 123;
  const ByteVector content = Pattern(size, 7);
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "f.bin", content));
  ScopedFile file = qrn_test::OpenForReading(dir.FilePath("f.bin"));
  ASSERT_TRUE(file.Valid());
  struct Step {
    int64_t position;
    size_t count;
  };
  const int64_t block = static_cast<int64_t>(ReadAheadFile::BLOCK_SIZE);
  const Step steps[] = {
      {0, 2},          {2, 4},  // small reads inside the first block
      {block - 3, 10},          // across a block's end
      {5, 1},                   // back into an earlier block
      {block * 2, static_cast<size_t>(block) + 50},  // larger than a block
      {static_cast<int64_t>(size) - 5, 5},          // up to the end
      {static_cast<int64_t>(size) - 5, 50},         // past it: short
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.position) + " +" + std::to_string(step.count));
    ASSERT_TRUE(file.Get()->Seek(step.position));
    ByteVector read(step.count);
    const int64_t got = file.Get()->Read(read.data(), read.size());
    const size_t expected = std::min(step.count, size - static_cast<size_t>(step.position));
    ASSERT_EQ(got, static_cast<int64_t>(expected));
    read.resize(expected);
    EXPECT_EQ(read, ByteVector(content.begin() + step.position,
                               content.begin() + step.position + static_cast<int64_t>(expected)));
    EXPECT_EQ(file.Get()->Position(), step.position + got);
  }
}

TEST(FileHelpersSparseTest, ReadsBackDataStoredPast4GiB) {
  // A sparse file of a little more than 4 GiB with a marker at 2^32 - 1.
  TempDir dir;
  const std::string path = dir.FilePath("sparse.bin");
  const ByteVector marker = {'Q', 'R', 'N', '!'};
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(LOW_ALL_ONES);
    out.write(reinterpret_cast<const char*>(marker.data()), 4);
    if (!out) GTEST_SKIP() << "this file system cannot hold a file of more than 4 GiB";
  }

  ScopedFile in = qrn_test::OpenForReading(path);
  ASSERT_TRUE(in.Valid());
  ASSERT_EQ(Seek64(in.Get(), LOW_ALL_ONES, SeekFrom::BEGIN), LOW_ALL_ONES);
  ByteVector read(4);
  ASSERT_TRUE(ReadExact(in.Get(), read.data(), 4));
  EXPECT_EQ(read, marker);
  EXPECT_EQ(Seek64(in.Get(), 0, SeekFrom::CURRENT), FOUR_GIB + 3);
  EXPECT_EQ(Seek64(in.Get(), -4, SeekFrom::CURRENT), LOW_ALL_ONES);
  ASSERT_TRUE(ReadExact(in.Get(), read.data(), 2));
  EXPECT_EQ(read[1], 'R');
}

}  // namespace
