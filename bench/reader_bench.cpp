// Figures of the library's entry readers (bench/readers.sh): sizes told
// without decoding against a decode, a streaming reader's first bytes and
// whole read against ReadEntry, eight readers on worker processes against
// one thread, and the peak resident set. Prints figures and ratios; no
// goal is checked here.
//
//   reader_bench FOLDER [SECONDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/tone_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int64_t ReadAll(qrn::EntryReader* reader, double* firstByte, Clock::time_point start) {
  std::vector<char> buffer(1 << 16);
  int64_t total = 0;
  for (;;) {
    const int64_t n = reader->Read(buffer.data(), buffer.size());
    if (n <= 0) return n < 0 ? -1 : total;
    if (total == 0 && firstByte != nullptr) *firstByte = Since(start);
    total += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader_bench FOLDER [SECONDS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const double seconds = argc > 2 ? std::stod(argv[2]) : 60.0;
  qrn_test::ArchiveBuilder b;
  b.Header();
  const qrn_test::ToneSpec spec = qrn_test::Tone(44100, 2, seconds, 330.0, 192);
  const qrn_test::ByteVector mp3 = qrn_test::EncodeTone(spec);
  const auto frames = static_cast<uint32_t>(seconds * 44100);
  for (int i = 0; i < 8; ++i) {
    b.CompressedEntry("tone" + std::to_string(i) + ".wav", frames * 4 + 44,
                      qrn_test::MakeWaveHeader(44100, 2, 16, frames * 4), mp3);
  }
  for (int i = 0; i < 2000; ++i) {
    b.CompressedEntry("short/" + std::to_string(i) + ".wav", 44100 + 44,
                      qrn_test::MakeWaveHeader(22050, 1, 16, 44100),
                      qrn_test::EncodeTone(qrn_test::Tone(22050, 1, 1.0, 200.0 + i % 50, 64)));
  }
  b.Folders({"short"});
  const std::string path = folder + "/readers.qrn";
  if (!b.WriteTo(path)) return 1;
  qrn::Status status;
  auto archive = qrn::Archive::Open(path, &status);
  if (!archive) {
    std::fprintf(stderr, "%s\n", status.message.c_str());
    return 1;
  }
  const size_t count = archive->Entries().size();

  // Sizes of every entry, against one decode of a short entry.
  auto start = Clock::now();
  int64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += archive->OutputSize(i, {}, &status);
  const double sizes = Since(start);
  std::string bytes;
  start = Clock::now();
  archive->ReadEntry(8, {}, &bytes);
  const double oneShort = Since(start);
  std::printf("sizes: %zu entries in %.3f s (%.1f us each; %.4f of decoding a 1 s entry)\n", count, sizes,
              1e6 * sizes / static_cast<double>(count), sizes / static_cast<double>(count) / oneShort);

  // One long entry: ReadEntry, and a streaming reader's first and last byte.
  start = Clock::now();
  archive->ReadEntry(0, {}, &bytes);
  const double whole = Since(start);
  const size_t wholeSize = bytes.size();
  bytes.clear();
  bytes.shrink_to_fit();
  start = Clock::now();
  double firstByte = 0;
  auto reader = archive->OpenEntry(0, {}, &status);
  const int64_t streamed = ReadAll(reader.get(), &firstByte, start);
  const double streamedTime = Since(start);
  std::printf("long entry (%.0f s, %zu bytes): ReadEntry %.3f s; stream first byte %.4f s (%.4f of it), "
              "whole %.3f s (%.3f of it)%s\n",
              seconds, wholeSize, whole, firstByte, firstByte / whole, streamedTime, streamedTime / whole,
              streamed == static_cast<int64_t>(wholeSize) ? "" : " MISMATCH");

  // Eight long entries: one after another in this process, and at once on
  // eight threads with workers.
  start = Clock::now();
  for (size_t i = 0; i < 8; ++i) {
    reader = archive->OpenEntry(i, {}, &status);
    ReadAll(reader.get(), nullptr, start);
  }
  reader.reset();
  const double serial = Since(start);
  const qrn::Workers workers;
  start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      qrn::Status opened;
      auto mine = archive->OpenEntry(i, {false, false, &workers}, &opened);
      if (mine) ReadAll(mine.get(), nullptr, Clock::now());
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double parallel = Since(start);
  std::printf("eight long entries: one at a time %.3f s; eight threads on workers %.3f s (%.3f of it; "
              "workers %s)\n",
              serial, parallel, parallel / serial, qrn::Workers::Available(workers) ? "found" : "NOT FOUND");
  std::printf("peak resident set: %ld KiB (one decoded entry is %zu KiB)\n", PeakKiB(), wholeSize / 1024);
  return sum > 0 ? 0 : 1;
}
