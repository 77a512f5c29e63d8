// What nobody but the user may hold up: a stop. A run is never held for ever
// by an archive that is a FIFO, by a reader of --stdout that stopped
// reading, or by a worker process that stopped answering; and --stdout into
// a closed standard output fails as a write there fails. Both programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/linux/program_driver.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

namespace fs = std::filesystem;
using namespace qrn_e2e;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::TempDir;

constexpr Duration kLong{60000};
constexpr Duration kRunLimit{180000};
constexpr int kStoppedRunExit = 255;

// The qrnpack under test: the one built with the tests, or the one that
// QRNPACK_E2E_PROGRAM names.
std::string PackProgram() {
  const char* other = std::getenv("QRNPACK_E2E_PROGRAM");
  return other != nullptr && *other != '\0' ? other : QRNPACK_PROGRAM;
}

// The archive named "fifo" in the cases: a FIFO that nobody writes to.
fs::path MakeFifo(const fs::path& folder) {
  const fs::path fifo = folder / "fifo";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  return fifo;
}

// Words of a case's command line: "{A}" is the archive, "{D}" the
// destination, "{T}" the folder packed, "{F}" the FIFO.
std::vector<std::string> Expand(const std::vector<std::string>& words, const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    if (w == "{A}") out.push_back((dir / "a.qrn").string());
    else if (w == "{D}") out.push_back((dir / "out").string());
    else if (w == "{T}") out.push_back((dir / "tree").string());
    else if (w == "{F}") out.push_back((dir / "fifo").string());
    else out.push_back(w);
  }
  return out;
}

// Sends `count` signals, each once the program has come to rest, and the
// next only once the one before has been dealt with.
void SendOnceAtRest(DetachedRun* run, int number, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(run->WaitAllThreadsAsleep(kLong)) << "signal " << i + 1;
    long sleeps = 0;
    ASSERT_TRUE(run->WaitMainThreadAsleep(0, kLong, &sleeps));
    run->Signal(number);
    if (i + 1 < count) {
      ASSERT_TRUE(run->WaitMainThreadAsleep(sleeps, kLong)) << "signal " << i + 1;
    }
  }
}

TEST(QrndecHoldsNothingUp, FifosFullPipesAndAClosedOutput) {
  // Smaller than standard output's buffer: a write that waits holds bytes
  // there, which the end of the process must not try to flush.
  const ByteVector data = qrn_test::Pattern(1000, 3);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    OutputStream out;
    ErrorStream err;
    int signals;  // SIGTERMs, each sent once the run has come to rest
    int exit;
    std::string errText;  // what standard error holds, in part
  };
  const std::string notRegular = "it is not a regular file";
  const Case cases[] = {
      // The archive is opened without waiting for a writer, and refused.
      {"-l of a FIFO", {"-l", "{F}"}, OutputStream::COLLECTED, ErrorStream::COLLECTED, 0, 2, notRegular},
      {"-t of a FIFO", {"-t", "{F}"}, OutputStream::COLLECTED, ErrorStream::COLLECTED, 0, 2, notRegular},
      {"extracting a FIFO", {"{F}", "{D}"}, OutputStream::COLLECTED, ErrorStream::COLLECTED, 0, 2,
       notRegular},
      // A reader that stopped reading: the first signal ends the write that
      // waits for it, and the run ends as a stop.
      {"-p into a full pipe, one signal", {"-p", "{A}"}, OutputStream::STALLED, ErrorStream::COLLECTED, 1,
       kStoppedRunExit, "qrndec: stopped; a.bin was not finished\n"},
      // And when the closing lines wait on a full standard error too, the
      // second signal ends the process at once, flushing nothing.
      {"-p into a full pipe, errors too, two signals", {"-p", "{A}"}, OutputStream::STALLED,
       ErrorStream::STALLED, 2, kStoppedRunExit, ""},
      // Written nowhere is not written: as cat does.
      {"-p with standard output closed", {"-p", "{A}"}, OutputStream::CLOSED, ErrorStream::COLLECTED, 0, 1,
       "writing it to standard output failed: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ArchiveBuilder b;
    b.Header();
    b.PlainEntry("a.bin", data);
    b.PlainEntry("b.bin", data);
    ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
    MakeFifo(dir.Path());
    fs::create_directory(dir.Path() / "out");
    DetachedRun run(Launch(Expand(c.args, dir.Path())), c.err, c.out);
    ASSERT_TRUE(run.Started());
    SendOnceAtRest(&run, SIGTERM, c.signals);
    const DetachedResult r = run.Wait(kLong);
    EXPECT_TRUE(r.status.Is(c.exit)) << r.status.Describe() << "\n" << r.err;
    if (!c.errText.empty()) {
      EXPECT_NE(r.err.find(c.errText), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir.Path() / "out"));
  }
}

// qrnpack's encoder processes, stopped (SIGSTOP) at their first answer: a
// run left alone gives them up once they have been silent for its limit
// (made short here) and encodes their jobs itself, writing the archive of
// one thread; a stop while they are silent ends the run at once, and ends
// them. A FIFO given as the base archive is refused without waiting for a
// writer.
TEST(QrnpackHoldsNothingUp, StoppedEncodersAndAFifo) {
  TempDir dir;
  const fs::path tree = dir.Path() / "tree";
  fs::create_directories(tree);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(qrn_test::WriteFileBytes(
        tree / ("tone" + std::to_string(i) + ".wav"),
        qrn_test::ToneWaveFile(qrn_test::Tone(44100, 2, 1.0, 300.0 + 100 * i), 16)));
  }
  ASSERT_TRUE(qrn_test::WriteFileBytes(tree / "notes.txt", qrn_test::Text("plain")));
  Launch reference({"-q", "--threads", "1", tree.string(), (dir.Path() / "one.qrn").string()});
  reference.program = PackProgram();
  const DetachedResult one = RunDetached(reference, kRunLimit);
  ASSERT_TRUE(one.status.Is(0)) << one.status.Describe() << "\n" << one.err;
  const auto oneBytes = qrn_test::ReadFileBytes(dir.Path() / "one.qrn");
  ASSERT_TRUE(oneBytes.has_value());

  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* fault;    // QRN_ENCODER_FAULT, or null
    const char* limitMs;  // QRN_WORKER_TIMEOUT_MS
    int signal;           // sent once both encoders are stopped; 0: none
    int exit;
    std::string errText;
  };
  const Case cases[] = {
      {"silent encoders, no stop", {"-q", "--threads", "2", "{T}", "{A}"}, "stop:8", "3000", 0, 0, ""},
      {"silent encoders, SIGTERM", {"-q", "--threads", "2", "{T}", "{A}"}, "stop:8", "86400000", SIGTERM,
       kStoppedRunExit, "stopped; no archive written"},
      {"silent encoders, SIGINT", {"-q", "--threads", "2", "{T}", "{A}"}, "stop:8", "86400000", SIGINT,
       kStoppedRunExit, "stopped; no archive written"},
      {"a FIFO as the base", {"-q", "--base", "{F}", "{T}", "{A}"}, nullptr, "86400000", 0, 2,
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = dir.Path() / "work";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy(tree, work / "tree", fs::copy_options::recursive);
    MakeFifo(work);
    Launch launch(Expand(c.args, work));
    launch.program = PackProgram();
    const Gates gates(work);
    gates.Arm(&launch);
    if (c.fault != nullptr) launch.environment.push_back(std::string("QRN_ENCODER_FAULT=") + c.fault);
    launch.environment.push_back(std::string("QRN_WORKER_TIMEOUT_MS=") + c.limitMs);
    DetachedRun run(launch);
    ASSERT_TRUE(run.Started());
    if (c.signal != 0) {
      ASSERT_TRUE(WaitForFaults(work, 2, kLong));
      run.Signal(c.signal);
    }
    const DetachedResult r = run.Wait(kRunLimit);
    EXPECT_TRUE(r.status.Is(c.exit)) << r.status.Describe() << "\n" << r.err;
    if (!c.errText.empty()) {
      EXPECT_NE(r.err.find(c.errText), std::string::npos) << r.err;
    }
    if (c.exit == 0) {
      EXPECT_EQ(qrn_test::ReadFileBytes(work / "a.qrn"), oneBytes);
      EXPECT_FALSE(FaultedWorkers(work).empty()) << "no encoder was stopped";
    } else {
      EXPECT_FALSE(fs::exists(work / "a.qrn"));
    }
    for (pid_t encoder : FaultedWorkers(work)) {
      EXPECT_TRUE(kill(encoder, 0) != 0 && errno == ESRCH) << "encoder " << encoder << " is still there";
    }
  }
}

}  // namespace
