// Whatever the bytes, the reader's walk only moves forward and ends: many
// generated archives, damaged at random, are walked the way the extractor
// walks them, with a bound on the number of steps.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::CompressedSegmentFields;
using qrn_test::EntryFields;
using qrn_test::PlainSegmentFields;

using Random = std::mt19937;

uint32_t Below(Random& random, uint32_t bound) {
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random);
}

ByteVector RandomBytes(Random& random, size_t count) {
  ByteVector bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(Below(random, 256));
  return bytes;
}

ByteVector GenerateArchive(Random& random) {
  ArchiveBuilder b;
  b.Header();
  const uint32_t entries = Below(random, 5);
  for (uint32_t e = 0; e < entries; ++e) {
    EntryFields fields;
    fields.name = std::to_string(e);
    fields.name.append(Below(random, 4), 'n');
    fields.entrySize = Below(random, 1000);
    fields.extra = RandomBytes(random, Below(random, 3) == 0 ? Below(random, 6) : 0);
    if (Below(random, 3) == 0) {
      fields.storage = static_cast<uint8_t>(1 + Below(random, 255));
      b.EntryHeader(fields).OnePieceAudio(RandomBytes(random, 44), RandomBytes(random, Below(random, 40)));
      continue;
    }
    auto chain = b.SegmentedEntry(fields);
    const uint32_t segments = 1 + Below(random, 4);
    for (uint32_t s = 0; s < segments; ++s) {
      if (Below(random, 2) == 0) {
        chain.Plain(RandomBytes(random, Below(random, 30)));
      } else {
        CompressedSegmentFields c;
        c.segmentType = static_cast<uint8_t>(1 + Below(random, 255));
        c.extra = RandomBytes(random, Below(random, 3) == 0 ? Below(random, 5) : 0);
        c.waveHeader = RandomBytes(random, 44);
        c.packed = RandomBytes(random, Below(random, 30));
        c.dataLength = Below(random, 5000);
        chain.Compressed(c);
      }
    }
    chain.End();
  }
  if (Below(random, 2) == 0) {
    std::vector<std::string> folders;
    for (uint32_t f = Below(random, 4); f > 0; --f) folders.push_back(std::to_string(f) + "d");
    b.Folders(folders, Below(random, 2) == 0 ? qrn_test::FolderListEnding::LIST_END_FLAG
                                             : qrn_test::FolderListEnding::TERMINATOR);
  }
  return b.Bytes();
}

// Values that break length fields in interesting ways: zero, wrapping sums,
// the 2^31 limit, and "everything".
const uint32_t INTERESTING[] = {0,           1,           5,           6,          0x7FFFFFF9,
                                0x7FFFFFFA,  0x7FFFFFFF,  0x80000000,  0xFFFFFFC8, 0xFFFFFFFA,
                                0xFFFFFFFB,  0xFFFFFFFF,  0x03240324,  0x0000FFFF, 1000};

void Mutate(Random& random, ByteVector& bytes) {
  const uint32_t mutations = 1 + Below(random, 4);
  for (uint32_t m = 0; m < mutations && !bytes.empty(); ++m) {
    // The header matters less: keep most archives openable.
    const size_t lowest = bytes.size() > 40 && Below(random, 8) != 0 ? 34 : 0;
    const size_t at = lowest + Below(random, static_cast<uint32_t>(bytes.size() - lowest));
    switch (Below(random, 5)) {
      case 0:
        bytes[at] = static_cast<uint8_t>(Below(random, 256));
        break;
      case 1: {
        const uint32_t value = INTERESTING[Below(random, std::size(INTERESTING))];
        const size_t width = Below(random, 2) == 0 ? 2 : 4;
        for (size_t i = 0; i < width && at + i < bytes.size(); ++i) {
          bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        break;
      }
      case 2:
        bytes.resize(at);
        break;
      case 3: {
        const ByteVector inserted = RandomBytes(random, 1 + Below(random, 8));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
        break;
      }
      default:
        bytes[at] ^= static_cast<uint8_t>(1u << Below(random, 8));
        break;
    }
  }
}

// Walks one archive; every failure is reported with the case number.
void WalkForwardOnly(ReadAheadFile* file, size_t fileSize, uint32_t pattern) {
  ArchiveReader reader;
  if (!reader.Open(file)) {
    EXPECT_EQ(reader.FolderList(), nullptr);
    return;
  }
  size_t folders = 0;
  for (FolderNode* n = reader.FolderList(); n != nullptr; n = n->prev) {
    EXPECT_LT(n->name.size(), 1000u);
    ASSERT_LE(++folders, fileSize);
  }

  // Each entry and each segment take at least one byte of the file, so a
  // walk that moves forward ends within this many steps.
  const size_t limit = fileSize + 2;
  std::vector<char> name(archive_format::NAME_BUFFER_SIZE);
  size_t steps = 0;
  int64_t entry = reader.SeekEntry(FIRST);
  uint32_t choice = pattern;
  while (entry != FAILURE_POSITION) {
    ASSERT_LE(++steps, limit) << "the entry walk does not end";
    EntryInfo info;
    info.name = name.data();
    ASSERT_TRUE(reader.GetEntryInfo(&info));
    EXPECT_LT(std::strlen(name.data()), 1000u);

    bool finishedWalk = false;
    if (!info.entryCompressed) {
      int64_t segment = reader.SeekSegment(FIRST);
      int64_t previous = segment;
      size_t segmentSteps = 0;
      while (segment != FAILURE_POSITION) {
        ASSERT_LE(++segmentSteps, limit) << "the segment walk does not end";
        ASSERT_TRUE(reader.GetEntryInfo(&info));
        if (info.lastSegment) {
          // Now and then go on past the last segment, as a caller may.
          if ((choice++ & 1) == 0) break;
          // (A last segment of 2^31 bytes or more cannot be stepped over.)
          const int64_t end = reader.SeekSegment(NEXT);
          if (end != FAILURE_POSITION) {
            EXPECT_GE(end, previous);  // an empty plain segment ends at its data
            finishedWalk = true;
          }
          break;
        }
        segment = reader.SeekSegment(NEXT);
        if (segment != FAILURE_POSITION) {
          ASSERT_GT(segment, previous) << "the segment walk moved backwards";
          previous = segment;
        }
      }
    }

    const int64_t next = finishedWalk ? reader.SeekEntry(FIRST) : reader.SeekEntry(NEXT);
    if (next == FAILURE_POSITION) break;
    ASSERT_GT(next, entry) << "the entry walk moved backwards";
    entry = next;
  }
}

TEST(ArchiveWalkProperty, NeverMovesBackwardsAndAlwaysEnds) {
  qrn_test::TempDir dir;
  Random random(20240611);
#ifdef _WIN32
  const int cases = 800;  // every case is a file written and opened under Wine
#else
  const int cases = 2000;
#endif
  for (int i = 0; i < cases; ++i) {
    ByteVector bytes = GenerateArchive(random);
    if (i % 4 != 0) Mutate(random, bytes);  // every fourth archive stays intact
    SCOPED_TRACE("case " + std::to_string(i));
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir.Path() / "walk.qrn", bytes));
    qrn_test::ScopedFile file = qrn_test::OpenForReading(dir.FilePath("walk.qrn"));
    ASSERT_TRUE(file.Valid());
    WalkForwardOnly(file.Get(), bytes.size(), static_cast<uint32_t>(i));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
