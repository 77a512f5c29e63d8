// Readers whose bytes stream as the entry is made, and readers that decode
// on a worker process: the pipe between an entry's writer and its reader
// (order, bound, the header checked at the end, a reader that goes away),
// readers dropped in the middle of an entry, readers on eight threads at
// once, and a worker reader that needs no decoder lock of this process.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/archive_state.h"
#include "api/entry_production.h"
#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "tone_archives.h"
#include "support/audio/audio_fixtures.h"
#include "support/gate.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using qrn_api::EntryPipe;
using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::ReadAll;
using qrn_test::Worker;
using qrn_test::MakeWaveHeader;
using qrn_test::TempDir;

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

// Everything a pipe gives, read in chunks of `chunk`.
std::string Drain(EntryPipe* pipe, size_t chunk, qrn::Status* status) {
  std::string got;
  std::vector<char> buffer(chunk);
  for (;;) {
    const int64_t n = pipe->Read(buffer.data(), buffer.size(), status);
    if (n < 0) got.append("<failed>");
    if (n <= 0) return got;
    got.append(buffer.data(), static_cast<size_t>(n));
  }
}

// The producer's writes, in the writer's order: a provisional header, the
// samples, then the header again over the first.
void Produce(EntryPipe* pipe, const std::string& header, const std::string& body, size_t chunk,
             int64_t* failedWrites) {
  *failedWrites = 0;
  if (pipe->WriteAt(0, std::string(header.size(), 'P').data(), header.size()) < 0) ++*failedWrites;
  for (size_t at = 0; at < body.size(); at += chunk) {
    const size_t n = std::min(chunk, body.size() - at);
    if (pipe->WriteAt(static_cast<int64_t>(header.size() + at), body.data() + at, n) < 0) ++*failedWrites;
  }
  if (pipe->WriteAt(0, header.data(), header.size()) < 0) ++*failedWrites;
  pipe->Finish(qrn::Status::Ok());
}

TEST(EntryPipe, GivesTheKnownHeaderThenTheBytesInOrderWithinItsBound) {
  const std::string header = Bytes(44, 1);
  const std::string body = Bytes(5 * EntryPipe::MEMORY_BOUND + 12345, 2);
  struct Case {
    const char* what;
    bool producerWaits;
    size_t chunk, readChunk;
  };
  for (const Case& c : {Case{"producer waits", true, 4608, 70000}, Case{"spills", false, 4608, 3000},
                        Case{"large writes", true, 1 << 20, 1 << 16}}) {
    EntryPipe pipe(header, c.producerWaits);
    int64_t failedWrites = 0;
    std::thread producer;
    qrn::Status status;
    std::string got;
    if (c.producerWaits) {
      producer = std::thread([&] { Produce(&pipe, header, body, c.chunk, &failedWrites); });
      got = Drain(&pipe, c.readChunk, &status);
      producer.join();
    } else {
      // A producer that never waits runs to its end before anything is
      // read: past the bound its bytes go to the scratch file.
      Produce(&pipe, header, body, c.chunk, &failedWrites);
      got = Drain(&pipe, c.readChunk, &status);
    }
    EXPECT_EQ(failedWrites, 0) << c.what;
    EXPECT_TRUE(got == header + body) << c.what << ": " << got.size() << " bytes";
    EXPECT_TRUE(status.ok()) << c.what << ": " << status.message;
    EXPECT_LE(pipe.PeakHeld(), EntryPipe::MEMORY_BOUND + c.chunk) << c.what;
  }
}

TEST(EntryPipe, AHeaderWrittenOtherThanKnownOrBytesOutOfTurnFailAtTheEnd) {
  const std::string header = Bytes(44, 3);
  {
    EntryPipe pipe(header, false);
    int64_t failed = 0;
    std::string other = header;
    other[40] ^= 1;
    Produce(&pipe, other, Bytes(1000, 4), 100, &failed);
    qrn::Status status;
    const std::string got = Drain(&pipe, 500, &status);
    EXPECT_EQ(got, header + Bytes(1000, 4) + "<failed>");
    EXPECT_EQ(status.code, qrn::Status::Code::DAMAGED);
  }
  {
    EntryPipe pipe(header, false);
    EXPECT_EQ(pipe.WriteAt(44, "abc", 3), 3);
    EXPECT_EQ(pipe.WriteAt(100, "def", 3), -1);  // past a gap
    pipe.Finish(qrn::Status::Ok());
    qrn::Status status;
    EXPECT_EQ(Drain(&pipe, 500, &status), header + "abc<failed>");
    EXPECT_FALSE(status.ok());
  }
  {
    // What the writer says ended the bytes early comes after them.
    EntryPipe pipe("", false);
    EXPECT_EQ(pipe.WriteAt(0, "abc", 3), 3);
    qrn::Status cut;
    cut.code = qrn::Status::Code::DAMAGED;
    cut.message = "cut";
    pipe.Finish(cut);
    qrn::Status status;
    EXPECT_EQ(Drain(&pipe, 2, &status), "abc<failed>");
    EXPECT_EQ(status.message, "cut");
  }
}

// A writer that writes the entry again from its start (its worker broke):
// bytes equal to those given are taken and the writing goes on after them;
// bytes that differ, or a start other than the entry's, fail the entry.
TEST(EntryPipe, BytesWrittenAgainAreCheckedAgainstThoseGiven) {
  const std::string header = Bytes(44, 5);
  const std::string body = Bytes(30000, 6);
  std::string changed = body;
  changed[12345] ^= 1;
  const struct {
    const char* what;
    int64_t againFrom;     // where the writing starts again
    std::string again;     // what is written again from there, up to the part given
    size_t chunk;          // of the writes made again
    bool whole;
  } cases[] = {
      {"the same, in other cuts", 44, body.substr(0, 20000), 777, true},
      {"the same, past what was given at once", 44, body.substr(0, 20000), 30000, true},
      {"one byte differs", 44, changed.substr(0, 20000), 1000, false},
      {"from inside the entry", 1044, body.substr(1000, 19000), 1000, false},
  };
  for (const auto& c : cases) {
    EntryPipe pipe(header, false);
    ASSERT_EQ(pipe.WriteAt(0, std::string(44, 'P').data(), 44), 44);
    ASSERT_EQ(pipe.WriteAt(44, body.data(), 20000), 20000);
    // Written again: the provisional header, what was given, then the rest.
    ASSERT_EQ(pipe.WriteAt(0, std::string(44, 'P').data(), 44), 44);
    const std::string rest = c.again + body.substr(20000);
    bool failed = false;
    for (size_t at = 0; at < rest.size() && !failed; at += c.chunk) {
      const size_t n = std::min(c.chunk, rest.size() - at);
      failed = pipe.WriteAt(c.againFrom + static_cast<int64_t>(at), rest.data() + at, n) < 0;
    }
    if (!failed) pipe.WriteAt(0, header.data(), header.size());
    pipe.Finish(qrn::Status::Ok());
    qrn::Status status;
    const std::string got = Drain(&pipe, 4096, &status);
    if (c.whole) {
      EXPECT_FALSE(failed) << c.what;
      EXPECT_TRUE(got == header + body) << c.what << ": " << got.size();
    } else {
      EXPECT_TRUE(failed) << c.what;
      EXPECT_EQ(got.substr(got.size() - 8), "<failed>") << c.what;
      EXPECT_FALSE(status.ok()) << c.what;
    }
  }
}

TEST(EntryPipe, AProducerWaitingForRoomEndsOnceTheReaderGoes) {
  EntryPipe pipe("", true);
  const std::string chunk = Bytes(EntryPipe::MEMORY_BOUND, 5);
  std::atomic<int> writes{0};
  std::thread producer([&] {
    // The first write fills the bound; the second waits for room.
    while (pipe.WriteAt(static_cast<int64_t>(writes.load()) * static_cast<int64_t>(chunk.size()),
                        chunk.data(), chunk.size()) >= 0) {
      ++writes;
    }
  });
  char byte;
  qrn::Status status;
  ASSERT_EQ(pipe.Read(&byte, 1, &status), 1);
  pipe.Cancel();
  producer.join();
  EXPECT_GE(writes.load(), 1);
}

// Eight one-piece audio entries of different lengths and forms, and one in
// segments.
std::string EightEntries(const TempDir& dir) {
  ArchiveBuilder b;
  b.Header();
  qrn_test::AddToneEntries(b, 8, "e", [](int i) {
    return qrn_test::ToneForm{1.5 + 0.7 * i, static_cast<uint16_t>(i % 3 == 0 ? 1 : 2),
                              static_cast<uint16_t>(i % 2 == 0 ? 16 : 8), 300.0 + 50 * i};
  });
  qrn_test::AddSegmentedToneEntry(b);
  b.Folders({});
  EXPECT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  return dir.FilePath("a.qrn");
}

TEST(WorkerReaders, EightThreadsReadingAtOnceGiveWhatReadEntryGives) {
  TempDir dir;
  auto archive = qrn_test::OpenArchive(EightEntries(dir));
  ASSERT_TRUE(archive);
  const size_t count = archive->Entries().size();
  const qrn::Workers workers = Worker();
  struct Form {
    const char* what;
    qrn::ReadOptions options;
  };
  const Form forms[] = {{"default", {false, false, &workers}},
                        {"exact length", {true, false, &workers}},
                        {"keep mp3", {false, true, &workers}}};
  for (const Form& form : forms) {
    std::vector<std::string> alone(count), seen(count);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(archive->ReadEntry(i, {form.options.exactLength, form.options.keepMp3}, &alone[i]).ok());
    }
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        // Thread t reads entry t; the first also the segments after them.
        std::vector<size_t> mine = {t};
        if (t == 0) mine.push_back(8);
        for (size_t i : mine) {
          qrn::Status opened;
          auto reader = archive->OpenEntry(i, form.options, &opened);
          seen[i] = reader ? ReadAll(reader.get(), 4096 + 1000 * t) : "<no reader>";
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(seen[i] == alone[i]) << form.what << " entry " << i << ": " << seen[i].size() << " vs "
                                       << alone[i].size();
    }
  }
}

// While this test holds the library's decoder lock, nothing can decode in
// this process: a worker reader reads its entry whole all the same.
TEST(WorkerReaders, NeedNoDecoderLockOfThisProcess) {
  TempDir dir;
  auto archive = qrn_test::OpenArchive(EightEntries(dir));
  ASSERT_TRUE(archive);
  std::string alone;
  ASSERT_TRUE(archive->ReadEntry(3, {}, &alone).ok());
  const qrn::Workers workers = Worker();
  std::string seen;
  {
    std::lock_guard<std::mutex> held(qrn_api::DecoderMutex());
    std::thread reader([&] {
      auto entry = archive->OpenEntry(3, {false, false, &workers}, nullptr);
      seen = entry ? ReadAll(entry.get(), 10000) : "<no reader>";
    });
    reader.join();
  }
  EXPECT_TRUE(seen == alone) << seen.size() << " vs " << alone.size();
}

#ifndef _WIN32
// The decode trace names the worker process that decoded.
TEST(WorkerReaders, DecodeInAnotherProcessAsTheTraceTells) {
  TempDir dir;
  qrn::Status status;
  auto archive = qrn_test::OpenArchive(EightEntries(dir));
  ASSERT_TRUE(archive);
  const std::filesystem::path trace = dir.Path() / "trace.txt";
  ASSERT_EQ(setenv("QRN_DECODE_TRACE", trace.string().c_str(), 1), 0);
  const qrn::Workers workers = Worker();
  auto reader = archive->OpenEntry(2, {false, false, &workers}, &status);
  ASSERT_TRUE(reader);
  const std::string bytes = ReadAll(reader.get(), 65536);
  reader.reset();
  unsetenv("QRN_DECODE_TRACE");
  std::ifstream in(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("decode ", 0), 0u);
  EXPECT_NE(lines[0], "decode " + std::to_string(getpid()));
}
#endif

// A worker that cannot be started (a program that does not serve) leaves
// the decoding to this process, with the same bytes.
TEST(WorkerReaders, FallBackToThisProcessWhenTheWorkerCannotServe) {
  TempDir dir;
  qrn::Status status;
  auto archive = qrn_test::OpenArchive(EightEntries(dir));
  ASSERT_TRUE(archive);
  qrn::Workers broken;
  broken.program = (dir.Path() / "no-such-worker").string();
  for (size_t i : {size_t{0}, size_t{5}, size_t{8}}) {
    std::string alone;
    ASSERT_TRUE(archive->ReadEntry(i, {}, &alone).ok());
    auto reader = archive->OpenEntry(i, {false, false, &broken}, &status);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(ReadAll(reader.get(), 5000) == alone) << i;
  }
}

#ifndef _WIN32
// Workers that greet the reader and then break: one that ends, one that
// sends a set-up the reader cannot use, and one whose first block does not
// add up. The reader decodes the entry itself, with the same bytes.
TEST(WorkerReaders, FallBackToThisProcessWhenTheWorkerBreaks) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3 for the broken worker";
  TempDir dir;
  qrn::Status status;
  auto archive = qrn_test::OpenArchive(EightEntries(dir));
  ASSERT_TRUE(archive);
  // Entry 0 is mono: its set-up and blocks are those of one channel.
  const std::string greet =
      "import struct, sys\n"
      "i, o = sys.stdin.buffer, sys.stdout.buffer\n"
      "i.read(24)\n"
      "o.write(b'qrndecD2'); o.flush()\n"
      "i.read(56)\n";
  const struct {
    const char* what;
    std::string then;
  } cases[] = {
      {"ends", "sys.exit(0)\n"},
      {"bad set-up", "o.write(b'nonsense' * 3); o.flush(); i.read()\n"},
      {"bad block",
       "o.write(struct.pack('<I5i', 0x314E504F, 1, 1, 1, 22050, 576))\n"
       "o.write(struct.pack('<IiI', 0x314B4C42, 1152, 12345) + bytes(2304)); o.flush(); i.read()\n"},
  };
  std::string alone;
  ASSERT_TRUE(archive->ReadEntry(0, {}, &alone).ok());
  for (const auto& c : cases) {
    const std::filesystem::path script = dir.Path() / "worker.py";
    ASSERT_TRUE(qrn_test::WriteFileBytes(script, qrn_test::Text(greet + c.then)));
    qrn::Workers broken;
    broken.program = "/usr/bin/python3";
    broken.decoderArguments = {script.string()};
    auto reader = archive->OpenEntry(0, {false, false, &broken}, &status);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(ReadAll(reader.get(), 5000) == alone) << c.what;
  }
}
#endif

// Readers dropped after their first bytes, in the middle of a long entry,
// in every way they decode: each stops its producer (and worker) and goes.
TEST(StreamingReaders, DroppedInTheMiddleOfALongEntryStopTheirProducer) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  const uint32_t longSize = qrn_test::AddLongToneEntry(b, 40);
  b.Folders({});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  ASSERT_TRUE(archive) << status.message;
  const qrn::Workers workers = Worker();
  const qrn::ReadOptions forms[] = {{}, {true, false}, {false, true}, {false, false, &workers}};
  for (const qrn::ReadOptions& form : forms) {
    for (size_t first : {size_t{1}, size_t{44}, form.keepMp3 ? size_t{400000} : size_t{3} << 20}) {
      auto reader = archive->OpenEntry(0, form, &status);
      ASSERT_TRUE(reader);
      std::string got;
      std::vector<char> buffer(first);
      while (got.size() < first) {
        const int64_t n = reader->Read(buffer.data(), first - got.size());
        ASSERT_GT(n, 0) << reader->Error().message;
        got.append(buffer.data(), static_cast<size_t>(n));
      }
      if (form.keepMp3) {
        EXPECT_EQ(static_cast<unsigned char>(got[0]), 0xFF);
      } else {
        EXPECT_EQ(got.substr(0, 4), std::string("RIFF").substr(0, got.size()));
      }
      reader.reset();
    }
  }
  // The archive is still read whole afterwards: nothing was left holding
  // the decoder.
  std::string whole;
  ASSERT_TRUE(archive->ReadEntry(0, {true, false}, &whole).ok());
  EXPECT_EQ(whole.size(), longSize);
}

// An in-process reader whose writer holds the decoder lock and waits for
// room: another read that needs the lock on the same thread gets it (the
// writer stops waiting), and the first reader still gives all its bytes.
TEST(StreamingReaders, AWriterWaitingForItsReaderLetsAnotherDecode) {
  TempDir dir;
  ArchiveBuilder b;
  b.Header();
  qrn_test::AddLongToneEntry(b, 30);
  b.CompressedEntry("short.wav", 44100 * 2 + 44, MakeWaveHeader(22050, 1, 16, 44100 * 2),
                    qrn_test::EncodeTone(qrn_test::Tone(22050, 1, 1.0)));
  b.SegmentedEntry("mixed.bin", 44100 * 2 + 44)
      .Compressed(MakeWaveHeader(22050, 1, 16, 44100 * 2), qrn_test::EncodeTone(qrn_test::Tone(22050, 1, 1.0)),
                  44100 * 2 + 44)
      .End();
  b.Folders({});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  ASSERT_TRUE(archive) << status.message;
  std::string longWhole, shortWhole, mixedWhole;
  ASSERT_TRUE(archive->ReadEntry(0, {}, &longWhole).ok());
  ASSERT_TRUE(archive->ReadEntry(1, {}, &shortWhole).ok());
  ASSERT_TRUE(archive->ReadEntry(2, {}, &mixedWhole).ok());

  auto first = archive->OpenEntry(0, {}, &status);
  ASSERT_TRUE(first);
  char buffer[100];
  const int64_t n = first->Read(buffer, sizeof buffer);
  ASSERT_GT(n, 0) << first->Error().message;
  // Its writer is under way now (where readers stream), and fills the pipe
  // while nobody reads.
  std::string got(buffer, static_cast<size_t>(n));
  auto second = archive->OpenEntry(1, {}, &status);
  ASSERT_TRUE(second);
  EXPECT_TRUE(ReadAll(second.get(), 3000) == shortWhole);
  auto third = archive->OpenEntry(2, {}, &status);
  ASSERT_TRUE(third);
  EXPECT_TRUE(ReadAll(third.get(), 3000) == mixedWhole);
  got += ReadAll(first.get(), 1 << 16);
  EXPECT_TRUE(got == longWhole) << got.size() << " vs " << longWhole.size();
}

}  // namespace
