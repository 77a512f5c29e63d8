// Shared pieces of the fuzz targets: the input bytes as a file the program
// can open by path, and a progress sink that accepts everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "progress/progress_sink.h"

namespace qrn_fuzz {

// One in-memory file (memfd) that holds the current input. Its path,
// /proc/self/fd/N, opens a fresh handle with its own file pointer.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Replaces the content with the given bytes.
  void Set(const uint8_t* data, size_t size);
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Answers OK to every error box and ignores progress.
using AcceptingSink = ::AcceptingSink;

// Writes a message to standard error and aborts, so that libFuzzer keeps the
// input as a crash.
[[noreturn]] void Fail(const std::string& message);

}  // namespace qrn_fuzz
