// Parts of the POSIX layer that have no Windows counterpart to compare with:
// reads from a source that delivers its bytes in pieces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "support/temp_dir.h"

namespace {

// A pipe hands out what the writer has written so far; ReadFile must keep
// reading until the count is complete, as it does for a file.
TEST(PosixReadFileTest, CollectsBytesThatArriveInPieces) {
  qrn_test::TempDir dir;
  const std::string fifo = (dir.Path() / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    FILE* out = fopen(fifo.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (const char* piece : {"QRN", "XMP3", "PACK"}) {
      fputs(piece, out);
      fflush(out);
      // Let the reader see each piece on its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fclose(out);
  });
  qrn_test::ScopedHandle in = qrn_test::OpenForReading(dir.FilePath("pipe"));
  ASSERT_TRUE(in.Valid());
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(in.Get(), buffer, 11, &read, nullptr));
  EXPECT_EQ(read, 11u);
  EXPECT_STREQ(buffer, "QRNXMP3PACK");
  EXPECT_TRUE(ReadFile(in.Get(), buffer, 5, &read, nullptr));
  EXPECT_EQ(read, 0u);
  writer.join();
}

}  // namespace
