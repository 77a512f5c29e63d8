// The open file every archive is read through, on the system's own calls:
// reads at offsets, what kind of file it is, its size and identity, and the
// system's words when something fails.
#include "platform/in_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ByteVector;
using qrn_test::Pattern;
using qrn_test::TempDir;

TEST(InFileTest, ReadsAtAnyOffsetAndComesShortAtTheEnd) {
  TempDir dir;
  const ByteVector content = Pattern(1000, 3);
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "f.bin", content));
  InFile file;
  ASSERT_TRUE(file.Open(dir.FilePath("f.bin").c_str()));
  EXPECT_TRUE(file.IsRegular());
  EXPECT_EQ(file.Size(), 1000);

  struct Read {
    int64_t offset;
    size_t count;
    int64_t expected;
  };
  // The file ends at 1000, so 20 bytes from 990 give 10. Starting at the end or far beyond it
  // gives 0, which is no error.
  const Read reads[] = {{10, 20, 20}, {0, 5, 5}, {990, 20, 10}, {1000, 4, 0}, {5000, 4, 0}};
  for (const Read& r : reads) {
    SCOPED_TRACE(r.offset);
    ByteVector buffer(r.count);
    ASSERT_EQ(file.ReadAt(r.offset, buffer.data(), r.count), r.expected);
    buffer.resize(static_cast<size_t>(r.expected));
    // The offset is limited to 1000 because an iterator beyond the vector's end, as for 5000, must
    // not even be formed.
    EXPECT_EQ(buffer, ByteVector(content.begin() + std::min<int64_t>(r.offset, 1000),
                                 content.begin() + std::min<int64_t>(r.offset, 1000) + r.expected));
  }
  // A negative offset is an error and gives -1, distinct from the 0 that stands for the end of the
  // file.
  EXPECT_EQ(file.ReadAt(-1, nullptr, 0), -1);
}

TEST(InFileTest, AMissingFileFailsWithTheSystemsReason) {
  TempDir dir;
  InFile file;
  EXPECT_FALSE(file.Open(dir.FilePath("missing.bin").c_str()));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(file.LastError(), "no error");
  EXPECT_FALSE(file.LastError().empty());
  // An empty file has size 0, so a size that cannot be told needs the separate value -1.
  EXPECT_EQ(file.Size(), -1);
  EXPECT_FALSE(file.Identity().known);
}

TEST(InFileTest, IdentityTellsTheSameFileFromAnother) {
  TempDir dir;
  // Both files hold the same bytes, so comparing size or content could not tell them apart.
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "a.bin", Pattern(10)));
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "b.bin", Pattern(10)));
  InFile a1, a2, b;
  ASSERT_TRUE(a1.Open(dir.FilePath("a.bin").c_str()));
  ASSERT_TRUE(a2.Open(dir.FilePath("a.bin").c_str()));
  ASSERT_TRUE(b.Open(dir.FilePath("b.bin").c_str()));
  EXPECT_TRUE(a1.Identity().SameAs(a2.Identity()));
  EXPECT_FALSE(a1.Identity().SameAs(b.Identity()));
}

#ifndef _WIN32
TEST(InFileTest, ADeviceIsNoRegularFile) {
  InFile file;
  // The device opens without error, so a caller that needs a real file has to ask IsRegular as
  // well; its size is reported as unknown.
  ASSERT_TRUE(file.Open("/dev/null"));
  EXPECT_FALSE(file.IsRegular());
  EXPECT_EQ(file.Size(), -1);
}
#endif

}  // namespace
