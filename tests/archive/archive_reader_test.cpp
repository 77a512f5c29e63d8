// ArchiveReader: header, folder list, entry and segment walks, and how every
// failure leaves the reader and the file pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader_fixture.h"

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::CompressedSegmentFields;
using qrn_test::EntryFields;
using qrn_test::FolderListEnding;
using qrn_test::FolderRecordFields;
using qrn_test::HeaderFields;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::PlainSegmentFields;
using qrn_test::Text;

namespace {

// The smallest archive holding one file, written out byte by byte.
ByteVector SmallestArchiveBytes() {
  // The explicit length 12 keeps the NUL that ends the magic; without it std::string would stop
  // after 11 characters and each later field would sit one byte too early.
  ByteVector b = Text(std::string("QRNXMP3PACK\0", 12));
  // Two bytes at offset 12, so folderListPos starts at 14, ignored at 22 and totalSize at 26, and
  // the 34-byte header ends where the first entry's tag begins.
  b.insert(b.end(), {0, 0});                    // headerWord
  b.insert(b.end(), 8, 0);                      // folderListPos
  b.insert(b.end(), 4, 0);                      // ignored
  b.insert(b.end(), {5, 0, 0, 0, 0, 0, 0, 0});  // totalSize
  // nameLength counts the NUL: "a.txt" has 5 characters and is stored as 6 bytes.
  b.insert(b.end(), {0x24, 0x03, 6, 0});        // tag, nameLength
  const ByteVector name = Text(std::string("a.txt\0", 6));
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), {5, 0, 0, 0, 0, 0, 0, 0});  // entrySize
  b.insert(b.end(), {0, 0, 0, 0});              // extraLength
  b.push_back(0);                               // storage: segments
  // These six bytes are the whole header of a plain segment: a kind byte, a last flag and a 32-bit
  // length. The five data bytes follow, which makes the record 11 bytes long.
  b.insert(b.end(), {0, 1, 5, 0, 0, 0});        // plain, last, dataLength
  const ByteVector data = Text("hello");
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Checks the builder against bytes written by hand. Later tests take their expected positions from
// the builder's own layout, so this comparison anchors them to the format itself.
TEST(ArchiveBuilderTest, WritesTheSmallestArchiveByteForByte) {
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("hello"));
  EXPECT_EQ(b.Bytes(), SmallestArchiveBytes());
}

// Both header fields depend on what is appended after the header, so they can be checked only in
// the finished bytes.
TEST(ArchiveBuilderTest, FillsInFolderListPositionAndTotalSize) {
  ArchiveBuilder b;
  b.Header().PlainEntry("a", Pattern(3)).PlainEntry("b", Pattern(4)).Folders({"x"});
  const ByteVector bytes = b.Bytes();
  ASSERT_TRUE(b.FolderListPosition().has_value());
  int64_t folderListPos = 0, totalSize = 0;
  // Offset 14 is the 12 magic bytes plus the 2 of headerWord; totalSize follows at 14 + 8 + 4 =
  // 26. The memcpy avoids an unaligned read.
  std::memcpy(&folderListPos, bytes.data() + 14, 8);  // little-endian host
  std::memcpy(&totalSize, bytes.data() + 26, 8);
  EXPECT_EQ(folderListPos, static_cast<int64_t>(*b.FolderListPosition()));
  // The sum of both entries' sizes, 3 + 4.
  EXPECT_EQ(totalSize, 7);
  // One folder record is a 2-byte length, the name "x" with its NUL, and the listEnd byte, 5 bytes
  // in all, and nothing follows it.
  EXPECT_EQ(bytes.size(), *b.FolderListPosition() + 2 + 2 + 1);
}

// --- The smallest archive, walked as the extractor walks it ---

TEST_F(ReaderTest, WalksTheSmallestArchiveExactly) {
  // The positions in this test are literals, not builder results, so they hold independently of
  // the builder's layout records.
  ASSERT_TRUE(reader_.Open(Load(SmallestArchiveBytes())));
  EXPECT_EQ(reader_.FolderList(), nullptr);
  EXPECT_EQ(reader_.TotalSize(), 5);
  // Open leaves the pointer right behind the header, where the first entry's tag stands.
  EXPECT_EQ(Pointer(), 34);

  // SeekEntry returns the position behind the entry header: 34 + tag 2 + nameLength 2 + name 6 +
  // entrySize 8 + extraLength 4 + storage 1 = 57.
  EXPECT_EQ(reader_.SeekEntry(FIRST), 57);
  EXPECT_EQ(Pointer(), 57);
  Snapshot entry = Info();
  ASSERT_TRUE(entry.ok);
  EXPECT_EQ(entry.name, "a.txt");
  EXPECT_EQ(entry.info.entrySize, 5);
  // A segmented entry is not done when its header has been read; the flag changes when the walk
  // steps past its last segment.
  EXPECT_FALSE(entry.info.entryDone);
  EXPECT_FALSE(entry.info.entryCompressed);

  // The position returned is that of the data, behind the 6-byte segment header: 57 + 6 = 63.
  EXPECT_EQ(reader_.SeekSegment(FIRST), 63);
  Snapshot segment = Info();
  EXPECT_FALSE(segment.info.segmentCompressed);
  EXPECT_TRUE(segment.info.lastSegment);
  EXPECT_EQ(segment.info.dataLength, 5u);
  // segmentLength covers header and data, 6 + 5, whereas dataLength counts the data alone.
  // Stepping to the next record needs the larger value.
  EXPECT_EQ(segment.info.segmentLength, 11);
  EXPECT_EQ(ReadHere(5), Text("hello"));

  // The next tag would stand at 68, the end of the file: no further entry,
  // and the current one stays readable.
  EXPECT_EQ(reader_.SeekEntry(NEXT), FAILURE_POSITION);
  entry = Info();
  ASSERT_TRUE(entry.ok);
  EXPECT_EQ(entry.name, "a.txt");
  // The failed NEXT must have put the entry position back, or FIRST would now look for a tag at
  // 68.
  EXPECT_EQ(reader_.SeekEntry(FIRST), 57);
}

// Covers the change of state at the end of a segment chain: NEXT on the last segment succeeds once
// more, returns the end of the entry and marks it done.
TEST_F(ReaderTest, SteppingPastTheLastSegmentLeadsToTheNextTag) {
  ASSERT_TRUE(reader_.Open(Load(SmallestArchiveBytes())));
  ASSERT_EQ(reader_.SeekEntry(FIRST), 57);
  ASSERT_EQ(reader_.SeekSegment(FIRST), 63);
  // The record starts at 57 and is 11 bytes long, so its end is 68. This is also the end of the
  // file, yet the step succeeds because no further segment header is read after the last one.
  EXPECT_EQ(reader_.SeekSegment(NEXT), 68);
  EXPECT_EQ(Pointer(), 68);
  EXPECT_TRUE(Info().info.entryDone);
  // Once the entry is done, both segment modes must fail without moving the file pointer away from
  // the next tag position.
  const int64_t before = Pointer();
  EXPECT_EQ(reader_.SeekSegment(FIRST), FAILURE_POSITION);
  EXPECT_EQ(reader_.SeekSegment(NEXT), FAILURE_POSITION);
  EXPECT_EQ(Pointer(), before);
  // entryPos already designates position 68, where nothing stands.
  EXPECT_EQ(reader_.SeekEntry(FIRST), FAILURE_POSITION);
}

// --- A varied archive, described by a model and checked against it ---

struct SegmentModel {
  // Selects which fields count: a plain segment uses data alone, and its decoded length is
  // data.size().
  bool compressed = false;
  uint8_t segmentType = 0;
  ByteVector extra;  // compressed only
  ByteVector waveHeader;
  ByteVector data;   // plain data or the audio stream
  uint32_t dataLength = 0;  // compressed only: decoded length
};

// What the reader should report for one entry. A nonzero storage makes waveHeader and audio the
// content; zero makes it the segments list, and the other group stays empty.
struct EntryModel {
  std::string name;
  int64_t entrySize = 0;
  ByteVector extra;
  uint8_t storage = 0;  // nonzero: one piece
  ByteVector waveHeader;
  ByteVector audio;
  std::vector<SegmentModel> segments;
};

// The entries cover a single plain segment, one-piece audio, a chain mixing both segment kinds, an
// entry with no data, and one-piece audio of zero length at the very end.
std::vector<EntryModel> VariedEntries() {
  std::vector<EntryModel> entries;
  entries.push_back({"a.txt", 5, {}, 0, {}, {}, {{false, 0, {}, {}, Pattern(5), 0}}});
  // Storage 0x80 shows that any nonzero value, not just 1, means one piece. entrySize is the
  // decoded size and is unrelated to the 300 packed bytes.
  entries.push_back({"music\\b.wav", 123456, Pattern(7, 3), 0x80,
                     MakeWaveHeader(44100, 2, 16, 123456), Pattern(300, 1), {}});
  // The sizes of the four segments add up to the entry: 10 + 4000 + 4990 + 0 = 9000. Segment types
  // 255 and 1 are both nonzero, and the chain ends in an empty plain segment, so the last flag
  // must be honoured even without data.
  entries.push_back({"mixed.wav", 9000, Pattern(3, 9), 0, {}, {},
                     {{false, 0, {}, {}, Pattern(10, 2), 0},
                      {true, 255, Pattern(5, 4), MakeWaveHeader(8000, 1, 8, 4000), Pattern(77, 5),
                       4000},
                      {true, 1, {}, MakeWaveHeader(22050, 2, 16, 4990), Pattern(64, 6), 4990},
                      {false, 0, {}, {}, {}, 0}}});
  entries.push_back({"empty.txt", 0, {}, 0, {}, {}, {{false, 0, {}, {}, {}, 0}}});
  // With no audio bytes, the data position of this entry is already its end, and the folder list
  // begins there.
  entries.push_back({"tail.bin", 1, {}, 1, MakeWaveHeader(11025, 1, 16, 1), {}, {}});
  return entries;
}

// Turns the model into an archive. The model has no last flag of its own; the final segment of
// each list is the one the walk expects to be flagged.
ArchiveBuilder BuildFromModel(const std::vector<EntryModel>& entries) {
  ArchiveBuilder b;
  b.Header();
  for (const EntryModel& e : entries) {
    EntryFields fields;
    fields.name = e.name;
    fields.entrySize = e.entrySize;
    fields.extra = e.extra;
    fields.storage = e.storage;
    if (e.storage != 0) {
      // One-piece audio follows the entry header directly and has no segment chain, so the rest of
      // the loop body does not apply.
      b.EntryHeader(fields).OnePieceAudio(e.waveHeader, e.audio);
      continue;
    }
    auto chain = b.SegmentedEntry(fields);
    for (const SegmentModel& s : e.segments) {
      if (s.compressed) {
        CompressedSegmentFields c;
        c.segmentType = s.segmentType;
        c.extra = s.extra;
        c.waveHeader = s.waveHeader;
        c.packed = s.data;
        c.dataLength = s.dataLength;
        chain.Compressed(c);
      } else {
        chain.Plain(s.data);
      }
    }
    chain.End();
  }
  // A folder list behind the last entry means the walk has to stop at bytes that are present but
  // are not a tag: "music" with its NUL gives a record length of 6, stored as 06 00.
  b.Folders({"music"});
  return b;
}

// Walks the archive in the extractor's order and checks every position,
// every EntryInfo field and the data under the file pointer.
TEST_F(ReaderTest, WalksEveryKindOfEntryInTheExtractorsOrder) {
  const std::vector<EntryModel> model = VariedEntries();
  const ArchiveBuilder b = BuildFromModel(model);
  ASSERT_TRUE(OpenArchive(b));
  const auto& layout = b.Layout();
  // An assertion rather than an expectation, because the loop below indexes layout with the
  // model's indices.
  ASSERT_EQ(layout.size(), model.size());

  for (size_t i = 0; i < model.size(); ++i) {
    SCOPED_TRACE("entry " + model[i].name);
    const EntryModel& e = model[i];
    // From the second entry on, NEXT starts while the previous entry's last segment is still
    // current, or from a one-piece entry. SeekEntry must therefore step over the remaining data by
    // itself.
    EXPECT_EQ(reader_.SeekEntry(i == 0 ? FIRST : NEXT), static_cast<int64_t>(layout[i].dataPos));
    Snapshot entry = Info();
    ASSERT_TRUE(entry.ok);
    EXPECT_EQ(entry.name, e.name);
    EXPECT_EQ(entry.info.entrySize, e.entrySize);
    EXPECT_EQ(entry.info.entryCompressed, e.storage != 0);
    // A one-piece entry has no segments left to walk, so it counts as done as soon as its header
    // is read.
    EXPECT_EQ(entry.info.entryDone, e.storage != 0);
    if (e.storage != 0) {
      EXPECT_EQ(entry.info.packedLength, e.audio.size());
      EXPECT_EQ(entry.waveHeader, e.waveHeader);
      EXPECT_EQ(ReadHere(static_cast<uint32_t>(e.audio.size())), e.audio);
      // This refused call must not disturb the reader, since the next round continues from here
      // with SeekEntry(NEXT).
      EXPECT_EQ(reader_.SeekSegment(FIRST), FAILURE_POSITION);
      continue;
    }
    for (size_t j = 0; j < e.segments.size(); ++j) {
      SCOPED_TRACE("segment " + std::to_string(j));
      const SegmentModel& s = e.segments[j];
      const auto& where = layout[i].segments[j];
      EXPECT_EQ(reader_.SeekSegment(j == 0 ? FIRST : NEXT), static_cast<int64_t>(where.dataPos));
      Snapshot segment = Info();
      EXPECT_EQ(segment.info.segmentCompressed, s.compressed);
      EXPECT_EQ(segment.info.lastSegment, j + 1 == e.segments.size());
      // Holds for the last segment too: entryDone is set by stepping past that segment, not by
      // reading it.
      EXPECT_FALSE(segment.info.entryDone);
      // The layout's record spans from the segment's first header byte to the end of its data, so
      // the reader's length has to include the wave header and the extra bytes.
      EXPECT_EQ(segment.info.segmentLength, static_cast<int32_t>(where.end - where.pos));
      if (s.compressed) {
        EXPECT_EQ(segment.info.dataLength, s.dataLength);
        EXPECT_EQ(segment.info.packedLength, s.data.size());
        EXPECT_EQ(segment.waveHeader, s.waveHeader);
      } else {
        EXPECT_EQ(segment.info.dataLength, s.data.size());
      }
      EXPECT_EQ(ReadHere(static_cast<uint32_t>(s.data.size())), s.data);
    }
  }
  // Behind tail.bin stands the folder list, whose first two bytes are no entry tag. The failed
  // step leaves tail.bin as the current entry.
  EXPECT_EQ(reader_.SeekEntry(NEXT), FAILURE_POSITION);
  EXPECT_EQ(Info().name, model.back().name);
}

// The other way through: step past each entry's last segment, then read the
// entry that entryPos now designates with FIRST.
TEST_F(ReaderTest, SeekEntryFirstReadsTheEntryAfterAFinishedSegmentWalk) {
  const std::vector<EntryModel> model = VariedEntries();
  const ArchiveBuilder b = BuildFromModel(model);
  ASSERT_TRUE(OpenArchive(b));
  const auto& layout = b.Layout();
  for (size_t i = 0; i < model.size(); ++i) {
    SCOPED_TRACE("entry " + model[i].name);
    // For a segmented predecessor, stepping past its last segment has already moved the entry
    // position here. For a one-piece predecessor, the NEXT below did it and FIRST reads the same
    // header again.
    ASSERT_EQ(reader_.SeekEntry(FIRST), static_cast<int64_t>(layout[i].dataPos));
    if (model[i].storage != 0) {
      // One-piece entries offer no segment walk that could advance the entry position, so NEXT has
      // to do it. After the final entry it must fail.
      ASSERT_EQ(reader_.SeekEntry(NEXT),
                i + 1 < model.size() ? static_cast<int64_t>(layout[i + 1].dataPos)
                                     : FAILURE_POSITION);
      continue;
    }
    // The loop ends when a step past the last segment sets entryDone. The failure check is needed
    // as well, because a failed step leaves entryDone false and the loop would otherwise never
    // end.
    int64_t position = reader_.SeekSegment(FIRST);
    while (!Info().info.entryDone && position != FAILURE_POSITION) position = reader_.SeekSegment(NEXT);
    // The step that finishes the entry returns its end, which is the next entry's tag position.
    EXPECT_EQ(position, static_cast<int64_t>(layout[i].end));
  }
}

// FIRST reads at the stored position and does not advance it, so callers may repeat it.
TEST_F(ReaderTest, RepeatedFirstReadsTheSameEntryAndSegment) {
  const ArchiveBuilder b = BuildFromModel(VariedEntries());
  ASSERT_TRUE(OpenArchive(b));
  const int64_t entry = reader_.SeekEntry(FIRST);
  EXPECT_EQ(reader_.SeekEntry(FIRST), entry);
  EXPECT_EQ(Info().name, "a.txt");
  const int64_t segment = reader_.SeekSegment(FIRST);
  EXPECT_NE(segment, FAILURE_POSITION);
  EXPECT_EQ(reader_.SeekSegment(FIRST), segment);
}

TEST_F(ReaderTest, UnknownModesFailAndLeaveTheCurrentEntry) {
  const ArchiveBuilder b = BuildFromModel(VariedEntries());
  ASSERT_TRUE(OpenArchive(b));
  const int64_t entry = reader_.SeekEntry(FIRST);
  ASSERT_NE(entry, FAILURE_POSITION);
  for (int mode : {0, 1000, 1003, -1}) {
    SCOPED_TRACE(mode);
    // Both calls run while an entry is current, so the failure comes from the mode and not from a
    // closed reader. The FIRST below shows that the entry position did not change.
    EXPECT_EQ(reader_.SeekEntry(mode), FAILURE_POSITION);
    EXPECT_EQ(reader_.SeekSegment(mode), FAILURE_POSITION);
    EXPECT_EQ(reader_.SeekEntry(FIRST), entry);
  }
}

TEST_F(ReaderTest, OnePieceEntryRefusesSegmentsWithoutTouchingTheFile) {
  ArchiveBuilder b;
  b.Header().CompressedEntry("x.wav", 10, MakeWaveHeader(8000, 1, 16, 10), Pattern(20));
  ASSERT_TRUE(OpenArchive(b));
  ASSERT_NE(reader_.SeekEntry(FIRST), FAILURE_POSITION);
  // Parks the pointer at a place unrelated to any entry, so that a seek or read left behind by the
  // refused calls would show as a different position.
  ASSERT_EQ(Seek64(handle_.Get(), 3, SeekFrom::BEGIN), 3);
  EXPECT_EQ(reader_.SeekSegment(FIRST), FAILURE_POSITION);
  EXPECT_EQ(reader_.SeekSegment(NEXT), FAILURE_POSITION);
  EXPECT_EQ(Pointer(), 3);
}

// The name and wave header buffers are optional: no buffer is set in info here, and the scalar
// fields must still be filled in.
TEST_F(ReaderTest, GetEntryInfoWithoutBuffersCopiesTheOtherFields) {
  ArchiveBuilder b;
  b.Header().CompressedEntry("x.wav", 77, MakeWaveHeader(8000, 1, 16, 77), Pattern(20));
  ASSERT_TRUE(OpenArchive(b));
  ASSERT_NE(reader_.SeekEntry(FIRST), FAILURE_POSITION);
  EntryInfo info;
  ASSERT_TRUE(reader_.GetEntryInfo(&info));
  EXPECT_EQ(info.entrySize, 77);
  EXPECT_EQ(info.packedLength, 20u);
  EXPECT_TRUE(info.entryCompressed);
  // Without a structure to fill the call reports failure, even though an entry is current.
  EXPECT_FALSE(reader_.GetEntryInfo(nullptr));
}

// The fixture's reader has not been opened at this point. Opening it with a null file fails and
// leaves it in the same closed state.
TEST_F(ReaderTest, AClosedReaderFailsEverything) {
  EntryInfo info;
  EXPECT_FALSE(reader_.GetEntryInfo(&info));
  EXPECT_EQ(reader_.SeekEntry(FIRST), FAILURE_POSITION);
  EXPECT_EQ(reader_.SeekSegment(FIRST), FAILURE_POSITION);
  EXPECT_EQ(reader_.FolderList(), nullptr);
  EXPECT_FALSE(reader_.Open(nullptr));
  EXPECT_EQ(reader_.SeekEntry(FIRST), FAILURE_POSITION);
}

TEST_F(ReaderTest, TwoTagBytesAfterTheLastEntryAreTakenForAnotherEntry) {
  // A folder list right after the entries whose first record is 804 bytes
  // long starts with 24 03. Its name bytes are laid out here so that they
  // also read as an entry "x" of one empty plain segment: an entry stands
  // where the folder list begins, and no folder is taken from its bytes.
  ByteVector name = {2, 0, 'x', 0};                    // nameLength, "x"
  name.insert(name.end(), {7, 0, 0, 0, 0, 0, 0, 0});  // entrySize
  name.insert(name.end(), {0, 0, 0, 0, 0});           // extraLength, storage
  name.insert(name.end(), {0, 1, 0, 0, 0, 0});        // plain, last, no data
  // 803 name bytes plus the appended NUL make a record length of 804, which is 0x0324 and is
  // stored as 24 03, the same bytes as an entry tag.
  name.resize(803, 'f');
  FolderRecordFields record;
  record.name.assign(name.begin(), name.end());
  record.listEnd = 1;
  ArchiveBuilder b;
  b.Header().PlainEntry("a", Pattern(4)).BeginFolderList().FolderRecord(record);
  ASSERT_TRUE(OpenArchive(b));
  EXPECT_TRUE(reader_.FolderListIsEntry());
  // Open still succeeds. The clash is reported through FolderListIsEntry, and the list stays empty
  // instead of holding a folder with a nonsense name.
  EXPECT_EQ(reader_.FolderList(), nullptr);
  ASSERT_NE(reader_.SeekEntry(FIRST), FAILURE_POSITION);
  // The fake header is tag 2 + nameLength 2 + "x" and NUL 2 + entrySize 8 + extraLength 4 +
  // storage 1 = 19 bytes long.
  EXPECT_EQ(reader_.SeekEntry(NEXT), static_cast<int64_t>(*b.FolderListPosition()) + 19);
  EXPECT_EQ(Info().name, "x");
  EXPECT_EQ(Info().info.entrySize, 7);
}

TEST_F(ReaderTest, FirstEntryPositionWithoutATagOpensButFindsNoEntry) {
  ArchiveBuilder b;
  // 25 03 differs from the tag 24 03 in one bit. Open does not check the first tag, so the
  // mismatch shows only when an entry is sought.
  b.Header().Raw({0x25, 0x03, 0, 0});
  ASSERT_TRUE(OpenArchive(b));
  EXPECT_EQ(reader_.SeekEntry(FIRST), FAILURE_POSITION);
  EXPECT_EQ(reader_.SeekEntry(NEXT), FAILURE_POSITION);
}

// --- Header and folder list ---

struct OpenFailureCase {
  const char* what;
  ByteVector bytes;
  // Shows how far Open got: 12 or less for a short or wrong magic, 33 for a cut header, and 34
  // when the header was complete but the folder list was refused.
  int64_t pointerAfter;  // where the file pointer is left
};

std::vector<OpenFailureCase> OpenFailureCases() {
  std::vector<OpenFailureCase> cases;
  const ByteVector good = SmallestArchiveBytes();
  // Each header case keeps a good entry behind the changed header, so the altered field alone
  // causes the failure.
  auto header = [](HeaderFields fields) {
    ArchiveBuilder b;
    b.Header(fields).PlainEntry("a", Pattern(3));
    return b.Bytes();
  };

  // The four lengths lie on either side of a boundary: nothing at all, one byte short of the
  // magic, the magic alone, and one byte short of the full 34-byte header. A short read leaves the
  // pointer at the end of the data.
  cases.push_back({"empty file", {}, 0});
  cases.push_back({"11 bytes", ByteVector(good.begin(), good.begin() + 11), 11});
  cases.push_back({"magic only", ByteVector(good.begin(), good.begin() + 12), 12});
  cases.push_back({"33 bytes", ByteVector(good.begin(), good.begin() + 33), 33});
  {
    HeaderFields f;
    f.magic[11] = ' ';
    cases.push_back({"twelfth magic byte not NUL", header(f), 12});
  }
  {
    HeaderFields f;
    f.magic[0] = 'q';
    cases.push_back({"lower-case magic", header(f), 12});
  }
  // Zero is absent here because it means no folder list. Any other value below 50 is refused: 49
  // is the nearest one, 33 and 34 lie around the end of the header, and negative values must not
  // pass as large unsigned ones.
  for (int64_t pos : {int64_t{1}, int64_t{33}, int64_t{34}, int64_t{49}, int64_t{-1},
                      INT64_MIN}) {
    HeaderFields f;
    f.folderListPos = pos;
    cases.push_back({"folderListPos below 50", header(f), 34});
  }
  {
    HeaderFields f;
    f.folderListPos = 1000000;
    cases.push_back({"folder list beyond the end", header(f), 34});
  }
  // The cut is counted from the start of the folder list, so the header and the entry before it
  // stay intact.
  auto folders = [](const std::vector<FolderRecordFields>& records, std::optional<size_t> cut) {
    ArchiveBuilder b;
    b.Header().PlainEntry("a", Pattern(3)).BeginFolderList();
    for (const auto& r : records) b.FolderRecord(r);
    if (cut) b.TruncateTo(*b.FolderListPosition() + *cut);
    return b.Bytes();
  };
  FolderRecordFields ok;
  ok.name = "dir";
  ok.listEnd = 0;
  FolderRecordFields last = ok;
  last.listEnd = 1;
  // A record for "dir" is length 2 + name with NUL 4 + listEnd 1 = 7 bytes. Keeping 1 byte splits
  // the length, 4 bytes leave half the name, and 6 bytes leave out just listEnd.
  cases.push_back({"cut inside the length", folders({ok, last}, 1), 34});
  cases.push_back({"cut inside a name", folders({ok, last}, 4), 34});
  cases.push_back({"cut before listEnd", folders({ok, last}, 6), 34});
  // Neither record sets listEnd and no FF FF follows, so the reader looks for a third length at
  // the end of the file.
  cases.push_back({"list runs into the end", folders({ok, ok}, std::nullopt), 34});
  {
    FolderRecordFields r = last;
    // With its NUL the name takes 1000 bytes, one more than the longest record that is accepted.
    r.name = std::string(999, 'd');
    cases.push_back({"record length 1000", folders({r}, std::nullopt), 34});
  }
  {
    FolderRecordFields r = last;
    // One below the FF FF terminator: it must be taken as a length, and refused as too long,
    // rather than as the end of the list.
    r.length = 0xFFFE;
    cases.push_back({"record length 0xFFFE", folders({r}, std::nullopt), 34});
  }
  {
    FolderRecordFields r = last;
    r.name = "";
    r.appendNul = false;
    cases.push_back({"record length 0", folders({r}, std::nullopt), 34});
  }
  {
    FolderRecordFields r = last;
    r.appendNul = false;
    // The bad record follows a good one, so a folder has already been read when the failure
    // occurs. It must not remain visible through FolderList.
    cases.push_back({"record name without NUL", folders({ok, r}, std::nullopt), 34});
  }
  return cases;
}

TEST_F(ReaderTest, OpenFailsOnEveryBrokenHeaderOrFolderList) {
  for (const OpenFailureCase& c : OpenFailureCases()) {
    SCOPED_TRACE(c.what);
    // A new reader for each case keeps one failure from hiding behind the state left by another.
    ArchiveReader reader;
    ReadAheadFile* file = Load(c.bytes);
    EXPECT_FALSE(reader.Open(file));
    EXPECT_EQ(Seek64(file, 0, SeekFrom::CURRENT), c.pointerAfter);
    EXPECT_EQ(reader.FolderList(), nullptr);
    // The entries are intact in the folder list cases, yet a refused folder list fails the whole
    // Open and none of them can be reached.
    EXPECT_EQ(reader.SeekEntry(FIRST), FAILURE_POSITION);
    EntryInfo info;
    EXPECT_FALSE(reader.GetEntryInfo(&info));
  }
}

// The counterpart of the failure cases: it holds the values just inside the limits and the bytes
// the reader must not judge.
TEST_F(ReaderTest, OpenAcceptsWhatTheFormatAllows) {
  struct Case {
    const char* what;
    ArchiveBuilder builder;
    std::vector<std::string> folders;  // in file order
  };
  std::vector<Case> cases;
  {
    Case c{"no folder list", {}, {}};
    c.builder.Header().PlainEntry("a", Pattern(3));
    cases.push_back(std::move(c));
  }
  {
    Case c{"empty list FF FF", {}, {}};
    c.builder.Header().PlainEntry("a", Pattern(3)).Folders({}, FolderListEnding::TERMINATOR);
    cases.push_back(std::move(c));
  }
  {
    Case c{"any headerWord and ignored bytes", {}, {"d"}};
    HeaderFields f;
    f.headerWord = 0xFFFF;
    f.ignored = {0xDE, 0xAD, 0xBE, 0xEF};
    c.builder.Header(f).PlainEntry("a", Pattern(3)).Folders({"d"});
    cases.push_back(std::move(c));
  }
  {
    Case c{"list at position 50", {}, {"d"}};
    // The 34-byte header and 16 zero bytes put the list at exactly 50, the lowest position
    // accepted. There is no valid entry in between, and Open does not mind.
    c.builder.Header().Zeros(16).Folders({"d"});
    cases.push_back(std::move(c));
  }
  {
    Case c{"list ended by FF FF", {}, {"x", "y"}};
    c.builder.Header().PlainEntry("a", Pattern(3)).Folders({"x", "y"}, FolderListEnding::TERMINATOR);
    cases.push_back(std::move(c));
  }
  {
    Case c{"nothing read after listEnd", {}, {"x"}};
    // The record's listEnd is set, so reading must stop there. Going on would meet half a length
    // and fail as a cut list.
    c.builder.Header().PlainEntry("a", Pattern(3)).Folders({"x"}).Raw({0x01});  // neither FF FF nor a record
    cases.push_back(std::move(c));
  }
  {
    Case c{"record length 999", {}, {std::string(998, 'n')}};
    // 998 characters and the NUL give a record length of 999, the largest accepted.
    c.builder.Header().PlainEntry("a", Pattern(3)).Folders({std::string(998, 'n')});
    cases.push_back(std::move(c));
  }
  {
    Case c{"name ends at the first NUL", {}, {"ab"}};
    FolderRecordFields r;
    // The stored length still covers all the bytes, so listEnd is found behind "cd" and its NUL
    // although the folder name stops at "ab".
    r.name = std::string("ab\0cd", 5);
    r.listEnd = 1;
    c.builder.Header().PlainEntry("a", Pattern(3)).BeginFolderList().FolderRecord(r);
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveReader reader;
    ReadAheadFile* file = Load(c.builder);
    ASSERT_TRUE(reader.Open(file));
    // The folder list lies behind the entries, so Open has to bring the pointer back to the first
    // entry after reading it.
    EXPECT_EQ(Seek64(file, 0, SeekFrom::CURRENT), 34);
    std::vector<std::string> reversed;
    // FolderList returns the last folder read, so following prev yields the reverse of file order;
    // the expectation is reversed to match.
    for (FolderNode* n = reader.FolderList(); n != nullptr; n = n->prev) reversed.push_back(n->name);
    EXPECT_EQ(std::vector<std::string>(c.folders.rbegin(), c.folders.rend()), reversed);
  }
}

// Runs with both endings because each leaves the reading loop in a different way, and the links
// must come out the same.
TEST_F(ReaderTest, FolderListLinksBothWays) {
  for (FolderListEnding ending : {FolderListEnding::LIST_END_FLAG, FolderListEnding::TERMINATOR}) {
    ArchiveBuilder b;
    b.Header().PlainEntry("a", Pattern(3)).Folders({"R1", "R2", "R3"}, ending);
    ASSERT_TRUE(OpenArchive(b));
    FolderNode* node = reader_.FolderList();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "R3");
    EXPECT_EQ(node->next, nullptr);
    node = node->prev;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "R2");
    node = node->prev;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "R1");
    EXPECT_EQ(node->prev, nullptr);
    // From the first folder, the next links must lead forward again through the same three names,
    // in file order.
    ASSERT_NE(node->next, nullptr);
    EXPECT_EQ(node->next->name, "R2");
    ASSERT_NE(node->next->next, nullptr);
    EXPECT_EQ(node->next->next->name, "R3");
  }
}

TEST_F(ReaderTest, ReopeningStartsAFreshFolderListAndAFailedOpenCloses) {
  ArchiveBuilder withFolders;
  withFolders.Header().PlainEntry("a", Pattern(3)).Folders({"d1", "d2"});
  ArchiveBuilder withoutFolders;
  withoutFolders.Header().PlainEntry("b", Pattern(3));
  ArchiveBuilder broken;
  // Overwrites the first two magic bytes, so Open fails at its earliest check, after an archive
  // with folders was open.
  broken.Header().Raw(Text("junk")).PatchU16(0, 0x4141);

  ASSERT_TRUE(OpenArchive(withFolders));
  ASSERT_NE(reader_.FolderList(), nullptr);
  // The same reader is opened again without being closed first. Folders from the previous archive
  // must not carry over into one that has no list.
  ASSERT_TRUE(OpenArchive(withoutFolders));
  EXPECT_EQ(reader_.FolderList(), nullptr);
  EXPECT_EQ(reader_.SeekEntry(FIRST), static_cast<int64_t>(withoutFolders.Layout()[0].dataPos));
  ASSERT_TRUE(OpenArchive(withFolders));
  EXPECT_FALSE(OpenArchive(broken));
  // After a failed Open the earlier archive is no longer available either: both its folders and
  // its entries are gone.
  EXPECT_EQ(reader_.FolderList(), nullptr);
  EXPECT_EQ(reader_.SeekEntry(FIRST), FAILURE_POSITION);
}

// --- Entry names ---

struct NameCase {
  const char* what;
  std::string stored;  // stored bytes, NUL appended when appendNul
  bool appendNul;
  // Overrides the stored length when set; otherwise it follows from the bytes actually written,
  // including any appended NUL.
  std::optional<uint16_t> nameLength;
  bool readable;
  std::string expected;
};

TEST_F(ReaderTest, EntryNamesThatDoNotFitOrHaveNoNulMakeTheEntryUnreadable) {
  // 999 characters and the NUL make a stored length of 1000, the longest accepted. One more
  // character gives 1001 and is refused, while 1000 bytes without a NUL fit but have no end.
  const std::string longest(999, 'n');
  const std::vector<NameCase> cases = {
      {"ordinary", "dir\\file.txt", true, std::nullopt, true, "dir\\file.txt"},
      {"999 characters and NUL", longest, true, std::nullopt, true, longest},
      {"NUL before the end", std::string("ab\0junk", 7), true, std::nullopt, true, "ab"},
      {"length 0", "", false, uint16_t{0}, false, ""},
      {"1000 bytes without NUL", std::string(1000, 'n'), false, std::nullopt, false, ""},
      {"length 1001", std::string(1000, 'n'), true, std::nullopt, false, ""},
      {"length 0xFFFF", std::string(20, 'n'), true, uint16_t{0xFFFF}, false, ""},
      {"no NUL", "abc", false, std::nullopt, false, ""},
      {"length shorter than the name", "abcdef", true, uint16_t{3}, false, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b;
    // A readable entry in front gives the reader something to fall back on when the second one is
    // refused.
    b.Header().PlainEntry("first", Pattern(2));
    EntryFields fields;
    fields.name = c.stored;
    fields.appendNul = c.appendNul;
    fields.nameLength = c.nameLength;
    fields.entrySize = 4;
    b.SegmentedEntry(fields).Plain(Pattern(4)).End();
    // This entry is intact, but it can be reached only by stepping over the second one, which
    // requires reading that header first.
    b.PlainEntry("third", Pattern(2));
    ASSERT_TRUE(OpenArchive(b));
    const int64_t first = reader_.SeekEntry(FIRST);
    ASSERT_EQ(first, static_cast<int64_t>(b.Layout()[0].dataPos));

    const int64_t second = reader_.SeekEntry(NEXT);
    if (c.readable) {
      EXPECT_EQ(second, static_cast<int64_t>(b.Layout()[1].dataPos));
      // The caller's buffer is exactly the documented size; a heap block so
      // that a write past it shows under AddressSanitizer.
      std::vector<char> name(archive_format::NAME_BUFFER_SIZE, 'x');
      EntryInfo info;
      info.name = name.data();
      ASSERT_TRUE(reader_.GetEntryInfo(&info));
      EXPECT_EQ(std::string(name.data()), c.expected);
      EXPECT_EQ(info.entrySize, 4);
    } else {
      // A refused name fails the whole entry; it is not returned with a shortened or empty name.
      EXPECT_EQ(second, FAILURE_POSITION);
      // The current entry is still the first one.
      EXPECT_EQ(Info().name, "first");
      EXPECT_EQ(reader_.SeekEntry(FIRST), first);
      // Neither can the unreadable entry be stepped over.
      EXPECT_EQ(reader_.SeekEntry(NEXT), FAILURE_POSITION);
    }
  }
}

// --- Segment chains ---

struct BrokenChainCase {
  const char* what;
  ArchiveBuilder builder;  // entry 0 is good, entry 1 has the broken chain
};

std::vector<BrokenChainCase> BrokenChains() {
  std::vector<BrokenChainCase> cases;
  // Leaves the second entry complete up to its storage byte, so each case appends its own faulty
  // chain. The first entry gives SeekEntry(NEXT) a sound chain to step over before it arrives
  // there.
  auto start = [](ArchiveBuilder& b) {
    b.Header().PlainEntry("good", Pattern(3));
    EntryFields f;
    f.name = "broken";
    f.entrySize = 100;
    b.EntryHeader(f);
  };
  {
    BrokenChainCase c{"file ends before the first segment", {}};
    start(c.builder);
    cases.push_back(std::move(c));
  }
  {
    BrokenChainCase c{"first segment header cut", {}};
    start(c.builder);
    // Three of the six bytes of a plain segment header: the kind, the last flag and one byte of
    // the length.
    c.builder.Raw({0, 1, 5});
    cases.push_back(std::move(c));
  }
  {
    BrokenChainCase c{"second segment header cut", {}};
    start(c.builder);
    PlainSegmentFields p;
    p.data = Pattern(8);
    p.last = 0;
    // The first segment is complete and not the last, so the walk has already advanced once when
    // it meets the cut header.
    c.builder.PlainSegment(p).Raw({1, 0});
    cases.push_back(std::move(c));
  }
  {
    BrokenChainCase c{"no last segment before the end", {}};
    start(c.builder);
    PlainSegmentFields p;
    p.data = Pattern(8);
    p.last = 0;
    // Each of the three segments can be stepped over, but none is flagged as last, so the walk
    // runs into the end of the file looking for a fourth.
    c.builder.PlainSegment(p).PlainSegment(p).PlainSegment(p);
    cases.push_back(std::move(c));
  }
  {
    BrokenChainCase c{"compressed segment cut in its wave header", {}};
    start(c.builder);
    // 23 bytes, where the fixed part of a compressed segment record, wave header included, takes
    // 56.
    c.builder.Raw({1, 0, 0}).Raw(ByteVector(20, 0));
    cases.push_back(std::move(c));
  }
  {
    BrokenChainCase c{"plain segment of 2^31 bytes", {}};
    start(c.builder);
    PlainSegmentFields p;
    p.dataLength = 0x7FFFFFFAu;  // 6 + D = 2^31
    p.data = Pattern(16);
    // The file holds far less data than the length claims. A complete entry follows, which the
    // reader must not take for the next one.
    c.builder.PlainSegment(p).PlainEntry("after", Pattern(2));
    cases.push_back(std::move(c));
  }
  {
    BrokenChainCase c{"plain segment of 4 GiB + 5 bytes", {}};
    start(c.builder);
    PlainSegmentFields p;
    p.dataLength = 0xFFFFFFFFu;  // would wrap to a backward move
    c.builder.PlainSegment(p).PlainEntry("after", Pattern(2));
    cases.push_back(std::move(c));
  }
  {
    BrokenChainCase c{"compressed segment of 2^31 bytes", {}};
    start(c.builder);
    CompressedSegmentFields s;
    s.waveHeader = MakeWaveHeader(8000, 1, 16, 0);
    s.extra = ByteVector(0xFFFF, 0);
    // 2147418057 packed bytes + 65535 extra bytes + 56 fixed bytes = 2^31, the smallest record
    // length that no longer fits a signed 32-bit move.
    s.packedLength = 0x80000000u - 56 - 0xFFFF;
    s.packed = Pattern(10);
    c.builder.CompressedSegment(s).PlainEntry("after", Pattern(2));
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST_F(ReaderTest, SeekEntryNextOverABrokenChainRestoresTheCurrentEntry) {
  for (BrokenChainCase& c : BrokenChains()) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(OpenArchive(c.builder));
    ASSERT_NE(reader_.SeekEntry(FIRST), FAILURE_POSITION);
    // Reading an entry does not examine its segment chain, so the step onto the broken entry
    // succeeds; the damage matters once the reader tries to get past it.
    const int64_t broken = reader_.SeekEntry(NEXT);
    const int64_t brokenData = static_cast<int64_t>(c.builder.Layout()[1].dataPos);
    ASSERT_EQ(broken, brokenData);  // its header is intact
    ASSERT_TRUE(Info().ok);
    EXPECT_EQ(Info().name, "broken");

    // Stepping over the entry moves through its segments and may fail after several of them, so
    // the reader has to undo that progress and return to the entry it started from.
    EXPECT_EQ(reader_.SeekEntry(NEXT), FAILURE_POSITION);
    // Read again: state and file pointer as after SeekEntry(FIRST).
    const Snapshot after = Info();
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.name, "broken");
    EXPECT_EQ(after.info.entrySize, 100);
    EXPECT_FALSE(after.info.entryDone);
    EXPECT_FALSE(after.info.entryCompressed);
    // The pointer is back behind the entry header, so the caller can still begin a segment walk on
    // this entry.
    EXPECT_EQ(Pointer(), brokenData);
    EXPECT_EQ(reader_.SeekEntry(FIRST), brokenData);
  }
}

TEST_F(ReaderTest, SegmentsOfTwoGigabytesOrMoreAreReadButNotSteppedOver) {
  // The segment is read and described (the extractor decides what to do
  // with its data), but the walk cannot step over a record of 2^31 bytes or
  // more: the signed 32-bit move would wrap and go backwards.
  struct Case {
    uint32_t dataLength;
    bool steppedOver;
  };
  // With the 6-byte header the records are 2^31 - 1, 2^31, 2^32 - 1 and 2^32 + 5 bytes long. The
  // first is the largest signed 32-bit value; as 32-bit numbers the other three would turn into
  // the smallest negative value, -1 and 5.
  for (const Case& c : {Case{0x7FFFFFF9u, true}, Case{0x7FFFFFFAu, false},
                        Case{0xFFFFFFF9u, false}, Case{0xFFFFFFFFu, false}}) {
    SCOPED_TRACE(c.dataLength);
    ArchiveBuilder b;
    b.Header();
    EntryFields f;
    f.name = "big";
    b.EntryHeader(f);
    PlainSegmentFields p;
    p.dataLength = c.dataLength;
    // Being the last segment, it needs no following header, so the outcome of NEXT depends on its
    // length alone.
    p.last = 1;
    p.data = Pattern(10);
    b.PlainSegment(p);
    ASSERT_TRUE(OpenArchive(b));
    ASSERT_NE(reader_.SeekEntry(FIRST), FAILURE_POSITION);
    const auto& segment = b.Layout()[0].segments[0];
    ASSERT_EQ(reader_.SeekSegment(FIRST), static_cast<int64_t>(segment.dataPos));
    EXPECT_EQ(Info().info.dataLength, c.dataLength);
    const int64_t end = reader_.SeekSegment(NEXT);
    if (c.steppedOver) {
      // This lies far beyond the end of the small file. The step still succeeds, since it sets a
      // position and reads nothing there.
      EXPECT_EQ(end, static_cast<int64_t>(segment.pos) + 0x7FFFFFFF);
      EXPECT_TRUE(Info().info.entryDone);
    } else {
      EXPECT_EQ(end, FAILURE_POSITION);
      EXPECT_FALSE(Info().info.entryDone);
      // Nor does SeekEntry(NEXT) get past it.
      EXPECT_EQ(reader_.SeekEntry(NEXT), FAILURE_POSITION);
      EXPECT_EQ(Info().name, "big");
    }
  }
}

// The same limit for the other record kind, where the extra bytes and the fixed part count towards
// the length as well as the packed data.
TEST_F(ReaderTest, CompressedSegmentOfTwoGigabytesIsNotSteppedOver) {
  ArchiveBuilder b;
  b.Header();
  EntryFields f;
  f.name = "big.wav";
  b.EntryHeader(f);
  CompressedSegmentFields s;
  s.waveHeader = MakeWaveHeader(8000, 1, 16, 0);
  s.extra = ByteVector(0xFFFF, 0);
  s.packedLength = 0x80000000u - 56 - 0xFFFF;  // the record is 2^31 bytes
  s.packed = Pattern(10);
  s.last = 1;
  b.CompressedSegment(s);
  ASSERT_TRUE(OpenArchive(b));
  ASSERT_NE(reader_.SeekEntry(FIRST), FAILURE_POSITION);
  // The headers and the 65535 extra bytes are really in the file, so the segment can be read and
  // described although most of its audio is not there.
  ASSERT_EQ(reader_.SeekSegment(FIRST), static_cast<int64_t>(b.Layout()[0].segments[0].dataPos));
  EXPECT_EQ(Info().info.packedLength, *s.packedLength);
  EXPECT_EQ(reader_.SeekSegment(NEXT), FAILURE_POSITION);
}

TEST_F(ReaderTest, SeekSegmentNextBeforeAnySegmentWasReadDoesNotStandStill) {
  // Nothing gave the reader a segment length yet: stepping "past" the
  // segment would not move at all.
  ArchiveBuilder b;
  b.Header().PlainEntry("a", Pattern(3));
  ASSERT_TRUE(OpenArchive(b));
  ASSERT_NE(reader_.SeekEntry(FIRST), FAILURE_POSITION);
  // A segment walk therefore has to begin with FIRST; NEXT is refused although an entry is
  // current.
  EXPECT_EQ(reader_.SeekSegment(NEXT), FAILURE_POSITION);
}

TEST_F(ReaderTest, SeekSegmentNextThatCannotReadKeepsTheCurrentSegment) {
  ArchiveBuilder b;
  b.Header();
  EntryFields f;
  f.name = "a";
  b.EntryHeader(f);
  PlainSegmentFields p;
  p.data = Pattern(8);
  p.last = 0;
  // The first segment can be stepped over, so the failure occurs after the reader has already
  // moved on to the second one.
  b.PlainSegment(p).Raw({0, 0, 1});  // second segment cut in its length
  ASSERT_TRUE(OpenArchive(b));
  ASSERT_NE(reader_.SeekEntry(FIRST), FAILURE_POSITION);
  const int64_t first = reader_.SeekSegment(FIRST);
  ASSERT_EQ(first, static_cast<int64_t>(b.Layout()[0].segments[0].dataPos));
  EXPECT_EQ(reader_.SeekSegment(NEXT), FAILURE_POSITION);
  // The same position as before shows that the reader went back to the segment it had and did not
  // stay on the cut one.
  EXPECT_EQ(reader_.SeekSegment(FIRST), first);
}

TEST_F(ReaderTest, SeekEntryNextThatFindsNoFollowingEntryKeepsTheCurrentOne) {
  // The entry after "a" has a wrong tag, or is cut inside its header.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{9}, size_t{18}}) {
    SCOPED_TRACE(cut);
    ArchiveBuilder b;
    b.Header().PlainEntry("a", Pattern(3));
    // Taken before "b" is appended, so it is the position of that entry's tag and the base for the
    // patch and the cuts.
    const size_t next = b.Position();
    b.PlainEntry("b", Pattern(3));
    if (cut == 0) {
      // One more than the tag value 0x0324; the rest of the entry stays valid, so the tag alone
      // must stop the reader.
      b.PatchU16(next, 0x0325);
    } else {
      b.TruncateTo(next + cut);
    }
    ASSERT_TRUE(OpenArchive(b));
    const int64_t first = reader_.SeekEntry(FIRST);
    ASSERT_NE(first, FAILURE_POSITION);
    EXPECT_EQ(reader_.SeekEntry(NEXT), FAILURE_POSITION);
    // Each failure comes after "a" has been stepped over, so the entry position must have been put
    // back from the next entry to "a".
    EXPECT_EQ(reader_.SeekEntry(FIRST), first);
    EXPECT_EQ(Info().name, "a");
  }
}

}  // namespace
