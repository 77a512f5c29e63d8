// Plain data copied by the kernel against the same copy through a stream
// that has no descriptor (read and write, the ordinary way): the same bytes,
// the same count, the same advances, and both positions left where the
// ordinary copy leaves them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "progress/progress_sink.h"
#include "support/recording_sink.h"
#include "support/archive_builder.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::RecordingSink;

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::Pattern;
using qrn_test::Text;

struct CopyResult {
  int32_t copied = 0;
  ByteVector written;  // the whole output, including what came before and after
  std::vector<int64_t> advances;
  int64_t archivePosition = 0;  // the handle's file pointer afterwards
};

enum class Output { FILE, APPENDING_FILE, MEMORY, PIPE };

struct CopyCase {
  const char* name;
  size_t before;   // archive bytes read through the handle before the copy
  size_t count;    // bytes asked for
  size_t archive;  // archive size
};

const CopyCase CASES[] = {
    {"SeveralPieces", 17, 3 * 512000 + 17, 2 * 1024 * 1024},
    {"OnePieceAtTheStart", 0, 100000, 200000},
    {"ReadAheadHoldsTheStart", 40000, 300000, 400000},
    {"ArchiveEndsWithinASecondPiece", 100, 800000, 700000},
    {"ArchiveEndsAtAPieceBoundary", 1, 1024001, 512001},
    // One call in the kernel covers many pieces; the bars still move by each.
    {"MorePiecesThanOneKernelCall", 5, 16 * 1024 * 1024 + 3 * 512000 + 9, 18 * 1024 * 1024},
    {"ArchiveEndsWithinAKernelCall", 0, 20 * 1024 * 1024, 17 * 1024 * 1024 + 100},
};

class KernelCopyTest : public ::testing::TestWithParam<CopyCase> {
 protected:
  // Writes "head" into the stream unflushed, copies, then writes "tail".
  CopyResult Copy(Output kind) {
    const CopyCase& c = GetParam();
    EXPECT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "archive.bin", Pattern(c.archive, 3)));
    auto archive = qrn_test::OpenForReading(dir.FilePath("archive.bin"));
    std::vector<char> skipped(c.before + 1);
    EXPECT_TRUE(c.before == 0 || ReadExact(archive.Get(), skipped.data(), c.before));

    CopyResult result;
    char* memory = nullptr;
    size_t memorySize = 0;
    int fds[2] = {-1, -1};
    std::thread drain;
    FILE* output = nullptr;
    if (kind == Output::FILE || kind == Output::APPENDING_FILE) {
      std::filesystem::remove(dir.Path() / "out.bin");
      output = fopen((dir.Path() / "out.bin").c_str(), kind == Output::FILE ? "wb" : "ab");
    } else if (kind == Output::MEMORY) {
      output = open_memstream(&memory, &memorySize);
    } else {
      EXPECT_EQ(pipe(fds), 0);
      output = fdopen(fds[1], "wb");
      drain = std::thread([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
          result.written.insert(result.written.end(), buffer, buffer + n);
      });
    }
    EXPECT_NE(output, nullptr);
    fputs("head", output);
    RecordingSink sink;
    result.copied = CopyRaw(output, archive.Get(), static_cast<int32_t>(c.count), 0, &sink);
    fputs("tail", output);
    result.advances = sink.advances;
    result.archivePosition = Seek64(archive.Get(), 0, SeekFrom::CURRENT);
    fclose(output);
    if (kind == Output::FILE || kind == Output::APPENDING_FILE) {
      result.written = qrn_test::ReadFileBytes(dir.Path() / "out.bin").value_or(ByteVector{});
    } else if (kind == Output::MEMORY) {
      result.written.assign(memory, memory + memorySize);
      free(memory);
    } else {
      drain.join();
      close(fds[0]);
    }
    return result;
  }

  qrn_test::TempDir dir;
};

TEST_P(KernelCopyTest, GivesWhatTheOrdinaryCopyGives) {
  const CopyResult reference = Copy(Output::MEMORY);
  // The kernel refuses a file opened for appending; a pipe has no position.
  for (Output kind : {Output::FILE, Output::APPENDING_FILE, Output::PIPE}) {
    SCOPED_TRACE(kind == Output::FILE             ? "file"
                 : kind == Output::APPENDING_FILE ? "appending file"
                                                  : "pipe");
    const CopyResult result = Copy(kind);
    EXPECT_EQ(result.copied, reference.copied);
    EXPECT_EQ(result.advances, reference.advances);
    EXPECT_EQ(result.archivePosition, reference.archivePosition);
    EXPECT_EQ(result.written.size(), reference.written.size());
    EXPECT_TRUE(result.written == reference.written);
  }
  // And the reference is the archive's bytes between head and tail.
  const CopyCase& c = GetParam();
  const size_t available = std::min(c.count, c.archive - c.before);
  const ByteVector pattern = Pattern(c.archive, 3);
  ByteVector expected = Text("head");
  expected.insert(expected.end(), pattern.begin() + static_cast<std::ptrdiff_t>(c.before),
                  pattern.begin() + static_cast<std::ptrdiff_t>(c.before + available));
  const ByteVector tail = Text("tail");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(reference.copied, static_cast<int32_t>(available));
  EXPECT_TRUE(reference.written == expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelCopyTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Plain segments large enough for the kernel between compressed ones: each
// lands at its place, and the audio after each begins where it should.
TEST(KernelCopyInEntries, PlainAndCompressedSegmentsKeepTheirPlaces) {
  qrn_test::TempDir dir;
  auto mp3bytes = audio_fixtures::Mp3("mono_32000");
  const ByteVector mp3(mp3bytes.begin(), mp3bytes.end());
  const ByteVector first = Pattern(600000, 1);
  const ByteVector second = Pattern(2 * 512000 + 9, 2);
  const uint32_t audioLength = 70000;
  ArchiveBuilder b;
  b.Header();
  b.SegmentedEntry("mixed.bin", 1)
      .Plain(first)
      .Compressed(qrn_test::MakeWaveHeader(32000, 1, 16, 0), mp3, audioLength)
      .Plain(second)
      .Compressed(qrn_test::MakeWaveHeader(32000, 1, 16, 0), mp3, audioLength)
      .End();
  ASSERT_TRUE(b.WriteTo(dir.Path() / "test.qrn"));
  std::filesystem::create_directories(dir.Path() / "out");

  RecordingSink sink;
  Extractor extractor(&sink);
  std::string archive = dir.FilePath("test.qrn");
  std::string destination = dir.FilePath("out");
  LaunchArgs args;
  args.archivePath = archive.data();
  args.destinationFolder = destination.data();
  ASSERT_TRUE(extractor.Run(&args));
  EXPECT_TRUE(sink.errors.empty());

  const ByteVector out = qrn_test::ReadFileBytes(dir.Path() / "out" / "mixed.bin").value();
  const size_t audio1 = first.size();
  const size_t plain2 = audio1 + audioLength;
  const size_t audio2 = plain2 + second.size();
  ASSERT_GE(out.size(), audio2 + 44);
  EXPECT_TRUE(ByteVector(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(audio1)) == first);
  EXPECT_TRUE(ByteVector(out.begin() + static_cast<std::ptrdiff_t>(plain2),
                         out.begin() + static_cast<std::ptrdiff_t>(audio2)) == second);
  for (size_t at : {audio1, audio2}) {
    EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + 4)),
              "RIFF")
        << at;
  }
}

TEST(KernelCopyInEntries, ACutArchiveIsACopyError) {
  qrn_test::TempDir dir;
  const ByteVector data = Pattern(3 * 512000, 4);
  ArchiveBuilder b;
  b.Header().PlainEntry("cut.bin", data);
  const size_t dataPos = b.Layout()[0].segments[0].dataPos;
  b.TruncateTo(dataPos + 700000);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "test.qrn"));
  std::filesystem::create_directories(dir.Path() / "out");

  RecordingSink sink;
  Extractor extractor(&sink);
  std::string archive = dir.FilePath("test.qrn");
  std::string destination = dir.FilePath("out");
  LaunchArgs args;
  args.archivePath = archive.data();
  args.destinationFolder = destination.data();
  EXPECT_FALSE(extractor.Run(&args));
  EXPECT_EQ(sink.errors, std::vector<std::string>{"Copy error!"});
  EXPECT_EQ(sink.advances, (std::vector<int64_t>{512000, 512000}));
  // What was copied is kept, under a name that says it is incomplete.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out" / "cut.bin"));
  const auto out = qrn_test::ReadFileBytes(dir.Path() / "out" / "cut.bin.incomplete");
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == ByteVector(data.begin(), data.begin() + 700000));
}

}  // namespace
