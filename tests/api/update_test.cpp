// Updates from a tree that holds only what changed, beside lists of the base
// entries removed and renamed and the base folders removed: what qrndec
// extracts from the result, the raw bytes of every entry that was not
// changed, the settings a changed WAV is encoded with, names that are
// refused, and an archive rewritten in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/entry_spans.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::MakeWaveHeader;
using qrn_test::Pattern;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;
using Renames = std::vector<std::pair<std::string, std::string>>;

// A file that cannot be read gives an empty vector, not a failure, so a caller for whom that
// matters has to check for it.
ByteVector Bytes(const fs::path& path) {
  auto bytes = qrn_test::ReadFileBytes(path);
  return bytes ? *bytes : ByteVector{};
}

// The ASSERT inside returns from Put alone: the test is marked as failed, but the caller runs on.
void Put(const fs::path& path, const ByteVector& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(qrn_test::WriteFileBytes(path, bytes));
}

// Reads `count` bytes, at most 8, as a little-endian number, from the highest byte down: for 24 03
// it takes 0x03 first, then 0x03 << 8 | 0x24 = 0x0324. The checked at() throws when the field runs
// past the end.
uint64_t Le(const ByteVector& bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<size_t>(i));
  return value;
}

// Every regular file under `root` by its name with '/', and every folder.
struct Tree {
  std::map<std::string, ByteVector> files;
  std::set<std::string> folders;
};
Tree Extracted(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // The relative path in generic form has '/' on every platform, so the names compare directly
    // with those the archive gives.
    const std::string name = fs::relative(item.path(), root).generic_string();
    // Folders are kept apart from files, so a folder with nothing in it still shows in a
    // comparison.
    if (item.is_directory()) tree.folders.insert(name);
    if (item.is_regular_file()) tree.files[name] = Bytes(item.path());
  }
  return tree;
}

// What qrndec writes for the archive: it must extract every entry.
Tree ExtractAll(const std::string& archive, const fs::path& destination,
                const qrn::ExtractSettings& settings = {}) {
  // Extracting over an earlier result would leave files of the case before, and they would count
  // as this archive's.
  fs::remove_all(destination);
  const qrn::Report report = qrn::Extract(archive, destination.string(), settings);
  // EXPECT, because an ASSERT cannot stand in a function that returns a value; after a failure the
  // caller still gets whatever was extracted.
  EXPECT_EQ(report.exitCode, 0) << report.closingLines;
  return Extracted(destination);
}

// The raw bytes of each entry of an archive, by its name with '/': from
// where it begins to where the next begins (the last: to the folder list,
// or the end of the file).
std::map<std::string, ByteVector> RawEntries(const std::string& path) {
  std::map<std::string, ByteVector> raw;
  qrn::Status status;
  auto archive = qrn::Archive::Open(path, &status);
  EXPECT_TRUE(archive) << status.message;
  if (!archive) return raw;
  EXPECT_EQ(archive->Damage(), "");
  const ByteVector bytes = Bytes(path);
  // The header holds the position of the folder list as 8 bytes at offset 14.
  const uint64_t folderList = Le(bytes, 14, 8);
  const auto& entries = archive->Entries();
  const auto spans = qrn_test::EntrySpans(entries, folderList, bytes.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto [begin, end] = spans[i];
    // The map has one place for each name, so of two entries with the same name only the later
    // one's bytes stay. Use it only on archives whose names differ.
    raw[entries[i].name] = ByteVector(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
  }
  return raw;
}

// An entry's raw bytes under another name: its tag, the new name's length
// and bytes, and everything after the old name as it was.
ByteVector RenamedRaw(const ByteVector& old, std::string name) {
  // Names stand in the archive with '\\', while callers pass them as the library reports them,
  // with '/'.
  std::replace(name.begin(), name.end(), '/', '\\');
  // The old header starts with 2 bytes of tag and 2 of name length, and that length counts the
  // closing zero. For "a.txt" the length is 6, so the part to keep begins at 4 + 6 = 10.
  const size_t rest = 4 + Le(old, 2, 2);
  ByteVector raw(old.begin(), old.begin() + 2);
  // The new length is written low byte first and counts the zero pushed after the name:
  // "first.txt" has 9 characters and gives 0A 00.
  raw.push_back(static_cast<uint8_t>((name.size() + 1) & 0xFF));
  raw.push_back(static_cast<uint8_t>((name.size() + 1) >> 8));
  for (char c : name) raw.push_back(static_cast<uint8_t>(c));
  raw.push_back(0);
  raw.insert(raw.end(), old.begin() + static_cast<long>(rest), old.end());
  return raw;
}

ByteVector Mp3Tone(int rate, int channels, double seconds, double frequency, int kbps) {
  return qrn_test::EncodeTone(qrn_test::Tone(rate, channels, seconds, frequency, kbps));
}

// The bitrate, channel count and channel mode of a stream's frames.
struct StreamForm {
  // Sets, so a stream whose frames all agree gives one value in each, and a single frame that
  // differs shows as a second value.
  std::set<int> bitrates;
  std::set<int> channels;
  std::set<int> modes;
};
// Reads the entry as its MP3 stream instead of the restored WAV, splits it into frames and gathers
// what their headers say. Compared for the base and the new archive, it shows whether an encode
// took over the old settings.
StreamForm FormOf(const std::string& archivePath, const std::string& name) {
  StreamForm form;
  qrn::Status status;
  auto archive = qrn::Archive::Open(archivePath, &status);
  EXPECT_TRUE(archive) << status.message;
  if (!archive) return form;
  const int64_t index = archive->Find(name);
  EXPECT_GE(index, 0) << name;
  // Find gives a negative index for a name that is not there; cast to size_t it would become a
  // huge one.
  if (index < 0) return form;
  std::string stream;
  qrn::ReadOptions keepMp3;
  keepMp3.keepMp3 = true;
  EXPECT_TRUE(archive->ReadEntry(static_cast<size_t>(index), keepMp3, &stream).ok());
  const audio_fixtures::Bytes mp3(stream.begin(), stream.end());
  for (const audio_fixtures::Frame& frame : audio_fixtures::SplitFrames(mp3)) {
    form.bitrates.insert(frame.bitrate);
    form.channels.insert(frame.channels);
    // The top two bits of an MPEG audio frame's fourth header byte are the channel mode: 0 stereo,
    // 1 joint stereo, 2 dual channel, 3 mono.
    form.modes.insert(mp3.at(frame.offset + 3) >> 6);
  }
  // Two streams without frames would have equal, empty forms, and the comparison would pass
  // without having compared anything.
  EXPECT_FALSE(form.bitrates.empty()) << name;
  return form;
}

// SetUp encodes the two tones and measures one of them, MakeBase puts the base archive together
// from them, and Run updates it. MakeBase depends on `voiceSize`, so it gives a proper base only
// after SetUp.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    song = Mp3Tone(44100, 2, 1.0, 440.0, 96);
    voice = Mp3Tone(22050, 1, 0.5, 300.0, 64);
    ASSERT_FALSE(song.empty());
    ASSERT_FALSE(voice.empty());
    // The voice's restored size, so that the segment after it follows it.
    ArchiveBuilder reference;
    // The entry declares size 0 because its size is what the read below finds out. The WAV header
    // counts half a second of mono 16-bit sound: 11025 frames of 2 bytes are 22050.
    reference.Header().CompressedEntry("voice.wav", 0, MakeWaveHeader(22050, 1, 16, 22050), voice);
    ASSERT_TRUE(reference.WriteTo(dir.Path() / "reference.qrn"));
    qrn::Status status;
    auto archive = qrn::Archive::Open(dir.FilePath("reference.qrn"), &status);
    ASSERT_TRUE(archive) << status.message;
    std::string restored;
    ASSERT_TRUE(archive->ReadEntry(0, {}, &restored).ok());
    voiceSize = static_cast<uint32_t>(restored.size());
  }

  // A base of every kind of entry, in folders, with header fields a writer
  // may set.
  ByteVector MakeBase() const {
    qrn_test::HeaderFields header;
    header.headerWord = 0x0102;
    header.ignored = {1, 2, 3, 4};
    ArchiveBuilder b;
    b.Header(header);
    b.PlainEntry("a.txt", Text("alpha"));
    b.PlainEntry("sub\\b.txt", Text("beta"));
    // One second of stereo 16-bit sound is 44100 * 4 = 176400 bytes, behind a WAV header of 44.
    b.CompressedEntry("song.wav", 44 + 176400, MakeWaveHeader(44100, 2, 16, 176400), song);
    // The declared size is the sum of the three segments: the pattern's 1000 bytes, the restored
    // voice and the 4 of "tail". A change to a segment has to be made here too.
    b.SegmentedEntry("sub\\deep\\seg.bin", 1000 + voiceSize + 4)
        .Plain(Pattern(1000, 1))
        .Compressed(MakeWaveHeader(22050, 1, 16, 22050), voice, voiceSize)
        .Plain(Text("tail"))
        .End();
    b.PlainEntry("sub\\deep\\c.txt", Text("gamma"));
    b.PlainEntry("other.txt", Text("other"));
    // No entry lies in "empty", so only its record can make it appear when the archive is
    // extracted.
    b.Folders({"sub\\deep", "sub", "empty"});
    return b.Bytes();
  }

  // Updates `base` into `out`; the same path for both rewrites the archive in place. The renames
  // come before the removals here, though the case tables list them the other way round. `removed`
  // and `removedFolders` have the same type, so the compiler does not notice when they are
  // swapped.
  qrn::PackReport Run(const std::string& base, const std::string& out, const Renames& renamed,
                      const std::vector<std::string>& removed, const std::vector<std::string>& removedFolders,
                      const std::string& tree = "") {
    qrn::PackSettings settings;
    settings.threads = 1;
    settings.removedEntries = removed;
    settings.renamedEntries = renamed;
    settings.removedFolders = removedFolders;
    // With no tree given, the update runs on a folder without files, so only the lists can change
    // anything. The calls of one test share that folder, since create_directories accepts one that
    // exists.
    const std::string folder = tree.empty() ? dir.FilePath("empty tree") : tree;
    fs::create_directories(folder);
    return qrn::Update(folder, out, base, settings);
  }

  TempDir dir;
  ByteVector song, voice;
  uint32_t voiceSize = 0;
};

// A file of the tree: given bytes, or the file qrndec writes for a base entry.
struct TreeFile {
  std::string name;
  ByteVector bytes;
  // When set, the contents come from the extracted base entry of this name and `bytes` is ignored.
  std::string asBaseEntry;
};

// The test works out the expected files, folders and entry order from the lists with plain maps,
// without asking the library, and then holds the new archive against them. The raw bytes are
// compared as well, because equal extracted files alone would not show that an entry was copied
// and not written anew.
TEST_F(Update, TakesRemovedAndRenamedEntriesAndRemovedFolders) {
  Put(dir.Path() / "base.qrn", MakeBase());
  const std::string base = dir.FilePath("base.qrn");
  // The base is extracted once. These files are both the starting point of each expectation and
  // the contents for tree files that should count as unchanged.
  const Tree before = ExtractAll(base, dir.Path() / "before");
  const auto beforeRaw = RawEntries(base);
  ASSERT_EQ(beforeRaw.size(), 6u);
  // The order in which MakeBase adds its entries; the two have to change together.
  const std::vector<std::string> baseOrder = {"a.txt",          "sub/b.txt",      "song.wav",
                                              "sub/deep/seg.bin", "sub/deep/c.txt", "other.txt"};
  // It differs from the base's song in length and pitch but has the same rate and channels, so the
  // old stream's settings can be used for it.
  const ByteVector changedSong = qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 0.8, 880.0), 16);

  struct Case {
    const char* what;
    std::vector<std::string> removed;
    Renames renamed;
    std::vector<std::string> removedFolders;
    std::vector<TreeFile> tree;
    // An entry that loses its name to a renamed one counts as dropped. A file counts as added when
    // no base entry ends up at its name. A changed file that is not a WAV counts in none of the
    // three.
    int64_t dropped, encoded, added;
  };
  const std::vector<Case> cases = {
      {"an entry removed", {"a.txt"}, {}, {}, {}, 1, 0, 0},
      {"an entry removed after it was renamed: gone", {"a.txt"}, {{"a.txt", "a2.txt"}}, {}, {}, 1, 0, 0},
      {"an entry renamed twice: at its last name", {}, {{"a.txt", "a2.txt"}, {"a.txt", "a3.txt"}}, {}, {}, 0, 0, 0},
      {"an entry renamed in its folder", {}, {{"sub/b.txt", "sub/b2.txt"}}, {}, {}, 0, 0, 0},
      {"an entry renamed into new folders", {}, {{"a.txt", "new/deeper/a.txt"}}, {}, {}, 0, 0, 0},
      {"an entry renamed over another, which goes", {}, {{"a.txt", "other.txt"}}, {}, {}, 1, 0, 0},
      {"two entries that swap their names", {}, {{"a.txt", "other.txt"}, {"other.txt", "a.txt"}}, {}, {}, 0, 0, 0},
      {"audio renamed, one piece and in segments",
       {}, {{"song.wav", "music/song.wav"}, {"sub/deep/seg.bin", "seg.bin"}}, {}, {}, 0, 0, 0},
      {"renamed, and the file at the new name is what qrndec writes for it",
       {}, {{"song.wav", "sub/tune.wav"}}, {}, {{"sub/tune.wav", {}, "song.wav"}}, 0, 0, 0},
      {"renamed, and a changed WAV at the new name",
       {}, {{"song.wav", "sub/tune.wav"}}, {}, {{"sub/tune.wav", changedSong, ""}}, 0, 1, 0},
      {"renamed, and a changed file at the new name", {}, {{"a.txt", "sub/a.txt"}}, {},
       {{"sub/a.txt", Text("changed"), ""}}, 0, 0, 0},
      {"a new file at a renamed entry's old name", {}, {{"a.txt", "a2.txt"}}, {}, {{"a.txt", Text("new"), ""}}, 0, 0, 1},
      {"a changed file beside the lists", {"other.txt"}, {}, {}, {{"sub/b.txt", Text("b changed"), ""}}, 1, 0, 0},
      {"a folder removed with what was in it",
       {"sub/deep/c.txt", "sub/deep/seg.bin"}, {}, {"sub/deep"}, {}, 2, 0, 0},
      {"an empty folder removed", {}, {}, {"empty"}, {}, 0, 0, 0},
      {"a folder moved: its entries renamed, its record removed",
       {}, {{"sub/deep/c.txt", "moved/c.txt"}, {"sub/deep/seg.bin", "moved/seg.bin"}}, {"sub/deep/"}, {}, 0, 0, 0},
      {"a removed folder that the tree has again", {"sub/deep/c.txt", "sub/deep/seg.bin"}, {}, {"sub/deep"},
       {{"sub/deep/fresh.txt", Text("fresh"), ""}}, 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tree = dir.Path() / "tree";
    // Files left from the case before would be taken as changes of this one.
    fs::remove_all(tree);
    fs::create_directories(tree);
    for (const TreeFile& file : c.tree) {
      Put(tree / file.name, file.asBaseEntry.empty() ? file.bytes : before.files.at(file.asBaseEntry));
    }
    const std::string out = dir.FilePath("new.qrn");
    // Without this, an update that wrote nothing could pass on the archive of the case before.
    fs::remove(out);
    const qrn::PackReport report = Run(base, out, c.renamed, c.removed, c.removedFolders, tree.string());
    ASSERT_EQ(report.exitCode, 0) << report.problem;
    EXPECT_EQ(report.dropped, c.dropped);
    EXPECT_EQ(report.encoded, c.encoded);
    EXPECT_EQ(report.added, c.added);

    // What qrndec writes from the new archive: the base's files moved as
    // the lists say, the tree's files over them.
    std::map<std::string, ByteVector> files = before.files;
    std::map<std::string, std::string> landed;  // final name -> the base entry there
    for (const auto& [name, bytes] : before.files) landed[name] = name;
    // A comma joins the two erasures, so both belong to the loop: a removed entry leaves the
    // expected files and the record of who stands where.
    for (const std::string& name : c.removed) files.erase(name), landed.erase(name);
    // A removed entry is gone, renamed or not; a renamed one stands at its
    // last new name.
    std::map<std::string, std::string> renamed;
    for (const auto& [from, to] : c.renamed) {
      // A later rename of the same entry overwrites the earlier one: a.txt to a2.txt and then to
      // a3.txt leaves only a3.txt.
      if (std::find(c.removed.begin(), c.removed.end(), from) == c.removed.end()) renamed[from] = to;
    }
    // All old names go before any new one is set. For a.txt and other.txt swapping names, a single
    // loop would erase a name it had just filled.
    for (const auto& [from, to] : renamed) files.erase(from), landed.erase(from);
    // The contents come from `before`, as the old names are already gone from `files`. An entry
    // that stood at the new name is overwritten, in `landed` too.
    for (const auto& [from, to] : renamed) files[to] = before.files.at(from), landed[to] = from;
    std::set<std::string> changed;
    for (const TreeFile& file : c.tree) {
      const ByteVector& bytes = file.asBaseEntry.empty() ? file.bytes : before.files.at(file.asBaseEntry);
      // A tree file equal to what the lists already put at its name is not a change, so its entry
      // must still keep its raw bytes. This is the case of song.wav renamed to sub/tune.wav with
      // the extracted song at that place.
      if (files.count(file.name) == 0 || files[file.name] != bytes) changed.insert(file.name);
      if (file.name.size() > 4 && file.name.substr(file.name.size() - 4) == ".wav" && changed.count(file.name)) {
        // MP3 loses detail, so the extracted WAV cannot equal the tree's file. Being in `changed`
        // but not in `files` marks such a name for the steps below.
        files.erase(file.name);  // encoded: checked below
      } else {
        files[file.name] = bytes;
      }
    }
    const Tree after = ExtractAll(out, dir.Path() / "after");
    std::map<std::string, ByteVector> got = after.files;
    for (const std::string& name : changed) {
      // Takes the encoded WAVs out of this side as well, or the comparison would report them as
      // extra files.
      if (files.count(name) == 0) got.erase(name);
    }
    EXPECT_EQ(got, files);
    std::set<std::string> folders;
    for (const std::string& folder : before.folders) {
      // A folder in the list may end in '/', as "sub/deep/" does in one case. The lambda takes its
      // argument by value so that it can cut the slash off.
      if (std::find_if(c.removedFolders.begin(), c.removedFolders.end(), [&](std::string f) {
            while (!f.empty() && f.back() == '/') f.pop_back();
            return f == folder;
          }) == c.removedFolders.end()) {
        folders.insert(folder);
      }
    }
    for (const auto& [name, bytes] : after.files) {
      // Each '/' in a name ends a parent folder: new/deeper/a.txt adds "new" and "new/deeper".
      // This also brings back a removed folder in which the tree has a file.
      for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
        folders.insert(name.substr(0, at));
      }
    }
    EXPECT_EQ(after.folders, folders);

    // The base's order, a renamed entry at its place, new files after.
    std::vector<std::string> order;
    std::set<std::string> targets;
    for (const auto& [from, to] : renamed) targets.insert(to);
    for (const std::string& name : baseOrder) {
      if (std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end()) continue;
      // Asked before the check for taken names, because an entry that swaps its name is renamed
      // and also has its old name taken. With a.txt and other.txt swapped, the order begins with
      // other.txt and ends with a.txt; neither drops out.
      if (renamed.count(name) != 0) {
        order.push_back(renamed.at(name));
      } else if (targets.count(name) == 0) {
        order.push_back(name);
      }
    }
    for (const TreeFile& file : c.tree) {
      // A file at a name where a base entry landed takes that entry's place in the order. One at a
      // name left free comes last, as the new a.txt does after the old one became a2.txt.
      if (landed.count(file.name) == 0) order.push_back(file.name);
    }
    {
      qrn::Status status;
      auto archive = qrn::Archive::Open(out, &status);
      ASSERT_TRUE(archive) << status.message;
      std::vector<std::string> names;
      for (const qrn::EntryFacts& entry : archive->Entries()) names.push_back(entry.name);
      EXPECT_EQ(names, order);
    }

    // Every entry that was not changed keeps its bytes; a renamed one but
    // for its name.
    const auto afterRaw = RawEntries(out);
    for (const auto& [name, from] : landed) {
      if (changed.count(name) != 0) continue;
      SCOPED_TRACE(name);
      ASSERT_EQ(afterRaw.count(name), 1u);
      // Under its old name an entry must match byte for byte, and under a new one everything
      // behind the name must.
      EXPECT_EQ(afterRaw.at(name), name == from ? beforeRaw.at(from) : RenamedRaw(beforeRaw.at(from), name));
    }
    // A changed WAV is encoded with the settings of the stream it replaces.
    for (const std::string& name : changed) {
      // Changed files that are still in `files` were compared above; what is left are the encoded
      // WAVs.
      if (files.count(name) != 0) continue;
      // at() throws when no base entry landed at this name, so a case with a WAV that is wholly
      // new would need its own handling here.
      const std::string& from = landed.at(name);
      const StreamForm old = FormOf(base, from), now = FormOf(out, name);
      EXPECT_EQ(now.bitrates, old.bitrates);
      EXPECT_EQ(now.channels, old.channels);
      EXPECT_EQ(now.modes, old.modes);
      qrn::Status status;
      auto archive = qrn::Archive::Open(out, &status);
      ASSERT_TRUE(archive) << status.message;
      qrn::ReadOptions exact;
      exact.exactLength = true;
      std::string restored;
      ASSERT_TRUE(archive->ReadEntry(static_cast<size_t>(archive->Find(name)), exact, &restored).ok());
      // The samples differ after encoding, but with `exactLength` the restored file must be as
      // long as the one that was packed.
      EXPECT_EQ(restored.size(), changedSong.size());
    }
  }
}

// Each case runs twice, once into a new file and once onto the base itself. Either way the update
// must end with 2, and no archive may be made or changed.
TEST_F(Update, RefusesNamesTheBaseDoesNotHaveAndChangesThatContradict) {
  Put(dir.Path() / "base.qrn", MakeBase());
  const std::string base = dir.FilePath("base.qrn");
  struct Case {
    const char* what;
    std::vector<std::string> removed;
    Renames renamed;
    std::vector<std::string> removedFolders;
    // A part of the expected message, enough to show that the call was refused for this reason and
    // not for another.
    const char* said;
  };
  // The first case also removes a.txt, which exists: one bad name refuses the whole call, and the
  // valid change is not made either.
  const std::vector<Case> cases = {
      {"an unknown entry removed", {"a.txt", "nope.txt"}, {}, {}, "no entry nope.txt"},
      {"an unknown entry renamed", {}, {{"sub/nope.txt", "x.txt"}}, {}, "no entry sub/nope.txt"},
      {"a folder's name given as an entry's", {"sub"}, {}, {}, "no entry sub"},
      {"an unknown folder removed", {}, {}, {"sub/deeper"}, "no folder sub/deeper"},
      {"an entry's name given as a folder's", {}, {}, {"a.txt"}, "no folder a.txt"},
      {"a folder removed while an entry stays in it", {"sub/deep/c.txt"}, {}, {"sub/deep"}, "sub/deep/seg.bin stays"},
      {"a folder removed while a folder stays in it",
       {"sub/b.txt"}, {{"sub/deep/c.txt", "c.txt"}, {"sub/deep/seg.bin", "seg.bin"}}, {"sub"}, "folder sub/deep stays"},
      {"an unknown entry removed and renamed", {"nope.txt"}, {{"nope.txt", "x.txt"}}, {}, "no entry nope.txt"},
      {"two entries renamed to one name", {}, {{"a.txt", "x.txt"}, {"other.txt", "x.txt"}}, {}, "two entries"},
      {"a new name outside the destination", {}, {{"a.txt", "../a.txt"}}, {}, "'..'"},
      {"a new name Windows cannot create", {}, {{"a.txt", "sub/a?.txt"}}, {}, "'?'"},
      {"a new name that is a folder's", {}, {{"a.txt", "sub/deep"}}, {}, "a folder of that name"},
      {"a new name inside an entry's name", {}, {{"sub/b.txt", "other.txt/b.txt"}}, {}, "is the name of a file"},
      {"a new name inside another new name", {}, {{"a.txt", "x"}, {"other.txt", "x/o.txt"}}, {}, "is the name of a file"},
      {"a new name that differs from an entry's only in case", {}, {{"a.txt", "Other.txt"}}, {}, "only in case"},
  };
  const ByteVector original = Bytes(dir.Path() / "base.qrn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qrn::PackReport report = Run(base, dir.FilePath("new.qrn"), c.renamed, c.removed, c.removedFolders);
    EXPECT_EQ(report.exitCode, 2);
    EXPECT_NE(report.problem.find(c.said), std::string::npos) << report.problem;
    EXPECT_FALSE(fs::exists(dir.Path() / "new.qrn"));
    // In place, the archive stays as it was.
    EXPECT_EQ(Run(base, base, c.renamed, c.removed, c.removedFolders).exitCode, 2);
    EXPECT_EQ(Bytes(dir.Path() / "base.qrn"), original);
  }
  // Without a base, the lists mean nothing: a bad call.
  qrn::PackSettings settings;
  settings.removedEntries = {"a.txt"};
  fs::create_directories(dir.Path() / "t");
  // The tree folder exists, so the list of removed entries is what is wrong with the call. The
  // exit code is 255, apart from the 2 of a refused change.
  EXPECT_EQ(qrn::Pack(dir.FilePath("t"), dir.FilePath("new.qrn"), settings).exitCode, 255);
  EXPECT_FALSE(fs::exists(dir.Path() / "new.qrn"));
}

// Nothing changed, nothing written differently: whatever the base carries
// that qrnpack would not write itself stays.
// An archive whose folder list stands in its first entry's extra bytes.
ByteVector ListInsideFirstEntry() {
  ArchiveBuilder folders;
  folders.Folders({"sub\\deeper", "sub"});
  // This builder gets no Header call, so its bytes are the folder records alone, ready to be
  // placed inside an entry.
  const ByteVector list = folders.Bytes();
  const std::string name = "sub\\first.txt";
  qrn_test::HeaderFields header;
  // The extra bytes start behind the archive header, the entry's tag and name length, the name
  // with its zero, 8 more bytes and the 4-byte length of the extra: 34 + 4 + 14 + 8 + 4 = 64. If
  // this is off, the header points away from the list.
  header.folderListPos = static_cast<int64_t>(34 + 4 + (name.size() + 1) + 8 + 4);
  qrn_test::EntryFields first;
  first.name = name;
  first.entrySize = 3;
  first.extra = list;
  ArchiveBuilder b;
  b.Header(header).SegmentedEntry(first).Plain(Text("one")).End();
  // A second entry is needed so that a list inside the first one can be told from a list behind
  // the entries by its position.
  b.PlainEntry("sub\\deeper\\second.txt", Text("two"));
  return b.Bytes();
}

// An update without changes must copy the base byte for byte, oddities included, both into a new
// file and onto itself.
TEST_F(Update, AnEmptyTreeAndNoChangesGiveTheSameBytes) {
  struct Case {
    const char* what;
    std::function<ByteVector()> make;
  };
  // One base declares a total of 12345 while its entries hold 3 + 3 + 1100000 bytes; the wrong
  // total has to come through and not be worked out again.
  const std::vector<Case> cases = {
      {"the demo archive", [] { return Bytes(QRN_DEMO_ARCHIVE); }},
      {"every kind of entry, in folders", [&] { return MakeBase(); }},
      {"no folders, a total that is not the entries' sum, names twice", [&] {
         qrn_test::HeaderFields header;
         header.totalSize = 12345;
         ArchiveBuilder b;
         b.Header(header).PlainEntry("dup.txt", Text("one")).PlainEntry("dup.txt", Text("two"));
         b.PlainEntry("big.bin", Pattern(1100000, 3));
         return b.Bytes();
       }},
      {"audio that does not restore, a list ended by its mark, bytes after it", [&] {
         ArchiveBuilder b;
         b.Header().PlainEntry("sub\\a.txt", Text("a"));
         b.CompressedEntry("noise.wav", 10044, MakeWaveHeader(44100, 2, 16, 10000), Pattern(10000, 7));
         b.Folders({"sub"}, qrn_test::FolderListEnding::TERMINATOR).Raw(Text("carried along"));
         return b.Bytes();
       }},
      {"the folder list inside an entry's extra bytes", [&] { return ListInsideFirstEntry(); }},
      {"extra bytes in entry headers", [&] {
         qrn_test::EntryFields fields;
         fields.name = "x.txt";
         fields.entrySize = 1;
         fields.extra = {9, 9, 9};
         ArchiveBuilder b;
         b.Header().SegmentedEntry(fields).Plain(Text("x")).End();
         return b.Bytes();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteVector bytes = c.make();
    // Stops here when the demo archive could not be read, since Bytes then gives an empty vector.
    ASSERT_FALSE(bytes.empty());
    Put(dir.Path() / "base.qrn", bytes);
    fs::remove(dir.Path() / "new.qrn");
    const qrn::PackReport report = Run(dir.FilePath("base.qrn"), dir.FilePath("new.qrn"), {}, {}, {});
    EXPECT_EQ(report.exitCode, 0) << report.problem;
    // Entries that are merely copied count in none of these.
    EXPECT_EQ(report.encoded + report.stored + report.added + report.dropped, 0);
    EXPECT_EQ(Bytes(dir.Path() / "new.qrn"), bytes);
    // And in place.
    EXPECT_EQ(Run(dir.FilePath("base.qrn"), dir.FilePath("base.qrn"), {}, {}, {}).exitCode, 0);
    EXPECT_EQ(Bytes(dir.Path() / "base.qrn"), bytes);
  }
}

// Removing a record keeps the rest of the list as the base had it: its
// records' bytes, how it ends, and what follows it.
TEST_F(Update, ARemovedFolderLeavesTheRestOfTheListAsItWas) {
  for (auto ending : {qrn_test::FolderListEnding::LIST_END_FLAG, qrn_test::FolderListEnding::TERMINATOR}) {
    // These are records from the middle, the start and the end of the list. When "last" goes,
    // "two" becomes the final record, and the list has to end there in either way of ending. "two"
    // itself is not tried, because x.txt stays in it.
    for (const char* gone : {"one", "two\\inner", "last"}) {
      SCOPED_TRACE(std::string(gone) + (ending == qrn_test::FolderListEnding::TERMINATOR ? ", marked" : ""));
      ArchiveBuilder b;
      b.Header().PlainEntry("two\\x.txt", Text("x"));
      b.Folders({"two\\inner", "one", "two", "last"}, ending).Raw(Text("after the list"));
      Put(dir.Path() / "base.qrn", b.Bytes());
      fs::remove(dir.Path() / "new.qrn");
      const qrn::PackReport report = Run(dir.FilePath("base.qrn"), dir.FilePath("new.qrn"), {}, {}, {gone});
      ASSERT_EQ(report.exitCode, 0) << report.problem;
      const ByteVector after = Bytes(dir.Path() / "new.qrn");
      const std::string tail = "after the list";
      ASSERT_GE(after.size(), tail.size());
      // What followed the list in the base must still be the end of the file.
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - static_cast<long>(tail.size())));
      qrn::Status status;
      auto archive = qrn::Archive::Open(dir.FilePath("new.qrn"), &status);
      ASSERT_TRUE(archive) << status.message;
      std::vector<std::string> folders = {"two/inner", "one", "two", "last"};
      std::string slashed = gone;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      // Each name in `gone` has to be one of these four: erase must not be given the end iterator
      // that find returns for an unknown name.
      folders.erase(std::find(folders.begin(), folders.end(), slashed));
      EXPECT_EQ(archive->Folders(), folders);
      const Tree tree = ExtractAll(dir.FilePath("new.qrn"), dir.Path() / "x");
      EXPECT_EQ(tree.folders, std::set<std::string>(folders.begin(), folders.end()));
    }
  }
}

// A record whose length field reads as an entry's tag (0x0324) never opens
// the list, also when the record before it is removed.
TEST_F(Update, ARemovedFolderLeavesNoListThatReadsAsAnEntry) {
  const std::string part(200, 'p');
  // Each step adds a '\\' and 200 characters, so the names have 200, 401, 602 and 803. With its
  // zero the longest takes 804 bytes, which is 0x0324.
  const std::string one = part, two = one + "\\" + part, three = two + "\\" + part, four = three + "\\" + part;
  ASSERT_EQ(four.size() + 1, 0x0324u);
  ArchiveBuilder b;
  b.Header().PlainEntry("x.txt", Text("x"));
  // Removing "short" from the front would leave the long record first if the others simply moved
  // up, and the list would then begin with the bytes 24 03.
  b.Folders({"short", four, three, two, one});
  Put(dir.Path() / "base.qrn", b.Bytes());
  const qrn::PackReport report = Run(dir.FilePath("base.qrn"), dir.FilePath("new.qrn"), {}, {}, {"short"});
  ASSERT_EQ(report.exitCode, 0) << report.problem;
  const ByteVector after = Bytes(dir.Path() / "new.qrn");
  const size_t list = static_cast<size_t>(Le(after, 14, 8));
  ASSERT_GT(list, 0u);
  // Only the first two bytes of the list matter here; which record comes first instead is left
  // open.
  EXPECT_NE(Le(after, list, 2), 0x0324u);
#ifndef _WIN32
  // Windows makes no path of 803 characters.
  const Tree tree = ExtractAll(dir.FilePath("new.qrn"), dir.Path() / "x");
  std::string slashed = four;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // The long folder must still be there, so leaving its record out is no way to pass the check
  // above.
  EXPECT_EQ(tree.folders.count(slashed), 1u);
  EXPECT_EQ(tree.folders.count("short"), 0u);
  EXPECT_EQ(tree.files.at("x.txt"), Text("x"));
#endif
}

// A folder list kept in an entry's extra bytes goes with that entry where
// it is copied, and is written after the entries where the entry or the
// list changes.
TEST_F(Update, AFolderListInsideAnEntryStaysReadable) {
  struct Case {
    const char* what;
    std::vector<std::string> removed;
    Renames renamed;
    std::vector<std::string> removedFolders;
    std::map<std::string, ByteVector> files;
    std::set<std::string> folders;
    // Whether the header still points into the first entry afterwards; if not, the list must begin
    // exactly where the last entry ends.
    bool listInFirstEntry;
  };
  // In the first case the name grows from 13 to 25 characters, so the list moves from 64 to 76 and
  // the header must follow. In the others the entry that held the list goes, or the set of folder
  // records changes, as with "new".
  const std::vector<Case> cases = {
      {"its entry renamed", {}, {{"sub/first.txt", "sub/the first of them.txt"}}, {},
       {{"sub/the first of them.txt", Text("one")}, {"sub/deeper/second.txt", Text("two")}},
       {"sub", "sub/deeper"}, true},
      {"its entry removed", {"sub/first.txt"}, {}, {}, {{"sub/deeper/second.txt", Text("two")}},
       {"sub", "sub/deeper"}, false},
      {"a folder added", {}, {{"sub/first.txt", "new/first.txt"}}, {},
       {{"new/first.txt", Text("one")}, {"sub/deeper/second.txt", Text("two")}},
       {"new", "sub", "sub/deeper"}, false},
      {"a folder removed", {"sub/deeper/second.txt"}, {}, {"sub/deeper"}, {{"sub/first.txt", Text("one")}},
       {"sub"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(dir.Path() / "base.qrn", ListInsideFirstEntry());
    fs::remove(dir.Path() / "new.qrn");
    const qrn::PackReport report =
        Run(dir.FilePath("base.qrn"), dir.FilePath("new.qrn"), c.renamed, c.removed, c.removedFolders);
    ASSERT_EQ(report.exitCode, 0) << report.problem;
    const Tree tree = ExtractAll(dir.FilePath("new.qrn"), dir.Path() / "x");
    EXPECT_EQ(tree.files, c.files);
    EXPECT_EQ(tree.folders, c.folders);
    qrn::Status status;
    auto archive = qrn::Archive::Open(dir.FilePath("new.qrn"), &status);
    ASSERT_TRUE(archive) << status.message;
    ASSERT_FALSE(archive->Entries().empty());
    const ByteVector after = Bytes(dir.Path() / "new.qrn");
    const int64_t list = static_cast<int64_t>(Le(after, 14, 8));
    // Inside the first entry, or after the last one.
    if (c.listInFirstEntry) {
      // The next line reads the second entry, so there has to be one.
      ASSERT_GT(archive->Entries().size(), 1u);
      EXPECT_LT(list, archive->Entries()[1].position);
    } else {
      // The last entry's end, from its fields: a header, then plain
      // segments up to the one flagged last.
      size_t at = static_cast<size_t>(archive->Entries().back().position);
      // Skips the tag and name length, the name with its zero, and 8 more bytes.
      at += 4 + Le(after, at + 2, 2) + 8;
      // Skips the 4-byte length of the extra bytes, the extra bytes themselves and one byte, which
      // brings it to the first segment.
      at += 4 + Le(after, at, 4) + 1;
      for (bool last = false; !last;) {
        last = after.at(at + 1) != 0;
        // A plain segment has a header of 6 bytes: the flag for the last one at offset 1 and the
        // data length at offset 2. The single segment of "two" takes 6 + 3 = 9. A compressed
        // segment is not handled, so the last entry in these cases has to be plain.
        at += 6 + Le(after, at + 2, 4);
      }
      EXPECT_EQ(list, static_cast<int64_t>(at));
    }
  }
}

TEST_F(Update, RewritesTheArchiveInPlaceOrLeavesItAsItWas) {
  Put(dir.Path() / "base.qrn", MakeBase());
  const std::string base = dir.FilePath("base.qrn");
  const ByteVector original = Bytes(dir.Path() / "base.qrn");
  // Taken now because the second run below overwrites the base.
  const auto before = RawEntries(base);

  // A stop once the run has written part of the new archive.
  class StopHalfway : public qrn::Progress {
   public:
    void Advance(int64_t) override { ++advances; }
    // Counts calls of Advance, not bytes, and asks for the stop from the second call on.
    bool StopRequested() override { return advances >= 2; }
    int advances = 0;
  } stop;
  qrn::PackSettings settings;
  settings.threads = 1;
  settings.renamedEntries = {{"a.txt", "first.txt"}};
  fs::create_directories(dir.Path() / "empty tree");
  qrn::PackReport report = qrn::Update(dir.FilePath("empty tree"), base, base, settings, &stop);
  EXPECT_EQ(report.exitCode, 255);
  // Shows that the run was stopped in the middle of its work; a stop before any progress would
  // leave the archive unchanged too and prove little.
  EXPECT_GE(stop.advances, 2);
  EXPECT_EQ(Bytes(dir.Path() / "base.qrn"), original);

  // The same call without the stop must succeed, so the stopped run has left nothing that hinders
  // the next one.
  report = qrn::Update(dir.FilePath("empty tree"), base, base, settings);
  ASSERT_EQ(report.exitCode, 0) << report.problem;
  const auto after = RawEntries(base);
  EXPECT_EQ(after.at("first.txt"), RenamedRaw(before.at("a.txt"), "first.txt"));
  EXPECT_EQ(after.at("song.wav"), before.at("song.wav"));
  EXPECT_EQ(ExtractAll(base, dir.Path() / "x").files.at("first.txt"), Text("alpha"));
  // Nothing of either run is left beside it.
  for (const auto& item : fs::directory_iterator(dir.Path())) {
    EXPECT_EQ(item.path().filename().string().find("qrnpack"), std::string::npos) << item.path();
  }
}

}  // namespace
