// qrndec.exe as a user meets it, under Wine: the test starts the program on
// archives made here, finds its dialog and message boxes by process id,
// reads their controls, presses their buttons and checks the exit code and
// the files written. Long runs come from several entries that share one long
// MP3 tone, so that the program stays busy for seconds.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "res/resource.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"
#include "test_driver.h"

namespace {

using e2e::Program;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::TempDir;

constexpr DWORD kExitCodeOfFailure = 0xFFFFFFFF;  // exit(-1)
constexpr char kCloseQuestion[] =
    "You should not close it before I finish my work!\nOr do you really have this enough?";

// ---------------------------------------------------------------------------
// Fixtures

// The program under test: the one built here, unless QRNDEC_E2E_PROGRAM names
// another build of it.
std::string ProgramPath() {
  char path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("QRNDEC_E2E_PROGRAM", path, sizeof path);
  return e2e::WinePath(length > 0 && length < sizeof path ? path : QRNDEC_EXE);
}

// One long mono tone at a low rate: MPEG-2 frames are short, so the program
// reports progress often, and the output stays small on disk.
qrn_test::ToneSpec LongTone() {
  // About 2 s of work per entry under Wine.
  return qrn_test::Tone(22050, 1, 12.0, 330.0, 32);
}

struct CompressedPiece {
  ByteVector header;  // the stored header of the original WAV file
  ByteVector mp3;
  uint32_t originalSize = 0;
};

// Encoded once per test program: the encoder is the slow part.
const CompressedPiece& LongPiece() {
  static const CompressedPiece piece = [] {
    const qrn_test::ToneSpec spec = LongTone();
    const ByteVector wave = qrn_test::ToneWaveFile(spec, 16);
    return CompressedPiece{ByteVector(wave.begin(), wave.begin() + 44), qrn_test::EncodeTone(spec),
                           static_cast<uint32_t>(wave.size())};
  }();
  return piece;
}

std::string ToneName(int index) {
  char name[32];
  snprintf(name, sizeof name, "tone%02d.wav", index);
  return name;
}

// An archive that keeps the program busy: `count` entries of the long tone.
ArchiveBuilder BusyArchive(int count) {
  ArchiveBuilder b;
  b.Header();
  for (int i = 0; i < count; ++i) {
    b.CompressedEntry(ToneName(i), LongPiece().originalSize, LongPiece().header, LongPiece().mp3);
  }
  return b;
}

uint32_t Le32(const ByteVector& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// A restored WAV file whose header tells its true data size.
::testing::AssertionResult IsCompleteWave(const std::filesystem::path& path) {
  auto bytes = qrn_test::ReadFileBytes(path);
  if (!bytes) return ::testing::AssertionFailure() << path << " cannot be read";
  if (bytes->size() < 44 || memcmp(bytes->data(), "RIFF", 4) != 0 ||
      memcmp(bytes->data() + 8, "WAVEfmt ", 8) != 0 || memcmp(bytes->data() + 36, "data", 4) != 0) {
    return ::testing::AssertionFailure() << path << " has no canonical WAV header";
  }
  const uint32_t dataSize = Le32(*bytes, 40);
  if (dataSize == 0 || dataSize != bytes->size() - 44 || Le32(*bytes, 4) != dataSize + 36) {
    return ::testing::AssertionFailure() << path << ": header data size " << dataSize
                                         << ", file size " << bytes->size();
  }
  return ::testing::AssertionSuccess();
}

// The file can be opened for exclusive access: nobody holds it open.
bool IsClosed(const std::filesystem::path& path) {
  HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// Geometry of dialog 129 as this process's dialog manager lays it out: the
// template is linked into the test too, and the program runs in the same
// Wine prefix with the same fonts.
struct TemplateGeometry {
  RECT window = {};  // size only
  RECT status = {}, fileBar = {}, totalBar = {}, placeholder = {};
};

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

TemplateGeometry ReadTemplateGeometry() {
  TemplateGeometry g;
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                   QuietDialogProc, 0);
  if (dialog == nullptr) return g;
  GetWindowRect(dialog, &g.window);
  g.status = e2e::RectInClient(GetDlgItem(dialog, IDC_STATUS), dialog);
  g.fileBar = e2e::RectInClient(GetDlgItem(dialog, IDC_FILE_BAR), dialog);
  g.totalBar = e2e::RectInClient(GetDlgItem(dialog, IDC_TOTAL_BAR), dialog);
  g.placeholder = e2e::RectInClient(GetDlgItem(dialog, IDC_ANIMATION), dialog);
  DestroyWindow(dialog);
  return g;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(Width(r)) +
         "x" + std::to_string(Height(r)) + ")";
}

// A temporary folder with the archive and an empty destination folder, and
// the command line that extracts the one into the other.
class QrndecRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitCommonControls(); }

  void SetUp() override { std::filesystem::create_directory(dir_.Path() / "out"); }

  bool WriteArchive(const ArchiveBuilder& b) { return b.WriteTo(dir_.Path() / "test.qrn"); }

  std::string CommandLine() const {
    return "\"" + ProgramPath() + "\" \"" + dir_.WinPath("test.qrn") + "\" \"" +
           dir_.WinPath("out") + "\"";
  }

  std::filesystem::path Output(const std::string& name) const { return dir_.Path() / "out" / name; }

  int OutputCount() const {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Path() / "out")) ++count;
    return count;
  }

  TempDir dir_;
  Program program_;  // ended in its destructor if a check failed midway
};

// Samples the bars until the run ends or `enough` says so; records each change.
struct BarTrace {
  std::vector<int> file, total;
  void Sample(HWND dialog) {
    const int f = e2e::BarPos(dialog, IDC_FILE_BAR);
    const int t = e2e::BarPos(dialog, IDC_TOTAL_BAR);
    if (f >= 0 && (file.empty() || file.back() != f)) file.push_back(f);
    if (t >= 0 && (total.empty() || total.back() != t)) total.push_back(t);
  }
};

// ---------------------------------------------------------------------------
// A working run

TEST_F(QrndecRun, WorkingRunShowsTheDialogAndEndsWithZero) {
  constexpr int kEntries = 10;
  ASSERT_FALSE(LongPiece().mp3.empty());
  ASSERT_TRUE(WriteArchive(BusyArchive(kEntries)));
  const TemplateGeometry want = ReadTemplateGeometry();
  ASSERT_GT(Width(want.window), 0);

  const ULONGLONG started = GetTickCount64();
  ASSERT_TRUE(program_.Start(CommandLine()));
  HWND dialog = e2e::WaitForWindow(program_, [&] { return e2e::FindProgressDialog(program_.Pid()); },
                                   e2e::kStartTimeoutMs);
  ASSERT_NE(dialog, nullptr) << "no progress dialog appeared";

  // A topmost popup without a caption, centred from the desktop's right and bottom edges.
  const LONG style = GetWindowLongA(dialog, GWL_STYLE);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_NE(style & WS_POPUP, 0);
  // Topmost through DS_SYSMODAL; Wine keeps the style but does not set WS_EX_TOPMOST.
  EXPECT_NE(style & DS_SYSMODAL, 0);
  if (!e2e::RunningUnderWine()) {
    EXPECT_NE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  }
  RECT placed = {}, desktop = {};
  GetWindowRect(dialog, &placed);
  GetWindowRect(GetDesktopWindow(), &desktop);
  EXPECT_EQ(placed.left, (desktop.right + placed.left - placed.right) / 2) << Describe(placed);
  EXPECT_EQ(placed.top, (desktop.bottom + placed.top - placed.bottom) / 2) << Describe(placed);
  EXPECT_EQ(Width(placed), Width(want.window));
  EXPECT_EQ(Height(placed), Height(want.window));

  // The animation control made at run time: a second control 1006 beside the
  // placeholder, the clip's frame size, at the placeholder's corner.
  HWND animation = nullptr;
  HWND placeholder = GetDlgItem(dialog, IDC_ANIMATION);
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        for (HWND child : e2e::ChildrenWithId(dialog, IDC_ANIMATION)) {
          if (child != placeholder && IsWindowVisible(child)) animation = child;
        }
        return animation != nullptr;
      },
      e2e::kStepTimeoutMs))
      << "no second animation control";
  EXPECT_EQ(e2e::ChildrenWithId(dialog, IDC_ANIMATION).size(), 2u);
  EXPECT_EQ(e2e::ClassOf(animation), "SysAnimate32");
  EXPECT_EQ(e2e::ClassOf(placeholder), "SysAnimate32");
  EXPECT_NE(GetWindowLongA(animation, GWL_STYLE) & ACS_TRANSPARENT, 0);
  const RECT clip = e2e::RectInClient(animation, dialog);
  EXPECT_EQ(clip.left, want.placeholder.left) << Describe(clip);
  EXPECT_EQ(clip.top, want.placeholder.top) << Describe(clip);
  EXPECT_EQ(Width(clip), 272);
  EXPECT_EQ(Height(clip), 60);
  // The placeholder stays where the template put it.
  EXPECT_EQ(Describe(e2e::RectInClient(placeholder, dialog)), Describe(want.placeholder));

  // The total bar: 6 pixels high at its template position and width; the file
  // bar and the status line as the template made them.
  HWND totalBar = GetDlgItem(dialog, IDC_TOTAL_BAR);
  e2e::WaitUntil(
      [&] { return !program_.Running() || Height(e2e::RectInClient(totalBar, dialog)) == 6; },
      e2e::kStepTimeoutMs);
  const RECT total = e2e::RectInClient(totalBar, dialog);
  EXPECT_EQ(total.left, want.totalBar.left) << Describe(total);
  EXPECT_EQ(total.top, want.totalBar.top) << Describe(total);
  EXPECT_EQ(Width(total), Width(want.totalBar)) << Describe(total);
  EXPECT_EQ(Height(total), 6) << Describe(total);
  EXPECT_EQ(Describe(e2e::RectInClient(GetDlgItem(dialog, IDC_FILE_BAR), dialog)), Describe(want.fileBar));
  EXPECT_EQ(Describe(e2e::RectInClient(GetDlgItem(dialog, IDC_STATUS), dialog)), Describe(want.status));

  // The status line names the entry being written.
  std::set<std::string> names;
  for (int i = 0; i < kEntries; ++i) names.insert(ToneName(i));
  std::string status;
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        status = e2e::TextOf(GetDlgItem(dialog, IDC_STATUS));
        return names.count(status) == 1;
      },
      e2e::kStepTimeoutMs))
      << "status line: \"" << status << "\"";

  // While it works: a picture of the dialog for the build tree, and the
  // animation's area drawn and changing.
  BarTrace bars;
  bars.Sample(dialog);
  RECT around = placed;
  InflateRect(&around, 16, 16);
  e2e::WaitUntil(
      [&] {
        bars.Sample(dialog);
        return bars.total.back() > 0;
      },
      e2e::kStepTimeoutMs);
  EXPECT_TRUE(e2e::WritePng(e2e::WinePath(QRN_SCREENSHOT_PNG), e2e::CaptureScreen(around)));
  RECT clipOnScreen = {};
  GetWindowRect(animation, &clipOnScreen);
  const e2e::Image firstFrame = e2e::CaptureScreen(clipOnScreen);
  EXPECT_GT(e2e::CountColours(firstFrame), 3) << "the animation's area is blank";
  EXPECT_TRUE(e2e::WaitUntil([&] { return !(e2e::CaptureScreen(clipOnScreen) == firstFrame); }, 5000))
      << "the animation does not move";

  // Both bars move while the run goes on; the total bar never goes back.
  e2e::WaitUntil(
      [&] {
        bars.Sample(dialog);
        return !program_.Running() || (bars.file.size() >= 4 && bars.total.size() >= 4);
      },
      e2e::kStepTimeoutMs);
  EXPECT_GE(bars.file.size(), 4u) << "file bar positions seen: " << ::testing::PrintToString(bars.file);
  EXPECT_GE(bars.total.size(), 4u) << "total bar positions seen: " << ::testing::PrintToString(bars.total);
  EXPECT_TRUE(std::is_sorted(bars.total.begin(), bars.total.end()))
      << ::testing::PrintToString(bars.total);
  EXPECT_TRUE(std::all_of(bars.file.begin(), bars.file.end(), [](int p) { return p >= 0 && p <= 100; }));

  const auto code = program_.WaitForExit(180000);
  ASSERT_TRUE(code.has_value()) << "the run did not end";
  EXPECT_EQ(*code, 0u);
  printf("[ info ] working run: %.1f s from start to exit\n", (GetTickCount64() - started) / 1000.0);
  for (int i = 0; i < kEntries; ++i) EXPECT_TRUE(IsCompleteWave(Output(ToneName(i))));
  EXPECT_EQ(OutputCount(), kEntries);
}

// ---------------------------------------------------------------------------
// A close request while the run is busy

TEST_F(QrndecRun, CloseWhileBusyAsksFirstNoGoesOnYesStopsWithZero) {
  constexpr int kEntries = 20;
  ASSERT_FALSE(LongPiece().mp3.empty());
  ASSERT_TRUE(WriteArchive(BusyArchive(kEntries)));
  ASSERT_TRUE(program_.Start(CommandLine()));
  HWND dialog = e2e::WaitForWindow(program_, [&] { return e2e::FindProgressDialog(program_.Pid()); },
                                   e2e::kStartTimeoutMs);
  ASSERT_NE(dialog, nullptr) << "no progress dialog appeared";
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::BarPos(dialog, IDC_TOTAL_BAR) > 0; }, e2e::kStepTimeoutMs));

  auto askToClose = [&]() -> HWND {
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    return e2e::WaitForWindow(program_, [&] { return e2e::FindMessageBox(program_.Pid(), "QRNDec"); });
  };

  // The question, with Yes and No; No leaves the run going.
  HWND question = askToClose();
  ASSERT_NE(question, nullptr) << "no question after a close request";
  EXPECT_EQ(e2e::MessageBoxText(question), kCloseQuestion);
  EXPECT_NE(GetDlgItem(question, IDYES), nullptr);
  EXPECT_NE(GetDlgItem(question, IDNO), nullptr);
  EXPECT_EQ(GetDlgItem(question, IDOK), nullptr);
  if (!e2e::RunningUnderWine()) {
    EXPECT_NE(GetWindowLongA(question, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  }
  const int before = e2e::BarPos(dialog, IDC_TOTAL_BAR);
  e2e::PressButton(question, IDNO);
  ASSERT_TRUE(e2e::WaitUntil([&] { return !IsWindow(question); }, e2e::kStepTimeoutMs));
  EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::BarPos(dialog, IDC_TOTAL_BAR) > before; }, e2e::kStepTimeoutMs))
      << "the run did not go on after No";
  EXPECT_TRUE(program_.Running());
  EXPECT_TRUE(IsWindowVisible(dialog));

  // Asked again; Yes cancels the run, which ends the process with 0.
  question = askToClose();
  ASSERT_NE(question, nullptr) << "no question after the second close request";
  EXPECT_EQ(e2e::MessageBoxText(question), kCloseQuestion);
  const std::string writing = e2e::TextOf(GetDlgItem(dialog, IDC_STATUS));
  e2e::PressButton(question, IDYES);
  const auto code = program_.WaitForExit(e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the run did not stop after Yes";
  EXPECT_EQ(*code, 0u);

  // Stopped early; every file written is closed and a complete WAV file, the
  // one being written when the run stopped included.
  const int written = OutputCount();
  EXPECT_GE(written, 1);
  EXPECT_LT(written, kEntries) << "the run was not cancelled";
  if (!writing.empty()) {
    EXPECT_TRUE(std::filesystem::exists(Output(writing))) << writing;
  }
  for (int i = 0; i < written; ++i) {
    SCOPED_TRACE(ToneName(i));
    EXPECT_TRUE(IsCompleteWave(Output(ToneName(i))));
    EXPECT_TRUE(IsClosed(Output(ToneName(i))));
    EXPECT_TRUE(DeleteFileA(Output(ToneName(i)).string().c_str()));
  }
}

// ---------------------------------------------------------------------------
// Error boxes: OK goes on where the run can, Cancel ends the process with -1

enum class Broken { kCutPlainSegment, kGarbageAudio };

ArchiveBuilder BrokenArchive(Broken kind) {
  ArchiveBuilder b;
  b.Header();
  if (kind == Broken::kCutPlainSegment) {
    // The segment promises more than the archive holds: the copy comes up short.
    b.PlainEntry("after.txt", qrn_test::Text("first"));
    b.PlainEntry("cut.bin", qrn_test::Pattern(600000, 7));
    b.TruncateTo(b.Layout()[1].segments[0].dataPos + 512000 + 100);
  } else {
    // No MPEG frame in the stream: nothing decodes.
    b.CompressedEntry("garbage.wav", 4000, qrn_test::MakeWaveHeader(22050, 1, 16, 3956), ByteVector(500, 0));
    b.PlainEntry("after.txt", qrn_test::Text("next"));
  }
  return b;
}

struct ErrorBoxCase {
  const char* label;
  Broken archive;
  const char* message;
  int answer;
  DWORD exitCode;
  const char* afterText;  // what after.txt holds at the end; null: not written
};

class QrndecErrorBox : public QrndecRun, public ::testing::WithParamInterface<ErrorBoxCase> {};

TEST_P(QrndecErrorBox, AnswerDecidesHowTheRunEnds) {
  const ErrorBoxCase& c = GetParam();
  ASSERT_TRUE(WriteArchive(BrokenArchive(c.archive)));
  ASSERT_TRUE(program_.Start(CommandLine()));
  HWND box = e2e::WaitForWindow(program_, [&] { return e2e::FindMessageBox(program_.Pid(), "Error!"); },
                                e2e::kStartTimeoutMs);
  ASSERT_NE(box, nullptr) << "no error box";
  EXPECT_EQ(e2e::MessageBoxText(box), c.message);
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
  EXPECT_NE(GetDlgItem(box, IDCANCEL), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDYES), nullptr);
  // The progress dialog stays up behind its box.
  EXPECT_NE(e2e::FindProgressDialog(program_.Pid()), nullptr);

  e2e::PressButton(box, c.answer);
  const auto code = program_.WaitForExit(e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the program did not end after the answer";
  EXPECT_EQ(*code, c.exitCode);
  const auto after = qrn_test::ReadFileBytes(Output("after.txt"));
  if (c.afterText == nullptr) {
    EXPECT_FALSE(after.has_value()) << "after.txt was written";
  } else {
    EXPECT_EQ(after, qrn_test::Text(c.afterText));
  }
  if (c.archive == Broken::kCutPlainSegment) {
    // The bytes that did arrive are kept.
    const auto cut = qrn_test::ReadFileBytes(Output("cut.bin"));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), 512100u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrndecErrorBox,
    ::testing::Values(
        // A failed copy ends the run: OK lets the process end normally.
        ErrorBoxCase{"CopyErrorOk", Broken::kCutPlainSegment, "Copy error!", IDOK, 0, "first"},
        ErrorBoxCase{"CopyErrorCancel", Broken::kCutPlainSegment, "Copy error!", IDCANCEL,
                     kExitCodeOfFailure, "first"},
        // A one-piece entry without samples: OK goes on to the next entry.
        ErrorBoxCase{"NoSamplesOk", Broken::kGarbageAudio, "WAVE file contains 0 PCM samples!", IDOK, 0,
                     "next"},
        ErrorBoxCase{"NoSamplesCancel", Broken::kGarbageAudio, "WAVE file contains 0 PCM samples!",
                     IDCANCEL, kExitCodeOfFailure, nullptr}),
    [](const ::testing::TestParamInfo<ErrorBoxCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Start-up failures and failed runs

struct StartCase {
  const char* label;
  const char* arguments;  // after the program's quoted name; %A: the archive, %D: the destination
  DWORD exitCode;
  bool neverShown;  // no window of the program may ever become visible
};

class QrndecStart : public QrndecRun, public ::testing::WithParamInterface<StartCase> {};

TEST_P(QrndecStart, ExitCode) {
  const StartCase& c = GetParam();
  std::string arguments = c.arguments;
  for (auto [mark, value] : {std::pair<std::string, std::string>{"%A", dir_.WinPath("missing.qrn")},
                             std::pair<std::string, std::string>{"%D", dir_.WinPath("out")}}) {
    for (size_t at; (at = arguments.find(mark)) != std::string::npos;) arguments.replace(at, 2, value);
  }
  ASSERT_TRUE(program_.Start("\"" + ProgramPath() + "\"" + arguments));
  bool shown = false;
  e2e::WaitUntil(
      [&] {
        for (HWND window : e2e::TopWindowsOf(program_.Pid())) shown = shown || IsWindowVisible(window);
        return !program_.Running();
      },
      e2e::kStartTimeoutMs);
  const auto code = program_.WaitForExit(0);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, c.exitCode);
  if (c.neverShown) {
    EXPECT_FALSE(shown) << "a window was shown";
  }
  EXPECT_EQ(OutputCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrndecStart,
    ::testing::Values(StartCase{"NoArguments", "", kExitCodeOfFailure, true},
                      StartCase{"UnclosedQuote", " \"%A", kExitCodeOfFailure, true},
                      StartCase{"OnlyEmptyQuotes", " \"\"", kExitCodeOfFailure, true},
                      // A run that fails still ends normally.
                      StartCase{"MissingArchive", " \"%A\" \"%D\"", 0, false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.label); });

}  // namespace
