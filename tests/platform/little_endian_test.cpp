/*
 * Checks that multi-byte integers are read from and written to byte buffers with the lowest byte
 * first, and that high bytes stay unsigned.
 */
#include "platform/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LittleEndian, ReadsAndWritesLowByteFirst) {
  const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xF5, 0xF6, 0xF7, 0xF8};
  EXPECT_EQ(GetLe16(bytes), 0x0201u);
  EXPECT_EQ(GetLe32(bytes), 0x04030201u);
  EXPECT_EQ(GetLe32(bytes + 4), 0xF8F7F6F5u);  // no sign extension of high bytes
  EXPECT_EQ(GetLe64(bytes), 0xF8F7F6F504030201ull);

  unsigned char out[6] = {};
  PutLe16(out, 0xBEEF);
  // Offset 2 leaves no gap after the 16-bit value, so a write too wide would spoil its neighbour.
  PutLe32(out + 2, 0xF8F7F6F5u);
  const unsigned char expected[6] = {0xEF, 0xBE, 0xF5, 0xF6, 0xF7, 0xF8};
  EXPECT_EQ(0, memcmp(out, expected, sizeof out));
}

}  // namespace
