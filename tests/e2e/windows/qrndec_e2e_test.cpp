// qrndec.exe as a user meets it, under Wine: the test starts the program on
// archives made here, finds its dialog and message boxes by process id,
// reads their controls, presses their buttons and checks the exit code and
// the files written. Where a test looks at a busy run, the run is held by
// one of its own error boxes (it waits, busy, until the box is answered), so
// nothing depends on how fast the machine is.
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
constexpr DWORD kExitCodeIncomplete = 1;
constexpr DWORD kExitCodeUnusable = 2;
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

// A short mono tone at a low rate: MPEG-2 frames are short, so the program
// reports progress often, and the output stays small on disk. How long the
// program takes over it does not matter: the tests hold the run where they
// look at it (below).
qrn_test::ToneSpec ShortTone() { return qrn_test::Tone(22050, 1, 2.0, 330.0, 32); }

struct CompressedPiece {
  ByteVector header;  // the stored header of the original WAV file
  ByteVector mp3;
  uint32_t originalSize = 0;
};

// Encoded once per test program: the encoder is the slow part.
const CompressedPiece& TonePiece() {
  static const CompressedPiece piece = [] {
    const qrn_test::ToneSpec spec = ShortTone();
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

void AddTone(ArchiveBuilder& b, int index) {
  b.CompressedEntry(ToneName(index), TonePiece().originalSize, TonePiece().header, TonePiece().mp3);
}

// An entry whose audio holds no MPEG frame: the program asks "WAVE file
// contains 0 PCM samples!" with OK and Cancel, and the run waits, busy, until
// the box is answered. This is how the tests hold a run at a known point
// instead of hoping that it is still busy when they look.
void AddHold(ArchiveBuilder& b, const std::string& name) {
  b.CompressedEntry(name, 4000, qrn_test::MakeWaveHeader(22050, 1, 16, 3956), ByteVector(500, 0));
}
constexpr char kNoSamples[] = "WAVE file contains 0 PCM samples!";

// A plain entry of kCutSize bytes of which the archive holds only the first
// kCutArrives: the copy reads one whole piece (512000 bytes), then asks for
// the next and gets 100 bytes, and the program shows "Copy error!". The run
// ends when the box is answered; until then it waits with the file bar at
// the two pieces it has counted. Must be the archive's last entry.
constexpr int64_t kCutSize = 2000000;
constexpr int64_t kCutArrives = 512000 + 100;
constexpr int kCutFileBar = static_cast<int>(2 * 512000 * 100 / kCutSize);  // 51
void AddCutAtTheEnd(ArchiveBuilder& b, const std::string& name) {
  b.PlainEntry(name, qrn_test::Pattern(kCutSize, 3));
  b.TruncateTo(b.Layout().back().segments[0].dataPos + kCutArrives);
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

// Records each change of the bars in samples taken while a run goes on. How
// many positions the samples catch depends on the machine; what they show
// must hold for any of them.
struct BarTrace {
  std::vector<int> file, total;
  void Sample(HWND dialog) {
    const int f = e2e::BarPos(dialog, IDC_FILE_BAR);
    const int t = e2e::BarPos(dialog, IDC_TOTAL_BAR);
    if (f >= 0 && (file.empty() || file.back() != f)) file.push_back(f);
    if (t >= 0 && (total.empty() || total.back() != t)) total.push_back(t);
  }
};

// Waits for an error box of the program other than `previous` (one that was
// just answered may still be on its way out).
HWND WaitForErrorBox(const Program& program, HWND previous = nullptr) {
  return e2e::WaitForWindow(program, [&]() -> HWND {
    HWND box = e2e::FindMessageBox(program.Pid(), "Error!");
    return box != previous ? box : nullptr;
  });
}

// Answers a box and waits until it has gone.
bool Answer(HWND box, int id) {
  e2e::PressButton(box, id);
  return e2e::WaitUntil([&] { return !IsWindow(box); }, e2e::kStepTimeoutMs);
}

// ---------------------------------------------------------------------------
// The dialog of a busy run, looked at while the run is held by its error boxes

TEST_F(QrndecRun, DialogShowsTheBusyRun) {
  ASSERT_FALSE(TonePiece().mp3.empty());
  ArchiveBuilder b;
  b.Header();
  AddTone(b, 0);
  AddTone(b, 1);
  AddHold(b, "hold.wav");
  AddTone(b, 2);
  AddTone(b, 3);
  AddCutAtTheEnd(b, "cut.bin");
  ASSERT_TRUE(WriteArchive(b));
  const TemplateGeometry want = ReadTemplateGeometry();
  ASSERT_GT(Width(want.window), 0);

  ASSERT_TRUE(program_.Start(CommandLine()));
  HWND box = WaitForErrorBox(program_);
  ASSERT_NE(box, nullptr) << "the run did not stop at hold.wav";
  EXPECT_EQ(e2e::MessageBoxText(box), kNoSamples);
  HWND dialog = e2e::FindProgressDialog(program_.Pid());
  ASSERT_NE(dialog, nullptr) << "no progress dialog behind the box";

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

  // The animation control made when the run began: a second control 1006
  // beside the placeholder, the clip's frame size, at the placeholder's corner.
  HWND animation = nullptr;
  HWND placeholder = GetDlgItem(dialog, IDC_ANIMATION);
  for (HWND child : e2e::ChildrenWithId(dialog, IDC_ANIMATION)) {
    if (child != placeholder && IsWindowVisible(child)) animation = child;
  }
  ASSERT_NE(animation, nullptr) << "no second animation control";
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
  const RECT total = e2e::RectInClient(GetDlgItem(dialog, IDC_TOTAL_BAR), dialog);
  EXPECT_EQ(total.left, want.totalBar.left) << Describe(total);
  EXPECT_EQ(total.top, want.totalBar.top) << Describe(total);
  EXPECT_EQ(Width(total), Width(want.totalBar)) << Describe(total);
  EXPECT_EQ(Height(total), 6) << Describe(total);
  EXPECT_EQ(Describe(e2e::RectInClient(GetDlgItem(dialog, IDC_FILE_BAR), dialog)), Describe(want.fileBar));
  EXPECT_EQ(Describe(e2e::RectInClient(GetDlgItem(dialog, IDC_STATUS), dialog)), Describe(want.status));

  // The status line names the entry being written; its file bar has not
  // moved (no sample came out), the total bar shows the two tones before it.
  EXPECT_EQ(e2e::TextOf(GetDlgItem(dialog, IDC_STATUS)), "hold.wav");
  EXPECT_EQ(e2e::BarPos(dialog, IDC_FILE_BAR), 0);
  const int totalAtHold = e2e::BarPos(dialog, IDC_TOTAL_BAR);
  EXPECT_GT(totalAtHold, 0);
  EXPECT_LT(totalAtHold, 50);

  // A picture of the working dialog for the build tree, and the animation's
  // area drawn and changing. The box goes to the screen's corner first, out
  // of the picture.
  RECT boxRect = {}, overlap = {};
  SetWindowPos(box, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        GetWindowRect(box, &boxRect);
        return boxRect.left == 0 && boxRect.top == 0;
      },
      e2e::kStepTimeoutMs));
  RECT around = placed;
  InflateRect(&around, 16, 16);
  EXPECT_FALSE(IntersectRect(&overlap, &boxRect, &around)) << "the box still covers the dialog";
  RECT clipOnScreen = {};
  GetWindowRect(animation, &clipOnScreen);
  e2e::Image firstFrame;
  // Drawn once the box has left it (the clip is never blank).
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        firstFrame = e2e::CaptureScreen(clipOnScreen);
        return e2e::CountColours(firstFrame) > 3;
      },
      e2e::kStepTimeoutMs))
      << "the animation's area is blank";
  EXPECT_TRUE(e2e::WritePng(e2e::WinePath(QRN_SCREENSHOT_PNG), e2e::CaptureScreen(around)));
  EXPECT_TRUE(e2e::WaitUntil([&] { return !(e2e::CaptureScreen(clipOnScreen) == firstFrame); },
                             e2e::kStepTimeoutMs))
      << "the animation does not move";

  // OK goes on; the run stops again at cut.bin's copy error, the file bar at
  // the part counted so far. Whatever the bars showed on the way, the total
  // never went back.
  ASSERT_TRUE(Answer(box, IDOK));
  BarTrace bars;
  bars.total.push_back(totalAtHold);
  HWND copyError = nullptr;
  e2e::WaitUntil(
      [&] {
        bars.Sample(dialog);
        copyError = e2e::FindMessageBox(program_.Pid(), "Error!");
        return copyError != nullptr || !program_.Running();
      },
      e2e::kStepTimeoutMs);
  ASSERT_NE(copyError, nullptr) << "the run did not stop at cut.bin";
  EXPECT_EQ(e2e::MessageBoxText(copyError), "Copy error!");
  bars.Sample(dialog);
  EXPECT_EQ(e2e::TextOf(GetDlgItem(dialog, IDC_STATUS)), "cut.bin");
  EXPECT_EQ(e2e::BarPos(dialog, IDC_FILE_BAR), kCutFileBar);
  const int totalAtCut = e2e::BarPos(dialog, IDC_TOTAL_BAR);
  EXPECT_GT(totalAtCut, totalAtHold);
  EXPECT_LT(totalAtCut, 100);
  EXPECT_TRUE(std::is_sorted(bars.total.begin(), bars.total.end()))
      << ::testing::PrintToString(bars.total);
  EXPECT_TRUE(std::all_of(bars.file.begin(), bars.file.end(), [](int p) { return p >= 0 && p <= 100; }))
      << ::testing::PrintToString(bars.file);

  ASSERT_TRUE(Answer(copyError, IDOK));
  const auto code = program_.WaitForExit(e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the run did not end";
  EXPECT_EQ(*code, kExitCodeIncomplete) << "cut.bin was not extracted";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(IsCompleteWave(Output(ToneName(i)))) << ToneName(i);
  // What arrived of cut.bin is kept under a name that says it is incomplete.
  EXPECT_FALSE(qrn_test::ReadFileBytes(Output("cut.bin")).has_value());
  const auto cut = qrn_test::ReadFileBytes(Output("cut.bin.incomplete"));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(static_cast<int64_t>(cut->size()), kCutArrives);
}

// ---------------------------------------------------------------------------
// A working run, left alone

TEST_F(QrndecRun, WorkingRunWritesEveryEntryAndEndsWithZero) {
  constexpr int kEntries = 3;
  ASSERT_FALSE(TonePiece().mp3.empty());
  ArchiveBuilder b;
  b.Header();
  for (int i = 0; i < kEntries; ++i) AddTone(b, i);
  ASSERT_TRUE(WriteArchive(b));

  ASSERT_TRUE(program_.Start(CommandLine()));
  // The bars as far as they can be seen before the run ends (perhaps not at
  // all on a fast machine): the total never goes back.
  BarTrace bars;
  e2e::WaitUntil(
      [&] {
        if (HWND dialog = e2e::FindProgressDialog(program_.Pid())) bars.Sample(dialog);
        return !program_.Running();
      },
      e2e::kStartTimeoutMs + e2e::kStepTimeoutMs);
  const auto code = program_.WaitForExit(e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the run did not end";
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(std::is_sorted(bars.total.begin(), bars.total.end()))
      << ::testing::PrintToString(bars.total);
  for (int i = 0; i < kEntries; ++i) {
    EXPECT_TRUE(IsCompleteWave(Output(ToneName(i)))) << ToneName(i);
    EXPECT_TRUE(IsClosed(Output(ToneName(i)))) << ToneName(i);
  }
  EXPECT_EQ(OutputCount(), kEntries);
}

// ---------------------------------------------------------------------------
// A close request while the run is busy (held by an error box each time)

TEST_F(QrndecRun, CloseWhileBusyAsksFirstNoGoesOnYesStops) {
  ASSERT_FALSE(TonePiece().mp3.empty());
  ArchiveBuilder b;
  b.Header();
  AddTone(b, 0);
  AddHold(b, "first.wav");
  AddTone(b, 1);
  AddHold(b, "second.wav");
  AddTone(b, 2);
  AddTone(b, 3);
  ASSERT_TRUE(WriteArchive(b));
  ASSERT_TRUE(program_.Start(CommandLine()));
  HWND box = WaitForErrorBox(program_);
  ASSERT_NE(box, nullptr) << "the run did not stop at first.wav";
  HWND dialog = e2e::FindProgressDialog(program_.Pid());
  ASSERT_NE(dialog, nullptr) << "no progress dialog";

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
  ASSERT_TRUE(Answer(question, IDNO));
  EXPECT_TRUE(program_.Running());
  EXPECT_TRUE(IsWindowVisible(dialog));
  ASSERT_TRUE(Answer(box, IDOK));

  // The run went on: past tone01, to the next box.
  box = WaitForErrorBox(program_, box);
  ASSERT_NE(box, nullptr) << "the run did not go on after No";
  EXPECT_EQ(e2e::TextOf(GetDlgItem(dialog, IDC_STATUS)), "second.wav");
  EXPECT_GT(e2e::BarPos(dialog, IDC_TOTAL_BAR), before);
  EXPECT_TRUE(IsCompleteWave(Output(ToneName(1))));

  // Asked again; Yes cancels the run: once the box is answered it stops,
  // and the process ends with -1, as a run the user stopped does.
  question = askToClose();
  ASSERT_NE(question, nullptr) << "no question after the second close request";
  EXPECT_EQ(e2e::MessageBoxText(question), kCloseQuestion);
  ASSERT_TRUE(Answer(question, IDYES));
  EXPECT_TRUE(program_.Running()) << "the run must finish with its box first";
  ASSERT_TRUE(Answer(box, IDOK));
  const auto code = program_.WaitForExit(e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the run did not stop after Yes";
  EXPECT_EQ(*code, kExitCodeOfFailure);

  // Stopped there: what was written is closed and complete, and nothing
  // after the box was begun.
  for (int i : {0, 1}) {
    SCOPED_TRACE(ToneName(i));
    EXPECT_TRUE(IsCompleteWave(Output(ToneName(i))));
    EXPECT_TRUE(IsClosed(Output(ToneName(i))));
  }
  for (int i : {2, 3}) EXPECT_FALSE(std::filesystem::exists(Output(ToneName(i)))) << ToneName(i);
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
    // The bytes that did arrive are kept, under a name that says they are
    // incomplete.
    EXPECT_FALSE(qrn_test::ReadFileBytes(Output("cut.bin")).has_value());
    const auto cut = qrn_test::ReadFileBytes(Output("cut.bin.incomplete"));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), 512100u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrndecErrorBox,
    ::testing::Values(
        // A failed copy ends the run: OK lets the process end, telling that
        // an entry was not extracted.
        ErrorBoxCase{"CopyErrorOk", Broken::kCutPlainSegment, "Copy error!", IDOK,
                     kExitCodeIncomplete, "first"},
        ErrorBoxCase{"CopyErrorCancel", Broken::kCutPlainSegment, "Copy error!", IDCANCEL,
                     kExitCodeOfFailure, "first"},
        // A one-piece entry without samples: OK goes on to the next entry.
        ErrorBoxCase{"NoSamplesOk", Broken::kGarbageAudio, "WAVE file contains 0 PCM samples!", IDOK,
                     kExitCodeIncomplete, "next"},
        ErrorBoxCase{"NoSamplesCancel", Broken::kGarbageAudio, "WAVE file contains 0 PCM samples!",
                     IDCANCEL, kExitCodeOfFailure, nullptr}),
    [](const ::testing::TestParamInfo<ErrorBoxCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Start-up failures and failed runs

// A command line that cannot be used: the usage error in the program's
// redirected output, exit -1, no window, and nothing written, neither into the
// destination nor into the program's own folder (the destination when none
// is given). The archive is a good one: a command line taken wrongly shows
// as files written.
struct StartCase {
  const char* label;
  const char* arguments;  // after the program's quoted name; %A: the archive, %D: the destination
  const char* message;    // a piece of the usage error
};

class QrndecStart : public QrndecRun, public ::testing::WithParamInterface<StartCase> {};

constexpr char kProbeEntry[] = "qrndec-e2e-start-probe.txt";

TEST_P(QrndecStart, UsageErrorAndNothingWritten) {
  const StartCase& c = GetParam();
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry(kProbeEntry, qrn_test::Text("probe"));
  ASSERT_TRUE(WriteArchive(b));
  const std::string program = ProgramPath();
  const std::filesystem::path besideProgram =
      std::filesystem::path(program.substr(0, program.find_last_of('\\'))) / kProbeEntry;
  std::error_code ignored;
  std::filesystem::remove(besideProgram, ignored);

  std::string arguments = c.arguments;
  for (auto [mark, value] : {std::pair<std::string, std::string>{"%A", dir_.WinPath("test.qrn")},
                             std::pair<std::string, std::string>{"%D", dir_.WinPath("out")}}) {
    for (size_t at; (at = arguments.find(mark)) != std::string::npos;) arguments.replace(at, 2, value);
  }
  ASSERT_TRUE(program_.Start("\"" + program + "\"" + arguments, dir_.WinPath("output.txt")));
  bool shown = false;
  e2e::WaitUntil(
      [&] {
        for (HWND window : e2e::TopWindowsOf(program_.Pid())) shown = shown || IsWindowVisible(window);
        return !program_.Running();
      },
      e2e::kStartTimeoutMs + e2e::kStepTimeoutMs);
  const auto code = program_.WaitForExit(0);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, kExitCodeOfFailure);
  EXPECT_FALSE(shown) << "a window was shown";
  const auto output = qrn_test::ReadFileBytes(dir_.Path() / "output.txt");
  ASSERT_TRUE(output.has_value());
  const std::string text(output->begin(), output->end());
  EXPECT_EQ(text.rfind("qrndec: ", 0), 0u) << text;
  EXPECT_NE(text.find(c.message), std::string::npos) << text;
  EXPECT_NE(text.find("\nUsage: qrndec [OPTIONS] ARCHIVE [DEST]\n"), std::string::npos) << text;
  EXPECT_EQ(OutputCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(besideProgram)) << "written into the program's folder";
  std::filesystem::remove(besideProgram, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrndecStart,
    ::testing::Values(
        // Nothing at all on the command line opens the dialogs (below).
        StartCase{"OptionsWithoutArchive", " -q", "no archive given"},
        StartCase{"UnclosedArchive", " \"%A", "no closing quote"},
        StartCase{"UnclosedDestination", " \"%A\" \"%D", "no closing quote"},
        StartCase{"EmptyDestination", " \"%A\" \"\"", "empty pair of quotes"},
        StartCase{"EmptyArchive", " \"\" \"%A\" \"%D\"", "empty pair of quotes"},
        StartCase{"OnlyEmptyQuotes", " \"\"", "empty pair of quotes"},
        StartCase{"UnknownOption", " --nope \"%A\" \"%D\"", "unknown option '--nope'"},
        StartCase{"OptionOfAnotherMode", " --list --keep-mp3 \"%A\"",
                  "--keep-mp3 cannot be used with --list"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// A bare start: the Open dialog, then the folder picker

using e2e::Choose;
using e2e::FindControl;
using e2e::FindItemDialog;

constexpr char kNamedFolderCheckbox[] = "Extract into a folder named after the archive";

struct BareStartCase {
  const char* label;
  bool relative;          // the folder typed as "out", found from where the picker opens
  bool checkNamedFolder;  // else the files go into the folder picked
};

class QrndecBareStart : public QrndecRun, public ::testing::WithParamInterface<BareStartCase> {
 protected:
  void WriteTwoTones() {
    ASSERT_FALSE(TonePiece().mp3.empty());
    ArchiveBuilder b;
    b.Header();
    AddTone(b, 0);
    AddTone(b, 1);
    ASSERT_TRUE(WriteArchive(b));
  }
  HWND WaitForItemDialog(HWND previous = nullptr) {
    return e2e::WaitForWindow(program_, [&] { return FindItemDialog(program_.Pid(), previous); },
                              e2e::kStartTimeoutMs);
  }
  std::string BareCommandLine() const { return "\"" + ProgramPath() + "\""; }
};

TEST_P(QrndecBareStart, ArchiveAndFolderFromTheDialogs) {
  const BareStartCase& c = GetParam();
  WriteTwoTones();
  ASSERT_TRUE(program_.Start(BareCommandLine()));

  HWND open = WaitForItemDialog();
  ASSERT_NE(open, nullptr) << "no Open dialog";
  ASSERT_TRUE(Choose(open, dir_.WinPath("test.qrn"))) << "the Open dialog did not take the archive";

  HWND picker = WaitForItemDialog(open);
  ASSERT_NE(picker, nullptr) << "no folder picker";
  HWND checkbox = FindControl(picker, "Button", kNamedFolderCheckbox);
  ASSERT_NE(checkbox, nullptr) << "no checkbox in the folder picker";
  EXPECT_EQ(SendMessageA(checkbox, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  if (c.checkNamedFolder) SendMessageA(checkbox, BM_SETCHECK, BST_CHECKED, 0);
  ASSERT_TRUE(Choose(picker, c.relative ? "out" : dir_.WinPath("out")))
      << "the folder picker did not take the folder";

  const auto code = program_.WaitForExit(e2e::kStartTimeoutMs + e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the run did not end";
  EXPECT_EQ(*code, 0u);
  const std::filesystem::path into =
      c.checkNamedFolder ? dir_.Path() / "out" / "test" : dir_.Path() / "out";
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(IsCompleteWave(into / ToneName(i))) << ToneName(i);
  EXPECT_EQ(OutputCount(), c.checkNamedFolder ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrndecBareStart,
    ::testing::Values(BareStartCase{"IntoTheFolderPicked", false, false},
                      BareStartCase{"IntoAFolderNamedAfterTheArchive", false, true},
                      // The picker opens in the archive's folder: a name
                      // typed there is a folder beside the archive.
                      BareStartCase{"PickerOpensInTheArchivesFolder", true, false}),
    [](const ::testing::TestParamInfo<BareStartCase>& info) { return std::string(info.param.label); });

// Cancel in either dialog ends the program with -1, nothing extracted.
TEST_F(QrndecRun, CancelInEitherDialogEndsWithMinusOne) {
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry(kProbeEntry, qrn_test::Text("probe"));
  ASSERT_TRUE(WriteArchive(b));
  const std::string program = ProgramPath();
  const std::filesystem::path besideProgram =
      std::filesystem::path(program.substr(0, program.find_last_of('\\'))) / kProbeEntry;

  for (bool inThePicker : {false, true}) {
    SCOPED_TRACE(inThePicker ? "Cancel in the folder picker" : "Cancel in the Open dialog");
    Program run;
    ASSERT_TRUE(run.Start("\"" + program + "\""));
    HWND dialog = e2e::WaitForWindow(run, [&] { return FindItemDialog(run.Pid(), nullptr); },
                                     e2e::kStartTimeoutMs);
    ASSERT_NE(dialog, nullptr) << "no Open dialog";
    if (inThePicker) {
      ASSERT_TRUE(Choose(dialog, dir_.WinPath("test.qrn")));
      HWND open = dialog;
      dialog = e2e::WaitForWindow(run, [&] { return FindItemDialog(run.Pid(), open); },
                                  e2e::kStartTimeoutMs);
      ASSERT_NE(dialog, nullptr) << "no folder picker";
    }
    e2e::PressButton(dialog, IDCANCEL);
    const auto code = run.WaitForExit(e2e::kStepTimeoutMs);
    ASSERT_TRUE(code.has_value()) << "the program did not end after Cancel";
    EXPECT_EQ(*code, kExitCodeOfFailure);
    EXPECT_EQ(OutputCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(besideProgram)) << "written into the program's folder";
  }
}

// The program's paths are 8-bit: an archive whose name the system code page
// cannot hold is refused with a box, then -1, before the folder picker.
TEST_F(QrndecRun, AnArchiveNameTheCodePageCannotHoldIsRefused) {
  wchar_t missing = 0;
  for (wchar_t c : {L'\x03A9', L'\x4E2D', L'\x2603'}) {
    const wchar_t text[2] = {c, 0};
    BOOL lost = FALSE;
    char narrow[8] = {};
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow, sizeof narrow, nullptr,
                        &lost);
    if (lost) {
      missing = c;
      break;
    }
  }
  if (missing == 0) GTEST_SKIP() << "the code page holds every character tried";
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry(kProbeEntry, qrn_test::Text("probe"));
  const std::wstring name = std::wstring(L"odd ") + missing + L".qrn";
  ASSERT_TRUE(b.WriteTo(dir_.Path() / name));

  ASSERT_TRUE(program_.Start("\"" + ProgramPath() + "\""));
  HWND open = e2e::WaitForWindow(program_, [&] { return FindItemDialog(program_.Pid(), nullptr); },
                                 e2e::kStartTimeoutMs);
  ASSERT_NE(open, nullptr) << "no Open dialog";
  const std::string folder = dir_.WinPath("");
  ASSERT_TRUE(Choose(open, std::wstring(folder.begin(), folder.end()) +
                               (folder.back() == '\\' ? L"" : L"\\") + name));
  HWND box = e2e::WaitForWindow(program_, [&] { return e2e::FindMessageBox(program_.Pid(), "Error!"); });
  ASSERT_NE(box, nullptr) << "no box";
  EXPECT_NE(e2e::MessageBoxText(box).find("system code page"), std::string::npos)
      << e2e::MessageBoxText(box);
  e2e::PressButton(box, IDOK);
  const auto code = program_.WaitForExit(e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the program did not end after OK";
  EXPECT_EQ(*code, kExitCodeOfFailure);
  EXPECT_EQ(OutputCount(), 0);
}

// An archive that cannot be used: one box, with OK only, that names it and
// says why; then the process ends with 2, having written nothing.
struct UnusableCase {
  const char* label;
  bool writeJunk;  // else there is no archive at all
  const char* reason;
};

class QrndecUnusable : public QrndecRun, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(QrndecUnusable, OkBoxThenTwo) {
  const UnusableCase& c = GetParam();
  if (c.writeJunk) {
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir_.Path() / "test.qrn", qrn_test::Text("not an archive")));
  }
  ASSERT_TRUE(program_.Start(CommandLine()));
  HWND box = e2e::WaitForWindow(program_, [&] { return e2e::FindMessageBox(program_.Pid(), "Error!"); },
                                e2e::kStartTimeoutMs);
  ASSERT_NE(box, nullptr) << "no box";
  const std::string text = e2e::MessageBoxText(box);
  EXPECT_NE(text.find("test.qrn"), std::string::npos) << text;
  EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
  e2e::PressButton(box, IDOK);
  const auto code = program_.WaitForExit(e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the program did not end after OK";
  EXPECT_EQ(*code, kExitCodeUnusable);
  EXPECT_EQ(OutputCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrndecUnusable,
    ::testing::Values(UnusableCase{"Missing", false, "cannot open the archive"},
                      UnusableCase{"NotThisFormat", true, "not a QRNXMP3PACK archive"}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.label); });

// Options are unquoted words beside the quoted paths: a name pattern and the
// kept MPEG stream in one run, with the dialog hidden.
TEST_F(QrndecRun, PatternAndKeptStreamOptions) {
  ASSERT_FALSE(TonePiece().mp3.empty());
  ArchiveBuilder b;
  b.Header();
  AddTone(b, 0);
  AddTone(b, 1);
  b.PlainEntry("notes.txt", qrn_test::Text("notes"));
  ASSERT_TRUE(WriteArchive(b));
  const std::string command = "\"" + ProgramPath() + "\" --quiet --keep-mp3 -i " + ToneName(1) +
                              " \"" + dir_.WinPath("test.qrn") + "\" \"" + dir_.WinPath("out") + "\"";
  ASSERT_TRUE(program_.Start(command));
  const auto code = program_.WaitForExit(e2e::kStartTimeoutMs + e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(OutputCount(), 1);
  std::string kept = ToneName(1);
  kept.replace(kept.size() - 4, 4, ".mp3");
  EXPECT_EQ(qrn_test::ReadFileBytes(Output(kept)), TonePiece().mp3);
}

// Started with --decoder-process, the program serves as one of a run's
// decoders over its standard input and output: it reads who started it and
// the handle it reads the archive through, and greets before anything else;
// it ends when its input ends. Without this, a run would quietly decode
// every piece itself.
TEST_F(QrndecRun, ServesAsADecoderWhenStartedAsOne) {
  ArchiveBuilder b;
  b.Header();
  AddTone(b, 0);
  ASSERT_TRUE(WriteArchive(b));
  const std::string path = dir_.WinPath("test.qrn");

  for (bool sendHello : {true, false}) {
    SCOPED_TRACE(sendHello ? "greeted" : "given nothing");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, toChild = nullptr, fromChild = nullptr, childOut = nullptr;
    ASSERT_TRUE(CreatePipe(&childIn, &toChild, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&fromChild, &childOut, &inherit, 0));
    SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
    HANDLE archive = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(archive, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    std::string command = "\"" + ProgramPath() + "\" --decoder-process";
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(childIn);
    CloseHandle(childOut);
    CloseHandle(archive);  // the program has its own

    if (sendHello) {
      // Its magic, this process, and the archive's handle as the program has it.
      unsigned char hello[24] = {'q', 'r', 'n', 'd', 'e', 'c', 'H', '2'};
      const uint64_t parent = GetCurrentProcessId();
      const uint64_t handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(archive));
      std::memcpy(hello + 8, &parent, 8);
      std::memcpy(hello + 16, &handle, 8);
      DWORD put = 0;
      EXPECT_TRUE(WriteFile(toChild, hello, sizeof hello, &put, nullptr));
      // Read only what has arrived: a program that does not serve never
      // writes, and may not end either.
      DWORD ready = 0;
      e2e::WaitUntil(
          [&] {
            return !PeekNamedPipe(fromChild, nullptr, 0, nullptr, &ready, nullptr) || ready >= 8 ||
                   WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0;
          },
          e2e::kStartTimeoutMs + e2e::kStepTimeoutMs);
      char greeting[8] = {};
      DWORD got = 0;
      if (ready >= sizeof greeting) ReadFile(fromChild, greeting, sizeof greeting, &got, nullptr);
      EXPECT_EQ(std::string(greeting, got), "qrndecD2");
    }
    CloseHandle(toChild);  // the end of its input ends it
    const DWORD waited =
        WaitForSingleObject(info.hProcess, e2e::kStartTimeoutMs + e2e::kStepTimeoutMs);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "it did not end (a window or a box?)";
    if (waited != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 1);
    DWORD more = 0;
    EXPECT_FALSE(PeekNamedPipe(fromChild, nullptr, 0, nullptr, &more, nullptr) && more > 0)
        << "it wrote more than its greeting";
    CloseHandle(fromChild);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, sendHello ? 0u : 1u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

}  // namespace
