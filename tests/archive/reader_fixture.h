// Shared fixture of the archive tests: writes an archive into a fresh folder,
// opens it the way the extractor does and keeps the handle for the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "archive/archive_reader.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

class ReaderTest : public ::testing::Test {
 protected:
  // Writes the archive and opens a handle on it (replacing an earlier one).
  ReadAheadFile* Load(const qrn_test::ByteVector& bytes) {
    handle_ = qrn_test::ScopedFile();
    const std::string name = "archive" + std::to_string(fileCount_++) + ".qrn";
    EXPECT_TRUE(qrn_test::WriteFileBytes(dir_.Path() / name, bytes));
    handle_ = qrn_test::OpenForReading(dir_.FilePath(name));
    EXPECT_TRUE(handle_.Valid());
    return handle_.Get();
  }
  ReadAheadFile* Load(const qrn_test::ArchiveBuilder& builder) { return Load(builder.Bytes()); }

  // Loads the archive and opens the reader on it.
  bool OpenArchive(const qrn_test::ArchiveBuilder& builder) { return reader_.Open(Load(builder)); }

  // Where the handle's file pointer stands.
  int64_t Pointer() const { return Seek64(handle_.Get(), 0, SeekFrom::CURRENT); }

  // The next `count` bytes at the file pointer.
  qrn_test::ByteVector ReadHere(uint32_t count) {
    qrn_test::ByteVector bytes(count);
    if (!ReadExact(handle_.Get(), bytes.data(), count)) bytes.clear();
    return bytes;
  }

  // GetEntryInfo with both buffers, copied out.
  struct Snapshot {
    bool ok = false;
    EntryInfo info;  // name and waveHeader pointers cleared
    std::string name;
    qrn_test::ByteVector waveHeader;
  };
  Snapshot Info() const {
    char name[archive_format::NAME_BUFFER_SIZE];
    unsigned char waveHeader[archive_format::WAVE_HEADER_SIZE];
    Snapshot snapshot;
    snapshot.info.name = name;
    snapshot.info.waveHeader = waveHeader;
    snapshot.ok = reader_.GetEntryInfo(&snapshot.info);
    if (snapshot.ok) {
      snapshot.name = name;
      snapshot.waveHeader.assign(waveHeader, waveHeader + sizeof waveHeader);
    }
    snapshot.info.name = nullptr;
    snapshot.info.waveHeader = nullptr;
    return snapshot;
  }

  qrn_test::TempDir dir_;
  qrn_test::ScopedFile handle_;
  ArchiveReader reader_;
  int fileCount_ = 0;
};
