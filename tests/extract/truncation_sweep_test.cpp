// Damaged archives: one small archive with every kind of entry, segment and a
// folder list, cut at every byte offset of its records (and at a stride
// inside its data), and the same archive with single bytes flipped. Every run
// must end, write nothing outside the destination, keep the files it wrote
// before the damage intact, and report only the program's own messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "archive/shown_name.h"
#include "progress/exit_codes.h"
#include "extract/run_outcome.h"
#include "extract/launch_args.h"
#include "progress/progress_sink.h"
#include "support/recording_sink.h"
#include "extract/extractor.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

using qrn_test::RecordingSink;

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::EntryLayout;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::SegmentLayout;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;

const std::string COPY_ERROR = "Copy error!";
const std::string NO_SAMPLES = "WAVE file contains 0 PCM samples!";

std::string NotExtracted(const std::string& name) {
  return "File " + name + " is not extracted causes of error!";
}

ByteVector EncodedTone(int rate, int channels, double seconds, int bitrate) {
  return qrn_test::EncodeTone(qrn_test::Tone(rate, channels, seconds, 440.0, bitrate));
}

ByteVector Head(const ByteVector& bytes, size_t count) {
  return ByteVector(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

bool IsPrefix(const ByteVector& part, const ByteVector& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Where one piece of an entry's output lies in the entry's complete file.
struct Piece {
  SegmentLayout layout;  // in the archive
  bool compressed = false;
  size_t outputStart = 0;
  size_t outputLength = 0;
};

struct Entry {
  std::string name;        // as stored (backslashes)
  std::string outputPath;  // relative, with '/'
  bool onePiece = false;
  EntryLayout layout;
  std::vector<Piece> pieces;  // one for a one-piece entry
};

class DamagedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mono = EncodedTone(8000, 1, 0.3, 8);
    stereo = EncodedTone(16000, 2, 0.15, 16);
    ASSERT_FALSE(mono.empty());
    ASSERT_FALSE(stereo.empty());
    monoHeader = MakeWaveHeader(8000, 1, 16, 4800);
    stereoHeader = MakeWaveHeader(16000, 2, 8, 4800);

    // The restored sizes, so that each compressed segment's dataLength is
    // exactly what its restore writes and the pieces follow one another.
    {
      ArchiveBuilder reference;
      reference.Header()
          .CompressedEntry("mono.wav", 0, monoHeader, mono)
          .CompressedEntry("stereo.wav", 0, stereoHeader, stereo);
      RecordingSink sink;
      ASSERT_TRUE(RunExtractor(reference.Bytes(), &sink));
      ASSERT_TRUE(sink.errors.empty());
      monoSize = ReadOutput("mono.wav").size();
      stereoSize = ReadOutput("stereo.wav").size();
      ASSERT_GT(monoSize, 44u);
      ASSERT_GT(stereoSize, 44u);
    }

    // The folder list sits in the first entry's skipped extra bytes, so that
    // the archive stays readable when it is cut after that entry.
    ArchiveBuilder folders;
    folders.Folders({"sub"});
    const ByteVector folderList = folders.Bytes();
    const std::string firstName = "sub\\first.txt";
    const size_t folderListPos = 34 + 4 + (firstName.size() + 1) + 8 + 4;
    folderListEnd = folderListPos + folderList.size();

    qrn_test::HeaderFields header;
    header.folderListPos = static_cast<int64_t>(folderListPos);
    qrn_test::EntryFields first;
    first.name = firstName;
    first.entrySize = 300;
    first.extra = folderList;

    builder.Header(header);
    builder.SegmentedEntry(first).Plain(Pattern(300, 1)).End();
    builder.CompressedEntry("sub\\tone.wav", static_cast<int64_t>(monoSize), monoHeader, mono);
    builder.SegmentedEntry("mixed.bin", 0)
        .Plain(Text("head"))
        .Compressed(stereoHeader, stereo, static_cast<uint32_t>(stereoSize))
        .Plain(ByteVector{})
        .Plain(Pattern(200, 2))
        .Compressed(monoHeader, mono, static_cast<uint32_t>(monoSize))
        .End();
    builder.PlainEntry("last.txt", Text("the end"));
    archive = builder.Bytes();
    ASSERT_EQ(builder.Layout().at(0).pos, 34u);
    // The extra bytes end with the list; the storage byte follows.
    ASSERT_EQ(builder.Layout().at(0).segments.at(0).pos, folderListEnd + 1);

    const size_t pieceLengths[] = {300, monoSize, 4, stereoSize, 0, 200, monoSize, 7};
    const bool compressed[] = {false, true, false, true, false, false, true, false};
    size_t piece = 0;
    for (const EntryLayout& layout : builder.Layout()) {
      Entry entry;
      entry.layout = layout;
      entry.onePiece = layout.segments.empty();
      size_t at = 0;
      if (entry.onePiece) {
        Piece p;
        p.layout.pos = layout.pos;
        p.layout.dataPos = layout.dataPos;
        p.layout.end = layout.end;
        p.compressed = true;
        p.outputLength = pieceLengths[piece++];
        entry.pieces.push_back(p);
      }
      for (const SegmentLayout& segment : layout.segments) {
        ASSERT_LT(piece, std::size(pieceLengths));
        Piece p;
        p.layout = segment;
        p.compressed = compressed[piece];
        p.outputStart = at;
        p.outputLength = pieceLengths[piece++];
        at += p.outputLength;
        entry.pieces.push_back(p);
      }
      entries.push_back(entry);
    }
    const char* names[] = {"sub\\first.txt", "sub\\tone.wav", "mixed.bin", "last.txt"};
    ASSERT_EQ(entries.size(), std::size(names));
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i].name = names[i];
      entries[i].outputPath = names[i];
      std::replace(entries[i].outputPath.begin(), entries[i].outputPath.end(), '\\', '/');
    }
    ASSERT_EQ(piece, std::size(pieceLengths));

    // The whole archive: every file, no message.
    RecordingSink sink;
    ASSERT_TRUE(RunExtractor(archive, &sink));
    ASSERT_TRUE(sink.errors.empty());
    for (const Entry& entry : entries) {
      full.push_back(ReadOutput(entry.outputPath));
      size_t expected = 0;
      for (const Piece& p : entry.pieces) expected += p.outputLength;
      ASSERT_EQ(full.back().size(), expected) << entry.name;
    }
  }

  // Extracts the bytes into a fresh destination folder.
  bool RunExtractor(const ByteVector& bytes, RecordingSink* sink, RunReport* report = nullptr) {
    fs::remove_all(dir.Path() / "out");
    fs::create_directories(dir.Path() / "out");
    EXPECT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "archive.qrn", bytes));
    Extractor extractor(sink);
    std::string archivePath = dir.FilePath("archive.qrn");
    std::string destination = dir.FilePath("out");
    LaunchArgs args;
    args.archivePath = archivePath.data();
    args.destinationFolder = destination.data();
    bool result = extractor.Run(&args);
    EXPECT_FALSE(extractor.IsBusy());
    if (report != nullptr) *report = extractor.LastReport();
    return result;
  }

  ByteVector ReadOutput(const std::string& relative) {
    return qrn_test::ReadFileBytes(dir.Path() / "out" / relative).value_or(ByteVector{});
  }

  bool OutputExists(const std::string& relative) {
    return fs::exists(dir.Path() / "out" / relative);
  }

  // Everything in the test folder other than the archive, relative to it.
  std::set<std::string> Tree() {
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(dir.Path()))
      paths.insert(fs::relative(item.path(), dir.Path()).generic_string());
    paths.erase("archive.qrn");
    return paths;
  }

  // A compressed piece cut inside its audio: a WAV file of the same format
  // whose samples are the first ones of the complete piece. With no samples
  // only the provisional header is there (for two channels when not even a
  // frame header came).
  void ExpectShortenedWave(const ByteVector& file, const ByteVector& complete, size_t start,
                           size_t length) {
    ASSERT_GE(file.size(), start + 44);
    EXPECT_EQ(Head(file, start), Head(complete, start));
    if (file.size() == start + 44) return;
    const ByteVector expected(complete.begin() + static_cast<std::ptrdiff_t>(start),
                              complete.begin() + static_cast<std::ptrdiff_t>(start + length));
    const ByteVector written(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
    // Same format fields: everything but the two size fields.
    for (size_t i = 8; i < 40; ++i) ASSERT_EQ(written[i], expected[i]) << "header byte " << i;
    ByteVector samples(written.begin() + 44, written.end());
    ByteVector completeSamples(expected.begin() + 44, expected.end());
    EXPECT_TRUE(IsPrefix(samples, completeSamples));
  }

  TempDir dir;
  ByteVector mono, stereo, monoHeader, stereoHeader;
  size_t monoSize = 0, stereoSize = 0;
  size_t folderListEnd = 0;
  ArchiveBuilder builder;
  ByteVector archive;
  std::vector<Entry> entries;
  std::vector<ByteVector> full;
};

// Every offset of the records; inside audio and plain data every fifth one
// and a few bytes at each end.
std::vector<size_t> CutOffsets(const std::vector<Entry>& entries, size_t size) {
  std::vector<bool> take(size + 1, false);
  for (size_t n = 0; n <= size; ++n) take[n] = true;
  for (const Entry& entry : entries) {
    for (const Piece& p : entry.pieces) {
      for (size_t n = p.layout.dataPos + 4; n + 4 < p.layout.end; ++n)
        if ((n - p.layout.dataPos) % 5 != 0) take[n] = false;
    }
  }
  std::vector<size_t> offsets;
  for (size_t n = 0; n <= size; ++n)
    if (take[n]) offsets.push_back(n);
  return offsets;
}

TEST_F(DamagedArchiveTest, CutAtEveryOffset) {
  for (size_t n : CutOffsets(entries, archive.size())) {
    SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(archive.size()));
    RecordingSink sink;
    RunReport report;
    const bool result = RunExtractor(Head(archive, n), &sink, &report);

    // The header and the folder list must be whole, or nothing happens.
    if (n < folderListEnd) {
      EXPECT_FALSE(result);
      EXPECT_FALSE(sink.Began());
      EXPECT_TRUE(sink.errors.empty());
      EXPECT_EQ(Tree(), std::set<std::string>{"out"});
      continue;
    }

    std::set<std::string> tree = {"out", "out/sub"};
    std::vector<std::string> errors;
    bool expectedResult = true;
    // A cut where an entry begins looks like an archive that ends there; any
    // other cut is damage that the run must own up to.
    bool atBoundary = true;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      if (n == entry.layout.pos) break;
      atBoundary = false;
      if (n < entry.layout.dataPos) {
        // The entry's header is cut: the walk ends here, reporting where.
        if (i == 0) {
          expectedResult = false;
          EXPECT_EQ(static_cast<int>(report.end), static_cast<int>(RunReport::End::ARCHIVE_UNUSABLE));
        } else {
          EXPECT_TRUE(report.entryListDamaged);
          EXPECT_NE(report.damage.find("offset " + std::to_string(entry.layout.pos) +
                                       ", after entry " + ShownName(entries[i - 1].name)),
                    std::string::npos)
              << report.damage;
        }
        break;
      }
      // An entry cut short is kept under its name with ".incomplete" added,
      // never under its own.
      const bool whole = n >= entry.layout.end;
      const std::string path = entry.outputPath + (whole ? "" : ".incomplete");
      tree.insert("out/" + path);
      const ByteVector file = ReadOutput(path);
      if (whole) {
        EXPECT_EQ(file, full[i]) << entry.name;
        atBoundary = true;
        continue;
      }

      // The cut lies in this entry's data: what there is of it is written,
      // and the entry is named as incomplete.
      expectedResult = false;
      EXPECT_EQ(report.failedNames, std::vector<std::string>{ShownName(entry.name)});
      if (entry.onePiece) {
        ExpectShortenedWave(file, full[i], 0, full[i].size());
        if (file.size() == 44) errors = {NO_SAMPLES};
        break;
      }
      for (const Piece& p : entry.pieces) {
        if (n >= p.layout.end) continue;
        if (n < p.layout.dataPos) {
          // A cut segment header ends the entry without a box.
          EXPECT_EQ(file, Head(full[i], p.outputStart)) << entry.name;
        } else if (!p.compressed) {
          EXPECT_EQ(file, Head(full[i], p.outputStart + (n - p.layout.dataPos))) << entry.name;
          errors = {COPY_ERROR};
        } else {
          ExpectShortenedWave(file, full[i], p.outputStart, p.outputLength);
          if (file.size() == p.outputStart + 44) errors = {NO_SAMPLES, NotExtracted(entry.name)};
        }
        break;
      }
      break;
    }
    EXPECT_EQ(result, expectedResult);
    EXPECT_EQ(sink.errors, errors);
    EXPECT_EQ(Tree(), tree);
    if (atBoundary) {
      EXPECT_EQ(ExitCodeFor(report), EXIT_ALL_DONE);
    } else {
      EXPECT_NE(ExitCodeFor(report), EXIT_ALL_DONE) << "a cut inside an entry must not end with 0";
    }
  }
}

// The program's own messages, and nothing else.
bool IsOwnMessage(const std::string& text) {
  static const std::regex own(
      "Copy error!|File .* is not extracted causes of error!|"
      "Unsupported number of channels found: -?[0-9]+|WAVE file contains 0 PCM samples!|"
      "WAVE size too large!");
  return std::regex_match(text, own);
}

TEST_F(DamagedArchiveTest, SingleByteFlips) {
  std::mt19937 random(20240611u);
  for (int sample = 0; sample < 240; ++sample) {
    const size_t offset = random() % archive.size();
    const uint8_t mask = static_cast<uint8_t>(1u + random() % 255u);
    SCOPED_TRACE("byte " + std::to_string(offset) + " xor " + std::to_string(mask));
    ByteVector damaged = archive;
    damaged[offset] ^= mask;

    RecordingSink sink;
    RunExtractor(damaged, &sink);
    for (const std::string& error : sink.errors) EXPECT_TRUE(IsOwnMessage(error)) << error;
    for (const std::string& path : Tree()) EXPECT_EQ(path.rfind("out", 0), 0u) << path;
    // What lies wholly before the damaged byte comes out as it should.
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].layout.end > offset || !OutputExists(entries[i].outputPath)) continue;
      EXPECT_EQ(ReadOutput(entries[i].outputPath), full[i]) << entries[i].name;
    }
  }
}

}  // namespace
