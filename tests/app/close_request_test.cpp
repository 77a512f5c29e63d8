// The close request against a real run: the user-interface thread runs the
// progress dialog's loop while the worker extracts and drives the dialog
// through the sink (sends that wait for the loop). A close while the run is
// busy cancels it and leaves the dialog up; a close while idle destroys the
// dialog and ends the loop. Meant to run clean under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "win32/app_state.h"
#include "app/dialog_progress_sink.h"
#include "win32/progress_window.h"
#include "extract/extractor.h"
#include "res/resource.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::TempDir;
namespace fs = std::filesystem;

constexpr UINT RUN_ENDED = WM_USER + 100;

std::atomic<bool> g_cancelled{false};

// The program's dialog procedure, with the confirmation answered Yes: a
// close request while busy cancels the run (the box itself is the message
// box tests' business).
INT_PTR CALLBACK ConfirmingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE && g_extractor != nullptr && g_extractor->IsBusy()) {
    g_extractor->Cancel();
    g_cancelled = true;
    return 0;
  }
  return ProgressDialogProc(dialog, message, wParam, lParam);
}

// The program's sink, plus the user: at the run's first byte count a close
// request is queued for the dialog, and the worker goes on only once the
// user-interface thread has acted on it, so the cancel always comes while
// the run is busy.
class ClosingSink : public ProgressSink {
 public:
  ClosingSink(DialogProgressSink* inner, bool close) : inner(inner), close(close) {}
  void SetFileFraction(float fraction) override { inner->SetFileFraction(fraction); }
  void Relay(const char* text, int32_t extra) override { inner->Relay(text, extra); }
  void SetStatusText(const char* text) override { inner->SetStatusText(text); }
  void ReportError(const char* text) override { inner->ReportError(text); }
  void SetTotalFraction(float fraction) override { inner->SetTotalFraction(fraction); }
  void BeginFile(int64_t size) override { inner->BeginFile(size); }
  void BeginAll(int64_t size) override { inner->BeginAll(size); }
  void Advance(int64_t count, bool updateTotal) override {
    inner->Advance(count, updateTotal);
    if (close && !closeSent) {
      closeSent = true;
      PostMessageA(g_dialog, WM_CLOSE, 0, 0);
      while (!g_cancelled) std::this_thread::yield();
    }
  }

 private:
  DialogProgressSink* inner;
  bool close;
  bool closeSent = false;
};

class CloseRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    qrn_test::ToneSpec spec;
    spec.seconds = 0.5;
    const qrn_test::ByteVector mp3 = qrn_test::EncodeTone(spec);
    ASSERT_FALSE(mp3.empty());
    ArchiveBuilder b;
    b.Header();
    for (int i = 0; i < ENTRIES; ++i) {
      b.CompressedEntry("tone" + std::to_string(i) + ".wav", 100000,
                        qrn_test::MakeWaveHeader(44100, 2, 16, 100000), mp3);
    }
    ASSERT_TRUE(b.WriteTo(dir.Path() / "run.qrn"));
    fs::create_directories(dir.Path() / "out");
    archivePath = dir.FilePath("run.qrn");
    destination = dir.FilePath("out");
    args.archivePath = archivePath.data();
    args.destinationFolder = destination.data();

    g_sink = &sink;
    g_extractor = &idleExtractor;
    g_dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS),
                                  nullptr, ConfirmingDialogProc, 0);
    ASSERT_NE(g_dialog, nullptr);
  }

  void TearDown() override {
    if (g_dialog != nullptr && IsWindow(g_dialog)) {
      // The dialog's end posts the quit message; take it, so that it does
      // not end the next test's loop.
      DestroyWindow(g_dialog);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      }
    }
    g_dialog = nullptr;
    g_extractor = nullptr;
    g_sink = nullptr;
  }

  // Runs the extraction on a worker thread while this thread serves the
  // dialog; closeWhileBusy: the user asks to close once the run is under
  // way. Returns the run's result.
  bool RunWithLoop(bool closeWhileBusy) {
    ClosingSink closingSink(&sink, closeWhileBusy);
    Extractor extractor(&closingSink);
    g_extractor = &extractor;
    g_cancelled = false;
    bool result = true;
    HWND dialog = g_dialog;
    std::thread worker([&] {
      ShowWindow(dialog, SW_SHOW);
      result = extractor.Run(&args);
      PostMessageA(dialog, RUN_ENDED, 0, 0);
    });
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == RUN_ENDED) break;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    worker.join();
    EXPECT_FALSE(extractor.IsBusy());
    // The idle program's extractor: not busy, so a close ends the dialog.
    g_extractor = &idleExtractor;
    return result;
  }

  int FilesWritten() {
    int count = 0;
    for (const auto& item : fs::directory_iterator(dir.Path() / "out")) {
      (void)item;
      ++count;
    }
    return count;
  }

  static constexpr int ENTRIES = 12;
  TempDir dir;
  DialogProgressSink sink;
  Extractor idleExtractor{&sink};
  std::string archivePath;
  std::string destination;
  LaunchArgs args;
};

TEST_F(CloseRequest, WhileBusyCancelsTheRunAndKeepsTheDialog) {
  EXPECT_FALSE(RunWithLoop(true));
  EXPECT_TRUE(g_cancelled);
  EXPECT_LT(FilesWritten(), ENTRIES);
  EXPECT_TRUE(IsWindow(g_dialog));
}

TEST_F(CloseRequest, WhileIdleDestroysTheDialogAndEndsTheLoop) {
  ASSERT_TRUE(RunWithLoop(false));
  EXPECT_EQ(FilesWritten(), ENTRIES);
  PostMessageA(g_dialog, WM_CLOSE, 0, 0);
  MSG msg;
  int quitCode = -1;
  for (;;) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    ASSERT_GT(got, 0);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(quitCode, 0);
  EXPECT_FALSE(IsWindow(g_dialog));
}

}  // namespace
