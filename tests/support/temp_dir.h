// A fresh folder for one test, removed with everything in it at the end, and
// small file helpers around it.
//
//   TempDir dir;
//   WriteFileBytes(dir.Path() / "a.qrn", bytes);
//   std::string archive = dir.FilePath("a.qrn");   // as the user would type it
//   ScopedHandle h = OpenForReading(archive);      // CreateFileA as the extractor calls it
//   ByteVector out = ReadFileBytes(dir.Path() / "out" / "a.txt");
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/win32.h"
#include "support/archive_builder.h"

namespace qrn_test {

class TempDir {
 public:
  TempDir();  // creates a uniquely named folder under the system's temporary folder
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder, or a path below it ('/' or '\' separated), in Windows form:
  // backslash separators, no trailing backslash. Archive names and the
  // Windows start-up's command line use this form.
  std::string WinPath(const std::string& relative = "") const;
  // The folder, or a path below it ('/' or '\' separated), as a user names
  // it to the program and its file layer: the Windows form on Windows, '/'
  // separators elsewhere (where a backslash is part of a name).
  std::string FilePath(const std::string& relative = "") const;

 private:
  std::filesystem::path path_;
};

// A path in the Windows form the program uses (every '/' becomes '\').
std::string ToWinPath(const std::filesystem::path& path);

// The whole content of a file; nullopt when it cannot be read.
std::optional<ByteVector> ReadFileBytes(const std::filesystem::path& path);

// Owns a file handle from CreateFileA; closes it at the end of the scope.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept;
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle();

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release();

 private:
  HANDLE handle_ = nullptr;
};

// Opens a file the way the extractor opens the archive: read access, shared
// for reading, existing file only, sequential-scan hint.
ScopedHandle OpenForReading(const std::string& path);

}  // namespace qrn_test
