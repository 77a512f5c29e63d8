// qrnpack.exe as a user runs it, under Wine, with qrndec.exe beside it: trees
// packed, extracted and packed again over their archive, the bundled demo
// archive taken apart and put together again, and the exit codes. Both
// programs run with their output in a file and nothing on screen to answer
// (qrndec.exe with --quiet and -k), and the tests wait for them to end.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decoders/decoder_process.h"
#include "encoders/encoder_process.h"
#include "platform/in_file.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"
#include "test_driver.h"

namespace {

namespace fs = std::filesystem;
using qrn_test::ByteVector;
using qrn_test::TempDir;

// A limit for a program that hangs, never a measure of speed: a whole pack
// under Wine on a busy machine takes seconds.
constexpr DWORD kRunLimitMs = 10 * 60 * 1000;

std::string PackProgram() { return e2e::WinePath(QRNPACK_EXE); }
std::string ExtractProgram() { return e2e::WinePath(QRNDEC_EXE); }

struct Ran {
  DWORD code = 0xDEAD;
  std::string output;   // standard output and error
  DWORD processes = 0;  // the program and what it started
};

// Runs a whole command line, the program's output into `log`, and waits
// for the program to end.
Ran RunCommand(const std::string& command, const fs::path& log) {
  Ran ran;
  e2e::Program running;
  if (!running.Start(command, log.string())) {
    ran.output = "cannot start " + command;
    return ran;
  }
  const auto code = running.WaitForExit(kRunLimitMs);
  if (!code) {
    ran.output = command + " did not end";
    return ran;
  }
  ran.code = *code;
  ran.processes = running.ProcessesStarted();
  running.Kill();  // closes its handles; it has ended
  if (auto bytes = qrn_test::ReadFileBytes(log)) ran.output.assign(bytes->begin(), bytes->end());
  std::error_code ignored;
  fs::remove(log, ignored);
  return ran;
}

ByteVector Bytes(const fs::path& path) {
  auto bytes = qrn_test::ReadFileBytes(path);
  return bytes ? *bytes : ByteVector{};
}

void Put(const fs::path& path, const ByteVector& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(qrn_test::WriteFileBytes(path, bytes)) << path;
}

// Every regular file under `root`, by its path relative to it.
std::map<std::string, ByteVector> Files(const fs::path& root) {
  std::map<std::string, ByteVector> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = Bytes(item.path());
  }
  return files;
}

bool IsWav(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".wav"; }

// The signal-to-noise ratio in dB of `restored` against `original`, both
// WAV files of one format with the samples aligned (as --exact-length gives
// them back).
double Snr(const ByteVector& original, const ByteVector& restored) {
  const size_t width = original[34] / 8;
  double signal = 0, noise = 0;
  for (size_t i = 44; i + width <= original.size() && i + width <= restored.size(); i += width) {
    double a, b;
    if (width == 2) {
      a = static_cast<int16_t>(original[i] | (original[i + 1] << 8));
      b = static_cast<int16_t>(restored[i] | (restored[i + 1] << 8));
    } else {
      a = original[i] - 128.0;
      b = restored[i] - 128.0;
    }
    signal += a * a;
    noise += (a - b) * (a - b);
  }
  return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// A tree of what a user packs: plain files of 0 bytes, of a few and of more
// than one 512000-byte segment; WAVs of 8 and 16 bits, mono and stereo;
// nested folders and names with blanks; an empty folder.
void MakeTree(const fs::path& root) {
  Put(root / "empty.bin", {});
  Put(root / "readme.txt", qrn_test::Text("read me\r\n"));
  Put(root / "data" / "big file.bin", qrn_test::Pattern(1100000 + 17, 5));
  struct Form {
    const char* name;
    int rate, channels, bits;
  };
  const Form forms[] = {{"music/title theme.wav", 44100, 2, 16},
                        {"music/boss battle/mono 16.wav", 22050, 1, 16},
                        {"voice/en/chapter 1/stereo 8.wav", 11025, 2, 8},
                        {"voice/en/mono 8.wav", 16000, 1, 8}};
  int i = 0;
  for (const Form& form : forms) {
    const qrn_test::ToneSpec tone = qrn_test::Tone(form.rate, form.channels, 0.4, 300.0 + 150 * i++);
    Put(root / form.name, qrn_test::ToneWaveFile(tone, form.bits));
  }
  fs::create_directories(root / "empty folder" / "inner");
}

class QrnpackRun : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_.Path() / name; }
  // A path as the programs take it.
  std::string W(const std::string& name) const { return dir_.WinPath(name); }

  // qrnpack.exe reads its command line as a C program does: a word with a
  // blank goes in quotes.
  Ran Pack(const std::vector<std::string>& words) {
    std::string command = "\"" + PackProgram() + "\"";
    for (const std::string& word : words) {
      command += word.find(' ') == std::string::npos && !word.empty() ? " " + word : " \"" + word + "\"";
    }
    return RunCommand(command, dir_.Path() / "run.log");
  }
  // qrndec.exe takes options as words and the archive and destination (the
  // last two words) in quotes; the destination is made first. --quiet and -k:
  // no window, and no box that waits for an answer.
  Ran Extract(const std::vector<std::string>& words) {
    fs::create_directories(Path(words.back()));
    std::string command = "\"" + ExtractProgram() + "\" --quiet -k";
    for (size_t i = 0; i + 2 < words.size(); ++i) command += " " + words[i];
    command += " \"" + words[words.size() - 2] + "\" \"" + W(words.back()) + "\"";
    return RunCommand(command, dir_.Path() / "run.log");
  }

  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Round trips

TEST_F(QrnpackRun, ATreeComesBackFromQrndecAndPacksAgainToTheSameBytes) {
  MakeTree(Path("t"));
  // Without -q: a line per entry on the console, and the summary.
  Ran ran = Pack({W("t"), W("a.qrn")});
  ASSERT_EQ(ran.code, 0u) << ran.output;
  EXPECT_NE(ran.output.find("] music\\boss battle\\mono 16.wav\r\n"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("qrnpack: 7 entries: 0 kept, 4 encoded, 3 stored; 7 added, 0 dropped"),
            std::string::npos)
      << ran.output;

  // Plain files byte for byte; WAVs at their length and header, and close.
  ran = Extract({"--exact-length", W("a.qrn"), "x"});
  ASSERT_EQ(ran.code, 0u) << ran.output;
  EXPECT_TRUE(fs::is_directory(Path("x") / "empty folder" / "inner"));
  const auto original = Files(Path("t"));
  const auto exact = Files(Path("x"));
  ASSERT_EQ(original.size(), exact.size());
  for (const auto& [name, bytes] : original) {
    SCOPED_TRACE(name);
    ASSERT_EQ(exact.count(name), 1u);
    const ByteVector& back = exact.at(name);
    if (IsWav(name)) {
      ASSERT_EQ(back.size(), bytes.size());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 44, back.begin()));
      EXPECT_GT(Snr(bytes, back), 10.0);
    } else {
      EXPECT_EQ(back, bytes);
    }
  }

  // Packed again over the archive, however qrndec.exe wrote the tree: the
  // same bytes, every entry kept.
  ASSERT_EQ(Extract({W("a.qrn"), "d"}).code, 0u);
  ASSERT_EQ(Extract({"--keep-mp3", W("a.qrn"), "k"}).code, 0u);
  const ByteVector archive = Bytes(Path("a.qrn"));
  for (const char* tree : {"d", "x", "k"}) {
    SCOPED_TRACE(std::string("extracted as ") + tree);
    ran = Pack({"-q", "--base", W("a.qrn"), W(tree), W("b.qrn")});
    ASSERT_EQ(ran.code, 0u) << ran.output;
    EXPECT_EQ(Bytes(Path("b.qrn")), archive);
    EXPECT_NE(ran.output.find("7 kept, 0 encoded, 0 stored; 0 added, 0 dropped"), std::string::npos)
        << ran.output;
  }

  // The archive as its own base: read while its successor is written, then
  // replaced by it.
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("its own base, threads ") + threads);
    ran = Pack({"-q", "--threads", threads, "--base", W("a.qrn"), W("d"), W("a.qrn")});
    ASSERT_EQ(ran.code, 0u) << ran.output;
    EXPECT_EQ(Bytes(Path("a.qrn")), archive);
  }
  Put(Path("d") / "more.txt", qrn_test::Text("more"));
  ran = Pack({"-q", "--base", W("a.qrn"), W("d"), W("a.qrn")});
  ASSERT_EQ(ran.code, 0u) << ran.output;
  ASSERT_EQ(Extract({W("a.qrn"), "e"}).code, 0u);
  EXPECT_EQ(Bytes(Path("e") / "more.txt"), qrn_test::Text("more"));
  // Nothing of the runs is left beside it.
  for (const auto& item : fs::directory_iterator(dir_.Path())) {
    EXPECT_EQ(item.path().filename().string().find("qrnpack"), std::string::npos) << item.path();
  }
}

// qrndec.exe --stdout with its standard output redirected: the entries in
// archive order, each as the extraction writes it to disk.
TEST_F(QrnpackRun, QrndecStdoutGivesTheEntriesAsOnDisk) {
  Put(Path("t") / "a.txt", qrn_test::Pattern(700000, 3));
  Put(Path("t") / "sub" / "b.bin", qrn_test::Pattern(1000, 4));
  Put(Path("t") / "tone.wav", qrn_test::ToneWaveFile(qrn_test::Tone(22050, 2, 0.3), 16));
  Ran ran = Pack({"-q", W("t"), W("a.qrn")});
  ASSERT_EQ(ran.code, 0u) << ran.output;
  ran = Extract({W("a.qrn"), "x"});
  ASSERT_EQ(ran.code, 0u) << ran.output;
  ByteVector expected;
  for (const char* name : {"a.txt", "sub/b.bin", "tone.wav"}) {
    const ByteVector part = Bytes(Path("x") / name);
    ASSERT_FALSE(part.empty()) << name;
    expected.insert(expected.end(), part.begin(), part.end());
  }
  ran = RunCommand("\"" + ExtractProgram() + "\" --quiet -k -p \"" + W("a.qrn") + "\"", Path("out.bin"));
  EXPECT_EQ(ran.code, 0u);
  EXPECT_TRUE(ran.output == std::string(expected.begin(), expected.end()))
      << ran.output.size() << " bytes, not " << expected.size();
}

TEST_F(QrnpackRun, TheArchiveIsNeverPackedIntoItself) {
  Put(Path("t") / "a.txt", qrn_test::Text("a"));
  ASSERT_EQ(Pack({"-q", W("t"), W("t/self.qrn")}).code, 0u);
  const Ran ran = Pack({"-q", W("t"), W("t/self.qrn")});
  EXPECT_EQ(ran.code, 1u) << ran.output;
  EXPECT_NE(ran.output.find("left out self.qrn: it is the archive itself"), std::string::npos) << ran.output;
}

// The work runs in encoder and decoder processes (qrnpack.exe started again
// by itself) unless one thread is asked for; the archive is the same.
TEST_F(QrnpackRun, OneThreadAndWorkerProcessesWriteTheSameArchive) {
  MakeTree(Path("t"));
  const Ran one = Pack({"-q", "--threads", "1", W("t"), W("one.qrn")});
  ASSERT_EQ(one.code, 0u) << one.output;
  const Ran two = Pack({"-q", "--threads", "2", W("t"), W("two.qrn")});
  ASSERT_EQ(two.code, 0u) << two.output;
  const Ran all = Pack({"-q", W("t"), W("all.qrn")});
  ASSERT_EQ(all.code, 0u) << all.output;
  const ByteVector archive = Bytes(Path("one.qrn"));
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(Bytes(Path("two.qrn")), archive);
  EXPECT_EQ(Bytes(Path("all.qrn")), archive);
  // One thread starts nothing; two start encoder processes.
  if (one.processes == 0) GTEST_SKIP() << "the job does not count its processes";
  EXPECT_GT(two.processes, one.processes);

  // An update over a tree qrndec.exe restored decodes in decoder processes
  // as well: the same archive both ways.
  ASSERT_EQ(Extract({W("one.qrn"), "d"}).code, 0u);
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    const Ran ran = Pack({"-q", "--threads", threads, "--base", W("one.qrn"), W("d"), W("b.qrn")});
    ASSERT_EQ(ran.code, 0u) << ran.output;
    EXPECT_EQ(Bytes(Path("b.qrn")), archive);
  }
}

TEST_F(QrnpackRun, TheDemoArchiveRepacksToTheSameBytes) {
  const std::string demo = e2e::WinePath(QRN_DEMO_ARCHIVE);
  const ByteVector archive = Bytes(demo);
  ASSERT_FALSE(archive.empty()) << demo;
  ASSERT_EQ(Extract({demo, "d"}).code, 0u);
  ASSERT_EQ(Extract({"--exact-length", demo, "x"}).code, 0u);
  for (const char* tree : {"d", "x"}) {
    for (const char* threads : {"1", "2"}) {
      SCOPED_TRACE(std::string(tree) + " with threads " + threads);
      const Ran ran = Pack({"-q", "--threads", threads, "--base", demo, W(tree), W("b.qrn")});
      ASSERT_EQ(ran.code, 0u) << ran.output;
      EXPECT_EQ(Bytes(Path("b.qrn")), archive);
    }
  }
}

// ---------------------------------------------------------------------------
// What it leaves out, and its exit codes

// A character (of a few from other scripts) that the system code page
// cannot hold, as names are stored in it; 0 when it holds them all.
wchar_t CharacterOutsideTheCodePage() {
  for (wchar_t c : {L'\x03A9', L'\x4E2D', L'\x2603'}) {
    const wchar_t text[2] = {c, 0};
    BOOL lost = FALSE;
    char narrow[8] = {};
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow, sizeof narrow, nullptr, &lost);
    if (lost) return c;
  }
  return 0;
}

TEST_F(QrnpackRun, ANameTheCodePageCannotHoldIsLeftOutAndNamed) {
  const wchar_t c = CharacterOutsideTheCodePage();
  if (c == 0) GTEST_SKIP() << "the code page holds every character tried";
  Put(Path("t") / "good.txt", qrn_test::Text("good"));
  const std::wstring odd = std::wstring(L"odd ") + c + L".txt";
  Put(Path("t") / odd, qrn_test::Text("odd"));
  Put(Path("t") / (std::wstring(L"folder ") + c) / "inside.txt", qrn_test::Text("in"));
  const Ran ran = Pack({"-q", W("t"), W("a.qrn")});
  EXPECT_EQ(ran.code, 1u) << ran.output;
  EXPECT_NE(ran.output.find("left out odd ?.txt: its name has characters the system code page"),
            std::string::npos)
      << ran.output;
  EXPECT_NE(ran.output.find("left out folder ?:"), std::string::npos) << ran.output;
  ASSERT_EQ(Extract({W("a.qrn"), "x"}).code, 0u);
  const auto files = Files(Path("x"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, "good.txt");
}

struct ExitCase {
  const char* label;
  // "%T": a tree, "%A": the archive, "%J": a file that is no archive,
  // "%M": a folder that does not exist
  std::vector<std::string> words;
  DWORD code;
  const char* says;
};

class QrnpackExit : public QrnpackRun, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(QrnpackExit, EndsWithItsCodeAndWritesNoArchiveOnFailure) {
  const ExitCase& c = GetParam();
  Put(Path("t") / "a.txt", qrn_test::Text("a"));
  Put(Path("junk.qrn"), qrn_test::Text("not an archive"));
  std::vector<std::string> words;
  for (const std::string& word : c.words) {
    if (word == "%T") words.push_back(W("t"));
    else if (word == "%A") words.push_back(W("a.qrn"));
    else if (word == "%J") words.push_back(W("junk.qrn"));
    else if (word == "%M") words.push_back(W("missing"));
    else words.push_back(word);
  }
  const Ran ran = Pack(words);
  EXPECT_EQ(ran.code, c.code) << ran.output;
  EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
  EXPECT_EQ(fs::exists(Path("a.qrn")), c.code == 0) << ran.output;
  // Nothing of the run is left beside the archive.
  for (const auto& item : fs::directory_iterator(dir_.Path())) {
    EXPECT_EQ(item.path().filename().string().find("qrnpack"), std::string::npos) << item.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrnpackExit,
    ::testing::Values(
        ExitCase{"Packed", {"-q", "%T", "%A"}, 0, "1 entry: 0 kept, 0 encoded, 1 stored"},
        ExitCase{"NoSuchFolder", {"-q", "%M", "%A"}, 2, "cannot read the folder"},
        ExitCase{"BaseIsNoArchive", {"-q", "--base", "%J", "%T", "%A"}, 2, "cannot use the base archive"},
        // A device or a folder at ARCHIVE is never replaced by the archive.
        ExitCase{"ArchiveIsADevice", {"-q", "%T", "NUL"}, 2, "cannot write the archive NUL: not a regular file"},
        ExitCase{"ArchiveIsAFolder", {"-q", "%T", "%T"}, 2, "not a regular file"},
        ExitCase{"NoArchiveGiven", {"-q", "%T"}, 255, "Try 'qrnpack --help'."},
        ExitCase{"UnknownOption", {"--bogus", "%T", "%A"}, 255, "unknown option '--bogus'"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The worker switches

// qrnpack.exe started with --encoder-process serves as an encoder process:
// a job there gives the bytes of encoding here.
TEST(QrnpackWorker, ServesAsAnEncoderProcess) {
  const qrn_test::ByteVector wave = qrn_test::ToneWaveFile(qrn_test::Tone(22050, 2, 0.3), 16);
  PcmFormat format;
  format.rate = 22050;
  format.channels = 2;
  format.bitsPerSample = 16;
  format.dataSize = static_cast<uint32_t>(wave.size() - 44);
  Mp3Settings settings;
  settings.kbps = 96;
  std::vector<unsigned char> here, there;
  std::string why;
  ASSERT_TRUE(EncodeHere(format, settings, wave.data() + 44, wave.size() - 44, &here, &why)) << why;

  EncoderProcess process(EncoderLauncher{PackProgram(), {ENCODER_PROCESS_SWITCH}});
  ASSERT_TRUE(process.Start()) << "qrnpack.exe did not greet as an encoder";
  ASSERT_TRUE(process.Encode(format, settings, wave.data() + 44, wave.size() - 44, &there, &why)) << why;
  EXPECT_EQ(there, here);
}

// qrnpack.exe started with --decoder-process serves as a decoder process: it
// reads the archive through the handle it is given and sends the piece's
// blocks to the end.
TEST(QrnpackWorker, ServesAsADecoderProcess) {
  const qrn_test::ToneSpec tone = qrn_test::Tone(22050, 1, 0.5);
  const qrn_test::ByteVector wave = qrn_test::ToneWaveFile(tone, 16);
  const qrn_test::ByteVector mp3 = qrn_test::EncodeTone(tone);
  ASSERT_FALSE(mp3.empty());
  qrn_test::ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("tone.wav", static_cast<uint32_t>(wave.size()),
                    qrn_test::ByteVector(wave.begin(), wave.begin() + 44), mp3);
  TempDir dir;
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  InFile archive;
  ASSERT_TRUE(archive.Open(dir.WinPath("a.qrn").c_str()));

  DecoderProcess process(DecoderLauncher{PackProgram(), {"--decoder-process"}}, &archive);
  ASSERT_TRUE(process.Start()) << "qrnpack.exe did not greet as a decoder";
  PieceInfo piece;
  piece.position = static_cast<int64_t>(b.Layout()[0].dataPos);
  piece.packedLength = static_cast<uint32_t>(mp3.size());
  std::memcpy(piece.header, wave.data(), sizeof piece.header);
  ASSERT_TRUE(process.Ask(piece));
  decoder_wire::OpenRecord opened;
  ASSERT_TRUE(process.Results()->GetOpen(&opened));
  ASSERT_EQ(opened.opened, 1);
  EXPECT_EQ(opened.channels, 1);
  EXPECT_EQ(opened.rate, 22050);
  std::vector<short> samples(2 * decoder_wire::MAX_SAMPLES);
  int64_t frames = 0;
  for (;;) {
    int32_t count = 0;
    const auto got = process.Results()->GetBlock(opened.channels, &count, samples.data());
    ASSERT_NE(got, decoder_wire::RecordReader::Got::BROKEN);
    if (got == decoder_wire::RecordReader::Got::END) break;
    frames += count;
  }
  // The tone, and no more than the encoder's delay and padding beside it.
  const int64_t toneFrames = static_cast<int64_t>((wave.size() - 44) / 2);
  EXPECT_GE(frames, toneFrames);
  EXPECT_LT(frames, toneFrames + 3 * 1152);
}

}  // namespace
