// Whole runs of the built qrnpack and qrndec, as a user runs them: trees
// packed and extracted, extracted trees packed again over their archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

// Drives the packer and the extractor as child processes on folders made for the test, then judges
// them by exit code, printed text and the files they leave. The usual path is MakeTree or Put to
// build a tree, Pack to make an archive, Extract to unfold it, and Files, Bytes and Snr to compare
// the result with the source. The update tests go round once more: they edit the extracted tree
// and pack it with --base, so that the summary line shows what was reused. Runs in one test share
// its temporary folder and one log name in it, so they must follow one another.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using qrn_test::ByteVector;
using qrn_test::TempDir;

struct Ran {
  // Stays -1 when the program could not be started. An exit status is 0 to 255, and a death by
  // signal is 1000 plus the signal number, so SIGKILL (9) reads as 1009 and cannot pass for an
  // exit code.
  int code = -1;
  // Holds standard output as well, since both descriptors write to the same log.
  std::string errors;  // standard error
};

// Runs `program` with `args`, standard output and error into a file; waits.
Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch) {
  const std::string log = (scratch / "run.log").string();
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, so `words` must not grow or change from here
  // until the spawn has returned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // File actions run in the order they were added: the log must be open on standard output before
  // the next action copies that descriptor to standard error. Sharing one open file also shares
  // its write position, so neither stream overwrites the other.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  Ran ran;
  // posix_spawn does not search PATH, so `program` has to be a path. It returns an error number
  // rather than setting errno, and on failure `ran.code` keeps its -1.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // A signal to the test process can interrupt the wait; without the retry the child would be
    // left unreaped and `status` would still be 0, which reads as success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(log, std::ios::binary);
  ran.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The log lies in the test's own folder, which some tests list afterwards, so it goes before the
  // result is returned.
  fs::remove(log);
  return ran;
}

// Success is left to the caller to check. The codes these tests expect are 0 for a complete run, 1
// for an archive written with something left out or not restorable, 2 for a run that could write
// none, and 255 for a bad command line or a stop by signal.
Ran Pack(const std::vector<std::string>& args, const fs::path& scratch) {
  return RunProgram(QRNPACK_PROGRAM, args, scratch);
}
// qrndec writes into a destination that exists: the last argument.
Ran Extract(const std::vector<std::string>& args, const fs::path& scratch) {
  // The destination must therefore come last in `args`, and `args` must not be empty. A folder
  // that exists already is no error, which lets a test extract twice into the same place.
  fs::create_directories(args.back());
  return RunProgram(QRNDEC_PROGRAM, args, scratch);
}

// A file that cannot be read gives the same empty result as a file of no bytes, so where the
// difference matters the exit code or fs::exists is checked as well.
ByteVector Bytes(const fs::path& path) {
  auto bytes = qrn_test::ReadFileBytes(path);
  return bytes ? *bytes : ByteVector{};
}

// Replaces a file that exists. The stream is closed on return, so a program started next reads the
// full contents.
void Put(const fs::path& path, const ByteVector& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file under `root`, by its path relative to it.
std::map<std::string, ByteVector> Files(const fs::path& root) {
  std::map<std::string, ByteVector> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // Folders get no entry in the map, so an empty folder has to be checked separately. The
    // relative path as key lets trees under different roots be compared name by name.
    if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = Bytes(item.path());
  }
  return files;
}

bool IsWav(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".wav"; }

// The signal-to-noise ratio in dB of `restored` against `original`, both WAV
// files of one format with the samples aligned (as --exact-length gives
// them back): the measure this project states for its audio.
double Snr(const ByteVector& original, const ByteVector& restored) {
  // Offset 34 of a plain 44-byte WAV header holds the bits per sample. The loop below starts at
  // 44, the first sample, so `original` must have at least a whole header.
  const int bits = original[34];
  double signal = 0, noise = 0;
  // Steps one sample at a time, whatever its channel, and ends with the shorter file, so a missing
  // tail is not counted as noise; callers compare the sizes themselves.
  for (size_t i = 44; i + (bits / 8) <= original.size() && i + (bits / 8) <= restored.size(); i += bits / 8) {
    double a, b;
    if (bits == 16) {
      // Samples of 16 bits are little-endian and signed: the bytes FF FF join to 65535, which the
      // cast turns into -1.
      a = static_cast<int16_t>(original[i] | (original[i + 1] << 8));
      b = static_cast<int16_t>(restored[i] | (restored[i + 1] << 8));
    } else {
      // Samples of 8 bits are unsigned with silence at 128, so the offset has to go or silence
      // would count as a strong signal.
      a = original[i] - 128.0;
      b = restored[i] - 128.0;
    }
    signal += a * a;
    noise += (a - b) * (a - b);
  }
  // Identical samples would divide by zero, so they get a fixed high value. The tests ask for more
  // than 10 dB, which means noise energy below a tenth of the signal's.
  return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// A tree of the kinds a user packs, made from a seed: plain files at the
// segment bounds and of random sizes, WAVs of every form the encoder takes,
// WAVs it does not, nested folders, names with blanks, an empty folder.
void MakeTree(const fs::path& root, unsigned seed) {
  // One generator makes all the choices, so a failing seed can be run again. An extra draw
  // anywhere shifts what the later ones give and so changes the trees of the seeds in use.
  std::mt19937 random(seed);
  auto bytes = [&](size_t size) {
    ByteVector data(size);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    return data;
  };
  const char* folders[] = {"", "music", "music/boss battle", "voice/en/chapter 1", "data"};
  // Empty, a single byte, one byte under, at and over 512000, and two times 512000 with 17 bytes
  // left over.
  const size_t sizes[] = {0, 1, 511999, 512000, 512001, 1024000 + 17};
  for (size_t i = 0; i < 4; ++i) {
    const std::string folder = folders[random() % 5];
    // The index in the name keeps two files apart when the same folder is drawn twice.
    Put(root / folder / ("file " + std::to_string(i) + ".bin"), bytes(sizes[random() % 6]));
  }
  Put(root / "readme.txt", bytes(random() % 5000));
  struct Form { int rate, channels, bits; };
  const Form forms[] = {{44100, 2, 16}, {22050, 1, 16}, {48000, 1, 8}, {11025, 2, 8},
                        {8000, 1, 16},  {32000, 2, 16}, {24000, 2, 8}, {16000, 1, 16}};
  for (size_t i = 0; i < 3; ++i) {
    const Form& form = forms[random() % 8];
    // Gives 0.3 to 0.7 seconds at 200 to 799 Hz, well under half of even the lowest rate in the
    // table, 8000.
    qrn_test::ToneSpec tone = qrn_test::Tone(form.rate, form.channels, 0.3 + (random() % 5) * 0.1,
                                             200.0 + random() % 600);
    const std::string folder = folders[random() % 5];
    Put(root / folder / ("tone " + std::to_string(i) + ".wav"), qrn_test::ToneWaveFile(tone, form.bits));
  }
  // A WAV the encoder does not take (24-bit): stored as it is.
  ByteVector wide = qrn_test::ToneWaveFile(qrn_test::Tone(44100, 1, 0.1), 16);
  // Only the header is changed: 24 bits per sample at offset 34 and a block of 3 bytes at offset
  // 32, which is one channel of three bytes. The name "wide" matters too, as the round trip test
  // uses it to expect this WAV back byte for byte.
  wide[34] = 24;
  wide[32] = 3;
  Put(root / "data" / "wide.wav", wide);
  fs::create_directories(root / "empty folder" / "inner");
}

class PackRoundTrip : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so names such as a.qrn can be used again in the
  // next test without meeting old files.
  TempDir dir;
  fs::path Path(const std::string& name) const { return dir.Path() / name; }
  std::string P(const std::string& name) const { return Path(name).string(); }
};

TEST_F(PackRoundTrip, GeneratedTreesComeBackAndRepackToTheSameBytes) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Files of the seed before would otherwise stay in the tree, since MakeTree only adds and
    // replaces.
    fs::remove_all(Path("t"));
    MakeTree(Path("t"), seed);
    Ran ran = Pack({"-q", P("t"), P("a.qrn")}, dir.Path());
    ASSERT_EQ(ran.code, 0) << ran.errors;
    // The 24-bit WAV must be reported even under -q, and it does not count as a failure: the exit
    // code above is still 0.
    EXPECT_NE(ran.errors.find("stored as it is, not encoded"), std::string::npos) << ran.errors;

    // Plain files byte for byte; WAVs at their length and header, and close.
    fs::remove_all(Path("x"));
    ran = Extract({"-q", "--exact-length", P("a.qrn"), P("x")}, dir.Path());
    ASSERT_EQ(ran.code, 0) << ran.errors;
    const auto original = Files(Path("t"));
    const auto exact = Files(Path("x"));
    // Equal counts here, together with finding each original name below, rule out extra files in
    // the extracted tree.
    ASSERT_EQ(original.size(), exact.size());
    EXPECT_TRUE(fs::is_directory(Path("x") / "empty folder" / "inner"));
    for (const auto& [name, bytes] : original) {
      ASSERT_EQ(exact.count(name), 1u) << name;
      const ByteVector& back = exact.at(name);
      if (IsWav(name) && name.find("wide") == std::string::npos) {
        // Has to stop the test on a mismatch: the header comparison after it reads 44 bytes of
        // `back`, and Snr needs the samples aligned.
        ASSERT_EQ(back.size(), bytes.size()) << name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 44, back.begin())) << name;
        EXPECT_GT(Snr(bytes, back), 10.0) << name;
      } else {
        EXPECT_EQ(back, bytes) << name;
      }
    }
    // Packed again over the archive, however it was extracted: the same bytes.
    fs::remove_all(Path("d"));
    fs::remove_all(Path("k"));
    ASSERT_EQ(Extract({"-q", P("a.qrn"), P("d")}, dir.Path()).code, 0);
    ASSERT_EQ(Extract({"-q", "--keep-mp3", P("a.qrn"), P("k")}, dir.Path()).code, 0);
    // The three trees differ in how the audio was written: by default, at exact length, and with
    // the MP3 streams kept. None of them may look like a change to the packer.
    for (const char* tree : {"d", "x", "k"}) {
      ran = Pack({"-q", "--base", P("a.qrn"), P(tree), P("b.qrn")}, dir.Path());
      ASSERT_EQ(ran.code, 0) << tree << ": " << ran.errors;
      EXPECT_EQ(Bytes(Path("b.qrn")), Bytes(Path("a.qrn"))) << "extracted as " << tree;
      // Equal bytes alone could also come from encoding the same audio again; the zeros show that
      // the entries were taken over from the base.
      EXPECT_NE(ran.errors.find("0 encoded, 0 stored; 0 added, 0 dropped"), std::string::npos) << ran.errors;
    }
  }
}

TEST_F(PackRoundTrip, TheDemoArchiveRepacksToTheSameBytes) {
  ASSERT_EQ(Extract({"-q", QRN_DEMO_ARCHIVE, P("d")}, dir.Path()).code, 0);
  ASSERT_EQ(Extract({"-q", "--exact-length", QRN_DEMO_ARCHIVE, P("x")}, dir.Path()).code, 0);
  for (const char* tree : {"d", "x"}) {
    // The number of threads must not show in the archive, so both counts are held to the same
    // bytes.
    for (const char* threads : {"1", "2"}) {
      const Ran ran = Pack({"-q", "--threads", threads, "--base", QRN_DEMO_ARCHIVE, P(tree), P("b.qrn")}, dir.Path());
      ASSERT_EQ(ran.code, 0) << ran.errors;
      EXPECT_EQ(Bytes(Path("b.qrn")), Bytes(QRN_DEMO_ARCHIVE)) << tree << " with threads " << threads;
    }
  }
}

TEST_F(PackRoundTrip, AnUpdateTakesOnlyWhatChanged) {
  MakeTree(Path("t"), 7);
  Put(Path("t") / "gone.txt", ByteVector{1, 2, 3});
  Put(Path("t") / "music" / "theme.wav", qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 0.5), 16));
  // The bitrate is set here and not in the update below, so the 96 in that run's output can only
  // come from the base archive.
  ASSERT_EQ(Pack({"-q", "-b", "96", P("t"), P("a.qrn")}, dir.Path()).code, 0);
  ASSERT_EQ(Extract({"-q", P("a.qrn"), P("d")}, dir.Path()).code, 0);

  // One WAV changed, one plain file changed, one file new, one gone.
  const ByteVector tone = qrn_test::ToneWaveFile(qrn_test::Tone(32000, 1, 0.5, 1000.0), 16);
  Put(Path("d") / "music" / "theme.wav", tone);
  Put(Path("d") / "readme.txt", ByteVector{'n', 'e', 'w'});
  Put(Path("d") / "voice" / "new folder" / "added.txt", ByteVector{'+'});
  fs::remove(Path("d") / "gone.txt");
  Ran ran = Pack({"-q", "-v", "--base", P("a.qrn"), P("d"), P("b.qrn")}, dir.Path());
  ASSERT_EQ(ran.code, 0) << ran.errors;
  // A file missing from the folder is not dropped by default: its entry is carried over from the
  // base and named as kept.
  EXPECT_NE(ran.errors.find("kept     gone.txt"), std::string::npos) << ran.errors;
  // The line break right after the name matters: a file the base did not have carries "(new)"
  // there, as added.txt does below.
  EXPECT_NE(ran.errors.find("stored   readme.txt\n"), std::string::npos) << ran.errors;
  // The stream it replaces was made at 96 kbps.
  EXPECT_NE(ran.errors.find("encoded  music/theme.wav (96 kbps)\n"), std::string::npos) << ran.errors;
  EXPECT_NE(ran.errors.find("stored   voice/new folder/added.txt  (new)"), std::string::npos) << ran.errors;
  // The changed WAV is the one encoded, readme.txt and added.txt are the two stored, and only
  // added.txt is new to the archive.
  EXPECT_NE(ran.errors.find("1 encoded, 2 stored; 1 added, 0 dropped"), std::string::npos) << ran.errors;

  ASSERT_EQ(Extract({"-q", "--exact-length", P("b.qrn"), P("y")}, dir.Path()).code, 0);
  EXPECT_EQ(Bytes(Path("y") / "readme.txt"), (ByteVector{'n', 'e', 'w'}));
  EXPECT_EQ(Bytes(Path("y") / "voice" / "new folder" / "added.txt"), ByteVector{'+'});
  EXPECT_EQ(Bytes(Path("y") / "gone.txt"), (ByteVector{1, 2, 3}));
  EXPECT_EQ(Bytes(Path("y") / "music" / "theme.wav").size(), tone.size());
  // Measured against the new tone, so an archive that still held the old audio would fail here.
  EXPECT_GT(Snr(tone, Bytes(Path("y") / "music" / "theme.wav")), 10.0);

  // Dropped on request; the rest as before.
  ran = Pack({"-q", "--drop-missing", "--base", P("b.qrn"), P("d"), P("c.qrn")}, dir.Path());
  ASSERT_EQ(ran.code, 0) << ran.errors;
  EXPECT_NE(ran.errors.find("1 dropped"), std::string::npos) << ran.errors;
  ASSERT_EQ(Extract({"-q", P("c.qrn"), P("z")}, dir.Path()).code, 0);
  EXPECT_FALSE(fs::exists(Path("z") / "gone.txt"));
  EXPECT_TRUE(fs::exists(Path("z") / "voice" / "new folder" / "added.txt"));
}

// Only the tone's frequency changes between the two files, and the second run is given no bitrate,
// so the 64 has to be read from the base.
TEST_F(PackRoundTrip, AChangedWavKeepsTheStreamsBitrateByDefault) {
  Put(Path("t") / "a.wav", qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 0.5), 16));
  ASSERT_EQ(Pack({"-q", "-b", "64", P("t"), P("a.qrn")}, dir.Path()).code, 0);
  Put(Path("t") / "a.wav", qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 0.5, 880.0), 16));
  const Ran ran = Pack({"-q", "-v", "--base", P("a.qrn"), P("t"), P("b.qrn")}, dir.Path());
  ASSERT_EQ(ran.code, 0) << ran.errors;
  EXPECT_NE(ran.errors.find("encoded  a.wav (64 kbps)"), std::string::npos) << ran.errors;
}

TEST_F(PackRoundTrip, TheArchiveMayBeItsOwnBase) {
  MakeTree(Path("t"), 11);
  ASSERT_EQ(Pack({"-q", P("t"), P("a.qrn")}, dir.Path()).code, 0);
  const ByteVector before = Bytes(Path("a.qrn"));
  ASSERT_EQ(Extract({"-q", P("a.qrn"), P("d")}, dir.Path()).code, 0);
  // Base and output are one path, so the old archive has to stay readable until the new one is
  // complete. An unchanged tree must then give the old bytes again.
  Ran ran = Pack({"-q", "--base", P("a.qrn"), P("d"), P("a.qrn")}, dir.Path());
  ASSERT_EQ(ran.code, 0) << ran.errors;
  EXPECT_EQ(Bytes(Path("a.qrn")), before);
  Put(Path("d") / "more.txt", ByteVector{'m'});
  ran = Pack({"-q", "--base", P("a.qrn"), P("d"), P("a.qrn")}, dir.Path());
  ASSERT_EQ(ran.code, 0) << ran.errors;
  ASSERT_EQ(Extract({"-q", P("a.qrn"), P("e")}, dir.Path()).code, 0);
  EXPECT_EQ(Bytes(Path("e") / "more.txt"), ByteVector{'m'});
  // Nothing of the run is left beside it.
  size_t items = 0;
  // The packer's temporary files have "qrnpack" in their names. Each comparison adds 0 or 1, so
  // the sum is the number of leftovers.
  for (const auto& item : fs::directory_iterator(dir.Path())) items += item.path().filename().string().find("qrnpack") != std::string::npos;
  EXPECT_EQ(items, 0u);
}

TEST_F(PackRoundTrip, NamesQrndecCouldNotWriteAndLinksAreLeftOutAndNamed) {
  Put(Path("t") / "good.txt", ByteVector{'g'});
  // A POSIX file system takes these names, but Windows does not allow them: a dot or blank at the
  // end, a device name even with an extension, a colon, a backslash (a separator there) and a
  // question mark.
  const char* bad[] = {"dot.", "blank ", "CON.txt", "a:b", "back\\slash", "what?"};
  for (const char* name : bad) Put(Path("t") / name, ByteVector{'b'});
  // The target is relative to the link's own folder, so the link leads to a real file: it is left
  // out for being a link, not for leading nowhere.
  fs::create_symlink("good.txt", Path("t") / "link.txt");
  // If the packer followed this one, it would walk the whole file system.
  fs::create_directory_symlink("/", Path("t") / "root link");
  // Opening a FIFO for reading waits until someone writes to it, so the packer has to tell it by
  // its type before it opens it, or the run would hang.
  ASSERT_EQ(mkfifo((Path("t") / "fifo").c_str(), 0644), 0);
  const Ran ran = Pack({"-q", P("t"), P("a.qrn")}, dir.Path());
  // Code 1 still comes with an archive, which is extracted below to show that good.txt is in it.
  EXPECT_EQ(ran.code, 1) << ran.errors;
  for (const char* name : bad) {
    EXPECT_NE(ran.errors.find(std::string("left out ") + name), std::string::npos) << name << "\n" << ran.errors;
  }
  EXPECT_NE(ran.errors.find("left out link.txt: it is a link"), std::string::npos) << ran.errors;
  EXPECT_NE(ran.errors.find("left out root link: it is a link"), std::string::npos) << ran.errors;
  EXPECT_NE(ran.errors.find("left out fifo: it is not a regular file"), std::string::npos) << ran.errors;
  ASSERT_EQ(Extract({"-q", P("a.qrn"), P("x")}, dir.Path()).code, 0);
  const auto files = Files(Path("x"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, "good.txt");
}

TEST_F(PackRoundTrip, FailuresWriteNoArchiveAndKeepTheOldOne) {
  MakeTree(Path("t"), 5);
  ASSERT_EQ(Pack({"-q", P("t"), P("a.qrn")}, dir.Path()).code, 0);
  const ByteVector archive = Bytes(Path("a.qrn"));
  // A damaged base: cut inside its entries.
  ByteVector cut(archive.begin(), archive.begin() + static_cast<long>(archive.size() / 2));
  Put(Path("cut.qrn"), cut);
  // The output names an archive that exists already, so the comparison below shows whether a
  // failed run touched it.
  Ran ran = Pack({"-q", "--base", P("cut.qrn"), P("t"), P("a.qrn")}, dir.Path());
  EXPECT_EQ(ran.code, 2) << ran.errors;
  EXPECT_NE(ran.errors.find("cannot use the base archive"), std::string::npos) << ran.errors;
  EXPECT_EQ(Bytes(Path("a.qrn")), archive);
  // No such folder; a folder that cannot hold the archive; not an archive.
  EXPECT_EQ(Pack({"-q", P("missing"), P("b.qrn")}, dir.Path()).code, 2);
  EXPECT_EQ(Pack({"-q", P("t"), P("no/such/folder/b.qrn")}, dir.Path()).code, 2);
  // The base here is a file of random bytes from the tree, so it fails as an archive and not as a
  // missing file.
  EXPECT_EQ(Pack({"-q", "--base", P("t/readme.txt"), P("t"), P("b.qrn")}, dir.Path()).code, 2);
  EXPECT_FALSE(fs::exists(Path("b.qrn")));
  // A bad command line.
  EXPECT_EQ(Pack({"-q", P("t")}, dir.Path()).code, 255);
  EXPECT_EQ(Pack({"--bogus", P("t"), P("b.qrn")}, dir.Path()).code, 255);
  size_t left = 0;
  for (const auto& item : fs::directory_iterator(dir.Path())) left += item.path().filename().string().find("qrnpack") != std::string::npos;
  EXPECT_EQ(left, 0u);
}

TEST_F(PackRoundTrip, TheArchiveIsNeverPackedIntoItself) {
  Put(Path("t") / "a.txt", ByteVector{'a'});
  // In this first run the archive is not yet in the folder, so nothing is left out and the code is
  // 0. The second run finds it there and has to skip it, which makes the code 1.
  ASSERT_EQ(Pack({"-q", P("t"), P("t/self.qrn")}, dir.Path()).code, 0);
  const Ran ran = Pack({"-q", P("t"), P("t/self.qrn")}, dir.Path());
  EXPECT_EQ(ran.code, 1) << ran.errors;
  EXPECT_NE(ran.errors.find("self.qrn: it is the archive itself"), std::string::npos) << ran.errors;
}

TEST_F(PackRoundTrip, OneThreadAndAllCoresWriteTheSameBytes) {
  MakeTree(Path("t"), 9);
  // Adds enough WAVs for several to be encoded at once. Their tones run from 300 to 550 Hz in
  // steps of 50, so entries written in the order they finish, or swapped, would change the bytes.
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::to_string(i) + " tone.wav";
    Put(Path("t") / "many" / name,
        qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 0.4, 300.0 + 50 * i), 16));
  }
  ASSERT_EQ(Pack({"-q", "--threads", "1", P("t"), P("one.qrn")}, dir.Path()).code, 0);
  ASSERT_EQ(Pack({"-q", "--threads", "4", P("t"), P("four.qrn")}, dir.Path()).code, 0);
  EXPECT_EQ(Bytes(Path("one.qrn")), Bytes(Path("four.qrn")));
}

TEST_F(PackRoundTrip, AStopWritesNoArchiveAndLeavesNothingBehind) {
  MakeTree(Path("t"), 13);
  Put(Path("gate.qrn"), ByteVector{'o', 'l', 'd'});
  // The run is held where it creates its temporary file (named after the
  // archive, so it begins with "gate"), stopped there, then let go.
  const fs::path gates = Path("gates");
  fs::create_directories(gates);
  // The shim is preloaded; a sanitized program is told to accept that its
  // runtime does not come first, on top of the options it inherits.
  std::vector<std::string> environment;
  std::string asanOptions = "verify_asan_link_order=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      // The 13 characters skipped are "ASAN_OPTIONS=". An inherited value a=1 becomes
      // a=1:verify_asan_link_order=0.
      asanOptions = entry.substr(13) + ":" + asanOptions;
    } else if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("QRN_GATE_DIR=", 0) != 0) {
      // An inherited LD_PRELOAD or QRN_GATE_DIR is left behind, so that each name stands only once
      // in the new environment, with the value set below.
      environment.push_back(entry);
    }
  }
  environment.push_back(std::string("LD_PRELOAD=") + QRN_GATE_SHIM);
  environment.push_back("QRN_GATE_DIR=" + gates.string());
  environment.push_back("ASAN_OPTIONS=" + asanOptions);
  std::vector<char*> envp;
  // As with the arguments, these point into the strings of `environment`, which must be complete
  // before this loop.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{QRNPACK_PROGRAM, "-q", P("t"), P("gate.qrn")};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Spawned directly because RunProgram waits for the end, while this test has to act while the
  // program runs.
  ASSERT_EQ(posix_spawn(&pid, QRNPACK_PROGRAM, nullptr, nullptr, argv.data(), envp.data()), 0);
  // The process id is part of the name, so it can be built only after the spawn: for process 4321
  // it is gate.qrn.4321.qrnpack-tmp.
  const std::string held = "gate.qrn." + std::to_string(pid) + ".qrnpack-tmp";
  // However slow the machine: the gate is a state, not a time.
  int status = 0;
  while (!fs::exists(gates / (held + ".arrived"))) {
    // With WNOHANG a result of 0 means the child is still running. Without this check a child that
    // ended early would leave the loop waiting for ever.
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "qrnpack ended before it made its temporary file";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The signal must be sent before the .go file appears; the other way round the run could finish
  // and replace the archive first.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::ofstream(gates / (held + ".go")).close();
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // An ordinary exit shows that the program handled the signal and had its chance to clean up; a
  // death by SIGTERM would fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(Bytes(Path("gate.qrn")), (ByteVector{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(Path(held)));
}


// What goes into an updated archive, and from what: entries that do not
// restore, the settings a changed WAV is encoded at, the stream --keep-mp3
// wrote beside its WAV, and bases qrndec could not extract.
struct ContentCase {
  const char* what;
  // Makes base.qrn and the tree t under the folder; returns extra options.
  std::function<std::vector<std::string>(const fs::path&)> make;
  // The exit code expected of the update run, not of the runs inside `make`.
  int code;
  std::vector<std::string> said;  // in standard error
  // Checks the new archive n.qrn against base.qrn (when one was written).
  std::function<void(const fs::path&)> check;
};

// The quality number of the -v line "encoded  NAME (VBR quality Q)", or -1.
int QualityOf(const std::string& errors, const std::string& name) {
  const std::string line = "encoded  " + name + " (VBR quality ";
  const size_t at = errors.find(line);
  // atoi stops at the closing bracket, so "(VBR quality 2)" gives 2.
  return at == std::string::npos ? -1 : std::atoi(errors.c_str() + at + line.size());
}

TEST_F(PackRoundTrip, WhatAnUpdateTakesAndFromWhat) {
  using qrn_test::ArchiveBuilder;
  const auto same = [](const fs::path& d) { EXPECT_EQ(Bytes(d / "n.qrn"), Bytes(d / "base.qrn")); };
  const auto none = [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "n.qrn")); };
  // Returns nothing because ASSERT_EQ can only leave a void function. The `make` functions return
  // their options, so they use EXPECT instead.
  const auto packed = [](const fs::path& d, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-q"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back((d / "t").string());
    all.push_back((d / "base.qrn").string());
    ASSERT_EQ(Pack(all, d).code, 0);
  };
  // Takes the frequency first, with the length as an option, while qrn_test::Tone wants the
  // seconds before the frequency.
  const auto tone = [](double frequency, double seconds = 2.0) {
    return qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, seconds, frequency), 16);
  };
  // A base of one plain entry, and the folder records and entries given.
  const auto base = [](const fs::path& d, const std::vector<std::string>& folders, const std::string& entry) {
    ArchiveBuilder b;
    b.Header().PlainEntry("keep.txt", qrn_test::Text("kept"));
    if (!entry.empty()) b.PlainEntry(entry, qrn_test::Text("x"));
    if (!folders.empty()) b.Folders(folders);
    ASSERT_TRUE(b.WriteTo(d / "base.qrn"));
    // The tree matches the plain entry, so a refusal in the cases that use this base comes from
    // the extra record or entry.
    Put(d / "t" / "keep.txt", qrn_test::Text("kept"));
  };
  const std::vector<ContentCase> cases = {
      {"an entry whose audio does not restore keeps its bytes, whatever stands in its place",
       [&](const fs::path& d) {
         ArchiveBuilder b;
         b.Header().PlainEntry("keep.txt", qrn_test::Text("kept"));
         // The size is right for the header, 44 + 10000 = 10044, but a byte pattern stands where
         // the audio stream belongs, so the entry cannot be restored.
         b.CompressedEntry("s.wav", 10044, qrn_test::MakeWaveHeader(44100, 2, 16, 10000), qrn_test::Pattern(10000));
         EXPECT_TRUE(b.WriteTo(d / "base.qrn"));
         Put(d / "t" / "keep.txt", qrn_test::Text("kept"));
         // What qrndec leaves for it: a header and no samples.
         Put(d / "t" / "s.wav", qrn_test::MakeWaveHeader(44100, 2, 16, 0));
         return std::vector<std::string>{};
       },
       1, {"s.wav: its entry's audio cannot be restored whole"}, same},
      {"a silent WAV of a --vbr 0 archive: its change at VBR 0, not at 32 kbps",
       [&](const fs::path& d) {
         Put(d / "t" / "a.wav", qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 2.0, 440.0), 16));
         ByteVector silent = Bytes(d / "t" / "a.wav");
         // Clears everything behind the header; zero is silence in 16-bit audio, so the file stays
         // a valid WAV of the same length.
         std::fill(silent.begin() + 44, silent.end(), 0);
         Put(d / "t" / "a.wav", silent);
         packed(d, {"--vbr", "0"});
         Put(d / "t" / "a.wav", tone(300.0));
         return std::vector<std::string>{};
       },
       0, {"encoded  a.wav (VBR quality 0)"}, nullptr},
      {"-v names the bitrate used, not the one asked for",
       [&](const fs::path& d) {
         Put(d / "t" / "a.wav", tone(440.0, 0.5));
         packed(d, {});
         Put(d / "t" / "a.wav", tone(660.0, 0.5));
         // MP3 has no bitrate of 100 here, its steps going from 96 to 112, so the line printed has
         // to name 96.
         return std::vector<std::string>{"-b", "100"};
       },
       0, {"encoded  a.wav (96 kbps)"}, nullptr},
      {"the .mp3 that --keep-mp3 wrote beside its WAV is that entry",
       [&](const fs::path& d) {
         Put(d / "w" / "a.wav", tone(440.0));
         Put(d / "w" / "b.txt", qrn_test::Text("b"));
         EXPECT_EQ(Pack({"-q", (d / "w").string(), (d / "base.qrn").string()}, d).code, 0);
         EXPECT_EQ(Extract({"-q", (d / "base.qrn").string(), (d / "t").string()}, d).code, 0);
         // The second extraction goes into the same folder: the first left a.wav there, this one
         // adds a.mp3, and the tree ends up with both.
         EXPECT_EQ(Extract({"-q", "--keep-mp3", (d / "base.qrn").string(), (d / "t").string()}, d).code, 0);
         EXPECT_TRUE(fs::exists(d / "t" / "a.mp3") && fs::exists(d / "t" / "a.wav"));
         return std::vector<std::string>{};
       },
       0, {"0 encoded, 0 stored; 0 added"}, same},
      {"an .mp3 beside its WAV that is not the entry's stream is a new file",
       [&](const fs::path& d) {
         Put(d / "w" / "a.wav", tone(440.0));
         EXPECT_EQ(Pack({"-q", (d / "w").string(), (d / "base.qrn").string()}, d).code, 0);
         EXPECT_EQ(Extract({"-q", (d / "base.qrn").string(), (d / "t").string()}, d).code, 0);
         EXPECT_EQ(Extract({"-q", "--keep-mp3", (d / "base.qrn").string(), (d / "t").string()}, d).code, 0);
         ByteVector mp3 = Bytes(d / "t" / "a.mp3");
         // Flips one bit and leaves the size as it was, so only a comparison of the contents can
         // tell this file from the entry's stream.
         mp3[mp3.size() / 2] ^= 1;
         Put(d / "t" / "a.mp3", mp3);
         return std::vector<std::string>{};
       },
       0, {"1 stored; 1 added"}, nullptr},
      {"an entry header's extra bytes and storage byte stay, in an entry kept and in one encoded again",
       [&](const fs::path& d) {
         // A one-piece audio entry as qrnpack writes it, taken apart to be
         // written again with extra bytes and another storage byte.
         Put(d / "w" / "a.wav", tone(440.0, 1.0));
         EXPECT_EQ(Pack({"-q", (d / "w").string(), (d / "p.qrn").string()}, d).code, 0);
         const ByteVector p = Bytes(d / "p.qrn");
         // Reads `bytes` bytes as a little-endian number, from the highest down: 44 01 in hex
         // gives 1, then 1 * 256 + 68 = 324. A position past the end throws through at().
         const auto le = [&](size_t at, int bytes) {
           uint64_t value = 0;
           for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p.at(at + i);
           return value;
         };
         // The first entry starts at 34, with its name's length two bytes in and the name after
         // four. For "a.wav" and its closing zero, 6 bytes, the size field is at 34 + 4 + 6 = 44.
         const size_t sizeAt = 34 + 4 + le(34 + 2, 2);
         // Steps over 8 bytes of entry size, 4 of extra length, the extra bytes themselves and the
         // storage byte. From 44 and with no extra bytes, the WAV header is at 57.
         const size_t headerAt = sizeAt + 12 + le(sizeAt + 8, 4) + 1;
         const ByteVector waveHeader(p.begin() + headerAt, p.begin() + headerAt + 44);
         const size_t packedLength = le(headerAt + 44, 4);
         const ByteVector packed(p.begin() + headerAt + 48, p.begin() + headerAt + 48 + packedLength);
         qrn_test::EntryFields kept;
         kept.name = "keep.txt";
         kept.entrySize = 4;
         kept.extra = {1, 2, 3};
         qrn_test::EntryFields audio;
         audio.name = "a.wav";
         audio.entrySize = static_cast<int64_t>(le(sizeAt, 8));
         audio.extra = {9, 8, 7, 6, 5};
         audio.storage = 7;
         ArchiveBuilder b;
         b.Header().SegmentedEntry(kept).Plain(qrn_test::Text("kept")).End();
         b.EntryHeader(audio).OnePieceAudio(waveHeader, packed);
         EXPECT_TRUE(b.WriteTo(d / "base.qrn"));
         Put(d / "t" / "keep.txt", qrn_test::Text("kept"));
         // Another frequency forces this entry to be encoded again, while keep.txt is unchanged
         // and its entry is carried over: the two ways a header can reach the new archive.
         Put(d / "t" / "a.wav", tone(660.0, 1.0));
         return std::vector<std::string>{};
       },
       0, {"kept     keep.txt", "encoded  a.wav"},
       [](const fs::path& d) {
         // Each name, its entry size, then its extra bytes' length, the bytes
         // and the storage byte.
         const ByteVector n = Bytes(d / "n.qrn");
         const auto follows = [&](const std::string& name, const ByteVector& after) {
           ByteVector key(name.begin(), name.end());
           key.push_back(0);
           auto at = std::search(n.begin(), n.end(), key.begin(), key.end());
           // Makes sure that the 8 size bytes and the expected ones fit behind the name, as
           // std::equal would otherwise read past the end.
           if (at == n.end() || n.end() - at < static_cast<std::ptrdiff_t>(key.size() + 8 + after.size())) {
             return false;
           }
           // The size field is skipped and not compared; what has to match starts right behind it.
           return std::equal(after.begin(), after.end(), at + static_cast<std::ptrdiff_t>(key.size() + 8));
         };
         // The length 3 in four little-endian bytes, the extra bytes 1, 2, 3, then storage byte 0.
         // The next line has length 5 and storage byte 7 in the same way.
         EXPECT_TRUE(follows("keep.txt", {3, 0, 0, 0, 1, 2, 3, 0}));
         EXPECT_TRUE(follows("a.wav", {5, 0, 0, 0, 9, 8, 7, 6, 5, 7}));
       }},
      {"a folder record outside the destination",
       [&](const fs::path& d) {
         // The archive separates folders with a backslash, while the message expected below shows
         // the path with a slash.
         base(d, {"..\\up"}, "");
         return std::vector<std::string>{};
       },
       2, {"cannot use the base archive", "../up"}, none},
      {"an entry outside the destination",
       [&](const fs::path& d) {
         base(d, {}, "..\\evil.txt");
         return std::vector<std::string>{};
       },
       2, {"cannot use the base archive", "evil.txt"}, none},
      {"a folder record of 803 bytes, whose length reads as an entry's tag",
       [&](const fs::path& d) {
         base(d, {std::string(803, 'd')}, "");
         return std::vector<std::string>{};
       },
       2, {"cannot use the base archive", "803 bytes"}, none},
      {"folder records qrndec cannot create in their order (a parent after its child)",
       [&](const fs::path& d) {
         base(d, {"a", "a\\b"}, "");
         return std::vector<std::string>{};
       },
       2, {"cannot use the base archive", "before its parent"}, none},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder and fixed names, so leftovers must go first: an old n.qrn, for
    // one, would fail the check that none was written.
    for (const char* sub : {"t", "w", "base.qrn", "n.qrn", "p.qrn"}) fs::remove_all(Path(sub));
    std::vector<std::string> args{"-v"};
    const std::vector<std::string> extra = c.make(dir.Path());
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--base", P("base.qrn"), P("t"), P("n.qrn")});
    const Ran ran = Pack(args, dir.Path());
    EXPECT_EQ(ran.code, c.code) << ran.errors;
    for (const std::string& text : c.said) {
      EXPECT_NE(ran.errors.find(text), std::string::npos) << text << "\n" << ran.errors;
    }
    // Cases without a check have null here, and calling an empty std::function would throw.
    if (c.check) c.check(dir.Path());
  }
}

// A changed WAV is encoded at no lower quality than the stream it replaces:
// the VBR quality read from the entry's own audio.
TEST_F(PackRoundTrip, AChangedWavOfAVbrArchiveKeepsItsQuality) {
  for (int quality : {2, 4}) {
    SCOPED_TRACE("VBR " + std::to_string(quality));
    fs::remove_all(Path("t"));
    const ByteVector first = qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 2.0, 440.0), 16);
    Put(Path("t") / "a.wav", first);
    ASSERT_EQ(Pack({"-q", "--vbr", std::to_string(quality), P("t"), P("a.qrn")}, dir.Path()).code, 0);
    const ByteVector changed = qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 2.0, 523.0), 16);
    Put(Path("t") / "a.wav", changed);
    const Ran ran = Pack({"-v", "--base", P("a.qrn"), P("t"), P("b.qrn")}, dir.Path());
    ASSERT_EQ(ran.code, 0) << ran.errors;
    const int used = QualityOf(ran.errors, "a.wav");
    // QualityOf gives -1 when the line is missing, and -1 would pass the upper bound below, so
    // this has to be checked too. A lower number is a better quality, which is why the bound is
    // "at most".
    EXPECT_GE(used, 0) << ran.errors;
    EXPECT_LE(used, quality) << ran.errors;
  }
}

}  // namespace
