// The C interface (qrn/qrn.h) as a C caller uses it, through the shared
// library: facts, readers in odd chunk sizes against extraction's files,
// failures as statuses (never a crash), whole runs and their exit codes, a
// stop from the progress callback, and the per-thread message.
#include "qrn/qrn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

namespace fs = std::filesystem;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::Text;
using qrn_test::Tone;

// A compressed piece as the packer stores it: the original WAV's header,
// its MPEG stream, and the size of the original file.
struct Piece {
  // The first 44 bytes of the WAV file that the tone would make uncompressed, kept apart from the
  // audio because the archive stores the two separately.
  ByteVector header;
  ByteVector mp3;
  // Counts the whole WAV file, header included, so the audio alone is originalSize - 44 bytes.
  uint32_t originalSize = 0;
};

// Builds the same tone twice, as a WAV file and as an MPEG stream. The WAV supplies only the
// header and the size; its samples are dropped. `bits` shapes the WAV alone, so it changes
// originalSize but not mp3. The wave must hold at least 44 bytes for the header copy to stay in
// range.
Piece Compress(const qrn_test::ToneSpec& spec, int bits) {
  const ByteVector wave = qrn_test::ToneWaveFile(spec, bits);
  return Piece{ByteVector(wave.begin(), wave.begin() + 44), qrn_test::EncodeTone(spec),
               static_cast<uint32_t>(wave.size())};
}

std::string Bytes(const ByteVector& v) { return std::string(v.begin(), v.end()); }

// A file that cannot be read gives a marker with its path instead of an empty string. A comparison
// with expected bytes then fails visibly, and two absent files do not compare equal, because their
// paths differ.
std::string FileText(const fs::path& path) {
  const auto bytes = qrn_test::ReadFileBytes(path);
  return bytes ? Bytes(*bytes) : std::string("<missing ") + path.string() + ">";
}

// Everything a reader gives, read in chunks of `chunk` bytes.
qrn_status ReadAll(qrn_reader* reader, size_t chunk, std::string* out) {
  // The chunk must be at least 1: a read of zero bytes succeeds with nothing given, which the loop
  // below would take for the end.
  std::vector<char> buffer(chunk);
  for (;;) {
    size_t got = 0;
    const qrn_status status = qrn_read(reader, buffer.data(), chunk, &got);
    // The status is checked before the count, so a failure is not mistaken for the end. Bytes from
    // earlier calls stay in `out`, which lets a caller look at what came before the damage.
    if (status != QRN_OK) return status;
    if (got == 0) return QRN_OK;
    EXPECT_LE(got, chunk);
    out->append(buffer.data(), got);
  }
}

// Gives each test a fresh archive with one entry of each kind: index 0 is plain, 1 is a compressed
// WAV, 2 mixes plain and compressed segments. Tests use these indexes, the count of three and the
// two folder names directly, so a change to the order or number of entries in SetUp must be
// carried through them.
class CApiTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown. `archive` is
  // then still null, which qrn_archive_close accepts.
  void SetUp() override {
    // One channel at 16 bits makes a frame 2 bytes long, which the frame count in
    // FoldersAndEntriesWithTheirFacts relies on.
    tone = Compress(Tone(22050, 1, 1.5, 660.0, 64), 16);
    blip = Compress(Tone(32000, 2, 0.5, 440.0, 96), 8);
    ASSERT_FALSE(tone.mp3.empty());
    ASSERT_FALSE(blip.mp3.empty());
    // 150001 bytes is no multiple of the larger chunk sizes used below, so reads end on a short
    // chunk. It is also under the 200000 limit, so this entry is read one byte at a time too.
    plain = Pattern(150001, 3);
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("docs\\plain.bin", plain);
    b.CompressedEntry("music\\tone.wav", tone.originalSize, tone.header, tone.mp3);
    const ByteVector head = Text("head"), tail = Text("tail");
    // The declared size must equal what the segments unpack to: 4 bytes of "head", the blip's
    // original size and 4 bytes of "tail", hence the 8 + originalSize expected later.
    b.SegmentedEntry("sounds.pak", static_cast<int64_t>(head.size() + blip.originalSize + tail.size()))
        .Plain(head)
        .Compressed(blip.header, blip.mp3, blip.originalSize)
        .Plain(tail)
        .End();
    b.Folders({"docs", "music"});
    archivePath = dir.FilePath("good.qrn");
    ASSERT_TRUE(b.WriteTo(dir.Path() / "good.qrn"));
    ASSERT_EQ(qrn_archive_open(archivePath.c_str(), &archive), QRN_OK) << qrn_last_error();
  }
  // Runs before the members are destroyed, so the handle is closed while `dir` still exists. A
  // test that closes the archive itself must set the member to null first, or it would be closed
  // twice.
  void TearDown() override { qrn_archive_close(archive); }

  // The archive's files as an extraction with these options writes them.
  fs::path Extracted(const std::string& folder, const qrn_extract_options* options = nullptr) {
    qrn_report* report = nullptr;
    const std::string dest = dir.FilePath(folder);
    // EXPECT instead of ASSERT, because ASSERT returns without a value and works only in functions
    // returning void. A failed run still returns the path, and the comparison against its files
    // then fails as well.
    EXPECT_EQ(qrn_extract(archivePath.c_str(), dest.c_str(), options, &report), QRN_OK)
        << qrn_last_error();
    qrn_report_free(report);
    return dir.Path() / folder;
  }

  // An archive cut in the middle of its last entry's MPEG stream.
  std::string CutArchive() {
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("whole.txt", Text("whole"));
    b.CompressedEntry("cut.wav", tone.originalSize, tone.header, tone.mp3);
    const fs::path path = dir.Path() / "cut.qrn";
    EXPECT_TRUE(b.WriteTo(path));
    // No folder list is written in this archive, so the stream is the last thing in the file and
    // cutting from the end hits it. A stream of 12000 bytes would lose its last 6000, while
    // whole.txt before it stays complete.
    fs::resize_file(path, fs::file_size(path) - tone.mp3.size() / 2);
    return dir.FilePath("cut.qrn");
  }

  qrn_test::TempDir dir;
  Piece tone, blip;
  ByteVector plain;
  std::string archivePath;
  qrn_archive* archive = nullptr;
};

TEST_F(CApiTest, VersionsAreGiven) {
  EXPECT_NE(std::string(qrn_version()), "");
  EXPECT_NE(std::string(qrn_lame_version()), "");
  EXPECT_EQ(std::string(qrn_status_text(QRN_NOT_AN_ARCHIVE)), "not an archive");
  // A number outside the known statuses must still give a text, so callers can print whatever they
  // hold.
  EXPECT_EQ(std::string(qrn_status_text(static_cast<qrn_status>(1234))), "unknown status");
}

TEST_F(CApiTest, FoldersAndEntriesWithTheirFacts) {
  size_t folders = 0, entries = 0;
  ASSERT_EQ(qrn_folder_count(archive, &folders), QRN_OK);
  ASSERT_EQ(folders, 2u);
  const char* name = nullptr;
  ASSERT_EQ(qrn_folder_name(archive, 1, &name), QRN_OK);
  EXPECT_STREQ(name, "music");
  const char* path = nullptr;
  ASSERT_EQ(qrn_archive_path(archive, &path), QRN_OK);
  // One side is a std::string, so this compares the text and not the pointers.
  EXPECT_EQ(path, archivePath);
  const char* damage = nullptr;
  ASSERT_EQ(qrn_archive_damage(archive, &damage), QRN_OK);
  // An undamaged archive gives an empty text, not a null pointer.
  EXPECT_STREQ(damage, "");

  ASSERT_EQ(qrn_entry_count(archive, &entries), QRN_OK);
  ASSERT_EQ(entries, 3u);
  // One row per entry, in archive order. `name` has '/' where `stored` keeps the backslash from
  // the archive. `segments` is 1 for a plain entry, 0 for a compressed WAV and the real number for
  // a segmented one.
  struct Expected {
    const char* name;
    const char* stored;
    qrn_entry_kind kind;
    int segments;
    int64_t size;
    bool audio;
  } expected[] = {
      {"docs/plain.bin", "docs\\plain.bin", QRN_KIND_PLAIN, 1, static_cast<int64_t>(plain.size()), false},
      {"music/tone.wav", "music\\tone.wav", QRN_KIND_AUDIO, 0, tone.originalSize, true},
      {"sounds.pak", "sounds.pak", QRN_KIND_SEGMENTS, 3, 8 + static_cast<int64_t>(blip.originalSize), false},
  };
  for (size_t i = 0; i < entries; ++i) {
    SCOPED_TRACE(expected[i].name);
    qrn_entry_info info;
    // Filling the struct with junk shows up any field the call leaves unset: the zeros expected
    // below for entries without audio have to be written by the call. struct_size must be set
    // after the fill, or the junk would overwrite it.
    std::memset(&info, 0xAB, sizeof info);
    info.struct_size = sizeof info;
    ASSERT_EQ(qrn_entry_info_get(archive, i, &info), QRN_OK) << qrn_last_error();
    EXPECT_EQ(info.struct_size, sizeof info);
    EXPECT_STREQ(info.name, expected[i].name);
    EXPECT_STREQ(info.stored_name, expected[i].stored);
    EXPECT_EQ(info.kind, expected[i].kind);
    EXPECT_EQ(info.segments, expected[i].segments);
    EXPECT_EQ(info.size, expected[i].size);
    EXPECT_EQ(info.has_audio != 0, expected[i].audio);
    if (expected[i].audio) {
      EXPECT_EQ(info.audio_rate, 22050u);
      EXPECT_EQ(info.audio_channels, 1);
      EXPECT_EQ(info.audio_bits, 16);
      // The 44 header bytes go first, then 2 bytes make one frame of 16-bit mono. A file of 44144
      // bytes would give (44144 - 44) / 2 = 22050 frames.
      EXPECT_EQ(info.audio_frames, (tone.originalSize - 44) / 2);
    } else {
      // This also holds for sounds.pak, although one of its segments is compressed audio: the
      // audio facts describe an entry that is a WAV file as a whole.
      EXPECT_EQ(info.audio_rate, 0u);
      EXPECT_EQ(info.audio_frames, 0);
    }
    // 99 is no index in this archive, so a lookup that reports success without storing a result is
    // noticed. It is set again before the second lookup so that the first answer cannot pass for
    // it. Both spellings of the name must lead to the same entry.
    size_t found = 99;
    ASSERT_EQ(qrn_entry_find(archive, expected[i].stored, &found), QRN_OK);
    EXPECT_EQ(found, i);
    found = 99;
    ASSERT_EQ(qrn_entry_find(archive, expected[i].name, &found), QRN_OK);
    EXPECT_EQ(found, i);
  }
  // A failed lookup must leave the caller's variable as it was.
  size_t untouched = 42;
  EXPECT_EQ(qrn_entry_find(archive, "docs/none.bin", &untouched), QRN_NOT_FOUND);
  EXPECT_EQ(untouched, 42u);
  EXPECT_NE(std::string(qrn_last_error()), "");
}

// Every entry in every output form, read in chunks of odd sizes, gives the
// bytes an extraction with the same options writes.
TEST_F(CApiTest, ReadersGiveExtractionsBytesInAnyChunkSize) {
  qrn_extract_options exact, mp3;
  // Zeroed bytes mean every option is off and every pointer null. struct_size comes after, since
  // the call refuses a struct that is too small.
  std::memset(&exact, 0, sizeof exact);
  exact.struct_size = sizeof exact;
  // Copied before exact_length is set, so each struct turns on just one option. Moving this line
  // down would give the MP3 form both.
  mp3 = exact;
  exact.exact_length = 1;
  mp3.keep_mp3 = 1;
  // Pairs a reader flag with the folder of the extraction that had the matching option. The three
  // extractions run once, while the array is filled, and all chunk sizes are compared against
  // their files.
  struct Form {
    unsigned flags;
    fs::path folder;
  } forms[] = {{0, Extracted("plain")},
               {QRN_EXACT_LENGTH, Extracted("exact", &exact)},
               {QRN_KEEP_MP3, Extracted("mp3", &mp3)}};
  // These two checks tie the extracted files to the source data itself. Without them, a mistake
  // shared by extraction and readers would go unnoticed here, because the loop only compares one
  // with the other.
  EXPECT_TRUE(FileText(forms[0].folder / "docs" / "plain.bin") == Bytes(plain));
  EXPECT_TRUE(FileText(forms[2].folder / "music" / "tone.mp3") == Bytes(tone.mp3));

  // Keeping the MPEG stream renames only the entry that is a WAV file. sounds.pak has the same
  // name in all three forms, even though it contains compressed audio.
  const struct {
    size_t index;
    const char* file;
    const char* mp3File;
  } entries[] = {{0, "docs/plain.bin", "docs/plain.bin"},
                 {1, "music/tone.wav", "music/tone.mp3"},
                 {2, "sounds.pak", "sounds.pak"}};
  for (const Form& form : forms) {
    for (const auto& entry : entries) {
      const std::string expected =
          FileText(form.folder / (form.flags == QRN_KEEP_MP3 ? entry.mp3File : entry.file));
      // The sizes run from a single byte, over values just beside powers of two (4093 is 4096 - 3,
      // 65537 is 65536 + 1), to 1 MiB, which is more than the whole plain entry and so asks for it
      // in one call.
      for (size_t chunk : {size_t{1}, size_t{7}, size_t{4093}, size_t{65537}, size_t{1} << 20}) {
        if (chunk == 1 && expected.size() > 200000) continue;  // one byte a call: the small ones
        SCOPED_TRACE(std::string(entry.file) + " flags " + std::to_string(form.flags) +
                     " chunk " + std::to_string(chunk));
        qrn_reader* reader = nullptr;
        ASSERT_EQ(qrn_reader_open(archive, entry.index, form.flags, &reader), QRN_OK)
            << qrn_last_error();
        std::string got;
        EXPECT_EQ(ReadAll(reader, chunk, &got), QRN_OK) << qrn_last_error();
        EXPECT_EQ(got.size(), expected.size());
        // EXPECT_TRUE on the comparison keeps a failure from printing the whole contents; the size
        // check before it gives the useful numbers.
        EXPECT_TRUE(got == expected);
        // The end stays the end.
        size_t more = 5;
        char byte;
        // `more` starts at 5, so the zero expected next must come from the call.
        EXPECT_EQ(qrn_read(reader, &byte, 1, &more), QRN_OK);
        EXPECT_EQ(more, 0u);
        qrn_reader_close(reader);
      }
    }
  }
}

#ifdef QRNDEC_PROGRAM
// The same bytes as the program writes.
TEST_F(CApiTest, ReadersGiveTheProgramsFiles) {
  // The shell receives each path in single quotes, which covers spaces but needs paths without a
  // single quote of their own.
  const fs::path out = dir.Path() / "by-qrndec";
  const std::string command =
      std::string("'") + QRNDEC_PROGRAM + "' -q '" + archivePath + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (size_t i = 0; i < 3; ++i) {
    qrn_entry_info info;
    info.struct_size = sizeof info;
    ASSERT_EQ(qrn_entry_info_get(archive, i, &info), QRN_OK);
    qrn_reader* reader = nullptr;
    ASSERT_EQ(qrn_reader_open(archive, i, 0, &reader), QRN_OK) << qrn_last_error();
    std::string got;
    EXPECT_EQ(ReadAll(reader, 3001, &got), QRN_OK) << qrn_last_error();
    // info.name uses '/' between folders, so joining it to the output folder finds files in
    // subfolders too.
    EXPECT_TRUE(got == FileText(out / info.name)) << info.name;
    qrn_reader_close(reader);
  }
}
#endif

// The archive is closed between opening the reader and the first read, so everything the reader
// needs must survive the closing of that handle. Exact length is asked for because the expected
// size is then known: the original WAV file's.
TEST_F(CApiTest, AReaderOutlivesItsArchiveHandle) {
  qrn_reader* reader = nullptr;
  ASSERT_EQ(qrn_reader_open(archive, 1, QRN_EXACT_LENGTH, &reader), QRN_OK) << qrn_last_error();
  qrn_archive_close(archive);
  // Keeps TearDown from closing the same handle a second time.
  archive = nullptr;
  std::string got;
  EXPECT_EQ(ReadAll(reader, 10007, &got), QRN_OK) << qrn_last_error();
  EXPECT_EQ(got.size(), tone.originalSize);
  qrn_reader_close(reader);
}

// One reading made before the threads start serves as the reference. Then two readers, each owned
// by one thread, work on the shared archive handle at the same time.
TEST_F(CApiTest, ReadersOfOneArchiveOnTwoThreads) {
  std::string expected;
  {
    qrn_reader* reader = nullptr;
    ASSERT_EQ(qrn_reader_open(archive, 1, 0, &reader), QRN_OK);
    ASSERT_EQ(ReadAll(reader, 65536, &expected), QRN_OK);
    qrn_reader_close(reader);
  }
  std::string got[2];
  // Starting from a failure means a thread that never stores its status cannot pass.
  qrn_status status[2] = {QRN_INTERNAL, QRN_INTERNAL};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // `t` is captured by copy because the loop changes it while the threads run. Each thread
    // writes only its own elements of `status` and `got`, so no lock is needed; the main thread
    // looks at them after the joins.
    threads.emplace_back([&, t] {
      qrn_reader* reader = nullptr;
      status[t] = qrn_reader_open(archive, 1, 0, &reader);
      // The chunk sizes differ, 4099 and 4100 bytes, so the two readers do not ask for the same
      // ranges in step.
      if (status[t] == QRN_OK) status[t] = ReadAll(reader, 4099 + t, &got[t]);
      // Also reached when opening failed; closing a null reader is allowed.
      qrn_reader_close(reader);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(status[t], QRN_OK);
    EXPECT_TRUE(got[t] == expected);
  }
}

TEST_F(CApiTest, ACutEntryReadsAsDamagedAfterItsGoodBytesAndStaysSo) {
  qrn_archive* cut = nullptr;
  // The cut does not prevent opening the archive or a reader. It is reported only when reading
  // gets to it.
  ASSERT_EQ(qrn_archive_open(CutArchive().c_str(), &cut), QRN_OK) << qrn_last_error();
  qrn_reader* reader = nullptr;
  ASSERT_EQ(qrn_reader_open(cut, 1, 0, &reader), QRN_OK) << qrn_last_error();
  std::string got;
  EXPECT_EQ(ReadAll(reader, 8191, &got), QRN_DAMAGED);
  EXPECT_NE(std::string(qrn_last_error()), "");
  EXPECT_LT(got.size(), tone.originalSize);
  // A further read must repeat the failure and set the count to 0. The 7 would remain if the call
  // left the count alone.
  size_t n = 7;
  char buffer[16];
  EXPECT_EQ(qrn_read(reader, buffer, sizeof buffer, &n), QRN_DAMAGED);
  EXPECT_EQ(n, 0u);
  qrn_reader_close(reader);
  qrn_archive_close(cut);
}

TEST_F(CApiTest, ArchivesThatCannotBeOpened) {
  // A folder with an archive's name is reported as no archive, unlike a missing path, which is a
  // system error.
  ASSERT_TRUE(fs::create_directory(dir.Path() / "folder.qrn"));
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "junk.qrn", Text("this is no archive at all, "
                                                                      "only some words in a file")));
  struct Case {
    const char* what;
    std::string path;
    qrn_status status;
    int systemError;
  } cases[] = {
      {"missing", dir.FilePath("missing.qrn"), QRN_SYSTEM, ENOENT},
      {"junk", dir.FilePath("junk.qrn"), QRN_NOT_AN_ARCHIVE, 0},
      {"a folder", dir.FilePath("folder.qrn"), QRN_NOT_AN_ARCHIVE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qrn_archive* opened = reinterpret_cast<qrn_archive*>(&cases);  // must become NULL
    EXPECT_EQ(qrn_archive_open(c.path.c_str(), &opened), c.status);
    EXPECT_EQ(opened, nullptr);
    EXPECT_NE(std::string(qrn_last_error()), "");
    if (c.status == QRN_SYSTEM) {
      EXPECT_NE(std::string(qrn_last_error()).find("missing.qrn"), std::string::npos)
          << qrn_last_error();
      // The system's own error number is kept beside the message, here ENOENT for the missing
      // file.
      EXPECT_EQ(qrn_last_system_error(), c.systemError);
    }
  }
  // A success clears the message.
  qrn_archive* again = nullptr;
  ASSERT_EQ(qrn_archive_open(archivePath.c_str(), &again), QRN_OK);
  EXPECT_STREQ(qrn_last_error(), "");
  EXPECT_EQ(qrn_last_system_error(), 0);
  qrn_archive_close(again);
}

// Null pointers, indexes out of range and bad options: QRN_INVALID_ARGUMENT
// with a message, never a crash; output handles come back NULL.
TEST_F(CApiTest, BadArgumentsAreRefused) {
  size_t n = 0;
  const char* text = nullptr;
  qrn_entry_info info;
  info.struct_size = sizeof info;
  qrn_entry_info small = info;
  // Claims room for one size_t only, too little for the fields the call fills.
  small.struct_size = sizeof(size_t);
  qrn_archive* opened = nullptr;
  qrn_reader* reader = nullptr;
  qrn_report* report = nullptr;
  qrn_pack_report* packReport = nullptr;
  char buffer[8];
  qrn_extract_options noPatterns;
  std::memset(&noPatterns, 0, sizeof noPatterns);
  noPatterns.struct_size = sizeof noPatterns;
  // Promises two patterns while `include` is still null.
  noPatterns.include_count = 2;
  const char* withNull[] = {"docs/*", nullptr};
  qrn_extract_options nullPattern = noPatterns;
  nullPattern.include = withNull;
  // Each struct here is copied from an earlier one and has the inherited fault undone, so it
  // carries exactly one fault: here the size, in `negative` the thread count. With two faults, a
  // refusal would not show which check caused it.
  qrn_extract_options oldSize = noPatterns;
  oldSize.include_count = 0;
  oldSize.struct_size = 4;
  qrn_extract_options negative = oldSize;
  negative.struct_size = sizeof negative;
  negative.threads = -1;
  qrn_pack_options badVbr;
  std::memset(&badVbr, 0, sizeof badVbr);
  badVbr.struct_size = sizeof badVbr;
  badVbr.vbr = 1;
  badVbr.vbr_quality = 10;
  const std::string dest = dir.FilePath("out");
  const char* a = archivePath.c_str();

  // The calls are only stored here and run in the loop below. They share the output handles, which
  // start as null, so a handle set by one refused call would show up in that case's checks.
  const struct {
    const char* what;
    std::function<qrn_status()> call;
  } cases[] = {
      {"open without a path", [&] { return qrn_archive_open(nullptr, &opened); }},
      {"open without a handle", [&] { return qrn_archive_open(a, nullptr); }},
      {"path of no archive", [&] { return qrn_archive_path(nullptr, &text); }},
      {"damage without a result", [&] { return qrn_archive_damage(archive, nullptr); }},
      {"folder count of no archive", [&] { return qrn_folder_count(nullptr, &n); }},
      {"folder out of range", [&] { return qrn_folder_name(archive, 2, &text); }},
      {"entry count without a result", [&] { return qrn_entry_count(archive, nullptr); }},
      {"entry out of range", [&] { return qrn_entry_info_get(archive, 3, &info); }},
      {"huge entry index", [&] { return qrn_entry_info_get(archive, static_cast<size_t>(-1), &info); }},
      {"info without a struct", [&] { return qrn_entry_info_get(archive, 0, nullptr); }},
      {"info struct too small", [&] { return qrn_entry_info_get(archive, 0, &small); }},
      {"find without a name", [&] { return qrn_entry_find(archive, nullptr, &n); }},
      {"reader of an entry out of range", [&] { return qrn_reader_open(archive, 3, 0, &reader); }},
      {"reader with unknown flags", [&] { return qrn_reader_open(archive, 0, 0x100, &reader); }},
      {"reader of no archive", [&] { return qrn_reader_open(nullptr, 0, 0, &reader); }},
      {"read of no reader", [&] { return qrn_read(nullptr, buffer, sizeof buffer, &n); }},
      {"extract without an archive", [&] { return qrn_extract(nullptr, dest.c_str(), nullptr, &report); }},
      {"extract without a destination", [&] { return qrn_extract(a, nullptr, nullptr, &report); }},
      {"extract without a report", [&] { return qrn_extract(a, dest.c_str(), nullptr, nullptr); }},
      {"patterns without their array", [&] { return qrn_test_archive(a, &noPatterns, &report); }},
      {"a null pattern", [&] { return qrn_test_archive(a, &nullPattern, &report); }},
      {"options struct too small", [&] { return qrn_test_archive(a, &oldSize, &report); }},
      {"negative threads", [&] { return qrn_test_archive(a, &negative, &report); }},
      {"pack without a folder", [&] { return qrn_pack(nullptr, a, nullptr, &packReport); }},
      {"pack with a VBR quality out of range",
       [&] { return qrn_pack(dest.c_str(), dir.FilePath("new.qrn").c_str(), &badVbr, &packReport); }},
      {"exit code of no report", [&] { int code; return qrn_report_exit_code(nullptr, &code); }},
      {"report entry of no report", [&] { return qrn_report_entry(nullptr, 0, &text, nullptr, nullptr); }},
      {"pack count of no report", [&] { qrn_int64 c; return qrn_pack_report_count(nullptr, QRN_PACK_KEPT, &c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), QRN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(qrn_last_error()), "");
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(report, nullptr);
    EXPECT_EQ(packReport, nullptr);
  }
  // The refusal comes before any work on disk. The VBR case shows it too: its source folder does
  // not exist, yet the answer is QRN_INVALID_ARGUMENT and not the QRN_FAILED that a missing folder
  // gives with valid options.
  EXPECT_FALSE(fs::exists(dir.Path() / "out"));
  EXPECT_FALSE(fs::exists(dir.Path() / "new.qrn"));

  // A reader's own arguments.
  ASSERT_EQ(qrn_reader_open(archive, 0, 0, &reader), QRN_OK);
  // A null buffer is refused when bytes are asked for, but accepted below with a size of 0.
  EXPECT_EQ(qrn_read(reader, nullptr, 4, &n), QRN_INVALID_ARGUMENT);
  EXPECT_EQ(qrn_read(reader, buffer, sizeof buffer, nullptr), QRN_INVALID_ARGUMENT);
  n = 9;
  EXPECT_EQ(qrn_read(reader, nullptr, 0, &n), QRN_OK);  // nothing asked, nothing given
  EXPECT_EQ(n, 0u);
  std::string all;
  EXPECT_EQ(ReadAll(reader, 999, &all), QRN_OK);  // the refusals did not disturb it
  EXPECT_TRUE(all == Bytes(plain));
  qrn_reader_close(reader);

  // Closing and freeing nothing is allowed.
  EXPECT_EQ(qrn_archive_close(nullptr), QRN_OK);
  EXPECT_EQ(qrn_reader_close(nullptr), QRN_OK);
  EXPECT_EQ(qrn_report_free(nullptr), QRN_OK);
  EXPECT_EQ(qrn_pack_report_free(nullptr), QRN_OK);
}

// Extract and test runs: the status, the exit code and each entry's outcome.
TEST_F(CApiTest, ExtractAndTestRunsReportEachEntry) {
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "junk.qrn", Text("no archive here")));
  ASSERT_TRUE(fs::create_directories(dir.Path() / "existing" / "docs"));
  // Different contents under the name of an archive entry, so the skip_existing run has something
  // to leave alone; the end of the test checks that it still reads "mine".
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "existing" / "docs" / "plain.bin", Text("mine")));
  const std::string cut = CutArchive();
  const std::string junk = dir.FilePath("junk.qrn");
  static const char* const docs[] = {"docs/*"};

  // The last three numbers are the expected entries per outcome. Exit code 0 goes with QRN_OK, 1
  // with QRN_INCOMPLETE when some entry failed, and 2 with QRN_FAILED when the run as a whole
  // could not be done.
  struct Case {
    const char* what;
    std::function<qrn_status(qrn_report**)> run;
    qrn_status status;
    int exitCode;
    size_t written, failed, skipped;
  };
  // Gives zeroed options with the size filled in, so each case sets only what it is about.
  auto options = [] {
    qrn_extract_options o;
    std::memset(&o, 0, sizeof o);
    o.struct_size = sizeof o;
    return o;
  };
  const Case cases[] = {
      {"extract", [&](qrn_report** r) {
         return qrn_extract(archivePath.c_str(), dir.FilePath("all").c_str(), nullptr, r);
       }, QRN_OK, 0, 3, 0, 0},
      {"test", [&](qrn_report** r) { return qrn_test_archive(archivePath.c_str(), nullptr, r); },
       QRN_OK, 0, 3, 0, 0},
      {"extract one folder", [&](qrn_report** r) {
         qrn_extract_options o = options();
         o.include = docs;
         o.include_count = 1;
         o.threads = 1;
         return qrn_extract(archivePath.c_str(), dir.FilePath("docs-only").c_str(), &o, r);
       }, QRN_OK, 0, 1, 0, 0},
      {"skip existing", [&](qrn_report** r) {
         qrn_extract_options o = options();
         o.skip_existing = 1;
         return qrn_extract(archivePath.c_str(), dir.FilePath("existing").c_str(), &o, r);
       }, QRN_OK, 0, 2, 0, 1},
      {"extract a cut entry", [&](qrn_report** r) {
         return qrn_extract(cut.c_str(), dir.FilePath("cut").c_str(), nullptr, r);
       }, QRN_INCOMPLETE, 1, 1, 1, 0},
      {"test a cut entry", [&](qrn_report** r) { return qrn_test_archive(cut.c_str(), nullptr, r); },
       QRN_INCOMPLETE, 1, 1, 1, 0},
      {"extract junk", [&](qrn_report** r) {
         return qrn_extract(junk.c_str(), dir.FilePath("junk").c_str(), nullptr, r);
       }, QRN_FAILED, 2, 0, 0, 0},
      {"test a missing archive", [&](qrn_report** r) {
         return qrn_test_archive(dir.FilePath("missing.qrn").c_str(), nullptr, r);
       }, QRN_FAILED, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qrn_report* report = nullptr;
    EXPECT_EQ(c.run(&report), c.status) << qrn_last_error();
    if (c.status == QRN_OK) {
      EXPECT_STREQ(qrn_last_error(), "");
    } else {
      EXPECT_NE(std::string(qrn_last_error()), "");
    }
    // A report is handed out for failed runs as well, so it must be read and freed whatever the
    // status.
    ASSERT_NE(report, nullptr);
    int exitCode = -7;
    ASSERT_EQ(qrn_report_exit_code(report, &exitCode), QRN_OK);
    EXPECT_EQ(exitCode, c.exitCode);
    size_t count = 0, written = 0, failed = 0, skipped = 0;
    ASSERT_EQ(qrn_report_entry_count(report, &count), QRN_OK);
    ASSERT_EQ(qrn_report_count(report, QRN_OUTCOME_WRITTEN, &written), QRN_OK);
    ASSERT_EQ(qrn_report_count(report, QRN_OUTCOME_FAILED, &failed), QRN_OK);
    ASSERT_EQ(qrn_report_count(report, QRN_OUTCOME_SKIPPED, &skipped), QRN_OK);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(count, written + failed + skipped);
    for (size_t i = 0; i < count; ++i) {
      const char* name = nullptr;
      const char* reason = nullptr;
      qrn_outcome outcome = QRN_OUTCOME_WRITTEN;
      ASSERT_EQ(qrn_report_entry(report, i, &name, &outcome, &reason), QRN_OK);
      EXPECT_NE(std::string(name), "");
      EXPECT_EQ(std::string(name).find('\\'), std::string::npos) << name;  // '/' everywhere
      // Only a failed entry has a reason. A skipped one has an empty text, like a written one.
      EXPECT_EQ(std::string(reason).empty(), outcome != QRN_OUTCOME_FAILED) << name;
    }
    // Valid indexes end at count - 1, so `count` itself is refused, even in a report without
    // entries.
    EXPECT_EQ(qrn_report_entry(report, count, nullptr, nullptr, nullptr), QRN_INVALID_ARGUMENT);
    const char* problem = nullptr;
    ASSERT_EQ(qrn_report_problem(report, &problem), QRN_OK);
    // The problem text belongs to the run as a whole and is there only with exit code 2. A cut
    // entry gives exit code 1, an empty problem and its own reason instead.
    EXPECT_EQ(std::string(problem).empty(), c.exitCode != 2) << problem;
    qrn_report_free(report);
  }
  EXPECT_EQ(FileText(dir.Path() / "existing" / "docs" / "plain.bin"), "mine");
  EXPECT_TRUE(fs::exists(dir.Path() / "docs-only" / "docs" / "plain.bin"));
  EXPECT_FALSE(fs::exists(dir.Path() / "docs-only" / "music" / "tone.wav"));
}

// What Watch records, handed to it through the user data pointer. Each run needs a fresh one,
// because the count and the last position carry over from call to call.
struct Calls {
  int count = 0;
  int stopAt = -1;  // the call that answers non-zero; -1: never
  qrn_int64 lastDone = 0;
  bool ordered = true;
  std::vector<std::string> names;
};

// Checks that the bytes done never fall and never pass the total; equal values in a row are fine.
// A name is added only when it differs from the one before, so many calls for one entry leave one
// name.
int Watch(const char* name, qrn_int64 done, qrn_int64 total, void* user) {
  Calls* calls = static_cast<Calls*>(user);
  if (done < calls->lastDone || done > total) calls->ordered = false;
  calls->lastDone = done;
  if (calls->names.empty() || calls->names.back() != name) calls->names.push_back(name);
  // The count is compared before it grows: with stopAt 0 the very first call answers 1, and with
  // -1 no call does. Later calls answer 0 again, so the run has to remember the stop by itself.
  return calls->count++ == calls->stopAt ? 1 : 0;
}

TEST_F(CApiTest, TheProgressCallbackSeesTheRunAndStopsIt) {
  Calls watched;
  qrn_extract_options o;
  std::memset(&o, 0, sizeof o);
  o.struct_size = sizeof o;
  o.progress = &Watch;
  o.progress_user_data = &watched;
  // One worker, since the names are expected in archive order.
  o.threads = 1;
  qrn_report* report = nullptr;
  ASSERT_EQ(qrn_test_archive(archivePath.c_str(), &o, &report), QRN_OK) << qrn_last_error();
  qrn_report_free(report);
  EXPECT_TRUE(watched.ordered);
  EXPECT_EQ(watched.names, (std::vector<std::string>{"docs/plain.bin", "music/tone.wav", "sounds.pak"}));

  for (const char* what : {"extract", "test"}) {
    SCOPED_TRACE(what);
    // Each run gets its own record; with a used one the count would already be past 0 and the stop
    // would not happen.
    Calls stopper;
    stopper.stopAt = 0;
    o.progress_user_data = &stopper;
    report = nullptr;
    const qrn_status status =
        std::string(what) == "test"
            ? qrn_test_archive(archivePath.c_str(), &o, &report)
            : qrn_extract(archivePath.c_str(), dir.FilePath("stopped").c_str(), &o, &report);
    EXPECT_EQ(status, QRN_STOPPED);
    EXPECT_NE(std::string(qrn_last_error()), "");
    ASSERT_NE(report, nullptr);
    int exitCode = 0;
    ASSERT_EQ(qrn_report_exit_code(report, &exitCode), QRN_OK);
    EXPECT_EQ(exitCode, 255);
    size_t written = 9;
    ASSERT_EQ(qrn_report_count(report, QRN_OUTCOME_WRITTEN, &written), QRN_OK);
    EXPECT_EQ(written, 0u);  // the stop came with the first entry
    // No second entry was announced after the stop.
    EXPECT_EQ(stopper.names.size(), 1u);
    qrn_report_free(report);
  }
}

// A folder to pack: a plain file, a WAV file, and one in a subfolder.
void WriteTree(const fs::path& root) {
  // Creates `root` too. An ASSERT that fails in this function returns from here only, and the
  // calling test goes on.
  fs::create_directories(root / "sub");
  ASSERT_TRUE(qrn_test::WriteFileBytes(root / "notes.txt", Text("packed notes\n")));
  ASSERT_TRUE(qrn_test::WriteFileBytes(root / "sub" / "data.bin", Pattern(70001, 9)));
  ASSERT_TRUE(qrn_test::WriteFileBytes(root / "sub" / "tone.wav",
                                       qrn_test::ToneWaveFile(Tone(22050, 1, 0.5), 16)));
}

qrn_int64 Count(const qrn_pack_report* report, qrn_pack_count which) {
  // -1 is no possible count, so a failed call cannot pass for an expected 0.
  qrn_int64 n = -1;
  EXPECT_EQ(qrn_pack_report_count(report, which, &n), QRN_OK);
  return n;
}

TEST_F(CApiTest, PackAndUpdate) {
  WriteTree(dir.Path() / "tree");
  const std::string tree = dir.FilePath("tree");
  const std::string packed = dir.FilePath("packed.qrn");
  qrn_pack_report* report = nullptr;
  ASSERT_EQ(qrn_pack(tree.c_str(), packed.c_str(), nullptr, &report), QRN_OK) << qrn_last_error();
  int exitCode = -1;
  ASSERT_EQ(qrn_pack_report_exit_code(report, &exitCode), QRN_OK);
  EXPECT_EQ(exitCode, 0);
  // Of the three files only sub/tone.wav is audio to encode; notes.txt and data.bin are stored as
  // they are, which gives 1 + 2 = 3 entries.
  EXPECT_EQ(Count(report, QRN_PACK_ENCODED), 1);
  EXPECT_EQ(Count(report, QRN_PACK_STORED), 2);
  EXPECT_EQ(Count(report, QRN_PACK_ENTRIES), 3);
  size_t leftOut = 9;
  ASSERT_EQ(qrn_pack_report_left_out_count(report, &leftOut), QRN_OK);
  EXPECT_EQ(leftOut, 0u);
  const char* summary = nullptr;
  ASSERT_EQ(qrn_pack_report_summary(report, &summary), QRN_OK);
  EXPECT_NE(std::string(summary), "");
  EXPECT_EQ(qrn_pack_report_count(report, static_cast<qrn_pack_count>(77), nullptr),
            QRN_INVALID_ARGUMENT);
  qrn_pack_report_free(report);

  // What was packed reads back byte for byte.
  qrn_archive* opened = nullptr;
  ASSERT_EQ(qrn_archive_open(packed.c_str(), &opened), QRN_OK) << qrn_last_error();
  size_t index = 0;
  ASSERT_EQ(qrn_entry_find(opened, "sub/data.bin", &index), QRN_OK);
  qrn_reader* reader = nullptr;
  ASSERT_EQ(qrn_reader_open(opened, index, 0, &reader), QRN_OK);
  std::string got;
  EXPECT_EQ(ReadAll(reader, 777, &got), QRN_OK);
  EXPECT_TRUE(got == Bytes(Pattern(70001, 9)));
  qrn_reader_close(reader);
  qrn_archive_close(opened);

  // An update from the extracted tree with nothing changed keeps every
  // entry and gives the same bytes.
  qrn_report* extracted = nullptr;
  const std::string roundTrip = dir.FilePath("round-trip");
  ASSERT_EQ(qrn_extract(packed.c_str(), roundTrip.c_str(), nullptr, &extracted), QRN_OK)
      << qrn_last_error();
  qrn_report_free(extracted);
  qrn_pack_options o;
  std::memset(&o, 0, sizeof o);
  o.struct_size = sizeof o;
  // Names the archive whose entries may be taken over unchanged.
  o.base = packed.c_str();
  const std::string updated = dir.FilePath("updated.qrn");
  report = nullptr;
  ASSERT_EQ(qrn_pack(roundTrip.c_str(), updated.c_str(), &o, &report), QRN_OK) << qrn_last_error();
  // All three are kept, the WAV file included. The extracted tone.wav holds audio decoded from
  // MPEG, not the original samples, so encoding it again would be a second lossy pass; it has to
  // be recognised as what the base archive unpacks to.
  EXPECT_EQ(Count(report, QRN_PACK_KEPT), 3);
  EXPECT_EQ(Count(report, QRN_PACK_ENCODED), 0);
  qrn_pack_report_free(report);
  EXPECT_TRUE(FileText(dir.Path() / "updated.qrn") == FileText(dir.Path() / "packed.qrn"));

  // A folder that is not there: exit code 2 and no archive.
  report = nullptr;
  EXPECT_EQ(qrn_pack(dir.FilePath("no-tree").c_str(), dir.FilePath("none.qrn").c_str(), nullptr,
                     &report),
            QRN_FAILED);
  EXPECT_NE(std::string(qrn_last_error()), "");
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(qrn_pack_report_exit_code(report, &exitCode), QRN_OK);
  EXPECT_EQ(exitCode, 2);
  const char* problem = nullptr;
  ASSERT_EQ(qrn_pack_report_problem(report, &problem), QRN_OK);
  EXPECT_NE(std::string(problem), "");
  qrn_pack_report_free(report);
  EXPECT_FALSE(fs::exists(dir.Path() / "none.qrn"));

  // A stop from the callback: exit code 255, and no archive under its name.
  Calls stopper;
  // Stops at the first progress call, before the new archive can be complete.
  stopper.stopAt = 0;
  qrn_pack_options stopping;
  std::memset(&stopping, 0, sizeof stopping);
  stopping.struct_size = sizeof stopping;
  stopping.progress = &Watch;
  stopping.progress_user_data = &stopper;
  report = nullptr;
  EXPECT_EQ(qrn_pack(tree.c_str(), dir.FilePath("stopped.qrn").c_str(), &stopping, &report),
            QRN_STOPPED);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(qrn_pack_report_exit_code(report, &exitCode), QRN_OK);
  EXPECT_EQ(exitCode, 255);
  qrn_pack_report_free(report);
  EXPECT_FALSE(fs::exists(dir.Path() / "stopped.qrn"));
}

// Each thread has its own message: another thread's failure does not touch it.
TEST_F(CApiTest, TheLastErrorIsKeptPerThread) {
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "junk.qrn", Text("no archive here")));
  qrn_archive* none = nullptr;
  ASSERT_EQ(qrn_archive_open(dir.FilePath("missing.qrn").c_str(), &none), QRN_SYSTEM);
  // A copy of the text, so the comparison at the end is with the message as it was now, whatever
  // later calls do to the library's own.
  const std::string mine = qrn_last_error();
  ASSERT_NE(mine, "");

  std::string before, theirs;
  int theirSystemError = -1;
  std::thread other([&] {
    // Read before this thread makes any other call: the failure on the main thread must not be
    // visible here.
    before = qrn_last_error();
    qrn_archive* junk = nullptr;
    // Any other status leaves `theirs` empty and the error number at -1, and the checks after the
    // join then fail.
    if (qrn_archive_open(dir.FilePath("junk.qrn").c_str(), &junk) == QRN_NOT_AN_ARCHIVE) {
      theirs = qrn_last_error();
      theirSystemError = qrn_last_system_error();
    }
  });
  // The values written by the other thread may be read only after this.
  other.join();
  EXPECT_EQ(before, "");
  EXPECT_NE(theirs, "");
  EXPECT_NE(theirs, mine);
  // Contents that are no archive are not a system error, so this thread has 0 while the main
  // thread keeps ENOENT.
  EXPECT_EQ(theirSystemError, 0);
  EXPECT_EQ(qrn_last_error(), mine);
  EXPECT_EQ(qrn_last_system_error(), ENOENT);
}

}  // namespace
