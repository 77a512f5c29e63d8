// ReadExact and Seek64, the two file helpers the reader and the MP3 source
// share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ByteVector;
using qrn_test::Pattern;
using qrn_test::ScopedHandle;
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
  int64_t Pointer() { return Seek64(file_.Get(), 0, FILE_CURRENT); }

  TempDir dir_;
  ScopedHandle file_;
};

TEST_F(FileHelpersTest, ReadExactWantsEveryByte) {
  unsigned char buffer[200];
  EXPECT_FALSE(ReadExact(nullptr, buffer, 1));
  EXPECT_FALSE(ReadExact(INVALID_HANDLE_VALUE, buffer, 1));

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
    DWORD method;
    int64_t expected;  // FAILURE_POSITION: the move fails and the pointer stays
  };
  const std::vector<Step> steps = {
      {37, FILE_BEGIN, 37},
      {0, FILE_CURRENT, 37},
      {-10, FILE_CURRENT, 27},
      {-1, FILE_BEGIN, FAILURE_POSITION},
      {-28, FILE_CURRENT, FAILURE_POSITION},
      {1000, FILE_CURRENT, 1027},  // beyond the end is a valid position
      {LOW_ALL_ONES, FILE_BEGIN, LOW_ALL_ONES},
      {0, FILE_CURRENT, LOW_ALL_ONES},
      {1, FILE_CURRENT, FOUR_GIB},
      {-1, FILE_CURRENT, LOW_ALL_ONES},
      {FOUR_GIB + 5, FILE_BEGIN, FOUR_GIB + 5},
      {-6, FILE_CURRENT, LOW_ALL_ONES},
      {-LOW_ALL_ONES, FILE_CURRENT, 0},
      {INT64_MIN, FILE_CURRENT, FAILURE_POSITION},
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

TEST_F(FileHelpersTest, Seek64AtLowPartAllOnesIgnoresAnEarlierError) {
  // A position whose low 32 bits are all ones comes back from
  // SetFilePointer as INVALID_SET_FILE_POINTER; only the last error tells it
  // from a failure, so an error left over from before must not count.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(Seek64(file_.Get(), LOW_ALL_ONES, FILE_BEGIN), LOW_ALL_ONES);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(Seek64(file_.Get(), 3 * FOUR_GIB + LOW_ALL_ONES, FILE_BEGIN), 3 * FOUR_GIB + LOW_ALL_ONES);
  EXPECT_EQ(Seek64(nullptr, 0, FILE_BEGIN), FAILURE_POSITION);
}

TEST(FileHelpersSparseTest, ReadsBackDataStoredAtLowPartAllOnes) {
  // A sparse file of a little more than 4 GiB with a marker at 2^32 - 1.
  TempDir dir;
  const std::string path = dir.FilePath("sparse.bin");
  ScopedHandle out(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(out.Valid());
  ASSERT_EQ(Seek64(out.Get(), LOW_ALL_ONES, FILE_BEGIN), LOW_ALL_ONES);
  const ByteVector marker = {'Q', 'R', 'N', '!'};
  DWORD written = 0;
  if (!WriteFile(out.Get(), marker.data(), 4, &written, nullptr) || written != 4) {
    GTEST_SKIP() << "this file system cannot hold a file of more than 4 GiB";
  }
  out = ScopedHandle();

  ScopedHandle in = qrn_test::OpenForReading(path);
  ASSERT_TRUE(in.Valid());
  ASSERT_EQ(Seek64(in.Get(), LOW_ALL_ONES, FILE_BEGIN), LOW_ALL_ONES);
  ByteVector read(4);
  ASSERT_TRUE(ReadExact(in.Get(), read.data(), 4));
  EXPECT_EQ(read, marker);
  EXPECT_EQ(Seek64(in.Get(), 0, FILE_CURRENT), FOUR_GIB + 3);
  EXPECT_EQ(Seek64(in.Get(), -4, FILE_CURRENT), LOW_ALL_ONES);
  ASSERT_TRUE(ReadExact(in.Get(), read.data(), 2));
  EXPECT_EQ(read[1], 'R');
}

}  // namespace
