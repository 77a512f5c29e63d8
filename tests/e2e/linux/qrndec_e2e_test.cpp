// The Linux qrndec run as a user runs it: on a terminal that shows the
// progress view, asks its questions and turns Ctrl-C into a close request;
// and without any terminal. Every test builds its archive in a fresh folder
// and looks at the exit code, the files written and what the terminal showed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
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
using qrn_test::Pattern;
using qrn_test::TempDir;
using qrn_test::Text;
using qrn_test::Tone;
using qrn_test::ToneSpec;
namespace fs = std::filesystem;

// Generous: the machine running the tests may be busy with other builds.
constexpr Duration kLong{60000};
constexpr Duration kRunLimit{180000};

// The exit code of a run the user stopped (the close question's Yes, or a
// signal): what ExitCodeAfterRun gives such a run.
constexpr int kStoppedRunExit = 255;

const std::string kErrorPrompt = "[O]K  [C]ancel ? ";
const std::string kQuestion =
    "== QRNDec ==\nYou should not close it before I finish my work!\nOr do you really have this "
    "enough?\n[Y]es  [N]o ? ";

// A box reads single keys from the moment its question can be seen: a key
// pressed as soon as the question appears answers it and is not thrown away
// with keys typed ahead. Waits for that mode all the same, so that one slip
// fails the expectation and not the whole run.
void ExpectReadyForKey(TerminalRun& run) {
  EXPECT_TRUE(run.InKeyMode()) << "the question was shown before the terminal was set to read its answer";
  ASSERT_TRUE(run.WaitForKeyMode(kLong));
}

// --- fixtures ------------------------------------------------------------------

// A WAV file as the archive keeps it: its stored header and its MP3 stream.
struct Compressed {
  ByteVector header;
  ByteVector mp3;
  uint32_t originalSize = 0;  // the size of the WAV file it was made from
  uint32_t frames = 0;        // sample frames of the original
};

Compressed Compress(const ToneSpec& spec, int bitsPerSample) {
  ByteVector wave = qrn_test::ToneWaveFile(spec, bitsPerSample);
  Compressed c;
  c.header.assign(wave.begin(), wave.begin() + 44);
  c.mp3 = qrn_test::EncodeTone(spec);
  c.originalSize = static_cast<uint32_t>(wave.size());
  c.frames = static_cast<uint32_t>(spec.sampleRate * spec.seconds);
  return c;
}

// The whole file in one read (the restored files run to megabytes); nullopt
// when it cannot be read.
std::optional<ByteVector> ReadFileBytes(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  ByteVector bytes(size);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  const size_t got = size ? std::fread(bytes.data(), 1, size, file) : 0;
  std::fclose(file);
  if (got != size) return std::nullopt;
  return bytes;
}

uint32_t Le32(const ByteVector& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const ByteVector& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

struct WaveFacts {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint32_t dataSize = 0;
};

// Reads a canonical PCM WAV file that must be complete in itself: the sizes
// in its header agree with the bytes that follow it.
::testing::AssertionResult ParseWave(const ByteVector& file, WaveFacts* facts) {
  if (file.size() < 44) return ::testing::AssertionFailure() << "only " << file.size() << " bytes";
  const std::string riff(file.begin(), file.begin() + 4), wave(file.begin() + 8, file.begin() + 16),
      data(file.begin() + 36, file.begin() + 40);
  if (riff != "RIFF" || wave != "WAVEfmt " || data != "data" || Le16(file, 20) != 1) {
    return ::testing::AssertionFailure() << "not a canonical PCM WAV header";
  }
  facts->channels = Le16(file, 22);
  facts->rate = Le32(file, 24);
  facts->bits = Le16(file, 34);
  facts->dataSize = Le32(file, 40);
  if (Le32(file, 4) != facts->dataSize + 36) return ::testing::AssertionFailure() << "RIFF size";
  if (file.size() != 44u + facts->dataSize) {
    return ::testing::AssertionFailure() << "data size " << facts->dataSize << " in a file of " << file.size();
  }
  return ::testing::AssertionSuccess();
}

// A restored tone: the format of its stored header and about as many frames
// as the original (the decoder works in frames of 1152 samples).
void ExpectRestoredTone(const fs::path& path, const ToneSpec& spec, int bits, uint32_t frames) {
  SCOPED_TRACE(path.string());
  auto file = ReadFileBytes(path);
  ASSERT_TRUE(file.has_value());
  WaveFacts w;
  ASSERT_TRUE(ParseWave(*file, &w));
  EXPECT_EQ(w.channels, spec.channels);
  EXPECT_EQ(w.rate, static_cast<uint32_t>(spec.sampleRate));
  EXPECT_EQ(w.bits, bits);
  const int64_t got = w.dataSize / (spec.channels * bits / 8);
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(frames), 1152.0);
}

ByteVector Slice(const ByteVector& b, size_t from, size_t count) {
  return ByteVector(b.begin() + static_cast<std::ptrdiff_t>(from),
                    b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), from + count)));
}

std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An archive whose last plain entry is cut short.
struct CutArchive {
  ByteVector whole = Pattern(1500, 1);
  ByteVector cut = Pattern(5000, 2);
  size_t kept = 3000;  // bytes of `cut` still in the archive

  void WriteTo(const fs::path& path) const {
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("whole.txt", whole);
    b.PlainEntry("cut.bin", cut);
    b.TruncateTo(b.Layout().back().segments[0].dataPos + kept);
    ASSERT_TRUE(b.WriteTo(path));
  }

  // What a run leaves, however the error was answered: the first entry whole
  // and the bytes of the cut one that were there, kept under a name that
  // says they are incomplete (never under the entry's own).
  void ExpectOutput(const fs::path& out) const {
    EXPECT_EQ(ReadFileBytes(out / "whole.txt"), whole);
    EXPECT_FALSE(fs::exists(out / "cut.bin"));
    EXPECT_EQ(ReadFileBytes(out / "cut.bin.incomplete"), Slice(cut, 0, kept));
  }
};

// A one-piece compressed entry whose audio is no MP3 at all, then a plain
// entry.
struct NoAudioArchive {
  ByteVector after = Pattern(2000, 3);

  void WriteTo(const fs::path& path) const {
    ArchiveBuilder b;
    b.Header();
    b.CompressedEntry("noise.wav", 1044, qrn_test::MakeWaveHeader(44100, 2, 16, 1000), ByteVector(400, 0));
    b.PlainEntry("after.txt", after);
    ASSERT_TRUE(b.WriteTo(path));
  }
};

// --- a working run --------------------------------------------------------------

TEST(QrndecOnTerminal, ExtractsAnArchiveAndClearsItsView) {
  TempDir dir;
  const ToneSpec stereo = Tone(44100, 2, 20.0, 440.0, 128);
  const ToneSpec mono8 = Tone(22050, 1, 2.0, 880.0, 48);
  const ToneSpec inner = Tone(32000, 1, 1.0, 523.25, 64);
  const Compressed chord = Compress(stereo, 16);
  const Compressed beep = Compress(mono8, 8);
  const Compressed blip = Compress(inner, 16);
  ASSERT_FALSE(chord.mp3.empty() || beep.mp3.empty() || blip.mp3.empty());

  const ByteVector readme = Pattern(3000, 7);
  const ByteVector head = Text("PAK head\n"), middle = Text("\n-- middle --\n"), tail = Text("\nEND\n");
  const ByteVector notes = Pattern(700000, 9);  // more than one copy piece
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("docs\\readme.txt", readme);
  b.SegmentedEntry("sounds.pak", static_cast<int64_t>(head.size() + blip.originalSize + middle.size() +
                                                      notes.size()))
      .Plain(head)
      .Compressed(blip.header, blip.mp3, blip.originalSize)
      .Plain(middle)
      .Plain(notes)
      .End();
  b.CompressedEntry("music\\chord.wav", chord.originalSize, chord.header, chord.mp3);
  b.CompressedEntry("music\\loops\\beep8.wav", beep.originalSize, beep.header, beep.mp3);
  b.Folders({"docs", "music\\loops", "music"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "demo.qrn"));
  fs::create_directory(dir.Path() / "out");

  TerminalRun run(Launch({(dir.Path() / "demo.qrn").string(), (dir.Path() / "out").string()}));
  ASSERT_TRUE(run.Started());
  ExitStatus status = run.WaitExit(kRunLimit);
  ASSERT_TRUE(status.Is(0)) << status.Describe() << run.Transcript();

  // The files.
  const fs::path out = dir.Path() / "out";
  EXPECT_EQ(FilesUnder(out),
            (std::vector<std::string>{"docs/", "docs/readme.txt", "music/", "music/chord.wav", "music/loops/",
                                      "music/loops/beep8.wav", "sounds.pak"}));
  EXPECT_EQ(ReadFileBytes(out / "docs" / "readme.txt"), readme);
  ExpectRestoredTone(out / "music" / "chord.wav", stereo, 16, chord.frames);
  ExpectRestoredTone(out / "music" / "loops" / "beep8.wav", mono8, 8, beep.frames);
  auto pak = ReadFileBytes(out / "sounds.pak");
  ASSERT_TRUE(pak.has_value());
  ASSERT_EQ(pak->size(), head.size() + blip.originalSize + middle.size() + notes.size());
  EXPECT_EQ(Slice(*pak, 0, head.size()), head);
  EXPECT_EQ(std::string(pak->begin() + head.size(), pak->begin() + head.size() + 4), "RIFF");
  EXPECT_EQ(Slice(*pak, head.size() + blip.originalSize, middle.size()), middle);
  EXPECT_EQ(Slice(*pak, head.size() + blip.originalSize + middle.size(), notes.size()), notes);

  // The view: drawn while working, with the names of the files, and gone
  // from the screen once the program has ended.
  const std::string text = run.Text();
  EXPECT_NE(text.find("Extracting"), std::string::npos) << run.Transcript();
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex(R"(  file  \[[#-]+\] +\d+%\n  total \[[#-]+\] +\d+%)")))
      << run.Transcript();
  // Names as the files on disk are named.
  const std::set<std::string> names = {"docs/readme.txt", "sounds.pak", "music/chord.wav",
                                       "music/loops/beep8.wav"};
  std::set<std::string> shown;
  const std::regex nameLine(R"([|/\\ -] Extracting ([^\n]*)\n)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), nameLine); it != std::sregex_iterator(); ++it) {
    if (!(*it)[1].str().empty()) shown.insert((*it)[1].str());
  }
  // The view redraws at its own pace: on a fast machine the whole run can end
  // within one redraw interval, so which names it showed, if any, is not
  // fixed; it shows nothing but entry names.
  for (const std::string& name : shown) EXPECT_TRUE(names.count(name)) << "shown: " << name;
  EXPECT_EQ(run.Screen(), "") << run.Transcript();
}

// --- error boxes ----------------------------------------------------------------

TEST(QrndecOnTerminal, CopyErrorBoxOkGoesOnCancelQuits) {
  struct Case {
    const char* what;
    const char* key;
    int exitCode;
    const char* answerShown;
  };
  const Case cases[] = {
      // OK goes on, but the entry is not extracted: exit code 1.
      {"OK", "o", 1, "OK"},
      {"Enter: the default button, OK", "\r", 1, "OK"},
      {"Cancel", "c", 255, "Cancel"},
      {"Escape closes the box: Cancel", "\x1b", 255, "Cancel"},
      {"Ctrl-C closes the box: Cancel", "\x03", 255, "Cancel"},
      {"arrow keys and other letters do not answer", "\x1b[Ax\x1b[Bo", 1, "OK"},
  };
  const CutArchive archive;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    archive.WriteTo(dir.Path() / "cut.qrn");
    TerminalRun run(Launch({(dir.Path() / "cut.qrn").string(), dir.Path().string()}));
    ASSERT_TRUE(run.WaitForText(kErrorPrompt, 0, kLong)) << run.Transcript();
    EXPECT_NE(run.Text().find("== Error! ==\nCopy error!\n" + kErrorPrompt), std::string::npos)
        << run.Transcript();
    // The view steps aside while the box asks.
    EXPECT_EQ(run.Screen().find("Extracting"), std::string::npos) << run.Transcript();

    ExpectReadyForKey(run);
    const size_t mark = run.Mark();
    run.Send(c.key);
    ExitStatus status = run.WaitExit(kLong);
    EXPECT_TRUE(status.Is(c.exitCode)) << status.Describe() << run.Transcript();
    EXPECT_NE(run.Text(mark).find(c.answerShown), std::string::npos) << run.Transcript();
    EXPECT_TRUE(run.InLineMode());
    EXPECT_EQ(run.Screen().find("Extracting"), std::string::npos) << run.Transcript();
    archive.ExpectOutput(dir.Path());
  }
}

TEST(QrndecOnTerminal, RestorerErrorAnsweredOkGoesOnWithTheNextEntry) {
  TempDir dir;
  const NoAudioArchive archive;
  archive.WriteTo(dir.Path() / "noise.qrn");
  fs::create_directory(dir.Path() / "out");
  TerminalRun run(Launch({(dir.Path() / "noise.qrn").string(), (dir.Path() / "out").string()}));
  ASSERT_TRUE(run.WaitForText(kErrorPrompt, 0, kLong)) << run.Transcript();
  EXPECT_NE(run.Text().find("== Error! ==\nWAVE file contains 0 PCM samples!\n" + kErrorPrompt),
            std::string::npos)
      << run.Transcript();
  EXPECT_FALSE(fs::exists(dir.Path() / "out" / "after.txt"));
  ExpectReadyForKey(run);
  run.Send("o");
  ExitStatus status = run.WaitExit(kLong);
  // The run goes on, but the entry is not restored.
  EXPECT_TRUE(status.Is(1)) << status.Describe() << run.Transcript();
  EXPECT_FALSE(fs::exists(dir.Path() / "out" / "noise.wav"));
  EXPECT_TRUE(fs::exists(dir.Path() / "out" / "noise.wav.incomplete"));
  EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "after.txt"), archive.after);
  EXPECT_EQ(run.Screen().find("Extracting"), std::string::npos) << run.Transcript();
}

// --- closing the view with Ctrl-C -------------------------------------------------

// The total bar's percentages drawn in `text`, in order.
std::vector<int> TotalPercentages(const std::string& text) {
  std::vector<int> values;
  const std::regex total(R"(  total \[[#-]+\] +(\d+)%)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), total); it != std::sregex_iterator(); ++it) {
    values.push_back(std::stoi((*it)[1].str()));
  }
  return values;
}

TEST(QrndecOnTerminal, CtrlCAsksFirstNoGoesOnYesStopsTheRun) {
  TempDir dir;
  // Entries of the same tone, so that each finished file is the expected
  // content of all of them. The run is held at two gates, so that both
  // Ctrl-Cs find it busy however fast the machine is.
  const ToneSpec spec = Tone(44100, 2, 15.0, 330.0, 128);
  const Compressed tone = Compress(spec, 16);
  ASSERT_FALSE(tone.mp3.empty());
  constexpr int kEntries = 8;
  constexpr int kFirstGate = 2;
  constexpr int kSecondGate = 5;
  auto name = [](int i) {
    return std::string(i == kFirstGate || i == kSecondGate ? "gate" : "long") +
           std::to_string(100 + i).substr(1) + ".wav";
  };
  ArchiveBuilder b;
  b.Header();
  for (int i = 0; i < kEntries; ++i) b.CompressedEntry(name(i), tone.originalSize, tone.header, tone.mp3);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "long.qrn"));
  fs::create_directory(dir.Path() / "out");
  const fs::path out = dir.Path() / "out";

  const Gates gates(dir.Path());
  Launch launch({(dir.Path() / "long.qrn").string(), out.string()});
  gates.Arm(&launch);
  TerminalRun run(launch);
  ASSERT_TRUE(run.WaitUntil([&](const std::string&) { return gates.Arrived(name(kFirstGate)); }, 0,
                            kRunLimit))
      << run.Transcript();
  ASSERT_TRUE(run.WaitForText("Extracting", 0, kLong)) << run.Transcript();

  // Ctrl-C asks; No lets the run go on, the view drawing again.
  size_t mark = run.Mark();
  run.Send("\x03");
  ASSERT_TRUE(run.WaitForText(kQuestion, mark, kLong)) << run.Transcript();
  EXPECT_EQ(run.Screen().find("Extracting"), std::string::npos) << run.Transcript();
  ExpectReadyForKey(run);
  mark = run.Mark();
  run.Send("n");
  ASSERT_TRUE(run.WaitUntil([](const std::string& t) { return !TotalPercentages(t).empty(); }, mark, kLong))
      << "the view should come back after No" << run.Transcript();
  gates.Open(name(kFirstGate));
  ASSERT_TRUE(run.WaitUntil(
      [&](const std::string& t) {
        std::vector<int> p = TotalPercentages(t);
        return gates.Arrived(name(kSecondGate)) && std::set<int>(p.begin(), p.end()).size() >= 2;
      },
      mark, kRunLimit))
      << "the view should go on moving after No" << run.Transcript();
  EXPECT_NE(run.Text(mark).find("No\n"), std::string::npos) << run.Transcript();

  // Ctrl-C again, Yes: the run stops and the program ends by itself.
  mark = run.Mark();
  run.Send("\x03");
  ASSERT_TRUE(run.WaitForText(kQuestion, mark, kLong)) << run.Transcript();
  ExpectReadyForKey(run);
  mark = run.Mark();
  run.Send("y");
  // The view comes back once the answer has been acted on; only then may
  // the run go on.
  ASSERT_TRUE(run.WaitUntil(
      [](const std::string& t) {
        const size_t yes = t.find("Yes\n");
        return yes != std::string::npos && t.find("Extracting", yes) != std::string::npos;
      },
      mark, kLong))
      << run.Transcript();
  gates.Open(name(kSecondGate));
  ExitStatus status = run.WaitExit(kLong);
  ASSERT_TRUE(status.Is(kStoppedRunExit)) << status.Describe() << run.Transcript();
  EXPECT_EQ(run.Screen().find("Extracting"), std::string::npos) << run.Transcript();
  EXPECT_TRUE(run.InLineMode());

  // Whole files, then the one being written when the run stopped (a valid
  // WAV file of what was decoded so far), then nothing.
  auto first = ReadFileBytes(out / name(0));
  ASSERT_TRUE(first.has_value());
  WaveFacts full;
  ASSERT_TRUE(ParseWave(*first, &full));
  int written = 0;
  while (written < kEntries && fs::exists(out / name(written))) ++written;
  ASSERT_GE(written, 2);
  EXPECT_LT(written, kEntries) << "the run was not stopped";
  for (int i = written; i < kEntries; ++i) EXPECT_FALSE(fs::exists(out / name(i))) << name(i);
  for (int i = 1; i < written; ++i) {
    SCOPED_TRACE(name(i));
    auto file = ReadFileBytes(out / name(i));
    ASSERT_TRUE(file.has_value());
    WaveFacts w;
    ASSERT_TRUE(ParseWave(*file, &w));
    EXPECT_EQ(w.channels, full.channels);
    EXPECT_EQ(w.rate, full.rate);
    EXPECT_EQ(w.bits, full.bits);
    ASSERT_LE(file->size(), first->size());
    if (i + 1 < written) {
      EXPECT_EQ(*file, *first);
    } else {
      EXPECT_TRUE(std::equal(file->begin() + 44, file->end(), first->begin() + 44)) << "not a prefix";
    }
  }
}

// The run may end while its close question is still open: the question
// ends with the process, the run counts as done and the terminal is left
// as it was found.
TEST(QrndecOnTerminal, RunEndingWhileTheQuestionIsOpenEndsNormally) {
  TempDir dir;
  const ToneSpec spec = Tone(44100, 2, 15.0, 392.0, 128);
  const Compressed tone = Compress(spec, 16);
  ASSERT_FALSE(tone.mp3.empty());
  // The run is held at the second entry until the question is open.
  constexpr int kEntries = 5;
  auto name = [](int i) { return std::string(i == 1 ? "gate" : "tone") + std::to_string(i) + ".wav"; };
  ArchiveBuilder b;
  b.Header();
  for (int i = 0; i < kEntries; ++i) b.CompressedEntry(name(i), tone.originalSize, tone.header, tone.mp3);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  fs::create_directory(dir.Path() / "out");

  const Gates gates(dir.Path());
  Launch launch({(dir.Path() / "a.qrn").string(), (dir.Path() / "out").string()});
  gates.Arm(&launch);
  TerminalRun run(launch);
  ASSERT_TRUE(run.WaitUntil([&](const std::string&) { return gates.Arrived(name(1)); }, 0, kLong))
      << run.Transcript();
  ASSERT_TRUE(run.WaitForText("Extracting", 0, kLong)) << run.Transcript();
  ASSERT_TRUE(run.InLineMode());
  const size_t mark = run.Mark();
  run.Send("\x03");
  ASSERT_TRUE(run.WaitForText(kQuestion, mark, kLong)) << run.Transcript();
  ExpectReadyForKey(run);
  gates.Open(name(1));
  // Nobody answers.
  ExitStatus status = run.WaitExit(kRunLimit);
  ASSERT_TRUE(status.Is(0)) << status.Describe() << run.Transcript();
  EXPECT_TRUE(run.InLineMode()) << "the terminal was left in single-key mode";
  auto first = ReadFileBytes(dir.Path() / "out" / name(0));
  ASSERT_TRUE(first.has_value());
  ExpectRestoredTone(dir.Path() / "out" / name(0), spec, 16, tone.frames);
  for (int i = 1; i < kEntries; ++i) {
    EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / name(i)), first) << i;
  }
  EXPECT_EQ(run.Screen().find("Extracting"), std::string::npos) << run.Transcript();
}

// An error found while the close question is open waits for it: one box
// asks at a time, and the error box follows the answer.
TEST(QrndecOnTerminal, ErrorBoxWaitsForAnOpenQuestion) {
  TempDir dir;
  const ToneSpec spec = Tone(44100, 2, 10.0, 294.0, 128);
  const Compressed tone = Compress(spec, 16);
  ASSERT_FALSE(tone.mp3.empty());
  const ByteVector cut = Pattern(5000, 6);
  // The run is held at its first entry until the question is open, then
  // goes on to the cut entry behind it.
  constexpr int kTones = 3;
  auto name = [](int i) { return std::string(i == 0 ? "gate" : "tone") + std::to_string(i) + ".wav"; };
  ArchiveBuilder b;
  b.Header();
  for (int i = 0; i < kTones; ++i) b.CompressedEntry(name(i), tone.originalSize, tone.header, tone.mp3);
  b.PlainEntry("cut.bin", cut);
  b.TruncateTo(b.Layout().back().segments[0].dataPos + 3000);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  fs::create_directory(dir.Path() / "out");

  const Gates gates(dir.Path());
  Launch launch({(dir.Path() / "a.qrn").string(), (dir.Path() / "out").string()});
  gates.Arm(&launch);
  TerminalRun run(launch);
  ASSERT_TRUE(run.WaitUntil([&](const std::string&) { return gates.Arrived(name(0)); }, 0, kLong))
      << run.Transcript();
  ASSERT_TRUE(run.WaitForText("Extracting", 0, kLong)) << run.Transcript();
  size_t mark = run.Mark();
  run.Send("\x03");
  ASSERT_TRUE(run.WaitForText(kQuestion, mark, kLong)) << run.Transcript();
  ExpectReadyForKey(run);
  gates.Open(name(0));
  // The run goes on behind the question and reaches the cut entry.
  // (Under its temporary name, which begins with the entry's.)
  auto cutBegun = [&](const std::string&) {
    for (const auto& item : fs::directory_iterator(dir.Path() / "out")) {
      if (item.path().filename().string().rfind("cut.bin", 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(run.WaitUntil(cutBegun, 0, kRunLimit));
  // Nothing moves any more by itself: the run has met the error and holds
  // it back while the question waits for its answer.
  ASSERT_TRUE(run.WaitAllThreadsAsleep(kLong)) << run.Transcript();
  EXPECT_EQ(run.Text(mark).find("Copy error!"), std::string::npos) << run.Transcript();

  mark = run.Mark();
  run.Send("n");
  ASSERT_TRUE(run.WaitForText(kErrorPrompt, mark, kLong)) << run.Transcript();
  const std::string after = run.Text(mark);
  const size_t answer = after.find("No\n"), error = after.find("== Error! ==\nCopy error!\n");
  ASSERT_NE(answer, std::string::npos) << run.Transcript();
  EXPECT_LT(answer, error) << run.Transcript();
  ExpectReadyForKey(run);
  run.Send("o");
  ExitStatus status = run.WaitExit(kLong);
  EXPECT_TRUE(status.Is(1)) << status.Describe() << run.Transcript();
  EXPECT_TRUE(run.InLineMode());
  EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "cut.bin.incomplete"), Slice(cut, 0, 3000));
  ExpectRestoredTone(dir.Path() / "out" / name(kTones - 1), spec, 16, tone.frames);
}

// --- without a terminal -------------------------------------------------------------

TEST(QrndecWithoutTerminal, ErrorsGoToStandardErrorAndCountAsCancel) {
  struct Case {
    const char* what;
    void (*write)(const fs::path&);
    std::string err;
  };
  const Case cases[] = {
      // The error, then the closing lines: the stop and the entry it left
      // incomplete, with why.
      {"copy error", [](const fs::path& p) { CutArchive().WriteTo(p); },
       "Error!: Copy error!\nqrndec: stopped; cut.bin was not finished\n"
       "qrndec: 1 entry was not extracted: cut.bin (the archive ends at offset 4598, before the "
       "end of its data at offset 6598; what was written is in cut.bin.incomplete)\n"},
      {"restorer error", [](const fs::path& p) { NoAudioArchive().WriteTo(p); },
       "Error!: WAVE file contains 0 PCM samples!\nqrndec: stopped; noise.wav was not finished\n"
       "qrndec: 1 entry was not extracted: noise.wav (its MPEG stream decodes to no samples; what "
       "was written is in noise.wav.incomplete)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.write(dir.Path() / "a.qrn");
    DetachedResult r = RunDetached(Launch({(dir.Path() / "a.qrn").string(), dir.Path().string()}), kLong);
    EXPECT_TRUE(r.status.Is(255)) << r.status.Describe() << "\n" << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // What was written before the error stays.
  TempDir dir;
  CutArchive archive;
  archive.WriteTo(dir.Path() / "cut.qrn");
  DetachedResult r = RunDetached(Launch({(dir.Path() / "cut.qrn").string(), dir.Path().string()}), kLong);
  EXPECT_TRUE(r.status.Is(255)) << r.status.Describe();
  archive.ExpectOutput(dir.Path());
  EXPECT_FALSE(fs::exists(dir.Path() / "after.txt"));
}

TEST(QrndecWithoutTerminal, WorkingRunDrawsNothing) {
  TempDir dir;
  const ToneSpec spec = Tone(22050, 1, 1.0, 660.0, 48);
  const Compressed tone = Compress(spec, 16);
  const ByteVector text = Pattern(4000, 5);
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("sub\\a.txt", text);
  b.CompressedEntry("b.wav", tone.originalSize, tone.header, tone.mp3);
  b.Folders({"sub"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  fs::create_directory(dir.Path() / "out");
  DetachedResult r = RunDetached(Launch({(dir.Path() / "a.qrn").string(), (dir.Path() / "out").string()}), kLong);
  EXPECT_TRUE(r.status.Is(0)) << r.status.Describe() << "\n" << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "sub" / "a.txt"), text);
  ExpectRestoredTone(dir.Path() / "out" / "b.wav", spec, 16, tone.frames);
}

// --- start-up -----------------------------------------------------------------------

// The command line: each way a start can go, its exit code, where its text
// goes, and that nothing is written.
TEST(QrndecStartUp, CommandLines) {
  TempDir dir;
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "junk.qrn", Text("junk")));
  const std::string missing = (dir.Path() / "missing.qrn").string();
  const std::string junk = (dir.Path() / "junk.qrn").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // a piece of standard output ("" for none at all)
    const char* err;  // a piece of standard error ("" for none at all)
  };
  const Case cases[] = {
      {"no arguments", {}, 255, "", "qrndec: no archive given\nUsage: qrndec [OPTIONS] ARCHIVE [DEST]"},
      {"an empty argument", {""}, 255, "", "qrndec: an empty argument is not a path\nUsage:"},
      {"three paths", {junk, "out", "more"}, 255, "", "too many paths: 'more'"},
      {"an unknown option", {"--frobnicate", junk}, 255, "", "unknown option '--frobnicate'\nUsage:"},
      {"an option of another mode", {"-l", "--keep-mp3", junk}, 255, "",
       "qrndec: --keep-mp3 cannot be used with --list\nUsage:"},
      {"help", {"--help"}, 0, "Usage: qrndec [OPTIONS] ARCHIVE [DEST]", ""},
      {"help after a path", {junk, "-h"}, 0, "Usage:", ""},
      {"version", {"-V"}, 0, "qrndec 1.3.0\nLAME ", ""},
      {"no such archive", {missing, (dir.Path() / "out").string()}, 2, "",
       "qrndec: cannot open the archive '"},
      {"not an archive", {junk, (dir.Path() / "out").string()}, 2, "",
       "junk.qrn': not a QRNXMP3PACK archive\n"},
      {"not an archive, into its own folder", {"--here", junk}, 2, "",
       "junk.qrn': not a QRNXMP3PACK archive\n"},
      {"a destination word and a DEST", {"--here", junk, "out"}, 255, "",
       "qrndec: --here chooses the destination itself and takes no DEST\nUsage:"},
      {"the folder picker", {"--ask", junk}, 255, "",
       "qrndec: --ask opens the folder picker of the Windows program; here, give DEST, --here or "
       "--named-folder\nUsage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DetachedResult r = RunDetached(Launch(c.args), kLong);
    EXPECT_TRUE(r.status.Is(c.exitCode)) << r.status.Describe() << "\n" << r.err;
    if (*c.out == '\0') {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(FilesUnder(dir.Path()), std::vector<std::string>{"junk.qrn"});
}

// With the archive alone on the command line the files go to the current
// folder, as tar and unzip have it, however the program was started.
TEST(QrndecStartUp, DefaultDestinationIsTheCurrentFolder) {
  struct Case {
    const char* what;
    bool byPath;
  };
  const Case cases[] = {{"started by its path", true}, {"found through PATH", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.Path() / "bin");
    fs::create_directory(dir.Path() / "work");
    // A copy of the program, so that nothing is written beside the real one.
    const fs::path program = dir.Path() / "bin" / "qrndec";
    fs::copy_file(ProgramUnderTest(), program);
    const ByteVector text = Pattern(100, 4);
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("sub\\hello.txt", text);
    b.Folders({"sub"});
    ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));

    Launch launch({(dir.Path() / "a.qrn").string()});
    launch.workingDirectory = dir.Path() / "work";
    if (c.byPath) {
      launch.program = program.string();
    } else {
      launch.program = "qrndec";
      launch.searchPath = true;
      launch.pathVariable = (dir.Path() / "bin").string();
    }
    DetachedResult r = RunDetached(launch, kLong);
    EXPECT_TRUE(r.status.Is(0)) << r.status.Describe() << "\n" << r.err;
    EXPECT_EQ(ReadFileBytes(dir.Path() / "work" / "sub" / "hello.txt"), text);
    EXPECT_FALSE(fs::exists(dir.Path() / "bin" / "sub"));
  }
}

// --here and --named-folder: the files go beside the archive, or into a
// folder named after it there, wherever the program was started; a name in
// the way of that folder ends the run with 2 before anything is written.
TEST(QrndecStartUp, HereAndNamedFolderWriteBesideTheArchive) {
  struct Case {
    const char* what;
    const char* word;
    bool relative;      // the archive named from the folder it is in
    const char* into;   // below the archive's folder
  };
  const Case cases[] = {{"here", "--here", false, ""},
                        {"here, relative", "--here", true, ""},
                        {"named folder", "--named-folder", false, "game"},
                        {"named folder, relative", "--named-folder", true, "game"}};
  const ByteVector text = Pattern(100, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.Path() / "music");
    fs::create_directory(dir.Path() / "work");
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("sub\\hello.txt", text);
    b.Folders({"sub"});
    ASSERT_TRUE(b.WriteTo(dir.Path() / "music" / "game.qrn"));
    Launch launch({c.word, c.relative ? "game.qrn" : (dir.Path() / "music" / "game.qrn").string()});
    launch.workingDirectory = c.relative ? dir.Path() / "music" : dir.Path() / "work";
    DetachedResult r = RunDetached(launch, kLong);
    EXPECT_TRUE(r.status.Is(0)) << r.status.Describe() << "\n" << r.err;
    EXPECT_EQ(ReadFileBytes(dir.Path() / "music" / c.into / "sub" / "hello.txt"), text);
    EXPECT_TRUE(fs::is_empty(dir.Path() / "work"));
  }

  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("hello.txt", text);
  ASSERT_TRUE(b.WriteTo(dir.Path() / "game.qrn"));
  ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "game", Text("in the way")));
  DetachedResult r = RunDetached(Launch({"--named-folder", (dir.Path() / "game.qrn").string()}), kLong);
  EXPECT_TRUE(r.status.Is(2)) << r.status.Describe() << "\n" << r.err;
  EXPECT_NE(r.err.find("qrndec: the folder game cannot be made in " + dir.Path().string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(FilesUnder(dir.Path()), (std::vector<std::string>{"game", "game.qrn"}));
}

// --- signals -------------------------------------------------------------------------

// An archive whose run is held at its second entry (gate.bin) until the
// test lets it go; the third entry is written only by a run not stopped.
struct HeldArchive {
  ByteVector first = Pattern(2000, 11);
  ByteVector held = Pattern(3000, 12);
  ByteVector after = Pattern(1000, 13);

  void WriteTo(const fs::path& path) const {
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("first.txt", first);
    b.PlainEntry("gate.bin", held);
    b.PlainEntry("after.txt", after);
    ASSERT_TRUE(b.WriteTo(path));
  }
};

// Sends a signal once the program's main thread sleeps in poll, and waits
// until the program has dealt with it (two of a kind sent together would
// arrive as one).
::testing::AssertionResult SignalDealtWith(DetachedRun& run, int number) {
  long sleeps = 0;
  if (!run.WaitMainThreadAsleep(-1, kLong, &sleeps)) {
    return ::testing::AssertionFailure() << "the main thread never slept in poll";
  }
  run.Signal(number);
  if (!run.WaitMainThreadAsleep(sleeps, kLong)) {
    return ::testing::AssertionFailure() << "the main thread did not sleep again after the signal";
  }
  return ::testing::AssertionSuccess();
}

TEST(QrndecWithoutTerminal, ASignalStopsTheRunAtItsNextCheck) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TempDir dir;
    const HeldArchive archive;
    archive.WriteTo(dir.Path() / "a.qrn");
    fs::create_directory(dir.Path() / "out");
    const Gates gates(dir.Path());
    Launch launch({(dir.Path() / "a.qrn").string(), (dir.Path() / "out").string()});
    gates.Arm(&launch);
    DetachedRun run(launch);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(gates.WaitArrival("gate.bin", kLong));
    // Once the program has dealt with the signal, the run may go on.
    ASSERT_TRUE(SignalDealtWith(run, signalNumber));
    gates.Open("gate.bin");
    DetachedResult r = run.Wait(kLong);
    EXPECT_TRUE(r.status.Is(kStoppedRunExit)) << r.status.Describe() << "\n" << r.err;
    // The stop names the file it did not finish, and where its bytes are.
    EXPECT_EQ(r.err,
              "qrndec: stopped; gate.bin was not finished, what was written is in "
              "gate.bin.incomplete\n");
    EXPECT_EQ(ReadFileBytes(dir.Path() / "out" / "first.txt"), archive.first);
    EXPECT_FALSE(fs::exists(dir.Path() / "out" / "after.txt"));
  }
}

TEST(QrndecWithoutTerminal, ASecondSignalEndsTheProgramAtOnce) {
  const int pairs[][2] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGTERM}, {SIGTERM, SIGINT}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(strsignal(pair[0])) + ", then " + strsignal(pair[1]));
    TempDir dir;
    HeldArchive().WriteTo(dir.Path() / "a.qrn");
    fs::create_directory(dir.Path() / "out");
    const Gates gates(dir.Path());
    Launch launch({(dir.Path() / "a.qrn").string(), (dir.Path() / "out").string()});
    gates.Arm(&launch);
    DetachedRun run(launch);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(gates.WaitArrival("gate.bin", kLong));
    // The run stays held: only the second signal can end the program.
    ASSERT_TRUE(SignalDealtWith(run, pair[0]));
    run.Signal(pair[1]);
    DetachedResult r = run.Wait(kLong);
    EXPECT_TRUE(r.status.Is(255)) << r.status.Describe() << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir.Path() / "out" / "after.txt"));
  }
}

// Nobody reads standard error, or it is not open at all: messages are lost,
// the program is not, and nothing it meant for standard error lands in a
// file it writes.
TEST(QrndecWithoutTerminal, ALostStandardErrorDoesNotEndTheProgram) {
  struct Case {
    const char* what;
    ErrorStream stream;
  };
  const Case cases[] = {{"nobody reads it", ErrorStream::NOBODY_READS}, {"not open", ErrorStream::CLOSED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TempDir dir;
      const CutArchive archive;
      archive.WriteTo(dir.Path() / "cut.qrn");
      DetachedRun run(Launch({(dir.Path() / "cut.qrn").string(), dir.Path().string()}), c.stream);
      DetachedResult r = run.Wait(kLong);
      EXPECT_TRUE(r.status.Is(255)) << r.status.Describe();
      archive.ExpectOutput(dir.Path());
    }
    {
      TempDir dir;
      const HeldArchive archive;
      archive.WriteTo(dir.Path() / "a.qrn");
      DetachedRun run(Launch({(dir.Path() / "a.qrn").string(), dir.Path().string()}), c.stream);
      DetachedResult r = run.Wait(kLong);
      EXPECT_TRUE(r.status.Is(0)) << r.status.Describe();
      EXPECT_EQ(ReadFileBytes(dir.Path() / "gate.bin"), archive.held);
      EXPECT_EQ(ReadFileBytes(dir.Path() / "after.txt"), archive.after);
    }
  }
}

// --- decoders ahead ------------------------------------------------------------------

// Long tones behind a first entry (gate.bin) that holds the run until the
// test lets it go on: by then each decoder has begun a piece of its own.
struct DecodedArchive {
  static constexpr int kTones = 5;
  ByteVector gate = Pattern(3000, 21);
  ByteVector tail = Pattern(9000, 22);

  void WriteTo(const fs::path& path) const {
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("gate.bin", gate);
    for (int i = 0; i < kTones; ++i) {
      const Compressed tone = Compress(Tone(44100, 2, 4.0, 300.0 + 40.0 * i, 128), 16);
      b.CompressedEntry("tone" + std::to_string(i) + ".wav", tone.originalSize, tone.header, tone.mp3);
    }
    const Compressed inner = Compress(Tone(32000, 1, 1.0, 523.25, 64), 16);
    b.SegmentedEntry("mixed.bin", static_cast<int64_t>(inner.originalSize + tail.size()))
        .Compressed(inner.header, inner.mp3, inner.originalSize)
        .Plain(tail)
        .End();
    ASSERT_TRUE(b.WriteTo(path));
  }
};

constexpr int kDecoders = 3;
// Well inside each decoder's first piece: its set-up and some 40 blocks.
const std::string kFaultOffset = "200000";

std::map<std::string, ByteVector> FilesOf(const fs::path& root) {
  std::map<std::string, ByteVector> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path()).value_or(ByteVector{});
  }
  return files;
}

// A decoder that is killed in the middle of a piece (as the kernel's OOM
// killer would), sends a damaged block or stops answering (SIGSTOP) is never
// the end of a stream: the run decodes the piece itself and its files are
// those of one thread, with exit code 0 and nothing to say. A stopped
// decoder is given up once it has been silent for the run's limit, here
// made short.
TEST(QrndecDecoders, ABrokenDecoderLeavesTheFilesOfOneThread) {
  TempDir dir;
  DecodedArchive().WriteTo(dir.Path() / "a.qrn");
  const fs::path one = dir.Path() / "one";
  fs::create_directory(one);
  DetachedResult reference =
      RunDetached(Launch({"--threads", "1", (dir.Path() / "a.qrn").string(), one.string()}), kRunLimit);
  ASSERT_TRUE(reference.status.Is(0)) << reference.status.Describe() << "\n" << reference.err;
  const auto expected = FilesOf(one);
  ASSERT_EQ(expected.size(), 1u + DecodedArchive::kTones + 1u);

  for (const char* kind : {"kill", "garble", "stop"}) {
    SCOPED_TRACE(kind);
    const fs::path work = dir.Path() / kind;
    const fs::path out = work / "out";
    fs::create_directories(out);
    const Gates gates(work);
    Launch launch({"--threads", std::to_string(kDecoders), (dir.Path() / "a.qrn").string(), out.string()});
    gates.Arm(&launch);
    launch.environment.push_back(std::string("QRN_DECODER_FAULT=") + kind + ":" + kFaultOffset);
    launch.environment.push_back("QRN_WORKER_TIMEOUT_MS=3000");
    DetachedRun run(launch);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(gates.WaitArrival("gate.bin", kLong));
    // Every decoder has broken inside its first piece before the walk
    // reaches any of them.
    ASSERT_TRUE(WaitForFaults(work, kDecoders, kLong));
    gates.Open("gate.bin");
    DetachedResult r = run.Wait(kRunLimit);
    EXPECT_TRUE(r.status.Is(0)) << r.status.Describe() << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    const auto files = FilesOf(out);
    ASSERT_EQ(files.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
      EXPECT_TRUE(files.count(name) && files.at(name) == bytes) << name << " differs";
    }
  }
}

// A decoder that stops answering never holds up a stop: the first signal
// ends a run that waits for it, with the exit code of a stopped run, and
// the run ends its decoders (none is left behind, running or unreaped).
TEST(QrndecDecoders, AStoppedDecoderDoesNotHoldUpTheFirstSignal) {
  TempDir dir;
  DecodedArchive archive;
  archive.WriteTo(dir.Path() / "a.qrn");
  const fs::path one = dir.Path() / "one";
  fs::create_directory(one);
  DetachedResult reference =
      RunDetached(Launch({"--threads", "1", (dir.Path() / "a.qrn").string(), one.string()}), kRunLimit);
  ASSERT_TRUE(reference.status.Is(0)) << reference.status.Describe() << "\n" << reference.err;
  const auto whole = ReadFileBytes(one / "tone0.wav");
  ASSERT_TRUE(whole.has_value());

  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    const fs::path work = dir.Path() / std::to_string(signalNumber);
    const fs::path out = work / "out";
    fs::create_directories(out);
    const Gates gates(work);
    Launch launch({"--threads", std::to_string(kDecoders), (dir.Path() / "a.qrn").string(), out.string()});
    gates.Arm(&launch);
    launch.environment.push_back("QRN_DECODER_FAULT=stop:" + kFaultOffset);
    // The run never gives up on the decoder by itself here: the stop ends
    // the wait.
    launch.environment.push_back("QRN_WORKER_TIMEOUT_MS=86400000");
    DetachedRun run(launch);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(gates.WaitArrival("gate.bin", kLong));
    ASSERT_TRUE(WaitForFaults(work, kDecoders, kLong));
    gates.Open("gate.bin");
    // The walk has written what the decoder of its piece sent, and waits.
    ASSERT_TRUE(run.WaitAllThreadsAsleep(kLong));
    run.Signal(signalNumber);
    DetachedResult r = run.Wait(kLong);
    EXPECT_TRUE(r.status.Is(kStoppedRunExit)) << r.status.Describe() << "\n" << r.err;
    EXPECT_EQ(r.err,
              "qrndec: stopped; tone0.wav was not finished, what was written is in "
              "tone0.wav.incomplete\n");
    for (pid_t decoder : FaultedWorkers(work)) {
      EXPECT_TRUE(kill(decoder, 0) != 0 && errno == ESRCH) << "decoder " << decoder << " is still there";
    }
    // What was written: the first entry whole, and the first tone a valid
    // WAV file of its first blocks, as one thread would have left it.
    EXPECT_EQ(ReadFileBytes(out / "gate.bin"), archive.gate);
    EXPECT_FALSE(fs::exists(out / "tone0.wav"));
    auto cut = ReadFileBytes(out / "tone0.wav.incomplete");
    ASSERT_TRUE(cut.has_value());
    WaveFacts w;
    ASSERT_TRUE(ParseWave(*cut, &w));
    EXPECT_GT(cut->size(), 44u);
    ASSERT_LT(cut->size(), whole->size());
    EXPECT_TRUE(std::equal(cut->begin() + 44, cut->end(), whole->begin() + 44)) << "not a prefix";
    EXPECT_FALSE(fs::exists(out / "tone1.wav"));
  }
}

// The decoders read the archive the run has open, never its path: renamed
// while the run is under way, it still gives the files of one thread.
TEST(QrndecDecoders, DecodersNeverOpenTheArchiveByItsPath) {
  TempDir dir;
  DecodedArchive().WriteTo(dir.Path() / "a.qrn");
  const fs::path one = dir.Path() / "one";
  fs::create_directory(one);
  DetachedResult reference =
      RunDetached(Launch({"--threads", "1", (dir.Path() / "a.qrn").string(), one.string()}), kRunLimit);
  ASSERT_TRUE(reference.status.Is(0)) << reference.status.Describe() << "\n" << reference.err;

  const fs::path out = dir.Path() / "out";
  fs::create_directory(out);
  const Gates gates(dir.Path());
  Launch launch({"--threads", std::to_string(kDecoders), (dir.Path() / "a.qrn").string(), out.string()});
  gates.Arm(&launch);
  DetachedRun run(launch);
  ASSERT_TRUE(gates.WaitArrival("gate.bin", kLong));
  fs::rename(dir.Path() / "a.qrn", dir.Path() / "moved.qrn");
  gates.Open("gate.bin");
  DetachedResult r = run.Wait(kRunLimit);
  EXPECT_TRUE(r.status.Is(0)) << r.status.Describe() << "\n" << r.err;
  EXPECT_EQ(FilesOf(out), FilesOf(one));
}

}  // namespace
