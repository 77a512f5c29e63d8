// Entries stored as they are written, read in place at any offset: the
// bytes ReadEntry gives there, across segment borders, at and past the end;
// a cut entry's good bytes, then DAMAGED; readers on several threads at
// once; and which entries can be read so.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::Pattern;
using qrn_test::TempDir;

ByteVector Fixture(const std::string& name) {
  auto bytes = audio_fixtures::Mp3(name);
  return ByteVector(bytes.begin(), bytes.end());
}

// Entries 0-3 are stored as written: one piece, three pieces (one empty),
// nothing at all, and a piece cut by the end of the archive (last).
// Entries 4-5 decode.
ArchiveBuilder Entries(bool withCutEntry) {
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("one.bin", Pattern(5000, 1));
  b.SegmentedEntry("three.bin", 7000)
      .Plain(Pattern(3000, 2))
      .Plain(ByteVector{})
      .Plain(Pattern(4000, 3))
      .End();
  b.PlainEntry("empty.bin", ByteVector{});
  b.CompressedEntry("a.wav", 44 + 88200, qrn_test::MakeWaveHeader(22050, 1, 16, 88200),
                    Fixture("mono_22050"));
  b.SegmentedEntry("mixed.bin", 100 + 44 + 88200)
      .Plain(Pattern(100, 4))
      .Compressed(qrn_test::MakeWaveHeader(22050, 1, 16, 88200), Fixture("mono_22050"), 44 + 88200)
      .End();
  if (withCutEntry) {
    b.SegmentedEntry("cut.bin", 9000).Plain(Pattern(1000, 5)).Plain(Pattern(8000, 6)).End();
    b.TruncateTo(b.Position() - 5000);
  } else {
    b.Folders({});
  }
  return b;
}

std::unique_ptr<qrn::Archive> OpenArchive(const TempDir& dir, bool withCutEntry) {
  EXPECT_TRUE(Entries(withCutEntry).WriteTo(dir.Path() / "a.qrn"));
  qrn::Status status;
  auto archive = qrn::Archive::Open(dir.FilePath("a.qrn"), &status);
  EXPECT_TRUE(archive) << status.message;
  return archive;
}

TEST(ReadAt, TellsWhichEntriesAreStoredAsWritten) {
  TempDir dir;
  auto archive = OpenArchive(dir, false);
  ASSERT_TRUE(archive);
  const std::vector<bool> expected = {true, true, true, false, false};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(archive->StoredAsWritten(i), expected[i]) << i;
  EXPECT_FALSE(archive->StoredAsWritten(99));
  char byte;
  qrn::Status status;
  EXPECT_EQ(archive->ReadAt(3, 0, &byte, 1, &status), -1);
  EXPECT_EQ(status.code, qrn::Status::Code::INVALID_ARGUMENT);
  EXPECT_EQ(archive->ReadAt(0, -1, &byte, 1, &status), -1);
  EXPECT_EQ(status.code, qrn::Status::Code::INVALID_ARGUMENT);
}

TEST(ReadAt, GivesReadEntrysBytesAtEveryOffset) {
  TempDir dir;
  auto archive = OpenArchive(dir, false);
  ASSERT_TRUE(archive);
  struct Case {
    size_t entry;
    int64_t offset;
    size_t size;
    int64_t given;  // expected count
  };
  const Case cases[] = {
      {0, 0, 5000, 5000},     {0, 0, 1, 1},         {0, 4999, 10, 1},    {0, 5000, 10, 0},
      {0, 9000, 10, 0},       {0, 1234, 0, 0},      {0, 10, 4000, 4000},
      // Across the border of the first and third segments (the second is
      // empty), and within each.
      {1, 0, 7000, 7000},     {1, 2990, 20, 20},    {1, 2999, 2, 2},     {1, 3000, 100, 100},
      {1, 100, 2900, 2900},   {1, 6999, 5, 1},      {1, 7000, 5, 0},     {1, 1, 8000, 6999},
      {2, 0, 10, 0},
  };
  for (const Case& c : cases) {
    std::string whole;
    ASSERT_TRUE(archive->ReadEntry(c.entry, {}, &whole).ok());
    std::string got(c.size, '\0');
    qrn::Status status;
    const int64_t n = archive->ReadAt(c.entry, c.offset, got.data(), c.size, &status);
    const std::string what = std::to_string(c.entry) + " at " + std::to_string(c.offset) + "+" +
                             std::to_string(c.size);
    ASSERT_EQ(n, c.given) << what << ": " << status.message;
    EXPECT_TRUE(status.ok()) << what;
    if (n > 0) {
      EXPECT_TRUE(got.substr(0, static_cast<size_t>(n)) ==
                  whole.substr(static_cast<size_t>(c.offset), static_cast<size_t>(n)))
          << what;
    }
  }
}

TEST(ReadAt, ACutEntryGivesItsGoodBytesThenDamaged) {
  TempDir dir;
  auto archive = OpenArchive(dir, true);
  ASSERT_TRUE(archive);
  const size_t cut = archive->Entries().size() - 1;
  ASSERT_TRUE(archive->StoredAsWritten(cut));
  std::string whole;
  const qrn::Status read = archive->ReadEntry(cut, {}, &whole);
  ASSERT_EQ(read.code, qrn::Status::Code::DAMAGED);
  ASSERT_GT(whole.size(), 1000u);
  const int64_t good = static_cast<int64_t>(whole.size());
  std::string got(20000, '\0');
  qrn::Status status;
  // Up to the damage: the good bytes.
  EXPECT_EQ(archive->ReadAt(cut, 0, got.data(), got.size(), &status), good);
  EXPECT_TRUE(got.substr(0, whole.size()) == whole);
  EXPECT_EQ(archive->ReadAt(cut, good - 10, got.data(), 100, &status), 10);
  // At it and past it: the failure.
  for (int64_t at : {good, good + 1, int64_t{8999}, int64_t{20000}}) {
    EXPECT_EQ(archive->ReadAt(cut, at, got.data(), 100, &status), -1) << at;
    EXPECT_EQ(status.code, qrn::Status::Code::DAMAGED) << at;
    EXPECT_FALSE(status.message.empty());
  }
}

// Threads reading at random offsets of one entry at once each get the
// bytes there: no read moves another's place.
TEST(ReadAt, ReadersOnSeveralThreadsGetTheirOwnOffsets) {
  TempDir dir;
  auto archive = OpenArchive(dir, false);
  ASSERT_TRUE(archive);
  std::string whole;
  ASSERT_TRUE(archive->ReadEntry(1, {}, &whole).ok());
  std::vector<int> wrong(6, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::string got(700, '\0');
      for (int k = 0; k < 2000; ++k) {
        const int64_t at = std::uniform_int_distribution<int64_t>(0, 7000)(random);
        const size_t size = std::uniform_int_distribution<size_t>(1, 700)(random);
        qrn::Status status;
        const int64_t n = archive->ReadAt(1, at, got.data(), size, &status);
        const int64_t expected = std::min<int64_t>(static_cast<int64_t>(size), 7000 - at);
        if (n != expected || got.compare(0, static_cast<size_t>(n), whole, static_cast<size_t>(at),
                                         static_cast<size_t>(n)) != 0) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
