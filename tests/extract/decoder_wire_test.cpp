// The records between a run and its decoders: what a decoder writes is read
// back whole, and whatever does not add up is a broken decoder, never the
// end of a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "decoders/decoder_wire.h"
#include "support/archive_builder.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

using decoder_wire::BlockRecord;
using decoder_wire::MAX_SAMPLES;
using decoder_wire::RecordReader;
using decoder_wire::RecordWriter;
using Got = RecordReader::Got;

// A pipe that holds what one test writes (far less than its buffer), then
// ends.
class Pipe {
 public:
  // The tests write and read on one thread, so the pipe has to hold a test's whole output before
  // anything is read. The two full stereo blocks most cases send take 1152 * 2 * 2 = 4608 and 700
  // * 2 * 2 = 2800 bytes, plus the small records around them.
  Pipe() {
#ifdef _WIN32
    CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 20);
#else
    int fds[2] = {-1, -1};
    if (pipe(fds) == 0) {
      readEnd = fds[0];
      writeEnd = fds[1];
    }
#endif
  }
  ~Pipe() {
    CloseWriter();
#ifdef _WIN32
    CloseHandle(readEnd);
#else
    close(readEnd);
#endif
  }
  // A reader sees the end of the pipe only once the write end is closed. The handle is reset
  // afterwards, so the destructor's second call does nothing.
  void CloseWriter() {
#ifdef _WIN32
    if (writeEnd != nullptr) CloseHandle(writeEnd);
    writeEnd = nullptr;
#else
    if (writeEnd >= 0) close(writeEnd);
    writeEnd = -1;
#endif
  }
  Channel readEnd{};
  Channel writeEnd{};
};

// A stereo block whose samples tell their place.
std::vector<short> Samples(int32_t count, int seed) {
  // Channels lie one after the other, not interleaved: the first from 0, the second from
  // MAX_SAMPLES, whatever the count. Places past the count stay zero.
  std::vector<short> decoded(2 * MAX_SAMPLES, 0);
  for (int32_t i = 0; i < count; ++i) {
    // With seed 1, place 5 holds 1005 in the first channel and -1005 in the second, so shifted
    // samples or exchanged channels show up in a comparison.
    decoded[static_cast<size_t>(i)] = static_cast<short>(seed * 1000 + i);
    decoded[MAX_SAMPLES + static_cast<size_t>(i)] = static_cast<short>(-seed * 1000 - i);
  }
  return decoded;
}

struct WireCase {
  const char* what;
  // Writes a piece's records after its set-up; the pipe ends after them.
  std::function<void(RecordWriter&)> write;
  std::vector<Got> expected;  // what the reader makes of them, in turn
  // Compared only when the last record is an END, where it is the result given to PutEnd; a BROKEN
  // row's 0 is not looked at.
  int32_t lastCount;          // the count with the last record read
};

TEST(DecoderWire, RecordsThatDoNotAddUpAreABrokenDecoder) {
  const std::vector<short> first = Samples(1152, 1);
  const std::vector<short> second = Samples(700, 2);
  // Two blocks of different length, so that an end record is right only when it counts 2.
  auto blocks = [&](RecordWriter& out) {
    out.PutBlock(1152, first.data(), 2);
    out.PutBlock(700, second.data(), 2);
  };
  const WireCase cases[] = {
      {"a clean end", [&](RecordWriter& out) { blocks(out); out.PutEnd(0, 2); },
       {Got::BLOCK, Got::BLOCK, Got::END}, 0},
      {"a failed stream, told as such", [&](RecordWriter& out) { blocks(out); out.PutEnd(-1, 2); },
       {Got::BLOCK, Got::BLOCK, Got::END}, -1},
      {"the pipe ends after a block", [&](RecordWriter& out) { blocks(out); },
       {Got::BLOCK, Got::BLOCK, Got::BROKEN}, 0},
      {"an end that counts other blocks", [&](RecordWriter& out) { blocks(out); out.PutEnd(0, 3); },
       {Got::BLOCK, Got::BLOCK, Got::BROKEN}, 0},
      {"an end with another result", [&](RecordWriter& out) { blocks(out); out.PutEnd(5, 2); },
       {Got::BLOCK, Got::BLOCK, Got::BROKEN}, 0},
      {"the pipe ends inside a block",
       [&](RecordWriter& out) {
         out.PutBlock(1152, first.data(), 2);
         BlockRecord record;
         record.tag = decoder_wire::BLOCK_TAG;
         record.count = 700;
         out.PutRaw(&record, sizeof record);
         // 100 bytes of the 2800 that 700 stereo samples need.
         out.PutRaw(second.data(), 100);
       },
       {Got::BLOCK, Got::BROKEN}, 0},
      {"a block whose samples changed on the way",
       [&](RecordWriter& out) {
         BlockRecord record;
         record.tag = decoder_wire::BLOCK_TAG;
         record.count = 700;
         // The added 1 is meant to be the only thing wrong here: both channels follow in full and
         // the end counts one block. BROKEN must therefore come with the block itself, before the
         // end is read.
         record.check = decoder_wire::CheckSamples(second.data(), 700) * 31u +
                        decoder_wire::CheckSamples(second.data() + MAX_SAMPLES, 700) + 1u;
         out.PutRaw(&record, sizeof record);
         out.PutRaw(second.data(), 700 * sizeof(short));
         out.PutRaw(second.data() + MAX_SAMPLES, 700 * sizeof(short));
         out.PutEnd(0, 1);
       },
       {Got::BROKEN}, 0},
      {"a block of more samples than a frame has",
       [&](RecordWriter& out) {
         BlockRecord record;
         record.tag = decoder_wire::BLOCK_TAG;
         // One sample more than a channel's half of the buffer given to GetBlock can hold.
         record.count = MAX_SAMPLES + 1;
         out.PutRaw(&record, sizeof record);
       },
       {Got::BROKEN}, 0},
      {"a record of no known kind",
       [&](RecordWriter& out) {
         const unsigned char noise[12] = {0x5A, 0x5A, 0x5A, 0x5A};
         out.PutRaw(noise, sizeof noise);
       },
       {Got::BROKEN}, 0},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe pipe;
    {
      // The writer lives only in this scope, so it is gone before the write end is closed under
      // it.
      RecordWriter out(pipe.writeEnd);
      ASSERT_TRUE(out.PutOpen(1, 1, 2, 44100, 576));
      c.write(out);
      ASSERT_TRUE(out.Flush());
    }
    // Without this the reader would wait for more data in the cases that stop early, instead of
    // meeting the end of the pipe.
    pipe.CloseWriter();
    RecordReader in(pipe.readEnd);
    decoder_wire::OpenRecord open;
    ASSERT_TRUE(in.GetOpen(&open));
    EXPECT_EQ(open.channels, 2);
    EXPECT_EQ(open.rate, 44100);
    EXPECT_EQ(open.delay, 576);
    std::vector<short> got(2 * MAX_SAMPLES);
    int blocks = 0;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      int32_t count = 0;
      const Got result = in.GetBlock(2, &count, got.data());
      ASSERT_EQ(result, c.expected[i]) << "record " << i;
      if (result == Got::BLOCK) {
        const std::vector<short>& sent = blocks++ == 0 ? first : second;
        ASSERT_EQ(count, blocks == 1 ? 1152 : 700);
        // Only the first count samples of each channel are compared, since the buffer is reused
        // and may hold an earlier block beyond them.
        EXPECT_EQ(0, std::memcmp(got.data(), sent.data(), static_cast<size_t>(count) * sizeof(short)));
        EXPECT_EQ(0, std::memcmp(got.data() + MAX_SAMPLES, sent.data() + MAX_SAMPLES,
                                 static_cast<size_t>(count) * sizeof(short)));
      } else if (result == Got::END) {
        EXPECT_EQ(count, c.lastCount);
      }
    }
  }
}

// The check of a block's samples: the two running sums taken one sample at
// a time, whatever the length (within a lane, across lanes and across the
// rounds the sums are taken in) and however large the samples; a changed
// sample and two samples swapped change it.
TEST(DecoderWire, TheCheckIsTheRunningSumsOfTheSamples) {
  // For the samples 1 and 2, sum goes 1, 2, 4 and weighted 0, 2, 6, which gives 4 ^ (6 << 16) =
  // 0x00060004. No samples at all give 1.
  auto sums = [](const std::vector<short>& samples, size_t count) {
    uint64_t sum = 1;
    uint64_t weighted = 0;
    for (size_t i = 0; i < count; ++i) {
      // Taken as unsigned 16 bits: -1 adds 65535 rather than being sign-extended to 64 bits.
      sum += static_cast<uint16_t>(samples[i]);
      weighted += sum;
    }
    return static_cast<uint32_t>(sum ^ (weighted << 16) ^ (weighted >> 32));
  };
  struct Pattern {
    const char* what;
    std::function<short(size_t)> sample;
  };
  // The ramp starts at -9000 and climbs by 37, passing 32767 at place 1129 and going on from the
  // negative end, so the longer lengths hold both signs.
  const Pattern patterns[] = {
      {"a ramp", [](size_t i) { return static_cast<short>(i * 37 - 9000); }},
      {"every sample all ones", [](size_t) { return static_cast<short>(-1); }},
      {"the largest positive", [](size_t) { return static_cast<short>(32767); }},
      {"alternating extremes", [](size_t i) { return static_cast<short>(i % 2 ? -32768 : 32767); }},
  };
  // Lengths just below, at and above 8 and 2048, then 2048 + 8 and 2 * 2048 + 4, so that full and
  // partly filled stretches both occur.
  const size_t lengths[] = {0, 1, 7, 8, 9, 1151, 1152, 2047, 2048, 2049, 2056, 4100};
  for (const Pattern& pattern : patterns) {
    for (size_t length : lengths) {
      SCOPED_TRACE(std::string(pattern.what) + ", " + std::to_string(length) + " samples");
      // One sample more than is checked: it gets a pattern value too, and must not count.
      std::vector<short> samples(length + 1);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = pattern.sample(i);
      const uint32_t check = decoder_wire::CheckSamples(samples.data(), length);
      EXPECT_EQ(check, sums(samples, length));
      if (length < 2) continue;
      std::vector<short> changed = samples;
      changed[length / 2] = static_cast<short>(changed[length / 2] + 1);
      EXPECT_NE(decoder_wire::CheckSamples(changed.data(), length), check);
      std::vector<short> swapped = samples;
      // Two patterns repeat one value, and swapping equal samples would change nothing. Flipping
      // bits makes the last sample differ from its neighbour, which is why the check is taken anew
      // before the swap.
      swapped[length - 1] = static_cast<short>(swapped[length - 1] ^ 0x5555);
      const uint32_t unswapped = decoder_wire::CheckSamples(swapped.data(), length);
      // The plain sum stays the same after a swap. Only the weighted one moves, by the difference
      // of the two samples, because the earlier sample is counted once more.
      std::swap(swapped[length - 2], swapped[length - 1]);
      EXPECT_NE(decoder_wire::CheckSamples(swapped.data(), length), unswapped);
    }
  }
}

TEST(DecoderWire, ASetUpThatDoesNotAddUpIsABrokenDecoder) {
  struct Case {
    const char* what;
    int opened, reached, channels, rate;
    bool read;
  };
  const Case cases[] = {
      {"set up", 1, 1, 1, 22050, true},
      {"not set up: the walk finds out for itself", 0, 1, 0, 0, true},
      {"set up with three channels", 1, 1, 3, 44100, false},
      {"set up without a rate", 1, 1, 2, 0, false},
      {"set up where the piece could not be reached", 1, 0, 2, 44100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe pipe;
    {
      RecordWriter out(pipe.writeEnd);
      ASSERT_TRUE(out.PutOpen(c.opened, c.reached, c.channels, c.rate, 0));
      ASSERT_TRUE(out.Flush());
    }
    pipe.CloseWriter();
    RecordReader in(pipe.readEnd);
    decoder_wire::OpenRecord open;
    EXPECT_EQ(in.GetOpen(&open), c.read);
  }
}

// A decoder that cannot read its piece whole (here: the piece runs past the
// end of the file) sends no end record: the run sees it broken and decodes
// the piece itself, never taking the read for the end of the stream.
TEST(DecoderWire, AReadThatComesShortIsNoEndOfTheStream) {
  const audio_fixtures::Bytes mp3 = audio_fixtures::FirstFrames(audio_fixtures::Mp3("mono_22050"), 6);
  qrn_test::TempDir dir;
  // Ten zero bytes come before the piece, matching info.position below, so it is found only by
  // seeking to its position.
  qrn_test::ByteVector bytes(10 + mp3.size(), 0);
  std::memcpy(bytes.data() + 10, mp3.data(), mp3.size());
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "a.qrn", bytes));
  const qrn_test::ByteVector header = qrn_test::MakeWaveHeader(22050, 1, 16, 10000);

  struct Case {
    const char* what;
    // 500 more than the piece's size asks for bytes the file does not have, as the piece is the
    // last thing in it.
    uint32_t packedLength;
    Got last;
  };
  const Case cases[] = {
      {"the whole piece is there", static_cast<uint32_t>(mp3.size()), Got::END},
      {"the piece runs past the end of the file", static_cast<uint32_t>(mp3.size()) + 500,
       Got::BROKEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadAheadFile archive;
    ASSERT_TRUE(archive.Open((dir.Path() / "a.qrn").string().c_str()));
    PieceInfo info;
    info.position = 10;
    info.packedLength = c.packedLength;
    std::memcpy(info.header, header.data(), sizeof info.header);
    Pipe requests;
    Pipe results;
    ASSERT_TRUE(WriteAll(requests.writeEnd, &info, sizeof info));
    // With the requests closed after one piece, ServePieces runs out of work and returns, so it
    // can run on this thread before its results are read.
    requests.CloseWriter();
    {
      RecordWriter out(results.writeEnd);
      decoder_wire::ServePieces(&archive, requests.readEnd, &out, nullptr);
    }
    results.CloseWriter();

    RecordReader in(results.readEnd);
    decoder_wire::OpenRecord open;
    ASSERT_TRUE(in.GetOpen(&open));
    ASSERT_EQ(open.opened, 1);
    std::vector<short> samples(2 * MAX_SAMPLES);
    int32_t count = 0;
    Got got = Got::BLOCK;
    int blocks = 0;
    while ((got = in.GetBlock(open.channels, &count, samples.data())) == Got::BLOCK) ++blocks;
    // Blocks must arrive in both cases: the short read is then met in the middle of a stream that
    // had begun well, where it could be taken for the end.
    EXPECT_GT(blocks, 0);
    EXPECT_EQ(got, c.last);
  }
}

}  // namespace
