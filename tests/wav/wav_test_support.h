// Helpers shared by the WAV restoration tests: an archive-like file holding
// one piece between other bytes, an output file, and a sink that records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "progress/progress_sink.h"
#include "support/recording_sink.h"
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/read_ahead_file.h"
#include "platform/streams.h"
#include "support/audio/audio_fixtures.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace wav_test {

using audio_fixtures::Bytes;

// A fresh path in the system's temporary folder, removed with the object.
class TempPath {
 public:
  explicit TempPath(const std::string& stem) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("qrn_wav_" + stem + "_" + std::to_string(Pid()) + "_" + std::to_string(counter++));
  }
  ~TempPath() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  std::string str() const { return path_.string(); }

 private:
  static unsigned long Pid() {
#ifdef _WIN32
    return static_cast<unsigned long>(::_getpid());
#else
    return static_cast<unsigned long>(::getpid());
#endif
  }
  std::filesystem::path path_;
};

// Bytes of `count` copies of `byte`.
inline Bytes Filler(size_t count, unsigned char byte) { return Bytes(count, byte); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A file laid out as `before`, the piece, `after`, opened for reading with its
// file pointer at the first byte of the piece, as the archive reader leaves it.
class ArchiveFile {
 public:
  ArchiveFile(const Bytes& before, const Bytes& piece, const Bytes& after)
      : path_("archive"), pieceStart_(static_cast<int64_t>(before.size())),
        pieceLength_(static_cast<int32_t>(piece.size())) {
    {
      std::ofstream out(path_.str(), std::ios::binary);
      for (const Bytes* b : {&before, &piece, &after})
        out.write(reinterpret_cast<const char*>(b->data()), static_cast<std::streamsize>(b->size()));
    }
    EXPECT_TRUE(file_.Open(path_.str().c_str()));
    file_.Seek(pieceStart_);
  }
  explicit ArchiveFile(const Bytes& piece) : ArchiveFile(Filler(13, 0x5A), piece, Filler(29, 0xA5)) {}
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  ReadAheadFile* handle() const { return &file_; }
  int32_t pieceLength() const { return pieceLength_; }
  int64_t pieceStart() const { return pieceStart_; }
  std::string path() const { return path_.str(); }
  // The file pointer, counted from the first byte of the piece.
  int64_t OffsetInPiece() const { return file_.Position() - pieceStart_; }

 private:
  TempPath path_;
  mutable ReadAheadFile file_;
  int64_t pieceStart_;
  int32_t pieceLength_;
};

// An output stream on a temporary file; Contents() reads back what it holds.
class OutputFile {
 public:
  OutputFile() : path_("output") {
    stream_ = std::fopen(path_.str().c_str(), "w+b");
    EXPECT_NE(stream_, nullptr);
  }
  ~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* stream() const { return stream_; }
  Bytes Contents() const {
    std::fflush(stream_);
    return audio_fixtures::ReadAll(path_.str());
  }

 private:
  TempPath path_;
  FILE* stream_ = nullptr;
};

using RecordingSink = qrn_test::RecordingSink;

}  // namespace wav_test
