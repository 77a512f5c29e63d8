/*
 * Checks how a 44-byte WAVE header is loaded, judged and read back. The tests build headers in
 * memory from one canonical layout, overwrite chosen bytes, hand the array to Load and then query
 * the object. Validity depends on the tags at offsets 0 to 14 and on the chunk size plus 8 staying
 * positive as a signed 32-bit number. Since Load works on a copy, a changed array has no effect
 * until it is loaded again, and several tests rely on what an earlier Load left behind.
 */
#include "wav/wave_header_template.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>

namespace {

using Header = std::array<unsigned char, 44>;

// Stores the low byte first whatever the host's byte order: 1036 (0x40C) becomes 0C 04 00 00. The
// index is unchecked, so `at` may be 40 at most.
void Put32(Header& h, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put16(Header& h, size_t at, uint16_t v) {
  h[at] = static_cast<unsigned char>(v);
  h[at + 1] = static_cast<unsigned char>(v >> 8);
}

// A canonical header of a 16-bit stereo 44.1 kHz file of 1000 data bytes.
Header Canonical() {
  Header h{};
  std::memcpy(&h[0], "RIFF", 4);
  // The chunk size leaves out the first 8 bytes of the file: 44 - 8 + 1000 = 1036.
  Put32(h, 4, 1036);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  Put32(h, 16, 16);
  Put16(h, 20, 1);
  Put16(h, 22, 2);
  Put32(h, 24, 44100);
  // Byte rate is rate times block align: 44100 * 4 = 176400.
  Put32(h, 28, 176400);
  Put16(h, 32, 4);
  Put16(h, 34, 16);
  std::memcpy(&h[36], "data", 4);
  Put32(h, 40, 1000);
  return h;
}

// One header variation and its expected verdict. `fileSize` is expected for rejected headers too,
// because the size is computed without regard to the tags.
struct ValidityCase {
  const char* what;
  const char* riff;       // 4 bytes at offset 0
  const char* waveFmt;    // 8 bytes at offset 8
  uint32_t chunkSize;     // offset 4
  bool valid;
  int32_t fileSize;
};

class WaveHeaderValidity : public testing::TestWithParam<ValidityCase> {};

TEST_P(WaveHeaderValidity, JudgesTagsAndSize) {
  const ValidityCase& c = GetParam();
  Header h = Canonical();
  std::memcpy(&h[0], c.riff, 4);
  // The fixed count of 8 carries an embedded NUL across, which a string copy would stop at.
  std::memcpy(&h[8], c.waveFmt, 8);
  Put32(h, 4, c.chunkSize);
  WaveHeaderTemplate t;
  t.Load(h.data(), 44);
  EXPECT_EQ(t.IsValid(), c.valid);
  // The sum wraps in 32 bits: 0x7FFFFFF8 + 8 gives INT32_MIN, while 0xFFFFFFF9 + 8 gives 1 and
  // counts as valid again.
  EXPECT_EQ(t.FileSize(), c.fileSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveHeaderValidity,
    testing::Values(
        ValidityCase{"canonical", "RIFF", "WAVEfmt ", 1036, true, 1044},
        ValidityCase{"lower case tags", "riff", "wavefmt ", 1036, true, 1044},
        ValidityCase{"mixed case tags", "RiFf", "WaVeFmT ", 1036, true, 1044},
        ValidityCase{"offset 15 is not looked at", "RIFF", "WAVEfmtX", 1036, true, 1044},
        ValidityCase{"offset 15 NUL", "RIFF", "WAVEfmt\0", 1036, true, 1044},
        ValidityCase{"RIFX", "RIFX", "WAVEfmt ", 1036, false, 1044},
        ValidityCase{"not WAVE", "RIFF", "AVI fmt ", 1036, false, 1044},
        ValidityCase{"fmx", "RIFF", "WAVEfmx ", 1036, false, 1044},
        // Case folding is for ASCII letters only: '@' (0x40) is not '`' (0x60).
        ValidityCase{"not a letter", "RIF@", "WAVEfmt ", 1036, false, 1044},
        ValidityCase{"chunk size 0", "RIFF", "WAVEfmt ", 0, true, 8},
        ValidityCase{"largest positive", "RIFF", "WAVEfmt ", 0x7FFFFFF7u, true, 0x7FFFFFFF},
        ValidityCase{"wraps negative", "RIFF", "WAVEfmt ", 0x7FFFFFF8u, false, INT32_MIN},
        ValidityCase{"still negative", "RIFF", "WAVEfmt ", 0xFFFFFFF7u, false, -1},
        ValidityCase{"wraps to zero", "RIFF", "WAVEfmt ", 0xFFFFFFF8u, false, 0},
        ValidityCase{"wraps to 1", "RIFF", "WAVEfmt ", 0xFFFFFFF9u, true, 1},
        ValidityCase{"all ones", "RIFF", "WAVEfmt ", 0xFFFFFFFFu, true, 7}),
    [](const testing::TestParamInfo<ValidityCase>& info) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores in a parameter name, and names
      // must be unique within the suite.
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(WaveHeaderTemplate, ReadsFieldsLittleEndian) {
  Header h = Canonical();
  Put16(h, 20, 0x55);        // an MP3 format tag: still a usable header
  Put32(h, 24, 0xFFFFFFFFu);
  Put16(h, 34, 0xFFFF);
  WaveHeaderTemplate t;
  t.Load(h.data(), 44);
  EXPECT_TRUE(t.IsValid());
  EXPECT_EQ(t.FormatCode(), 0x55);
  EXPECT_EQ(t.SampleRate(), -1);
  EXPECT_EQ(t.BitsPerSample(), 0xFFFF);  // zero-extended, not sign-extended

  Put16(h, 20, 0xFFFE);
  Put32(h, 24, 22050);
  Put16(h, 34, 24);
  t.Load(h.data(), 44);
  EXPECT_EQ(t.FormatCode(), 0xFFFE);
  EXPECT_EQ(t.SampleRate(), 22050);
  EXPECT_EQ(t.BitsPerSample(), 24);
}

TEST(WaveHeaderTemplate, StartsZeroedAndInvalid) {
  WaveHeaderTemplate t;
  EXPECT_FALSE(t.IsValid());
  EXPECT_EQ(t.SampleRate(), 0);
  EXPECT_EQ(t.BitsPerSample(), 0);
  // Zero plus 8 is a positive size, so it is the zeroed tags that make a fresh object invalid.
  EXPECT_EQ(t.FileSize(), 8);
}

TEST(WaveHeaderTemplate, NullLoadKeepsThePreviousCopy) {
  Header h = Canonical();
  WaveHeaderTemplate t;
  t.Load(h.data(), 44);
  t.Load(nullptr, 44);
  EXPECT_TRUE(t.IsValid());
  EXPECT_EQ(t.SampleRate(), 44100);

  // The same check from an invalid state: a null load must not restore validity either.
  h[0] = 'X';
  t.Load(h.data(), 44);
  t.Load(nullptr, 44);
  EXPECT_FALSE(t.IsValid());
}

TEST(WaveHeaderTemplate, LoadCopiesAtMostOneHeader) {
  // A longer source is cut at 44 bytes (AddressSanitizer would see a write
  // past the copy); a shorter one replaces only its own bytes.
  std::array<unsigned char, 100> longer{};
  Header h = Canonical();
  std::memcpy(longer.data(), h.data(), 44);
  std::memset(longer.data() + 44, 0xAB, 56);
  WaveHeaderTemplate t;
  t.Load(longer.data(), static_cast<uint32_t>(longer.size()));
  EXPECT_TRUE(t.IsValid());
  EXPECT_EQ(t.BitsPerSample(), 16);

  const unsigned char riffx[4] = {'R', 'I', 'F', 'X'};
  // Only offsets 0 to 3 change, so the tag fails while the rate at offset 24 survives from the
  // longer load.
  t.Load(riffx, 4);
  EXPECT_FALSE(t.IsValid());
  EXPECT_EQ(t.SampleRate(), 44100);
}

}  // namespace
