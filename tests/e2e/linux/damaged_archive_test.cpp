// Damaged archives, run as a user runs them: extraction (answering every
// error OK), --test and --list each give the exit code and name the damage.
// Exit 0 only when every entry was written whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/linux/program_driver.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

using namespace qrn_e2e;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::EntryFields;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;

constexpr Duration kLong{60000};

// The same short stream serves two cases: cut in half in the first one, and whole behind a false
// length in the 4 GiB one.
ByteVector ShortTone() {
  return qrn_test::EncodeTone(qrn_test::Tone(8000, 1, 0.5, 440.0, 16));
}

// `levels` folders of 200 characters each: four of them make a name of 803
// bytes, 804 with its NUL (the bytes 24 03).
std::string DeepFolder(int levels, char separator = '\\') {
  std::string name;
  for (int i = 0; i < levels; ++i) {
    if (i > 0) name += separator;
    // Each level has its own letter, a to d, so DeepFolder(3) is DeepFolder(4) without its last
    // folder. The folder list built below relies on this to name a folder together with its
    // parents.
    name += std::string(200, static_cast<char>('a' + i));
  }
  return name;
}

// What one mode must give: its exit code and a piece of standard error
// ("" for none at all).
struct Expected {
  int exitCode;
  // Matched as a substring. For --test with exit code 0 it is looked for in standard output
  // instead, as with "every entry tested fine".
  std::string err;
};

struct DamageCase {
  const char* what;
  // Builds the archive; returns the archive's bytes.
  std::function<ByteVector()> build;
  // The tables in Cases() fill these by position: extract, then test, then list.
  Expected extract, test, list;
  // Files the extraction must have written whole, and files it must not have.
  std::vector<std::string> written;
  // Checked with fs::exists, so a folder of that name fails the test too.
  std::vector<std::string> absent;
};

// Puts the broken header between two good entries. Since c.txt itself is intact, its absence after
// extraction shows that the walk ends at the damage and does not search for the next entry.
ByteVector GoodThenHeader(const EntryFields& broken) {
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("first"));
  b.EntryHeader(broken);
  b.PlainSegment({0, 1, Text("never"), {}});
  b.PlainEntry("c.txt", Text("after"));
  return b.Bytes();
}

// a.txt is 5 bytes at 34: its entry is 4 + 6 + 8 + 4 + 1 + 6 + 5 = 34 bytes.
const std::string kAfterFirst = "the archive is damaged at offset 68, after entry a.txt";

std::vector<DamageCase> Cases() {
  EntryFields noName;
  // No name byte and no NUL are written, in keeping with a length field of 0.
  noName.name = "";
  noName.appendNul = false;
  noName.nameLength = 0;
  EntryFields longName;
  // 1499 letters and the NUL make the 1500 bytes of the case's name.
  longName.name = std::string(1499, 'n');
  EntryFields noNul;
  noNul.name = "b.bin";
  noNul.appendNul = false;
  EntryFields extraPastEnd;
  extraPastEnd.name = "b.bin";
  // Only the length field is set: it claims 1073741824 bytes in an archive that holds a few short
  // texts.
  extraPastEnd.extraLength = 1u << 30;

  // The lambdas capture the EntryFields by value because build runs after Cases() has returned,
  // when these locals are gone.
  return {
      {"an audio stream cut short",
       [] {
         ArchiveBuilder b;
         const ByteVector tone = ShortTone();
         b.Header().PlainEntry("a.txt", Text("first"));
         // 8044 is the 44-byte wave header plus 8000 bytes of sound, the same 8000 that the header
         // is given.
         b.CompressedEntry("b.wav", 8044, MakeWaveHeader(8000, 1, 16, 8000), tone);
         // Layout()[1] is the second entry, b.wav. The cut falls in the middle of its stream, so
         // its header stays readable and the message can name it.
         const size_t cut = b.Layout()[1].dataPos + tone.size() / 2;
         ByteVector bytes = b.Bytes();
         bytes.resize(cut);
         return bytes;
       },
       {1, "1 entry was not extracted: b.wav (the archive ends at offset"},
       {1, "1 entry failed the test: b.wav (the archive ends at offset"},
       {1, "b.wav (the archive ends at offset"},
       {"a.txt"},
       {}},
      {"a plain segment cut short",
       [] {
         ArchiveBuilder b;
         b.Header().PlainEntry("a.txt", Text("first"));
         // The entry size is the sum of both segments, 1000 + 2000, so the cut is the only thing
         // wrong.
         b.SegmentedEntry("b.bin", 3000).Plain(Pattern(1000)).Plain(Pattern(2000)).End();
         ByteVector bytes = b.Bytes();
         // The missing 100 bytes come out of the second segment; the first one is still whole.
         bytes.resize(bytes.size() - 100);
         return bytes;
       },
       {1, "b.bin (the archive ends at offset"},
       {1, "b.bin (the archive ends at offset"},
       {1, "b.bin (the archive ends at offset"},
       {"a.txt"},
       {}},
      {"an entry name of length 0", [noName] { return GoodThenHeader(noName); },
       {1, kAfterFirst}, {1, kAfterFirst}, {1, kAfterFirst}, {"a.txt"}, {"c.txt"}},
      {"an entry name of 1500 bytes", [longName] { return GoodThenHeader(longName); },
       {1, kAfterFirst}, {1, kAfterFirst}, {1, kAfterFirst}, {"a.txt"}, {"c.txt"}},
      {"an entry name without its NUL", [noNul] { return GoodThenHeader(noNul); },
       {1, kAfterFirst}, {1, kAfterFirst}, {1, kAfterFirst}, {"a.txt"}, {"c.txt"}},
      {"extra bytes past the end of the file", [extraPastEnd] { return GoodThenHeader(extraPastEnd); },
       {1, kAfterFirst}, {1, kAfterFirst}, {1, kAfterFirst}, {"a.txt"}, {"c.txt"}},
      {"a tag after the last entry",
       [] {
         ArchiveBuilder b;
         // 0x0324 is the tag that begins an entry, but only two more bytes follow it. The damage
         // is reported at 68, where the tag stands, and not at the end of the file.
         b.Header().PlainEntry("a.txt", Text("first")).U16(0x0324).U16(9);
         return b.Bytes();
       },
       {1, kAfterFirst}, {1, kAfterFirst}, {1, kAfterFirst}, {"a.txt"}, {}},
      {"junk after the last entry",
       [] {
         ArchiveBuilder b;
         b.Header().PlainEntry("a.txt", Text("first")).Raw(Text("junk"));
         return b.Bytes();
       },
       {1, kAfterFirst}, {1, kAfterFirst}, {1, kAfterFirst}, {"a.txt"}, {}},
      {"no entry can be read",
       [] {
         ArchiveBuilder b;
         // The archive header takes 34 bytes, so the junk stands where the first entry would. With
         // no entry to give, the exit code is 2 and not 1.
         b.Header().Raw(Text("junk"));
         return b.Bytes();
       },
       {2, "the archive is damaged at offset 34, before its first entry"},
       {2, "the archive is damaged at offset 34, before its first entry"},
       {2, "the archive is damaged at offset 34, before its first entry"},
       {},
       {}},
      {"compressed segments that claim 4 GiB each",
       [] {
         ArchiveBuilder b;
         const ByteVector tone = ShortTone();
         auto chain = b.Header().SegmentedEntry("huge.wav", 20000);
         // Each segment carries a short tone but claims 4294967295 bytes, about 80 GiB for all 20.
         // Listing is expected to pass over the claim without an error; extraction and --test must
         // report it.
         for (int i = 0; i < 20; ++i) chain.Compressed(MakeWaveHeader(8000, 1, 16, 8000), tone, 0xFFFFFFFFu);
         chain.End();
         b.PlainEntry("z.txt", Text("last"));
         return b.Bytes();
       },
       {1, "huge.wav (a compressed segment claims "},
       {1, "huge.wav (a compressed segment claims "},
       {0, ""},
       {},
       {"z.txt"}},
      {"a folder list right after the last entry, first record 804 bytes long",
       [] {
         // Its length field reads as an entry's tag: the walk must end where
         // the folder list begins.
         ArchiveBuilder b;
         b.Header().PlainEntry(DeepFolder(4) + "\\a.txt", Text("first"));
         // The deepest folder has to come first, so that its length of 804 (0x0324) directly
         // follows the last entry. The next record would not do: 3 * 200 + 2 + 1 = 603.
         b.Folders({DeepFolder(4), DeepFolder(3), DeepFolder(2), DeepFolder(1)});
         return b.Bytes();
       },
       {0, ""}, {0, "every entry tested fine"}, {0, ""},
       {DeepFolder(4, '/') + "/a.txt"},
       {}},
  };
}

TEST(DamagedArchives, EveryModeOwnsUpToTheDamage) {
  for (const DamageCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "a.qrn", c.build()));
    const std::string archive = (dir.Path() / "a.qrn").string();
    const std::string out = (dir.Path() / "out").string();
    // Made in advance because the directory iterator below throws on a missing folder, and some
    // cases extract nothing.
    fs::create_directory(out);

    struct Mode {
      const char* name;
      std::vector<std::string> args;
      // Refers into c, which outlives the modes array.
      const Expected& expected;
    };
    const Mode modes[] = {
        {"extract", {"-k", archive, out}, c.extract},
        {"test", {"-t", archive}, c.test},
        {"list", {"-l", archive}, c.list},
    };
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.name);
      const DetachedResult r = RunDetached(Launch(mode.args), kLong);
      EXPECT_TRUE(r.status.Is(mode.expected.exitCode)) << r.status.Describe() << "\n" << r.err;
      // A clean extraction or listing must leave standard error empty. This needs its own check,
      // because find("") succeeds on any text.
      if (mode.expected.err.empty() && mode.expected.exitCode == 0 && std::string(mode.name) != "test") {
        EXPECT_EQ(r.err, "");
      } else {
        const std::string& text = std::string(mode.name) == "test" && mode.expected.exitCode == 0
                                      ? r.out
                                      : r.err;
        EXPECT_NE(text.find(mode.expected.err), std::string::npos) << text;
      }
    }
    for (const std::string& name : c.written) EXPECT_TRUE(fs::is_regular_file(dir.Path() / "out" / name)) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(dir.Path() / "out" / name)) << name;
    // Nothing grows far beyond what the archive holds.
    for (const auto& item : fs::recursive_directory_iterator(dir.Path() / "out")) {
      if (item.is_regular_file()) {
        // 4 MiB is far above the largest entry size declared here, 20000 bytes, and far below a
        // single 4 GiB claim.
        EXPECT_LT(item.file_size(), 4u << 20) << item.path();
      }
    }
  }
}

// An archive that is not a regular file (a pipe, a device) cannot be read at
// any offset: it is refused, and nothing is written.
TEST(DamagedArchives, APipeOrADeviceIsRefused) {
  TempDir dir;
  const fs::path fifo = dir.Path() / "pipe.qrn";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so that the program's open does not wait.
  const int writer = open(fifo.c_str(), O_RDWR);
  // On Linux, O_RDWR opens both ends of a pipe, so the test's own open does not wait either;
  // O_WRONLY would block until a reader came.
  ASSERT_GE(writer, 0);
  for (const std::string& archive : {fifo.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(archive);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-t"}, {"-l"}}) {
      std::vector<std::string> args = extra;
      args.push_back(archive);
      // The empty list stands for extraction, the one mode that is given an output folder.
      if (extra.empty()) args.push_back((dir.Path() / "out").string());
      const DetachedResult r = RunDetached(Launch(args), kLong);
      EXPECT_TRUE(r.status.Is(2)) << r.status.Describe() << "\n" << r.err;
      EXPECT_NE(r.err.find("it is not a regular file"), std::string::npos) << r.err;
    }
  }
  close(writer);
  // Unlike in the test above, the folder was not made in advance, so finding it would mean that
  // the program created it before refusing the archive.
  EXPECT_FALSE(fs::exists(dir.Path() / "out"));
}

}  // namespace
