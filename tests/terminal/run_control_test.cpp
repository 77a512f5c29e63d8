// Close requests and signals against a real run: a library extraction on
// its own thread, driven as the program's worker drives it (RunStop, the
// view's progress over the program's sink), held at its first byte count
// until the test has acted through RunControl, so the run is always busy
// when it does. Meant to run
// clean under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "app/progress_view.h"
#include "app/run_progress.h"
#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/gate.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"
#include "terminal/run_control.h"
#include "terminal/worker.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::TempDir;
namespace fs = std::filesystem;

// Gives one fixed answer to each close question and counts how often it was asked, so a test can
// tell a stop that asked first from one that did not.
class FakeView : public ProgressView {
 public:
  explicit FakeView(bool yes) : yes(yes) {}
  void ShowStatus(const char*) override {}
  void ShowFileBar(int) override {}
  void ShowTotalBar(int) override {}
  bool AskToGoOn(const char*) override { return true; }
  bool ConfirmClose() override {
    ++asked;
    return yes;
  }
  const bool yes;
  int asked = 0;
};

// The program's sink, holding the worker at the run's first byte count
// until the test lets it go.
class HoldingSink : public RunSink, public qrn_test::Gate {
 public:
  explicit HoldingSink(ProgressView* view) : RunSink(view) {}
  void Advance(int64_t count, bool updateTotal) override {
    RunSink::Advance(count, updateTotal);
    Arrive();
  }
};

class RunControlTest : public ::testing::Test {
 protected:
  // More than one entry, so that a run stopped during its first byte count is sure to leave some
  // files unwritten.
  static constexpr int ENTRIES = 6;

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
  }

  // The run as the program's worker makes it; true when it ended with
  // every entry written.
  bool Run(RunSink* sink, RunStop* stop) {
    ViewProgress progress(sink, stop);
    qrn::ExtractSettings settings;
    settings.threads = 1;
    settings.stop = stop->Handle();
    stop->SetBusy(true);
    const qrn::Report report = qrn::Extract(archivePath, destination, settings, &progress);
    stop->SetBusy(false);
    return report.exitCode == 0;
  }

  // Counts whatever lies directly in the output folder, without checking content or completeness.
  int FilesWritten() {
    int count = 0;
    for (const auto& item : fs::directory_iterator(dir.Path() / "out")) {
      (void)item;
      ++count;
    }
    return count;
  }

  TempDir dir;
  std::string archivePath;
  std::string destination;
};

// The worker thread fills runResult and the test thread fills actions. The result is read only
// after the join, so no lock is needed.
struct Outcome {
  bool runResult = false;
  std::vector<std::optional<int>> actions;  // what each signal asked of the process
  int asked = 0;
};

TEST_F(RunControlTest, SignalsWhileTheRunIsBusy) {
  struct Case {
    const char* what;
    bool onTerminal;
    bool answer;
    std::vector<int> signals;
    bool runFinishes;
    int asked;
    std::vector<std::optional<int>> actions;
    int stopHooks;  // what else a stop reaches (--stdout's writes) was told so
  };
  const std::optional<int> none;
  const Case cases[] = {
      {"Ctrl-C on a terminal, Yes", true, true, {SIGINT}, false, 1, {none}, 1},
      {"Ctrl-C on a terminal, No", true, false, {SIGINT}, true, 1, {none}, 0},
      {"SIGTERM on a terminal stops without asking", true, false, {SIGTERM}, false, 0, {none}, 1},
      {"SIGHUP on a terminal stops without asking", true, false, {SIGHUP}, false, 0, {none}, 1},
      {"SIGINT without a terminal stops", false, false, {SIGINT}, false, 0, {none}, 1},
      {"SIGTERM without a terminal stops", false, false, {SIGTERM}, false, 0, {none}, 1},
      {"a second signal ends at once", false, false, {SIGTERM, SIGINT}, false, 0, {none, EXIT_QUIT}, 1},
      {"Ctrl-C after a stop ends at once", true, true, {SIGHUP, SIGINT}, false, 0, {none, EXIT_QUIT}, 1},
      {"two questions answered No", true, false, {SIGINT, SIGINT}, true, 2, {none, none}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& item : fs::directory_iterator(dir.Path() / "out")) fs::remove(item.path());
    FakeView view(c.answer);
    HoldingSink sink(&view);
    RunStop stop;
    RunControl control(&stop, &view, c.onTerminal);
    int stopHooks = 0;
    control.WhenStopping([&] { ++stopHooks; });
    sink.Watch(&control);
    Outcome outcome;
    std::thread worker([&] { outcome.runResult = Run(&sink, &stop); });
    sink.WaitReached();
    for (int number : c.signals) outcome.actions.push_back(control.OnSignal(number));
    sink.Release();
    worker.join();
    EXPECT_EQ(outcome.runResult, c.runFinishes);
    EXPECT_EQ(view.asked, c.asked);
    EXPECT_EQ(outcome.actions, c.actions);
    EXPECT_EQ(stopHooks, c.stopHooks);
    if (c.runFinishes) {
      EXPECT_EQ(FilesWritten(), ENTRIES);
    } else {
      EXPECT_LT(FilesWritten(), ENTRIES);
    }
  }
}

TEST_F(RunControlTest, IdleCloseRequestEndsTheProgramWithoutAsking) {
  FakeView view(true);
  RunStop stop;
  RunControl control(&stop, &view, true);
  EXPECT_EQ(control.OnCloseRequest(), std::optional<int>(EXIT_RUN_ENDED));
  EXPECT_EQ(control.OnSignal(SIGINT), std::optional<int>(EXIT_RUN_ENDED));
  EXPECT_EQ(view.asked, 0);
}

// A signal that comes before the run has begun is not lost: the run stops
// as soon as it is under way, before its first entry.
TEST_F(RunControlTest, StopAskedForBeforeTheRunStopsItOnceUnderWay) {
  FakeView view(true);
  RunSink sink(&view);
  RunStop stop;
  RunControl control(&stop, &view, false);
  sink.Watch(&control);
  EXPECT_EQ(control.OnSignal(SIGTERM), std::nullopt);
  EXPECT_FALSE(Run(&sink, &stop));
  EXPECT_EQ(FilesWritten(), 0);
}

}  // namespace
