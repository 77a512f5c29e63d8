// ArchiveWriter: every archive it writes is read back through the reader's
// own walk (header, folder list, entries, pieces and where they lie) and,
// where files come out of it, extracted and compared byte for byte.
#include "archive/archive_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/entry_cursor.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "platform/little_endian.h"
#include "platform/streams.h"
#include "support/archive_builder.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

namespace fs = std::filesystem;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::Pattern;
using qrn_test::ReadFileBytes;
using qrn_test::TempDir;
using qrn_test::Text;

constexpr size_t SEGMENT = ArchiveWriter::SEGMENT_SIZE;

// Reads eight bytes at `offset` with no bounds check, so the caller must know that `offset` + 8
// lies within `bytes`. The copy test uses it at offset 26, where the header keeps its total size.
int64_t Le64At(const ByteVector& bytes, size_t offset) {
  return static_cast<int64_t>(GetLe64(bytes.data() + offset));
}

// Unchecked as well: `from` + `count` must not pass the end of `bytes`, or the iterators run
// outside the vector. ReadBack compares a piece's end with the file's size before it calls this.
ByteVector Slice(const ByteVector& bytes, int64_t from, int64_t count) {
  return ByteVector(bytes.begin() + from, bytes.begin() + from + count);
}

// A folder path of exactly `size` bytes below `top`, made of components
// short enough for any file system, and every folder on the way to it.
std::vector<std::string> LongFolder(const std::string& top, size_t size, char fill) {
  // For a top of "z" and a size of 803 the chain holds five paths, of 1, 202, 403, 604 and 803
  // bytes: three components of 200 bytes and one of 198, each with its separator. Every path is
  // the parent of the one after it. `size` must not be exactly one more than the length of `top`,
  // since that leaves room for a separator and no name.
  std::vector<std::string> chain = {top};
  std::string path = top;
  while (path.size() < size) {
    const size_t room = size - path.size() - 1;  // after the separator
    // A last component of at least one byte.
    size_t component = std::min<size_t>(room, 200);
    // Room for 201 bytes is the one case this catches. Taking 200 of them would leave a single
    // byte, enough for a separator but not for a name after it. With 190 taken, 11 bytes remain: a
    // separator and a component of 10.
    if (room > 200 && room - 200 < 2) component = 190;
    path += '\\' + std::string(component, fill);
    chain.push_back(path);
  }
  return chain;
}

// --- Reading an archive back ---

struct PieceRead {
  EntryPiece piece;
  ByteVector bytes;  // the piece's data as it stands in the archive
};

struct EntryRead {
  std::string name;
  int64_t entrySize = 0;
  bool onePiece = false;
  ByteVector waveHeader;  // one-piece audio
  std::vector<PieceRead> pieces;

  // The bytes of every piece, in order.
  ByteVector Data() const {
    ByteVector data;
    for (const PieceRead& p : pieces) data.insert(data.end(), p.bytes.begin(), p.bytes.end());
    return data;
  }
};

// The defaults describe an archive that could not be opened: `opened` stays false and `end` stays
// NOT_YET, so a test that expects CLEAN fails without a separate check.
struct ArchiveRead {
  bool opened = false;
  EntryCursor::WalkEnd end = EntryCursor::WalkEnd::NOT_YET;
  std::string problem;
  int64_t totalSize = 0;
  int64_t folderListPos = 0;
  std::vector<std::string> folders;  // in file order
  std::vector<EntryRead> entries;
  ByteVector bytes;  // the whole file
};

// Walks the archive as every reader of entries does and keeps what it met.
ArchiveRead ReadBack(const TempDir& dir, const std::string& name) {
  ArchiveRead result;
  // A missing file gives empty bytes here and ends the function at the Valid check below. The
  // whole file is held in memory so that pieces can be cut from it by position, independently of
  // the cursor that reports those positions.
  result.bytes = ReadFileBytes(dir.Path() / name).value_or(ByteVector{});
  qrn_test::ScopedFile file = qrn_test::OpenForReading(dir.FilePath(name));
  if (!file.Valid()) return result;
  ArchiveReader reader;
  result.opened = reader.Open(file.Get());
  if (!result.opened) return result;
  result.totalSize = reader.TotalSize();
  result.folderListPos = reader.FolderListPosition();
  // The reader hands the list out last record first.
  for (FolderNode* node = reader.FolderList(); node != nullptr; node = node->prev) {
    // Inserting at the front turns the reader's order round again, so `folders` can be compared
    // directly with the order in which the records were written.
    result.folders.insert(result.folders.begin(), node->name);
  }
  EntryCursor cursor(file.Get(), &reader);
  while (cursor.NextEntry()) {
    EntryRead entry;
    entry.name = cursor.Name();
    entry.entrySize = cursor.EntrySize();
    entry.onePiece = cursor.OnePiece();
    // Only an entry in one piece has a WAV header of its own, so the 44 bytes are copied in that
    // case alone and `waveHeader` stays empty for segmented entries.
    if (entry.onePiece) entry.waveHeader.assign(cursor.WaveHeader(), cursor.WaveHeader() + 44);
    PieceRead piece;
    while (cursor.NextPiece(&piece.piece)) {
      // Slice does not check its range, so a position or length that points past the end of the
      // file must be caught here.
      if (piece.piece.End() <= static_cast<int64_t>(result.bytes.size())) {
        piece.bytes = Slice(result.bytes, piece.piece.position, piece.piece.length);
      }
      entry.pieces.push_back(piece);
    }
    // Asked after NextPiece has returned false, when the entry's pieces have all been walked. It
    // has to be an EXPECT: googletest's ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(cursor.EntryIntact()) << entry.name << ": " << cursor.Problem();
    result.entries.push_back(std::move(entry));
  }
  // Both are taken after the loop, because it is the end of the walk that tells a clean finish
  // from a damaged archive.
  result.end = cursor.End();
  result.problem = cursor.Problem();
  return result;
}

// The entries an older reader finds: one after the other until a tag is
// missing, knowing nothing of where the folder list begins.
int CountEntriesByTags(const TempDir& dir, const std::string& name) {
  qrn_test::ScopedFile file = qrn_test::OpenForReading(dir.FilePath(name));
  ArchiveReader reader;
  // -1 keeps an archive that does not open apart from one that opens and holds no entry, which
  // gives 0. In both cases a test expecting one entry fails, but with a different number.
  if (!file.Valid() || !reader.Open(file.Get())) return -1;
  if (reader.SeekEntry(FIRST) == FAILURE_POSITION) return 0;
  int count = 1;
  while (reader.SeekEntry(NEXT) != FAILURE_POSITION) ++count;
  return count;
}

// --- Writing ---

class WriterTest : public ::testing::Test {
 protected:
  // Writes an archive: Begin, `body`, Finish(totalSize). False when any of
  // them failed (the reason in `error`).
  bool Write(const std::string& name, const std::function<bool(ArchiveWriter&)>& body,
             int64_t totalSize = -1) {
    // Chains the three steps with &&, so a failing body also skips Finish. The reason is copied
    // out while the writer still exists. The stream belongs to this function, not to the writer,
    // and the result of fclose counts because buffered bytes may go out only then. With
    // `totalSize` left at -1, the writer stores the finished file's own size.
    FILE* out = OpenStream(dir.FilePath(name).c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return false;
    ArchiveWriter writer(out);
    const bool ok = writer.Begin() && body(writer) && writer.Finish(totalSize);
    error = writer.LastError();
    const bool closed = fclose(out) == 0;
    return ok && closed;
  }

  // Extracts the archive into the folder "out" (made afresh); false when
  // the run did not extract every entry without a message.
  bool Extract(const std::string& name, const ExtractOptions& options = {}) {
    // Clearing the folder first keeps files of an earlier extraction from passing for results of
    // this one. The audio test relies on it, as it extracts the same archive twice with different
    // options.
    fs::remove_all(dir.Path() / "out");
    fs::create_directories(dir.Path() / "out");
    qrn_test::RecordingSink sink;
    Extractor extractor(&sink);
    extractor.SetOptions(options);
    // LaunchArgs receives pointers into these two strings, so they must live, and not be resized,
    // until Run has returned.
    std::string archive = dir.FilePath(name);
    std::string destination = dir.FilePath("out");
    LaunchArgs args;
    args.archivePath = archive.data();
    args.destinationFolder = destination.data();
    const bool ran = extractor.Run(&args);
    const RunReport& report = extractor.LastReport();
    EXPECT_EQ(report.end, RunReport::End::FINISHED) << report.problem << report.damage;
    EXPECT_EQ(report.failedCount, 0);
    // front() is reached only when the expectation fails, because googletest evaluates the
    // streamed message in that case alone. The list is then known to hold at least one error.
    EXPECT_TRUE(sink.errors.empty()) << sink.errors.front();
    // Repeats the conditions checked above as a result, so that a caller's ASSERT_TRUE stops its
    // test before it compares files that may not be there.
    return ran && report.end == RunReport::End::FINISHED && report.failedCount == 0 &&
           sink.errors.empty();
  }

  ByteVector Output(const std::string& name) {
    return ReadFileBytes(dir.Path() / "out" / name).value_or(ByteVector{1, 2, 3});
  }

  TempDir dir;
  // The writer's last error as Write left it, for tests to add to their own failure messages.
  std::string error;
};

// --- The layout of the smallest archive ---

// One 5-byte file and no folders, written out by hand.
ByteVector SmallestArchiveBytes(int64_t totalSize) {
  // The explicit length keeps the NUL, which the plain string constructor would stop at. The
  // header comes to 12 + 2 + 8 + 4 + 8 = 34 bytes and the entry up to its data to 4 + 6 + 8 + 4 +
  // 1 + 6 = 29, so the data begins at 63 and the file ends at 68.
  ByteVector b = Text(std::string("QRNXMP3PACK\0", 12));
  b.insert(b.end(), {0, 0});  // headerWord
  b.insert(b.end(), 8, 0);    // folderListPos
  b.insert(b.end(), 4, 0);    // unnamed
  // Lowest byte first: a total of 68 is written as 0x44 and seven zeros.
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(totalSize >> (8 * i)));
  // The tag stands in the file as 0x24 0x03, which is 0x0324 read as a little-endian word. The
  // name length of 6 counts the closing NUL of "a.txt".
  b.insert(b.end(), {0x24, 0x03, 6, 0});  // tag, nameLength
  const ByteVector name = Text(std::string("a.txt\0", 6));
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), {5, 0, 0, 0, 0, 0, 0, 0});  // entrySize
  b.insert(b.end(), {0, 0, 0, 0});              // extraLength
  b.push_back(0);                               // storage: segments
  b.insert(b.end(), {0, 1, 5, 0, 0, 0});        // plain, last, dataLength
  const ByteVector data = Text("hello");
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Compares against bytes put together without the writer, so a mistake shared by writer and reader
// cannot hide. The total passed here is 5, the sum of the entry sizes, and not the file's 68
// bytes, which shows that a given total is stored as it is.
TEST_F(WriterTest, SmallestArchiveIsByteForByteTheFormatsOwn) {
  const ByteVector hello = Text("hello");
  ASSERT_TRUE(Write("a.qrn", [&](ArchiveWriter& w) {
    return w.PutPlainEntry("a.txt", hello.data(), hello.size()) && w.EntrySizeSum() == 5;
  }, 5));
  ArchiveRead read = ReadBack(dir, "a.qrn");
  EXPECT_EQ(read.bytes, SmallestArchiveBytes(5));
  EXPECT_EQ(read.end, EntryCursor::WalkEnd::CLEAN);
  ASSERT_EQ(read.entries.size(), 1u);
  ASSERT_EQ(read.entries[0].pieces.size(), 1u);
  EXPECT_EQ(read.entries[0].pieces[0].piece.position, 63);

  ASSERT_TRUE(Extract("a.qrn"));
  EXPECT_EQ(Output("a.txt"), hello);
}

TEST_F(WriterTest, TotalSizeIsTheFilesSizeUnlessGiven) {
  const ByteVector hello = Text("hello");
  ASSERT_TRUE(Write("a.qrn", [&](ArchiveWriter& w) {
    return w.PutPlainEntry("a.txt", hello.data(), hello.size());
  }));
  // 34 bytes of header, 29 of entry header and segment header, and 5 of data make the 68 expected
  // when no total is given.
  EXPECT_EQ(ReadBack(dir, "a.qrn").bytes, SmallestArchiveBytes(68));
}

TEST_F(WriterTest, HeaderKeepsTheOriginalsWordAndUnnamedBytes) {
  FILE* out = OpenStream(dir.FilePath("h.qrn").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ArchiveWriter writer(out);
  const unsigned char unnamed[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  const ByteVector data = Pattern(100);
  // The checks from here to fclose are EXPECTs, so a failure among them still lets the stream be
  // closed before the file is read back.
  EXPECT_TRUE(writer.Begin(0xA55A, unnamed));
  EXPECT_EQ(writer.Position(), 34);
  EXPECT_TRUE(writer.PutPlainEntry("x", data.data(), data.size()));
  // Taken before the list is written: the position after the last entry is where the list must
  // begin, and the reader must later find the same value in the header.
  const int64_t listAt = writer.Position();
  EXPECT_TRUE(writer.PutFolderList({"f"}));
  EXPECT_EQ(writer.FolderListPosition(), listAt);
  // A total beyond 32 bits, so a writer that kept only the lower four bytes would be found out.
  EXPECT_TRUE(writer.Finish(123456789012345));
  fclose(out);

  const ArchiveRead read = ReadBack(dir, "h.qrn");
  ASSERT_TRUE(read.opened);
  // Offset 12 is just past the signature. The four unnamed bytes start at 22, after the 2 bytes of
  // this word and the 8 of the list position.
  EXPECT_EQ(GetLe16(read.bytes.data() + 12), 0xA55A);
  EXPECT_EQ(Slice(read.bytes, 22, 4), ByteVector(unnamed, unnamed + 4));
  EXPECT_EQ(read.folderListPos, listAt);
  EXPECT_EQ(read.totalSize, 123456789012345);
  EXPECT_EQ(read.folders, std::vector<std::string>{"f"});
  EXPECT_EQ(read.end, EntryCursor::WalkEnd::CLEAN);
  // The list is the last thing in the file: length, "f", NUL, listEnd 1.
  EXPECT_EQ(Slice(read.bytes, listAt, 5), (ByteVector{2, 0, 'f', 0, 1}));
  EXPECT_EQ(static_cast<int64_t>(read.bytes.size()), listAt + 5);
}

// --- Plain entries and their segments ---

struct PlainCase {
  size_t size;
  bool fromFile;
};

class PlainSegmentsTest : public WriterTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainSegmentsTest, SplitsAtSegmentBoundariesAndExtractsTheSameBytes) {
  const PlainCase c = GetParam();
  const ByteVector data = Pattern(c.size, 7);
  const std::vector<unsigned char> extra = {9, 8, 7};
  InFile source;
  if (c.fromFile) {
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "source.bin", data));
    ASSERT_TRUE(source.Open(dir.FilePath("source.bin").c_str()));
  }
  ASSERT_TRUE(Write("p.qrn", [&](ArchiveWriter& w) {
    // Both overloads must give the same layout, so one set of expectations serves memory and file
    // alike. The second entry proves that the walk finds the next header right behind the last
    // segment, and it also copes with an empty `data`, where it has 0 bytes itself.
    return (c.fromFile ? w.PutPlainEntry("dir1.bin", source, static_cast<int64_t>(c.size), extra)
                       : w.PutPlainEntry("dir1.bin", data.data(), data.size(), extra)) &&
           w.PutPlainEntry("after.txt", data.data(), std::min<size_t>(data.size(), 3));
  })) << error;

  const ArchiveRead read = ReadBack(dir, "p.qrn");
  ASSERT_EQ(read.end, EntryCursor::WalkEnd::CLEAN) << read.problem;
  ASSERT_EQ(read.entries.size(), 2u);
  const EntryRead& entry = read.entries[0];
  EXPECT_EQ(entry.name, "dir1.bin");
  EXPECT_EQ(entry.entrySize, static_cast<int64_t>(c.size));
  EXPECT_FALSE(entry.onePiece);
  // Rounds up, so SEGMENT bytes make one segment and SEGMENT + 1 make two. An empty entry is the
  // exception: it still has one segment, of length 0, because something must carry the mark for
  // the last one.
  const size_t segments = c.size == 0 ? 1 : (c.size + SEGMENT - 1) / SEGMENT;
  ASSERT_EQ(entry.pieces.size(), segments);
  // The first segment follows the entry header: 34 + 4 + 9 ("dir1.bin" and
  // its NUL) + 8 + 4 + 3 extra bytes + the storage byte, then 6 bytes of
  // segment header; each further one follows its predecessor's data.
  int64_t expectedPosition = 34 + 4 + 9 + 8 + 4 + 3 + 1 + 6;
  for (size_t i = 0; i < segments; ++i) {
    const EntryPiece& piece = entry.pieces[i].piece;
    EXPECT_EQ(piece.kind, EntryPiece::Kind::PLAIN);
    EXPECT_EQ(piece.position, expectedPosition) << i;
    // Every segment but the last is full. For SEGMENT + 1 bytes the lengths are SEGMENT and then
    // 1; for an empty entry the single length is 0.
    EXPECT_EQ(piece.length, std::min(SEGMENT, c.size - i * SEGMENT)) << i;
    EXPECT_EQ(piece.last, i + 1 == segments) << i;
    expectedPosition = piece.End() + 6;
  }
  EXPECT_EQ(entry.Data(), data);
  EXPECT_EQ(read.entries[1].name, "after.txt");

  ASSERT_TRUE(Extract("p.qrn"));
  EXPECT_EQ(Output("dir1.bin"), data);
}

// The sizes cover nothing, a single byte, and both sides of a multiple of the segment size, where
// an extra empty segment or a lost byte would show.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PlainSegmentsTest,
    ::testing::Values(PlainCase{0, false}, PlainCase{1, false}, PlainCase{511999, false},
                      PlainCase{512000, false}, PlainCase{512001, false},
                      PlainCase{1024000, false}, PlainCase{0, true}, PlainCase{1, true},
                      PlainCase{512000, true}, PlainCase{512001, true},
                      PlainCase{1024000, true}),
    [](const ::testing::TestParamInfo<PlainCase>& info) {
      // googletest wants names that are unique and made of letters, digits and underscores. The
      // suffix separates cases that share a size.
      return std::to_string(info.param.size) + (info.param.fromFile ? "_FromFile" : "_FromMemory");
    });

// The file holds 700000 bytes but the entry is declared with 600000, as when a file grows after it
// was measured. The entry must stop at the declared size, or the data would no longer agree with
// its header.
TEST_F(WriterTest, FileReadReadsOnlyTheGivenSize) {
  const ByteVector data = Pattern(700000, 3);
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "grown.bin", data));
  InFile source;
  ASSERT_TRUE(source.Open(dir.FilePath("grown.bin").c_str()));
  ASSERT_TRUE(Write("g.qrn", [&](ArchiveWriter& w) {
    return w.PutPlainEntry("g.bin", source, 600000);
  }));
  const ArchiveRead read = ReadBack(dir, "g.qrn");
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].Data(), Slice(data, 0, 600000));
}

// --- One-piece audio ---

struct AudioCase {
  int sampleRate;
  int channels;
  int bits;
};

class AudioEntryTest : public WriterTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioEntryTest, ReadsBackWithItsHeaderAndStreamAndRestores) {
  const AudioCase c = GetParam();
  const qrn_test::ToneSpec tone = qrn_test::Tone(c.sampleRate, c.channels, 0.5);
  const ByteVector stream = qrn_test::EncodeTone(tone);
  ASSERT_FALSE(stream.empty());
  const ByteVector wave = qrn_test::ToneWaveFile(tone, c.bits);
  // The entry's size is that of the complete wave file, header included, and not of the stream
  // stored in its place. EntrySizeSum therefore grows by this value, plus 10 for the plain entry
  // that follows.
  const auto entrySize = static_cast<int64_t>(wave.size());
  const std::vector<unsigned char> extra = {1, 2, 3, 4, 5};
  ASSERT_TRUE(Write("t.qrn", [&](ArchiveWriter& w) {
    // Only the first 44 bytes of `wave` are stored, as the header; the samples are represented by
    // `stream`. The last argument, 2, is the storage byte looked up further down.
    return w.PutAudioEntry("tone.wav", entrySize, wave.data(), stream.data(), stream.size(),
                           extra, 2) &&
           w.PutPlainEntry("next.txt", wave.data(), 10) && w.EntrySizeSum() == entrySize + 10;
  })) << error;

  const ArchiveRead read = ReadBack(dir, "t.qrn");
  ASSERT_EQ(read.end, EntryCursor::WalkEnd::CLEAN) << read.problem;
  ASSERT_EQ(read.entries.size(), 2u);
  const EntryRead& entry = read.entries[0];
  EXPECT_EQ(entry.name, "tone.wav");
  EXPECT_TRUE(entry.onePiece);
  EXPECT_EQ(entry.entrySize, entrySize);
  EXPECT_EQ(entry.waveHeader, Slice(wave, 0, 44));
  ASSERT_EQ(entry.pieces.size(), 1u);
  const EntryPiece& piece = entry.pieces[0].piece;
  EXPECT_EQ(piece.kind, EntryPiece::Kind::AUDIO);
  EXPECT_TRUE(piece.wholeEntry);
  // Entry header (4 + 9 + 8 + 4 + 5 extra + storage), the WAV header, the
  // stream's length.
  EXPECT_EQ(piece.position, 34 + 4 + 9 + 8 + 4 + 5 + 1 + 44 + 4);
  EXPECT_EQ(piece.length, stream.size());
  EXPECT_EQ(entry.pieces[0].bytes, stream);
  // Going back 49 bytes from the stream passes its 4-byte length, the 44-byte WAV header and the
  // storage byte itself, from 113 to 64.
  EXPECT_EQ(read.bytes[static_cast<size_t>(piece.position) - 49], 2);  // the storage byte
  EXPECT_EQ(read.entries[1].Data(), Slice(wave, 0, 10));

  // The stream comes out as it went in.
  ExtractOptions keep;
  keep.keepMp3 = true;
  ASSERT_TRUE(Extract("t.qrn", keep));
  EXPECT_EQ(Output("tone.mp3"), stream);
  // Restored at the stored width and length.
  ExtractOptions exact;
  exact.exactLength = true;
  ASSERT_TRUE(Extract("t.qrn", exact));
  const ByteVector restored = Output("tone.wav");
  // MP3 does not give back the exact samples, so only the size and the 44 header bytes are
  // compared with the original wave.
  ASSERT_EQ(restored.size(), wave.size());
  EXPECT_EQ(Slice(restored, 0, 44), Slice(wave, 0, 44));
}

INSTANTIATE_TEST_SUITE_P(Forms, AudioEntryTest,
                         ::testing::Values(AudioCase{44100, 2, 16}, AudioCase{22050, 1, 8}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                           return std::to_string(info.param.sampleRate) + "_" +
                                  std::to_string(info.param.channels) + "ch_" +
                                  std::to_string(info.param.bits) + "bit";
                         });

// --- Folders ---

TEST_F(WriterTest, NestedFoldersAreAllCreated) {
  // Deliberately out of order: FolderRecordOrder has to arrange them. No entry lies in "a\b\c", so
  // that folder can come only from the list.
  const std::vector<std::string> folders = {"d", "a\\b\\c", "a", "a\\b"};
  const ByteVector x = Pattern(40, 1), y = Pattern(7, 2);
  ASSERT_TRUE(Write("f.qrn", [&](ArchiveWriter& w) {
    return w.PutPlainEntry("a\\b\\x.bin", x.data(), x.size()) &&
           w.PutPlainEntry("d\\y.bin", y.data(), y.size()) &&
           w.PutFolderList(FolderRecordOrder(folders));
  })) << error;

  const ArchiveRead read = ReadBack(dir, "f.qrn");
  ASSERT_EQ(read.end, EntryCursor::WalkEnd::CLEAN) << read.problem;
  EXPECT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.folders.size(), 4u);
  ASSERT_TRUE(Extract("f.qrn"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "out" / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "out" / "d"));
  EXPECT_EQ(Output("a/b/x.bin"), x);
  EXPECT_EQ(Output("d/y.bin"), y);
}

// Checks an order as the reader uses it: created last record first, each
// folder's parent must exist when it is made (or the folder itself, made
// again), and every folder of the set is made.
void ExpectCreatable(const std::vector<std::string>& order, const std::vector<std::string>& set) {
  // Plays the list backwards, as the reader would create it, and collects what exists at each
  // step. For the records "a\b", "a" it makes "a" first and then finds the parent of "a\b" in
  // place.
  std::set<std::string> made;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::string name = *it;
    // A plain repetition changes nothing, since the folder is already there.
    if (made.count(name) != 0) continue;
    // A trailing separator names the same folder with a path one byte longer. That form is
    // accepted only for a folder already made, because it stands for a second creation and not for
    // a new folder.
    if (!name.empty() && name.back() == '\\') {
      name.pop_back();
      EXPECT_EQ(made.count(name), 1u) << *it << " is made again before it is made";
      continue;
    }
    const size_t separator = name.rfind('\\');
    if (separator != std::string::npos) {
      EXPECT_EQ(made.count(name.substr(0, separator)), 1u) << name << " before its parent";
    }
    made.insert(name);
  }
  // Both sides are sets, so repeated names in the input count once, while a folder that is missing
  // or was never asked for fails the test.
  EXPECT_EQ(made, std::set<std::string>(set.begin(), set.end()));
  ASSERT_FALSE(order.empty());
  // The list starts with the length of its first record, counted with the NUL. A path of 803 bytes
  // gives 804, which is 0x0324, the very word that begins an entry.
  EXPECT_NE(order.front().size() + 1, 0x0324u) << "the list begins with a tag";
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct OrderCase {
  const char* label;
  std::vector<std::string> folders;
  size_t expectedRecords;  // one more than the set when a folder is made again
};

std::vector<OrderCase> OrderCases() {
  // "z..." sorts last, so an order that only sorts would begin with it.
  const std::vector<std::string> tagLong = LongFolder("z", 803, 'q');
  const std::vector<std::string> tagLong2 = LongFolder("z", 803, 'r');
  std::vector<OrderCase> cases;
  cases.push_back({"Flat", {"b", "a", "c"}, 3});
  cases.push_back({"Nested", {"d", "a\\b\\c", "a", "a\\b", "a\\e"}, 5});
  cases.push_back({"Repeats", {"a", "a\\b", "a", "a\\b"}, 2});
  // A space and "!" sort before the backslash, so "a b" and "a!" fall between "a" and "a\b". An
  // order that expects children directly behind their parent would go wrong here.
  cases.push_back({"NameSortsBetweenParentAndChild", {"a", "a b", "a\\b", "a!"}, 4});
  // "a" is a leaf of harmless length and can begin the list, so no folder is repeated: five of the
  // chain and "a" make six records.
  cases.push_back({"TagLongLeafSortsFirst", Joined({tagLong, {"a"}}), tagLong.size() + 1});
  // Both chains share "z"; one folder is made twice.
  cases.push_back({"OnlyTagLongLeaves", Joined({tagLong, tagLong2}), tagLong.size() + tagLong2.size()});
  return cases;
}

// The sets whose sorted order would begin with a tag-long record.
std::vector<OrderCase> TrapCases() {
  std::vector<OrderCase> cases = OrderCases();
  // Keeps the last two cases by position. A case added at the end of OrderCases would push one of
  // them out, so new ones belong before these.
  cases.erase(cases.begin(), cases.end() - 2);
  return cases;
}

// googletest finds this by the argument's type, so it must stay in the namespace of OrderCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.label; }

class FolderOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FolderOrderTest, EverySubfolderBeforeItsParentAndNoTagFirst) {
  const OrderCase& c = GetParam();
  const std::vector<std::string> order = FolderRecordOrder(c.folders);
  EXPECT_EQ(order.size(), c.expectedRecords);
  ExpectCreatable(order, c.folders);
}

INSTANTIATE_TEST_SUITE_P(Sets, FolderOrderTest, ::testing::ValuesIn(OrderCases()),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           return std::string(info.param.label);
                         });

// Neither folder has a parent and both are 803 bytes long, so no plain name can begin the list.
// The third record has to be one of them with a trailing separator, the only longer form that
// ExpectCreatable accepts.
TEST(FolderOrderTest, OnlyTopLevelTagLongFoldersBeginWithOneNamedAgain) {
  const std::vector<std::string> folders = {std::string(803, 'a'), std::string(803, 'b')};
  const std::vector<std::string> order = FolderRecordOrder(folders);
  ASSERT_EQ(order.size(), 3u);
  ExpectCreatable(order, folders);
}

class FolderTrapTest : public WriterTest, public ::testing::WithParamInterface<OrderCase> {};

// The list right after the last entry: an older reader, which walks tags
// until one is missing, finds exactly the entries, and the extractor makes
// every folder (one of them twice, where every leaf is tag-long).
TEST_P(FolderTrapTest, ListAfterTheLastEntryNeverReadsAsAnEntry) {
  const OrderCase& c = GetParam();
  const ByteVector data = Pattern(9);
  ASSERT_TRUE(Write("trap.qrn", [&](ArchiveWriter& w) {
    return w.PutPlainEntry("one.bin", data.data(), data.size()) &&
           w.PutFolderList(FolderRecordOrder(c.folders));
  })) << error;

  const ArchiveRead read = ReadBack(dir, "trap.qrn");
  ASSERT_EQ(read.end, EntryCursor::WalkEnd::CLEAN) << read.problem;
  EXPECT_EQ(read.folders.size(), c.expectedRecords);
  // The tag walk goes on directly behind the entry's data, where the list begins. If the first
  // record were tag-long, its length would pass for another entry and the count would be more than
  // 1.
  EXPECT_EQ(CountEntriesByTags(dir, "trap.qrn"), 1);
#ifndef _WIN32
  // Paths of 800 bytes and more are beyond what Windows opens by name.
  ASSERT_TRUE(Extract("trap.qrn"));
  for (const std::string& folder : c.folders) {
    std::string path = folder;
    std::replace(path.begin(), path.end(), '\\', '/');
    // The paths run to hundreds of bytes, so the message shows only the first 40.
    EXPECT_TRUE(fs::is_directory(dir.Path() / "out" / path)) << folder.substr(0, 40);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Sets, FolderTrapTest,
                         ::testing::ValuesIn(TrapCases()),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(WriterTest, ListRefusesToBeginWithATagLongRecord) {
  const std::string tagLong = LongFolder("z", 803, 'q').back();
  const ByteVector data = Pattern(9);
  ASSERT_TRUE(Write("r.qrn", [&](ArchiveWriter& w) {
    // The child stands before its parent here, as the order demands, and still the list is
    // refused, purely for the length of its first record. The same two records pass below with "z"
    // in front; that archive is only counted by tags and not extracted.
    const bool refused = !w.PutFolderList({tagLong, "z"});
    EXPECT_FALSE(w.LastError().empty());
    // Nothing was written: the writer goes on.
    return refused && w.PutPlainEntry("one.bin", data.data(), data.size()) &&
           w.PutFolderList({"z", tagLong});
  })) << error;
  EXPECT_EQ(CountEntriesByTags(dir, "r.qrn"), 1);
}

TEST_F(WriterTest, NoEntriesMeansNoRoomForAList) {
  ASSERT_TRUE(Write("e.qrn", [&](ArchiveWriter& w) {
    // A list is refused as long as no entry comes before it, while an empty list is accepted and
    // writes nothing. The file then ends with its 34-byte header, and the list position stays 0.
    const bool refused = !w.PutFolderList({"a"});
    EXPECT_NE(w.LastError().find("entry"), std::string::npos) << w.LastError();
    return refused && w.PutFolderList({});
  }));
  const ArchiveRead read = ReadBack(dir, "e.qrn");
  EXPECT_EQ(read.bytes.size(), 34u);
  EXPECT_EQ(read.folderListPos, 0);
  EXPECT_EQ(read.end, EntryCursor::WalkEnd::CLEAN);
  EXPECT_TRUE(read.entries.empty());
}

// --- Bytes kept from another archive ---

TEST_F(WriterTest, CopiedEntriesAndKeptListGiveTheOriginalsBytes) {
  // The original mixes a plain entry, a one-piece audio entry and a segmented one with both kinds
  // of segment, so the copy has to carry over every storage form unchanged.
  const ByteVector mp3 = qrn_test::EncodeTone(qrn_test::Tone(22050, 1, 0.3));
  ASSERT_FALSE(mp3.empty());
  qrn_test::HeaderFields header;
  header.headerWord = 0x1234;
  header.ignored = {5, 6, 7, 8};
  ArchiveBuilder b;
  b.Header(header)
      .PlainEntry("p.txt", Pattern(1000))
      .CompressedEntry("c.wav", 5000, qrn_test::MakeWaveHeader(22050, 1, 16, 4956), mp3);
  b.SegmentedEntry("s.bin", 30)
      .Plain(Text("head"))
      .Compressed(qrn_test::MakeWaveHeader(22050, 1, 8, 20), mp3, 20)
      .Plain(Text("tail"))
      .End();
  b.Folders({"sub\\deeper", "sub"}, qrn_test::FolderListEnding::TERMINATOR);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "original.qrn"));
  const ByteVector original = b.Bytes();
  // The position exists only because Folders was called above; without a list there would be
  // nothing to dereference.
  const size_t listAt = *b.FolderListPosition();

  InFile source;
  ASSERT_TRUE(source.Open(dir.FilePath("original.qrn").c_str()));
  FILE* out = OpenStream(dir.FilePath("copy.qrn").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ArchiveWriter writer(out);
  // Offset 22 holds the original's four unnamed bytes. They and the header word must be handed
  // over, or the comparison of the whole files would fail.
  ASSERT_TRUE(writer.Begin(0x1234, original.data() + 22));
  // One size for each entry, in the order of the layout. The copy takes the entry's size from its
  // caller, and the sum checked below is 1000 + 5000 + 30 = 6030. An entry added to the original
  // needs its size added here.
  int64_t sizes[] = {1000, 5000, 30};
  for (size_t i = 0; i < b.Layout().size(); ++i) {
    const qrn_test::EntryLayout& entry = b.Layout()[i];
    ASSERT_TRUE(writer.CopyEntryFrom(source, static_cast<int64_t>(entry.pos),
                                     static_cast<int64_t>(entry.end - entry.pos), sizes[i]))
        << writer.LastError();
  }
  EXPECT_EQ(writer.EntrySizeSum(), 6030);
  // With no new records, the kept bytes alone form the list, from its first record to the end of
  // the file.
  ASSERT_TRUE(writer.PutFolderList({}, original.data() + listAt, original.size() - listAt));
  ASSERT_TRUE(writer.Finish(Le64At(original, 26)));
  fclose(out);

  const ArchiveRead read = ReadBack(dir, "copy.qrn");
  EXPECT_EQ(read.bytes, original);
  EXPECT_EQ(read.end, EntryCursor::WalkEnd::CLEAN);
  EXPECT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.folders, (std::vector<std::string>{"sub\\deeper", "sub"}));
}

TEST_F(WriterTest, NewRecordsGoBeforeAKeptList) {
  // A kept list of one record, ended by its flag.
  const ByteVector tail = {2, 0, 'k', 0, 1};
  const ByteVector data = Pattern(3);
  ASSERT_TRUE(Write("n.qrn", [&](ArchiveWriter& w) {
    // The kept list makes "k" and the new record "k\n" needs it. As the reader creates the last
    // record first, the new one has to stand in front of the kept ones.
    return w.PutPlainEntry("k\\n\\f", data.data(), data.size()) &&
           w.PutFolderList({"k\\n"}, tail.data(), tail.size());
  })) << error;
  const ArchiveRead read = ReadBack(dir, "n.qrn");
  EXPECT_EQ(read.folders, (std::vector<std::string>{"k\\n", "k"}));
  // The new record's listEnd is 0: the kept list ends the whole.
  EXPECT_EQ(Slice(read.bytes, read.folderListPos, 6), (ByteVector{4, 0, 'k', '\\', 'n', 0}));
  // The flag follows the 2 bytes of length, the 3 of "k\n" and the NUL, hence offset 6.
  EXPECT_EQ(read.bytes[static_cast<size_t>(read.folderListPos) + 6], 0);
  ASSERT_TRUE(Extract("n.qrn"));
  EXPECT_EQ(Output("k/n/f"), data);
}

// --- Refusals: nothing written, the writer goes on ---

struct RefusalCase {
  const char* label;
  std::function<bool(ArchiveWriter&)> call;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class RefusalTest : public WriterTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal differs from a failure: it gives a reason, but Failed stays false and the position
// does not move. The entry written afterwards and the clean walk confirm that no stray byte went
// out.
TEST_P(RefusalTest, RefusesWithAReasonAndWritesNothing) {
  const ByteVector data = Pattern(5);
  ASSERT_TRUE(Write("r.qrn", [&](ArchiveWriter& w) {
    const int64_t before = w.Position();
    EXPECT_FALSE(GetParam().call(w));
    EXPECT_FALSE(w.LastError().empty());
    EXPECT_FALSE(w.Failed());
    EXPECT_EQ(w.Position(), before);
    return w.PutPlainEntry("ok", data.data(), data.size());
  })) << error;
  const ArchiveRead read = ReadBack(dir, "r.qrn");
  EXPECT_EQ(read.end, EntryCursor::WalkEnd::CLEAN);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].name, "ok");
}

// Serves as data, WAV header and stream wherever the content does not matter. It needs its 44
// bytes because PutAudioEntry is handed it as a header.
const unsigned char kHeader[44] = {};

// Each call runs inside the body given to Write, so Begin has already succeeded; that is what
// makes HeaderTwice a second header. The lengths are the first ones refused, 1000 bytes for an
// entry's name and 999 for a folder's.
INSTANTIATE_TEST_SUITE_P(
    Calls, RefusalTest,
    ::testing::Values(
        RefusalCase{"EmptyName", [](ArchiveWriter& w) { return w.PutPlainEntry("", kHeader, 1); }},
        RefusalCase{"NameWithNul",
                    [](ArchiveWriter& w) {
                      // The explicit length of 3 keeps the NUL inside the name. Without it the
                      // string would end at "a" and be a valid name.
                      return w.PutPlainEntry(std::string("a\0b", 3), kHeader, 1);
                    }},
        RefusalCase{"NameOf1000Bytes",
                    [](ArchiveWriter& w) {
                      return w.PutPlainEntry(std::string(1000, 'n'), kHeader, 1);
                    }},
        RefusalCase{"AudioNameOf1000Bytes",
                    [](ArchiveWriter& w) {
                      return w.PutAudioEntry(std::string(1000, 'n'), 44, kHeader, kHeader, 1);
                    }},
        RefusalCase{"FolderOf999Bytes",
                    [](ArchiveWriter& w) { return w.PutFolderList({std::string(999, 'f')}); }},
        RefusalCase{"StreamOver4GiB",
                    [](ArchiveWriter& w) {
                      // The buffer has 44 bytes and not the 4 GiB claimed, so the length must be
                      // refused before the stream is touched. 2^32 is the first value that does
                      // not fit the 4-byte length field.
                      return w.PutAudioEntry("big.wav", 44, kHeader, kHeader,
                                             size_t{1} << 32);
                    }},
        RefusalCase{"HeaderTwice", [](ArchiveWriter& w) { return w.Begin(); }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.label);
    });

// The other side of the limits above: 999 bytes for an entry and 998 for a folder are still stored
// and come back whole.
TEST_F(WriterTest, NameOf999BytesIsStored) {
  const std::string name(999, 'n');
  ASSERT_TRUE(Write("l.qrn", [&](ArchiveWriter& w) {
    return w.PutPlainEntry(name, kHeader, 3) && w.PutFolderList({std::string(998, 'f')});
  })) << error;
  const ArchiveRead read = ReadBack(dir, "l.qrn");
  EXPECT_EQ(read.end, EntryCursor::WalkEnd::CLEAN);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].name, name);
  EXPECT_EQ(read.folders, std::vector<std::string>{std::string(998, 'f')});
}

// Once the list is written, both an entry and a second list are refused. These are refusals and
// not failures, so Finish still succeeds and the file holds what came before.
TEST_F(WriterTest, EntriesAfterTheListAreRefused) {
  ASSERT_TRUE(Write("o.qrn", [&](ArchiveWriter& w) {
    return w.PutPlainEntry("x", kHeader, 1) && w.PutFolderList({"f"}) &&
           !w.PutPlainEntry("y", kHeader, 1) && !w.PutFolderList({"g"});
  }));
  const ArchiveRead read = ReadBack(dir, "o.qrn");
  EXPECT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.folders, std::vector<std::string>{"f"});
}

// --- Failures: the archive is unusable, and every later call says so ---

TEST_F(WriterTest, SourceThatComesShortFailsTheArchive) {
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "short.bin", Pattern(600000)));
  InFile source;
  ASSERT_TRUE(source.Open(dir.FilePath("short.bin").c_str()));
  FILE* out = OpenStream(dir.FilePath("s.qrn").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ArchiveWriter writer(out);
  ASSERT_TRUE(writer.Begin());
  // The source ends 100000 bytes before the declared size. Unlike a refusal, this leaves the
  // archive incomplete, so Failed becomes true.
  EXPECT_FALSE(writer.PutPlainEntry("short.bin", source, 700000));
  EXPECT_EQ(writer.LastError(), "it became shorter while it was read");
  EXPECT_TRUE(writer.Failed());
  // This call would be valid on a sound writer. It must fail here, and the message must stay that
  // of the first failure, which names the real cause.
  EXPECT_FALSE(writer.PutPlainEntry("ok", kHeader, 1));
  EXPECT_FALSE(writer.Finish());
  EXPECT_EQ(writer.LastError(), "it became shorter while it was read");
  fclose(out);
}

TEST_F(WriterTest, CopyPastTheOriginalsEndFailsTheArchive) {
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "orig.qrn", Pattern(100)));
  InFile source;
  ASSERT_TRUE(source.Open(dir.FilePath("orig.qrn").c_str()));
  FILE* out = OpenStream(dir.FilePath("c.qrn").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ArchiveWriter writer(out);
  ASSERT_TRUE(writer.Begin());
  // Asks for 51 bytes from offset 50 of a file of 100, one more than there are. The message names
  // offset 100, where the source ran out.
  EXPECT_FALSE(writer.CopyFrom(source, 50, 51));
  EXPECT_NE(writer.LastError().find("offset 100"), std::string::npos) << writer.LastError();
  EXPECT_FALSE(writer.Finish());
  fclose(out);
}

#ifndef _WIN32
TEST(WriterFailureTest, FullDeviceFailsWithTheSystemsReason) {
  // This device opens normally and answers every write with ENOSPC, which tests a full disk
  // without filling one. Systems that lack it skip the test.
  FILE* out = fopen("/dev/full", "wb");
  if (out == nullptr) GTEST_SKIP() << "no /dev/full";
  const ByteVector data = Pattern(3 * SEGMENT);
  ArchiveWriter writer(out);
  // The bytes are gathered first; the failure shows where they go out, at
  // the latest in Finish.
  bool ok = writer.Begin() && writer.PutPlainEntry("big.bin", data.data(), data.size());
  ok = ok && writer.Finish();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(writer.Failed());
  // Compared with strerror at run time, since the wording of the message depends on the system.
  EXPECT_NE(writer.LastError().find(std::strerror(ENOSPC)), std::string::npos)
      << writer.LastError();
  EXPECT_FALSE(writer.PutPlainEntry("more", kHeader, 1));
  EXPECT_FALSE(writer.Finish());
  fclose(out);
}

// Five bytes are few enough to stay in the buffer, so Begin and PutPlainEntry still succeed.
// Finish must therefore push them out itself and report the result; left to fclose, the error
// would come after the writer had declared success.
TEST(WriterFailureTest, SmallArchiveOnAFullDeviceFailsInFinish) {
  FILE* out = fopen("/dev/full", "wb");
  if (out == nullptr) GTEST_SKIP() << "no /dev/full";
  ArchiveWriter writer(out);
  EXPECT_TRUE(writer.Begin());
  EXPECT_TRUE(writer.PutPlainEntry("a", kHeader, 5));
  EXPECT_FALSE(writer.Finish());
  EXPECT_NE(writer.LastError().find(std::strerror(ENOSPC)), std::string::npos)
      << writer.LastError();
  fclose(out);
}
#endif

}  // namespace
