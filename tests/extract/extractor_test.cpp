// Extraction runs over archives made by the test builder: what lands in the
// destination, what the sink is told and in which order, and where the run
// stops on errors and cancel requests.
#include "archive/shown_name.h"
#include "extract/extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::ReadFileBytes;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;

// One temporary folder with the archive at its top and the destination "out"
// below it, so that anything written beside the destination shows.
class ExtractorTest : public ::testing::Test {
 protected:
  ExtractorTest() { fs::create_directories(dir.Path() / "out"); }

  // Writes the archive over the previous "test.qrn", so a test may call this several times in one
  // folder. An empty destination stands for "out". The sink is not cleared between calls: its
  // lists go on growing until a test empties them.
  bool Extract(const ArchiveBuilder& builder, const std::string& destination = "") {
    EXPECT_TRUE(builder.WriteTo(dir.Path() / "test.qrn"));
    return RunOn(dir.FilePath("test.qrn"), destination.empty() ? dir.FilePath("out") : destination);
  }

  bool RunOn(const std::string& archive, const std::string& destination) {
    // The arguments carry plain pointers, so both strings are first copied into members that
    // outlive this call.
    archivePath = archive;
    destinationPath = destination;
    LaunchArgs args;
    args.archivePath = archivePath.data();
    args.destinationFolder = destinationPath.data();
    bool result = extractor.Run(&args);
    // Checked after every run started here, whatever its result: a refused or failed run must
    // leave the extractor idle too.
    EXPECT_FALSE(extractor.IsBusy());
    return result;
  }

  ByteVector Output(const std::string& name) {
    // A missing file is recorded as a failure but still yields an empty vector, so a test that
    // expects an empty output cannot pass on a file that is not there.
    auto bytes = ReadFileBytes(dir.Path() / "out" / name);
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(ByteVector{});
  }

  bool OutputExists(const std::string& name) { return fs::exists(dir.Path() / "out" / name); }

  // An output left incomplete: never under its own name, its bytes kept
  // under that name with ".incomplete" added.
  ByteVector Incomplete(const std::string& name) {
    EXPECT_FALSE(OutputExists(name)) << name;
    return Output(name + ".incomplete");
  }

  // Everything in the temporary folder, as relative paths.
  std::vector<std::string> Tree() {
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(dir.Path()))
      paths.push_back(fs::relative(item.path(), dir.Path()).generic_string());
    // Directory iteration has no set order; sorting lets tests compare the result with a literal
    // list.
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  TempDir dir;
  // Declared before the extractor, which is given its address: members are destroyed in reverse
  // order, so the sink outlives its user.
  RecordingSink sink;
  Extractor extractor{&sink};
  std::string archivePath;
  std::string destinationPath;
};

ByteVector Mp3(const std::string& name) {
  auto bytes = audio_fixtures::Mp3(name);
  return ByteVector(bytes.begin(), bytes.end());
}

ByteVector Slice(const ByteVector& bytes, size_t from, size_t count) {
  // The start is clamped before the count, which keeps the subtraction from wrapping below zero.
  // Of 10 bytes, from 8 with count 5 gives the last 2, and from 12 gives none.
  from = std::min(from, bytes.size());
  count = std::min(count, bytes.size() - from);
  return ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// What a file holds after a series of writes at given offsets: later writes
// cover earlier ones, gaps read as zeros.
class Overlay {
 public:
  void Write(size_t at, const ByteVector& bytes) {
    // Writing no bytes does not lengthen a real file, even at an offset beyond its end, so the
    // model must not grow here either.
    if (bytes.empty()) return;
    // Grows but never shrinks: 4 bytes at 0 and then 2 at 6 make a file of 8, with bytes 4 and 5
    // zero.
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  }
  ByteVector file;
};

TEST_F(ExtractorTest, SmallestArchiveWritesItsOneFile) {
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("hello"));
  // Pins the builder's layout before extraction is tried: 5 bytes of data and 63 of everything
  // else, the name included.
  ASSERT_EQ(b.Bytes().size(), 68u);
  EXPECT_TRUE(Extract(b));
  EXPECT_EQ(Output("a.txt"), Text("hello"));
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"all 5", "status a.txt", "file 5",
                                                  "advance 5 total", "file 0"}));
  EXPECT_TRUE(sink.errors.empty());
}

TEST_F(ExtractorTest, EmptyEntryListStillBeginsTheRun) {
  qrn_test::HeaderFields header;
  // No entry adds up to 77, so the total told to the sink can only be the header's own figure.
  header.totalSize = 77;
  ArchiveBuilder b;
  b.Header(header);
  EXPECT_TRUE(Extract(b));
  EXPECT_EQ(sink.calls, std::vector<std::string>{"all 77"});
  EXPECT_EQ(Tree(), (std::vector<std::string>{"out", "test.qrn"}));
}

TEST_F(ExtractorTest, ExistingOutputFileIsTruncated) {
  // Longer than the new content on purpose: without truncation 4997 old bytes would remain behind
  // "new".
  qrn_test::WriteFileBytes(dir.Path() / "out" / "a.txt", Pattern(5000));
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("new"));
  EXPECT_TRUE(Extract(b));
  EXPECT_EQ(Output("a.txt"), Text("new"));
}

TEST_F(ExtractorTest, PlainDataMovesInPiecesOf512000Bytes) {
  // 1025234 bytes: two full pieces and a rest of 1234.
  const ByteVector data = Pattern(2 * 512000 + 1234, 7);
  ArchiveBuilder b;
  b.Header().PlainEntry("big.bin", data).PlainEntry("empty.bin", {});
  EXPECT_TRUE(Extract(b));
  EXPECT_EQ(Output("big.bin"), data);
  EXPECT_TRUE(Output("empty.bin").empty());
  // One advance before each read, sized as asked; none for the empty segment.
  EXPECT_EQ(sink.advances, (std::vector<int64_t>{512000, 512000, 1234}));
}

TEST_F(ExtractorTest, SegmentsOfAnEntryAreJoinedInChainOrder) {
  ArchiveBuilder b;
  b.Header();
  // The 12 given for the entry differs from the 9 bytes its segments bring (4 + 4 + 1). The output
  // holds just the 9, and the walk still finds the entry that follows the chain.
  b.SegmentedEntry("joined.bin", 12).Plain(Text("one-")).Plain(Text("two-")).Plain(Text("3")).End();
  b.PlainEntry("after.txt", Text("next"));
  EXPECT_TRUE(Extract(b));
  EXPECT_EQ(Output("joined.bin"), Text("one-two-3"));
  EXPECT_EQ(Output("after.txt"), Text("next"));
}

TEST_F(ExtractorTest, OnePieceCompressedEntryBecomesAWaveFile) {
  ArchiveBuilder b;
  b.Header().CompressedEntry("tone.wav", 4000, MakeWaveHeader(44100, 2, 16, 4000),
                             Mp3("stereo_44100"));
  b.PlainEntry("after.txt", Text("next"));
  EXPECT_TRUE(Extract(b));

  // The size of the decoded audio is not fixed here; it is enough that there is some and that the
  // file's header agrees with the bytes behind it. The bars are different: they are told the
  // declared 4000, and the total of 4004 adds the 4 bytes of "next".
  auto wave = audio_fixtures::ParseCanonical(Output("tone.wav"));
  EXPECT_EQ(wave.channels, 2);
  EXPECT_EQ(wave.sampleRate, 44100u);
  EXPECT_EQ(wave.bitsPerSample, 16);
  EXPECT_GT(wave.dataSize, 0u);
  EXPECT_EQ(wave.data.size(), wave.dataSize);
  EXPECT_EQ(Output("after.txt"), Text("next"));

  // The restorer reports its own blocks; around them the extractor's calls.
  EXPECT_EQ(sink.CallsWithoutAdvances(),
            (std::vector<std::string>{"all 4004", "status tone.wav", "file 4000", "file 0",
                                      "status ", "file 0", "status after.txt", "file 4",
                                      "file 0"}));
  EXPECT_TRUE(sink.errors.empty());
}

// A bad header is treated differently by kind of entry. In a one-piece entry it costs that entry
// alone, and the run succeeds without a message; in a segment of a longer entry, as tested further
// down, it ends the run with one.
TEST_F(ExtractorTest, OnePieceEntryWithInvalidHeaderLeavesAnEmptyIncompleteFileAndGoesOn) {
  ByteVector header = MakeWaveHeader(44100, 2, 16, 4000);
  header[0] = 'X';  // not "RIFF"
  ArchiveBuilder b;
  b.Header().CompressedEntry("broken.wav", 4000, header, Mp3("stereo_44100"));
  b.PlainEntry("after.txt", Text("next"));
  EXPECT_TRUE(Extract(b));
  EXPECT_TRUE(Incomplete("broken.wav").empty());
  EXPECT_EQ(Output("after.txt"), Text("next"));
  EXPECT_TRUE(sink.errors.empty());
}

// A compressed segment's output may be longer or shorter than its dataLength:
// the next segment is written exactly dataLength bytes after its start.
TEST_F(ExtractorTest, SegmentAfterCompressedAudioStartsDataLengthBytesOn) {
  const ByteVector mp3 = Mp3("mono_22050");
  const ByteVector header = MakeWaveHeader(22050, 1, 16, 0);

  // The restored piece on its own, as a one-piece entry writes it.
  ArchiveBuilder reference;
  reference.Header().CompressedEntry("whole.wav", 0, header, mp3);
  // Must hold before going on, since the lengths and the expected bytes below are all derived from
  // this output.
  ASSERT_TRUE(Extract(reference));
  const ByteVector restored = Output("whole.wav");
  // Keeps the short case meaningful: with half the output as dataLength, more than 500 bytes of
  // audio reach past the start of the 100-byte tail, so the file ends in audio and not in the
  // tail.
  ASSERT_GT(restored.size(), 1000u);

  struct Case {
    const char* label;
    uint32_t dataLength;
  };
  const Case cases[] = {
      {"shorter than the output", static_cast<uint32_t>(restored.size() / 2)},
      {"equal to the output", static_cast<uint32_t>(restored.size())},
      {"longer than the output", static_cast<uint32_t>(restored.size() + 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ByteVector head = Text("HEAD"), middle = Text("middle"), tail = Pattern(100, 3);
    ArchiveBuilder b;
    b.Header();
    b.SegmentedEntry("mixed.bin", 0)
        .Plain(head)
        .Compressed(header, mp3, c.dataLength)
        .Plain(middle)
        .Compressed(header, mp3, c.dataLength)
        .Plain(tail)
        .End();
    ASSERT_TRUE(Extract(b));

    // Replays the writes in chain order, moving on by dataLength and not by what was restored. If
    // the output were 2000 bytes and dataLength 1000, the audio would fill 4 to 2004, "middle"
    // would cover it from 1004, the second audio would start at 1010 and the tail at 2010, inside
    // that audio, which ends the file at 3010. With dataLength 5000, zeros would fill the gap from
    // 2004 to 5004.
    Overlay expected;
    size_t at = 0;
    expected.Write(at, head);
    at += head.size();
    expected.Write(at, restored);
    at += c.dataLength;
    expected.Write(at, middle);
    at += middle.size();
    expected.Write(at, restored);
    at += c.dataLength;
    expected.Write(at, tail);
    EXPECT_EQ(Output("mixed.bin"), expected.file);
    EXPECT_TRUE(sink.errors.empty());
  }
}

TEST_F(ExtractorTest, CompressedSegmentWithInvalidHeaderEndsTheRunWithAMessage) {
  ByteVector header = MakeWaveHeader(44100, 2, 16, 0);
  // Offset 8 holds the form type "WAVE" of a RIFF file. The "RIFF" tag itself stays intact, so
  // this reaches a different check than a spoiled first byte does.
  memcpy(header.data() + 8, "WAVX", 4);
  ArchiveBuilder b;
  b.Header();
  b.SegmentedEntry("bad.bin", 10).Plain(Text("kept")).Compressed(header, Mp3("stereo_44100"), 10).End();
  b.PlainEntry("never.txt", Text("x"));
  EXPECT_FALSE(Extract(b));
  EXPECT_EQ(sink.errors, std::vector<std::string>{"File bad.bin is not extracted causes of error!"});
  EXPECT_EQ(Incomplete("bad.bin"), Text("kept"));
  EXPECT_FALSE(OutputExists("never.txt"));
}

TEST_F(ExtractorTest, TruncatedPlainSegmentGivesCopyErrorAndKeepsTheCopiedBytes) {
  const ByteVector data = Pattern(600000, 9);
  ArchiveBuilder b;
  b.Header().PlainEntry("cut.bin", data);
  // Cuts the archive 100 bytes into the second piece. That piece asks for the remaining 88000
  // bytes and gets 100, which must still be written before the error: 512100 bytes in all.
  const size_t keep = b.Layout()[0].segments[0].dataPos + 512000 + 100;
  b.TruncateTo(keep);
  EXPECT_FALSE(Extract(b));
  EXPECT_EQ(sink.errors, std::vector<std::string>{"Copy error!"});
  EXPECT_EQ(Incomplete("cut.bin"), Slice(data, 0, 512100));
}

TEST_F(ExtractorTest, PlainSegmentOf2GiBOrMoreIsNotCopied) {
  qrn_test::PlainSegmentFields huge;
  huge.data = Text("abc");
  // 2147483648, one more than a signed 32-bit count can hold. The segment is turned down as a
  // whole: even the 3 bytes that are present do not reach the output.
  huge.dataLength = 0x80000000u;
  ArchiveBuilder b;
  b.Header();
  b.SegmentedEntry("huge.bin", 0).Plain(huge).End();
  EXPECT_FALSE(Extract(b));
  EXPECT_EQ(sink.errors, std::vector<std::string>{"Copy error!"});
  EXPECT_TRUE(Incomplete("huge.bin").empty());
}

TEST_F(ExtractorTest, BrokenSegmentChainEndsTheWalkWithoutAMessage) {
  qrn_test::PlainSegmentFields first;
  // Says that another segment follows, though none is added.
  first.last = 0;
  first.data = Text("first");
  ArchiveBuilder b;
  b.Header();
  b.SegmentedEntry("chain.bin", 8).Plain(first).End();
  // No further segment follows: the chain breaks off at the end of the file.
  EXPECT_FALSE(Extract(b));
  EXPECT_TRUE(sink.errors.empty());
  EXPECT_EQ(Incomplete("chain.bin"), Text("first"));
}

TEST_F(ExtractorTest, FoldersAreCreatedInReverseRecordOrder) {
  ArchiveBuilder b;
  b.Header().PlainEntry("sub\\deeper\\a.txt", Text("a")).PlainEntry("sub\\b.txt", Text("b"));
  // Records list the deeper folder first. Read backwards they create "sub" and then "sub\deeper",
  // so each parent exists in time.
  b.Folders({"sub\\deeper", "sub"});
  EXPECT_TRUE(Extract(b));
  EXPECT_EQ(Output("sub/deeper/a.txt"), Text("a"));
  EXPECT_EQ(Output("sub/b.txt"), Text("b"));

  // Running again over existing folders creates nothing new and still works.
  EXPECT_TRUE(Extract(b));
  EXPECT_EQ(Output("sub/deeper/a.txt"), Text("a"));
}

// In the first case the records stand parent first, so reading them backwards asks for
// "sub\deeper" while "sub" does not exist yet. In the second, a plain file already holds the
// folder's name.
TEST_F(ExtractorTest, FolderFailuresEndTheRunBeforeAnyEntry) {
  struct Case {
    const char* label;
    std::vector<std::string> folders;
    bool fileNamedSub;
  };
  const Case cases[] = {
      {"parent created after its child", {"sub", "sub\\deeper"}, false},
      {"folder name taken by a file", {"sub"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty destination, so that nothing made by the one before can help
    // or hinder it.
    fs::remove_all(dir.Path() / "out");
    fs::create_directories(dir.Path() / "out");
    if (c.fileNamedSub) qrn_test::WriteFileBytes(dir.Path() / "out" / "sub", Text("file"));
    sink.calls.clear();
    ArchiveBuilder b;
    b.Header().PlainEntry("top.txt", Text("t"));
    b.Folders(c.folders);
    EXPECT_FALSE(Extract(b));
    EXPECT_FALSE(OutputExists("top.txt"));
    // Not even the total was announced: folders are created before the sink hears of the run.
    EXPECT_TRUE(sink.calls.empty());
  }
}

TEST_F(ExtractorTest, DestinationWithTrailingSeparatorGetsNoSecondOne) {
  ArchiveBuilder b;
  b.Header().PlainEntry("sub\\a.txt", Text("a"));
  b.Folders({"sub"});
#ifdef _WIN32
  EXPECT_TRUE(Extract(b, dir.FilePath("out") + "\\"));
#else
  EXPECT_TRUE(Extract(b, dir.FilePath("out") + "/"));
#endif
  EXPECT_EQ(Output("sub/a.txt"), Text("a"));
  // The status shows the name as the system names files.
  EXPECT_EQ(sink.calls[1], "status " + ShownName("sub\\a.txt"));
}

TEST_F(ExtractorTest, NamesThatWouldLeaveTheDestinationAreRefused) {
  struct Case {
    const char* label;
    bool asFolder;
    std::string name;
  };
  // Built from the temporary folder, so that a file written through the absolute name would turn
  // up in the tree checked below.
  const std::string absolute = dir.WinPath("abs.txt");
  const Case cases[] = {
      {"parent entry", false, "..\\escape.txt"},
      {"parent entry, slash", false, "../escape.txt"},
      {"parent inside the name", false, "sub\\..\\..\\escape.txt"},
      {"Windows spelling of parent", false, "...\\escape.txt"},
      {"absolute entry", false, absolute},
      {"rooted entry", false, "\\escape.txt"},
      {"drive entry", false, "C:escape.txt"},
      {"parent folder", true, "..\\escape"},
      {"absolute folder", true, dir.WinPath("escape")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir.Path() / "out");
    fs::create_directories(dir.Path() / "out");
    ArchiveBuilder b;
    b.Header();
    // The refused entry stands before "inside.txt", whose absence then shows that the run ended
    // there and did not just skip the name. With a refused folder, "inside.txt" is missing because
    // folders come before entries.
    if (c.asFolder) {
      b.PlainEntry("inside.txt", Text("in"));
      b.Folders({c.name});
    } else {
      b.PlainEntry(c.name, Text("out"));
      b.PlainEntry("inside.txt", Text("in"));
    }
    EXPECT_FALSE(Extract(b));
    // Nothing beside the archive and the (empty) destination.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"out", "test.qrn"}));
  }
}

// Windows' own path limit (260 characters for these calls) keeps every name
// that can be opened far shorter than the message buffer: only elsewhere can a
// name fit the path but not the message.
#ifndef _WIN32
TEST_F(ExtractorTest, MessageWithALongNameIsCutToFit) {
  // A relative destination keeps the prefix short, so a name of 989
  // characters still fits the path but not the message.
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, and the relative names passed to the run are
  // resolved against it. It is set back right after the run, before the results are checked, so a
  // failed check cannot leave later tests in a deleted folder.
  fs::current_path(dir.Path());
  std::vector<std::string> folders;
  std::string name;
  // Five parts of 197 characters and four separators: 985 + 4 = 989. The first four parts become
  // folders and the last is the file's own name.
  for (int i = 0; i < 5; ++i) {
    if (!name.empty()) {
      folders.insert(folders.begin(), name);  // subfolders before their parents
      name += "\\";
    }
    name += std::string(197, static_cast<char>('a' + i));
  }
  ASSERT_EQ(name.size(), 989u);
  ByteVector header = MakeWaveHeader(44100, 2, 16, 0);
  header[0] = 'X';
  ArchiveBuilder b;
  b.Header();
  b.SegmentedEntry(name, 0).Compressed(header, Mp3("stereo_44100"), 0).End();
  b.Folders(folders);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "test.qrn"));
  bool result = RunOn("test.qrn", "out");
  fs::current_path(previous);

  EXPECT_FALSE(result);
  ASSERT_EQ(sink.errors.size(), 1u);
  const std::string& message = sink.errors[0];
  // Uncut, the message would be 5 + 989 + 34 = 1028 characters. The name gives up 29 of them so
  // that the ending survives: 5 + 960 + 34 = 999.
  EXPECT_EQ(message.size(), 999u);
  EXPECT_EQ(message.rfind("File " + name.substr(0, 10), 0), 0u);
  EXPECT_EQ(message.substr(message.size() - 34), " is not extracted causes of error!");
}
#endif

TEST_F(ExtractorTest, DestinationTooLongForThePathBuffersIsRefused) {
  // An ordinary small archive, so that the refusal can only come from the destination's length.
  ArchiveBuilder small;
  small.Header().PlainEntry("a.txt", Text("a"));
  ASSERT_TRUE(small.WriteTo(dir.Path() / "small.qrn"));
  EXPECT_FALSE(RunOn(dir.FilePath("small.qrn"), dir.FilePath("out/" + std::string(990, 'x'))));
}

TEST_F(ExtractorTest, RunRefusesMissingArgumentsAndBadArchives) {
  LaunchArgs none;
  EXPECT_FALSE(extractor.Run(nullptr));
  EXPECT_FALSE(extractor.Run(&none));

  EXPECT_FALSE(RunOn(dir.FilePath("missing.qrn"), dir.FilePath("out")));
  qrn_test::WriteFileBytes(dir.Path() / "bad.qrn", Text("QRNXMP3PACX\0 and more bytes......"));
  EXPECT_FALSE(RunOn(dir.FilePath("bad.qrn"), dir.FilePath("out")));
  // None of the four runs got far enough to tell the sink anything.
  EXPECT_TRUE(sink.calls.empty());
  // The runs with missing arguments bypassed RunOn and its check, so the idle state is confirmed
  // here once more.
  EXPECT_FALSE(extractor.IsBusy());
}

TEST_F(ExtractorTest, CancelWhileIdleChangesNothing) {
  // A request made while nothing runs must not linger and stop the next run.
  extractor.Cancel();
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("a"));
  EXPECT_TRUE(Extract(b));
  EXPECT_EQ(Output("a.txt"), Text("a"));
}

// The user-interface thread cancels while the worker is inside the sink.
void CancelFromAnotherThread(Extractor& extractor) {
  std::thread ui([&extractor] {
    EXPECT_TRUE(extractor.IsBusy());
    extractor.Cancel();
  });
  // Joining inside the callback holds the extracting thread until the request is in place, so the
  // tests know exactly when it came. It also means that Cancel must not wait for the run to end,
  // or both threads would block forever.
  ui.join();
}

TEST_F(ExtractorTest, CancelDuringPlainSegmentTakesEffectAfterTheSegment) {
  const ByteVector data = Pattern(3 * 512000, 5);
  ArchiveBuilder b;
  b.Header().PlainEntry("long.bin", data).PlainEntry("next.txt", Text("n"));
  bool cancelled = false;
  // Advances are told before each read, so the request arrives before the first of the three
  // pieces is copied.
  sink.onAdvance = [&](size_t) {
    if (!cancelled) {
      cancelled = true;
      CancelFromAnotherThread(extractor);
    }
  };
  EXPECT_FALSE(Extract(b));
  // All 1536000 bytes are there, yet the file keeps its incomplete name because the run was
  // stopped.
  EXPECT_EQ(Incomplete("long.bin"), data);
  EXPECT_FALSE(OutputExists("next.txt"));
  EXPECT_TRUE(sink.errors.empty());
}

TEST_F(ExtractorTest, CancelDuringDecodingStopsTheRestorerEarly) {
  const ByteVector mp3 = Mp3("stereo_44100_long");
  ArchiveBuilder b;
  b.Header().CompressedEntry("long.wav", 0, MakeWaveHeader(44100, 2, 16, 0), mp3);
  b.PlainEntry("next.txt", Text("n"));
  int blocks = 0;
  sink.onAdvance = [&](size_t) {
    if (++blocks == 3) CancelFromAnotherThread(extractor);
  };
  EXPECT_FALSE(Extract(b));
  EXPECT_FALSE(OutputExists("next.txt"));
  EXPECT_TRUE(sink.errors.empty());

  // A shorter WAV file, kept as incomplete: three blocks less the skipped
  // frames.
  auto wave = audio_fixtures::ParseCanonical(Incomplete("long.wav"));
  // A stopped decode must still leave a header whose size matches the audio actually written.
  EXPECT_EQ(wave.data.size(), wave.dataSize);
  EXPECT_GT(wave.dataSize, 0u);
  // Upper bound for three blocks: 1152 samples for each of 2 channels at 2 bytes make 4608 bytes a
  // block, 13824 in all.
  EXPECT_LE(wave.dataSize, 3u * 1152 * 4);
}

}  // namespace
