// A fresh folder for one test, removed with everything in it at the end, and
// small file helpers around it.
//
//   TempDir dir;
//   WriteFileBytes(dir.Path() / "a.qrn", bytes);
//   std::string archive = dir.FilePath("a.qrn");   // as the user would type it
//   ScopedFile f = OpenForReading(archive);        // as the extractor opens the archive
//   ByteVector out = ReadFileBytes(dir.Path() / "out" / "a.txt");
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <memory>

#include "platform/read_ahead_file.h"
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

// An archive opened the way the extractor opens it: a read-ahead file over
// the system's file, closed at the end of the scope.
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(std::unique_ptr<ReadAheadFile> file) : file_(std::move(file)) {}

  ReadAheadFile* Get() const { return file_.get(); }
  bool Valid() const { return file_ != nullptr && file_->IsOpen(); }

 private:
  std::unique_ptr<ReadAheadFile> file_;
};

// Opens a file for reading as the extractor opens the archive; not Valid()
// when it cannot be opened.
ScopedFile OpenForReading(const std::string& path);

}  // namespace qrn_test
