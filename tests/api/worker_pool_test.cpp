// Worker readers share the archive's idle decoder processes: a reader after
// a reader decodes on the same process, one that broke or was left in the
// middle of an entry is never handed out again, idle ones end with the
// archive, and readers on many threads give ReadEntry's bytes throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "tone_archives.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::ReadAll;
using qrn_test::Worker;
using qrn_test::MakeWaveHeader;
using qrn_test::TempDir;

// Short one-piece audio entries of both forms and channel counts, an entry
// in two audio segments, and a long one that a reader can leave midway.
std::string Entries(const TempDir& dir) {
  ArchiveBuilder b;
  b.Header();
  qrn_test::AddToneEntries(b, 6, "s", [](int i) {
    return qrn_test::ToneForm{0.3 + 0.4 * i, static_cast<uint16_t>(i % 2 == 0 ? 1 : 2),
                              static_cast<uint16_t>(i % 3 == 0 ? 8 : 16), 300.0 + 70 * i};
  });
  qrn_test::AddSegmentedToneEntry(b);
  qrn_test::AddLongToneEntry(b, 30);
  b.Folders({});
  EXPECT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  return dir.FilePath("a.qrn");
}

constexpr size_t LONG_ENTRY = 7;

std::string Read(qrn::Archive* archive, size_t index, const qrn::ReadOptions& options) {
  qrn::Status status;
  auto reader = archive->OpenEntry(index, options, &status);
  return reader ? ReadAll(reader.get(), 6000) : "<no reader: " + status.message + ">";
}

// Eight threads, each reading every entry in an order of its own, in every
// form, all at once: each reader gives what ReadEntry gives.
TEST(WorkerPool, EightThreadsOfManyReadersGiveWhatReadEntryGives) {
  TempDir dir;
  const std::string path = Entries(dir);
  auto archive = qrn_test::OpenArchive(path);
  ASSERT_TRUE(archive);
  const size_t count = archive->Entries().size();
  const qrn::Workers workers = Worker();
  const qrn::ReadOptions forms[] = {{false, false, &workers}, {true, false, &workers}, {false, true, &workers}};
  for (const qrn::ReadOptions& form : forms) {
    std::vector<std::string> alone(count);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(archive->ReadEntry(i, {form.exactLength, form.keepMp3}, &alone[i]).ok());
    }
    std::vector<std::vector<std::string>> seen(8, std::vector<std::string>(2 * count));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (size_t k = 0; k < 2 * count; ++k) seen[t][k] = Read(archive.get(), (k + t) % count, form);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < 8; ++t) {
      for (size_t k = 0; k < 2 * count; ++k) {
        const size_t i = (k + t) % count;
        EXPECT_TRUE(seen[t][k] == alone[i]) << "thread " << t << " entry " << i << ": " << seen[t][k].size()
                                            << " vs " << alone[i].size();
      }
    }
  }
}

#ifndef _WIN32
// The processes that decoded, in the order of the decodes, from the decode
// trace.
class Trace {
 public:
  explicit Trace(const TempDir& dir) : path(dir.Path() / "trace.txt") {
    EXPECT_EQ(setenv("QRN_DECODE_TRACE", path.string().c_str(), 1), 0);
  }
  ~Trace() { unsetenv("QRN_DECODE_TRACE"); }
  std::vector<long> Pids() const {
    std::ifstream in(path);
    std::vector<long> pids;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("decode ", 0) == 0) pids.push_back(std::stol(line.substr(7)));
    }
    return pids;
  }

 private:
  std::filesystem::path path;
};

bool Gone(long pid) { return kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

// Whether the process has ended (a zombie until its parent reaps it).
bool Ended(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() &&
         (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// Readers one after another, of one-piece and segmented audio, decode on
// one worker process; it ends, reaped, when the archive goes.
TEST(WorkerPool, AReaderAfterAReaderDecodesOnTheSameWorker) {
  TempDir dir;
  auto archive = qrn_test::OpenArchive(Entries(dir));
  ASSERT_TRUE(archive);
  const qrn::Workers workers = Worker();
  Trace trace(dir);
  for (size_t i = 0; i < LONG_ENTRY; ++i) {
    std::string alone;
    ASSERT_TRUE(archive->ReadEntry(i, {}, &alone).ok());
    EXPECT_TRUE(Read(archive.get(), i, {false, false, &workers}) == alone) << "entry " << i;
  }
  const std::vector<long> pids = trace.Pids();
  // Every reader's decodes and then ReadEntry's own, in this process.
  std::vector<long> workerPids;
  for (long pid : pids) {
    if (pid != static_cast<long>(getpid())) workerPids.push_back(pid);
  }
  ASSERT_EQ(workerPids.size(), LONG_ENTRY + 1) << "the segmented entry decodes twice";
  EXPECT_EQ(std::set<long>(workerPids.begin(), workerPids.end()).size(), 1u);
  archive.reset();
  EXPECT_TRUE(Gone(workerPids[0])) << "the idle worker was ended and reaped with the archive";
}

// An idle worker that dies is never handed out again (the next reader gets
// its bytes from a new one), and neither is one whose reader went in the
// middle of an entry: that one is ended and reaped as the reader goes.
TEST(WorkerPool, AWorkerThatDiedOrWasLeftMidEntryIsNotUsedAgain) {
  TempDir dir;
  qrn::Status status;
  auto archive = qrn_test::OpenArchive(Entries(dir));
  ASSERT_TRUE(archive);
  const qrn::Workers workers = Worker();
  const qrn::ReadOptions onWorker{false, false, &workers};
  std::vector<std::string> alone(LONG_ENTRY + 1);
  for (size_t i = 0; i <= LONG_ENTRY; ++i) ASSERT_TRUE(archive->ReadEntry(i, {}, &alone[i]).ok());
  Trace trace(dir);

  ASSERT_TRUE(Read(archive.get(), 1, onWorker) == alone[1]);
  ASSERT_EQ(trace.Pids().size(), 1u);
  const long first = trace.Pids()[0];
  ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
  while (!Ended(first)) std::this_thread::yield();
  EXPECT_TRUE(Read(archive.get(), 2, onWorker) == alone[2]);
  EXPECT_TRUE(Read(archive.get(), 3, onWorker) == alone[3]);
  std::vector<long> pids = trace.Pids();
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_NE(pids[1], first);
  EXPECT_NE(pids[1], static_cast<long>(getpid()));
  EXPECT_EQ(pids[2], pids[1]);
  EXPECT_TRUE(Gone(first)) << "the dead worker was reaped";

  {
    auto reader = archive->OpenEntry(LONG_ENTRY, onWorker, &status);
    ASSERT_TRUE(reader);
    std::vector<char> buffer(200000);
    size_t got = 0;
    while (got < buffer.size()) {
      const int64_t n = reader->Read(buffer.data(), buffer.size() - got);
      ASSERT_GT(n, 0) << reader->Error().message;
      got += static_cast<size_t>(n);
    }
  }
  pids = trace.Pids();
  ASSERT_EQ(pids.size(), 4u);
  EXPECT_EQ(pids[3], pids[1]) << "the long entry was taken by the idle worker";
  EXPECT_TRUE(Gone(pids[3])) << "the worker left mid-entry was ended and reaped";
  EXPECT_TRUE(Read(archive.get(), 4, onWorker) == alone[4]);
  EXPECT_TRUE(Read(archive.get(), LONG_ENTRY, onWorker) == alone[LONG_ENTRY]);
  pids = trace.Pids();
  ASSERT_EQ(pids.size(), 6u);
  EXPECT_NE(pids[4], pids[3]);
  EXPECT_NE(pids[4], static_cast<long>(getpid()));
  EXPECT_EQ(pids[5], pids[4]);
}

// A worker that dies while its reader is in the middle of an entry: the
// reader decodes the rest in this process, and gives the entry's bytes.
TEST(WorkerPool, AWorkerThatDiesMidEntryLeavesTheRestToThisProcess) {
  TempDir dir;
  qrn::Status status;
  auto archive = qrn_test::OpenArchive(Entries(dir));
  ASSERT_TRUE(archive);
  const qrn::Workers workers = Worker();
  std::string alone;
  ASSERT_TRUE(archive->ReadEntry(LONG_ENTRY, {}, &alone).ok());
  Trace trace(dir);
  auto reader = archive->OpenEntry(LONG_ENTRY, {false, false, &workers}, &status);
  ASSERT_TRUE(reader);
  std::string got;
  std::vector<char> buffer(100000);
  while (got.size() < 200000) {
    const int64_t n = reader->Read(buffer.data(), buffer.size());
    ASSERT_GT(n, 0) << reader->Error().message;
    got.append(buffer.data(), static_cast<size_t>(n));
  }
  ASSERT_EQ(trace.Pids().size(), 1u);
  const long worker = trace.Pids()[0];
  ASSERT_NE(worker, static_cast<long>(getpid()));
  ASSERT_EQ(kill(static_cast<pid_t>(worker), SIGKILL), 0);
  while (!Ended(worker)) std::this_thread::yield();
  got += ReadAll(reader.get(), 6000);
  EXPECT_TRUE(got == alone) << got.size() << " vs " << alone.size() << ": " << got.substr(got.size() > 80 ? got.size() - 80 : 0);
}
#endif

}  // namespace
