// The mount's reads of audio through its block cache, against the library's
// whole read of each entry: random reads from several threads with a cache
// smaller than the entries (so that blocks are evicted, readers continued
// and started again), decoding ahead beside them, an entry cut short, and a
// file read from start to end streaming, with opens and without.
#include "mount/entry_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mount/mount_log.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::Tone;

struct Piece {
  ByteVector header;
  ByteVector mp3;
  uint32_t size;
};

Piece Compress(const qrn_test::ToneSpec& spec) {
  const ByteVector wave = qrn_test::ToneWaveFile(spec, 16);
  return {ByteVector(wave.begin(), wave.begin() + 44), qrn_test::EncodeTone(spec), static_cast<uint32_t>(wave.size())};
}

class EntryCacheTest : public testing::Test {
 protected:
  void Open(const ArchiveBuilder& b) {
    ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));
    qrn::Status status;
    archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
    ASSERT_TRUE(archive) << status.message;
  }
  // What the library gives for the whole entry, and the size the mount shows.
  std::string Whole(size_t entry) {
    std::string bytes;
    archive->ReadEntry(entry, qrn::ReadOptions{}, &bytes);
    return bytes;
  }
  int64_t Shown(size_t entry) {
    qrn::Status status;
    const int64_t size = archive->OutputSize(entry, qrn::ReadOptions{}, &status);
    return size >= 0 ? size : archive->Entries()[entry].size;
  }

  qrn_test::TempDir dir;
  std::unique_ptr<qrn::Archive> archive;
  MountLog log;
};

TEST_F(EntryCacheTest, RandomReadsFromSeveralThreadsGiveTheEntrysBytes) {
  const Piece longer = Compress(Tone(44100, 2, 14.0, 300.0));  // about 2.5 blocks
  const Piece shorter = Compress(Tone(22050, 1, 1.0, 500.0, 64));
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("long.wav", longer.size, longer.header, longer.mp3);
  b.CompressedEntry("short.wav", shorter.size, shorter.header, shorter.mp3);
  b.CompressedEntry("again.wav", longer.size, longer.header, longer.mp3);
  Open(b);
  const size_t entries = archive->Entries().size();
  std::vector<std::string> whole;
  std::vector<int64_t> shown;
  for (size_t i = 0; i < entries; ++i) {
    whole.push_back(Whole(i));
    shown.push_back(Shown(i));
    ASSERT_EQ(static_cast<int64_t>(whole[i].size()), shown[i]) << i;
  }
  ASSERT_GT(shown[0], 2 * EntryCache::BLOCK);

  // A cache that holds one block: nearly every read decodes again.
  EntryCache cache(archive.get(), qrn::ReadOptions{}, 1 << 20, 3, &log);
  for (size_t i = 0; i < entries; ++i) cache.Opened(i);
  std::vector<std::string> failures(6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(static_cast<uint64_t>(t) + 1);
      std::string buffer;
      for (int n = 0; n < 60 && failures[t].empty(); ++n) {
        const size_t entry = random() % entries;
        if (t == 0) cache.DecodeAhead((entry + 1) % entries, shown[(entry + 1) % entries]);
        const int64_t offset = static_cast<int64_t>(random() % static_cast<uint64_t>(shown[entry] + 1));
        const size_t size = std::vector<size_t>{1, 4096, 131072, 1500000}[random() % 4];
        buffer.assign(size, '\0');
        const int64_t got = cache.Read(entry, shown[entry], offset, buffer.data(), size, false);
        const std::string want = whole[entry].substr(static_cast<size_t>(offset), size);
        if (got != static_cast<int64_t>(want.size()) || buffer.compare(0, want.size(), want) != 0) {
          failures[t] = "entry " + std::to_string(entry) + " at " + std::to_string(offset) + ": " +
                        std::to_string(got) + " bytes";
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  for (size_t i = 0; i < entries; ++i) cache.Closed(i);
}

TEST_F(EntryCacheTest, ACutEntryGivesItsBytesThenEio) {
  const Piece tone = Compress(Tone(44100, 2, 3.0, 500.0));
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("cut.wav", tone.size, tone.header, tone.mp3);
  b.TruncateTo(b.Position() - tone.mp3.size() / 2);
  Open(b);
  const std::string readable = Whole(0);
  const int64_t shown = Shown(0);
  ASSERT_GT(readable.size(), 1000u);
  ASSERT_GT(shown, static_cast<int64_t>(readable.size()));
  const int64_t end = static_cast<int64_t>(readable.size());

  EntryCache cache(archive.get(), qrn::ReadOptions{}, 8 << 20, 2, &log);
  cache.Opened(0);
  std::string buffer(4096, '\0');
  struct Case {
    int64_t offset;
    bool mayEndShort;
    int64_t expected;  // bytes, or -EIO
  };
  const Case cases[] = {
      {0, true, 4096},
      {end - 100, true, 100},     // ends short before what cannot be given
      {end - 100, false, -EIO},   // or fails whole, where a short read is an end of file
      {end, true, -EIO},
      {end + 5000, false, -EIO},
      {shown, true, 0},           // at the shown end: the end
      {end - 4096, false, 4096},  // the last whole read before the cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + (c.mayEndShort ? " short" : ""));
    const int64_t got = cache.Read(0, shown, c.offset, buffer.data(), buffer.size(), c.mayEndShort);
    EXPECT_EQ(got, c.expected);
    if (got > 0) {
      EXPECT_EQ(buffer.substr(0, static_cast<size_t>(got)),
                readable.substr(static_cast<size_t>(c.offset), static_cast<size_t>(got)));
    }
  }
  cache.Closed(0);
}

// A file read from start to end streams: one decode of the entry, its
// reader waiting at its position between reads, even where no block stays
// in the cache. Readers wait while a file of the entry is open, or always
// when files are read without opens; else each block decodes from the
// entry's start again.
TEST_F(EntryCacheTest, ASequentialReadStreamsWhileReadersWait) {
  const Piece tone = Compress(Tone(44100, 2, 14.0, 300.0));  // about 2.5 blocks
  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("long.wav", tone.size, tone.header, tone.mp3);
  Open(b);
  const std::string whole = Whole(0);
  const int64_t shown = Shown(0);
  ASSERT_GT(shown, 2 * EntryCache::BLOCK);
  struct Case {
    const char* name;
    bool opened;
    bool withoutOpens;
    bool streams;
  };
  const Case cases[] = {
      {"opened", true, false, true},
      {"without opens", false, true, true},
      {"neither", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path trace = dir.Path() / (std::string(c.name) + ".trace");
    ASSERT_EQ(setenv("QRN_DECODE_TRACE", trace.c_str(), 1), 0);
    {
      EntryCache cache(archive.get(), qrn::ReadOptions{}, 1 << 20, 2, &log);
      if (c.withoutOpens) cache.ReadersWithoutOpens();
      if (c.opened) cache.Opened(0);
      std::string got;
      std::string buffer(131072, '\0');
      for (int64_t at = 0; at < shown;) {
        const int64_t n = cache.Read(0, shown, at, buffer.data(), buffer.size(), false);
        ASSERT_GT(n, 0) << at;
        got.append(buffer, 0, static_cast<size_t>(n));
        at += n;
      }
      EXPECT_TRUE(got == whole);
      if (c.opened) cache.Closed(0);
    }
    unsetenv("QRN_DECODE_TRACE");
    std::ifstream in(trace);
    int decodes = 0;
    for (std::string line; std::getline(in, line);) decodes += line.rfind("decode ", 0) == 0 ? 1 : 0;
    if (c.streams) {
      EXPECT_EQ(decodes, 1);
    } else {
      EXPECT_GT(decodes, 1);
    }
  }
}

}  // namespace
