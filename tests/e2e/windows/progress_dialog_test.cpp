// The progress dialog's procedure inside this process, on Windows: the real
// dialog 129 made with ProgressDialogProc, a real library run and sink. Here
// the cases that are hard to reach from outside the program can be set up
// exactly: a close request while no run is busy, and one while the run waits
// in an error box (busy for as long as the box is open).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "win32/app_state.h"
#include "app/dialog_progress_sink.h"
#include "win32/dialog_view.h"
#include "win32/progress_window.h"
#include "app/run_progress.h"
#include "qrn/qrn.hpp"
#include "res/resource.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "test_driver.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::TempDir;

constexpr char kCloseQuestion[] =
    "You should not close it before I finish my work!\nOr do you really have this enough?";

// Serves this thread's messages until WM_QUIT (its code) or the timeout.
std::optional<int> RunMessageLoop(DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return std::nullopt;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

// Serves this thread's messages until `handle` is signalled; false on timeout.
bool ServeUntilSignalled(HANDLE handle, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    if (MsgWaitForMultipleObjects(1, &handle, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT) ==
        WAIT_OBJECT_0) {
      return true;
    }
  }
}

// The process-wide state as start-up leaves it: a dialog made with the
// program's procedure, its view, one sink that shows through it, one idle
// run.
class ProgressDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitCommonControls(); }

  void SetUp() override {
    g_instance = GetModuleHandleA(nullptr);
    g_dialog = CreateDialogParamA(g_instance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, ProgressDialogProc, 0);
    ASSERT_NE(g_dialog, nullptr);
    g_view = new DialogView(g_dialog, false);
    g_sink = new DialogProgressSink(g_view);
    g_run = new RunStop;
  }

  void TearDown() override {
    if (IsWindow(g_dialog)) DestroyWindow(g_dialog);
    RunMessageLoop(0);  // drops the quit message the destruction posts
    g_dialog = nullptr;
    delete g_run;
    g_run = nullptr;
    delete g_sink;
    g_sink = nullptr;
    delete g_view;
    g_view = nullptr;
  }
};

TEST_F(ProgressDialog, CentredOnTheDesktopFromItsRightAndBottomEdges) {
  RECT dialog = {}, desktop = {};
  GetWindowRect(g_dialog, &dialog);
  GetWindowRect(GetDesktopWindow(), &desktop);
  const int width = dialog.right - dialog.left, height = dialog.bottom - dialog.top;
  EXPECT_EQ(dialog.left, (desktop.right - width) / 2);
  EXPECT_EQ(dialog.top, (desktop.bottom - height) / 2);
  EXPECT_FALSE(IsWindowVisible(g_dialog));
  EXPECT_EQ(GetWindowLongA(g_dialog, GWL_STYLE) & WS_CAPTION, 0);
  // Topmost by its template; Wine's dialog manager does not turn that into
  // WS_EX_TOPMOST, Windows does.
  EXPECT_NE(GetWindowLongA(g_dialog, GWL_STYLE) & DS_SYSMODAL, 0);
  if (!e2e::RunningUnderWine()) {
    EXPECT_NE(GetWindowLongA(g_dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  }
}

TEST_F(ProgressDialog, CloseWhileIdleDestroysTheDialogAndQuitsWithZero) {
  ShowWindow(g_dialog, SW_SHOW);
  PostMessageA(g_dialog, WM_CLOSE, 0, 0);
  const std::optional<int> quit = RunMessageLoop(e2e::kStepTimeoutMs);
  ASSERT_TRUE(quit.has_value()) << "the message loop did not end";
  EXPECT_EQ(*quit, 0);
  EXPECT_FALSE(IsWindow(g_dialog));
}

TEST_F(ProgressDialog, OtherMessagesAreNotHandled) {
  EXPECT_EQ(ProgressDialogProc(g_dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0), 0);
  EXPECT_EQ(ProgressDialogProc(g_dialog, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0), 0);
  EXPECT_TRUE(IsWindow(g_dialog));
}

// A close request while a run is busy. The run is held busy by its error
// box; a helper thread asks to close, answers the question, then lets the
// run go on with OK.
struct BusyCloseCase {
  const char* label;
  int answer;
  bool runCompletes;  // the entry after the error is written and Run succeeds
};

class ProgressDialogBusy : public ProgressDialog, public ::testing::WithParamInterface<BusyCloseCase> {};

struct Script {
  int answer = IDNO;
  std::string questionText;
  bool questionTopmost = false;
  bool sawErrorBox = false;
  bool sawQuestion = false;
  bool dialogOpenAfterAnswer = false;
};

DWORD WINAPI RunScript(LPVOID parameter) {
  auto* script = static_cast<Script*>(parameter);
  const DWORD pid = GetCurrentProcessId();
  HWND error = nullptr, question = nullptr;
  script->sawErrorBox = e2e::WaitUntil([&] { return (error = e2e::FindMessageBox(pid, "Error!")) != nullptr; },
                                       e2e::kStepTimeoutMs);
  if (!script->sawErrorBox) return 0;
  PostMessageA(g_dialog, WM_CLOSE, 0, 0);
  script->sawQuestion = e2e::WaitUntil([&] { return (question = e2e::FindMessageBox(pid, "QRNDec")) != nullptr; },
                                       e2e::kStepTimeoutMs);
  if (script->sawQuestion) {
    script->questionText = e2e::MessageBoxText(question);
    script->questionTopmost = (GetWindowLongA(question, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    e2e::PressButton(question, script->answer);
    e2e::WaitUntil([&] { return !IsWindow(question); }, e2e::kStepTimeoutMs);
    script->dialogOpenAfterAnswer = IsWindow(g_dialog) != FALSE;
  }
  e2e::PressButton(error, IDOK);
  return 0;
}

struct RunArguments {
  LaunchArgs args;
  bool result = false;
};

DWORD WINAPI RunExtractor(LPVOID parameter) {
  auto* run = static_cast<RunArguments*>(parameter);
  // As the program's worker runs it.
  ViewProgress progress(g_sink, g_run);
  qrn::ExtractSettings settings;
  settings.stop = g_run->Handle();
  g_run->SetBusy(true);
  const qrn::Report report =
      qrn::Extract(run->args.archivePath, run->args.destinationFolder, settings, &progress);
  g_run->SetBusy(false);
  run->result = !report.stopped;
  return 0;
}

TEST_P(ProgressDialogBusy, CloseRequestAsksAndYesCancels) {
  const BusyCloseCase& c = GetParam();
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "out");
  ArchiveBuilder b;
  b.Header();
  // No MPEG frame: the box "WAVE file contains 0 PCM samples!" holds the run.
  b.CompressedEntry("silent.wav", 4000, qrn_test::MakeWaveHeader(22050, 1, 16, 3956),
                    qrn_test::ByteVector(500, 0));
  b.PlainEntry("after.txt", qrn_test::Text("next"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "test.qrn"));
  std::string archive = dir.WinPath("test.qrn"), destination = dir.WinPath("out");
  RunArguments run;
  run.args.archivePath = archive.data();
  run.args.destinationFolder = destination.data();
  ShowWindow(g_dialog, SW_SHOW);

  Script script;
  script.answer = c.answer;
  HANDLE worker = CreateThread(nullptr, 0, RunExtractor, &run, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  HANDLE driver = CreateThread(nullptr, 0, RunScript, &script, 0, nullptr);
  ASSERT_NE(driver, nullptr);
  const bool ended = ServeUntilSignalled(worker, 2 * e2e::kStepTimeoutMs + e2e::kStartTimeoutMs);
  WaitForSingleObject(driver, e2e::kStepTimeoutMs);
  CloseHandle(driver);
  if (!ended) {
    // Never leave a run behind: let any box go and wait for the worker.
    for (const char* caption : {"QRNDec", "Error!"}) {
      if (HWND box = e2e::FindMessageBox(GetCurrentProcessId(), caption)) e2e::PressButton(box, IDNO);
    }
    ServeUntilSignalled(worker, e2e::kStepTimeoutMs);
  }
  CloseHandle(worker);
  ASSERT_TRUE(ended) << "the run did not end";

  EXPECT_TRUE(script.sawErrorBox);
  ASSERT_TRUE(script.sawQuestion) << "no question after a close request while busy";
  EXPECT_EQ(script.questionText, kCloseQuestion);
  // MB_TOPMOST: Windows keeps the box above everything; Wine does not mark it.
  if (!e2e::RunningUnderWine()) {
    EXPECT_TRUE(script.questionTopmost);
  }
  EXPECT_TRUE(script.dialogOpenAfterAnswer) << "the busy dialog was closed";
  EXPECT_EQ(run.result, c.runCompletes);
  EXPECT_EQ(std::filesystem::exists(dir.Path() / "out" / "after.txt"), c.runCompletes);

  // The run is over: now a close request ends the loop at once.
  EXPECT_FALSE(g_run->IsBusy());
  PostMessageA(g_dialog, WM_CLOSE, 0, 0);
  const std::optional<int> quit = RunMessageLoop(e2e::kStepTimeoutMs);
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(*quit, 0);
  EXPECT_FALSE(IsWindow(g_dialog));
}

INSTANTIATE_TEST_SUITE_P(Answers, ProgressDialogBusy,
                         ::testing::Values(BusyCloseCase{"No", IDNO, true}, BusyCloseCase{"Yes", IDYES, false}),
                         [](const ::testing::TestParamInfo<BusyCloseCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
