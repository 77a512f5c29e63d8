/*
 * Gives each test a folder of its own under the system's temporary folder and deletes it with the
 * TempDir object. Paths below it are handed out in Windows or native form by replacing separators
 * in the text, without touching the disk. The read helpers report failure through an empty result
 * rather than an exception.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace qrn_test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Random number, clock and process-wide counter together keep parallel tests and processes
    // apart. create_directory returns false for a name that already exists, so a clash just leads
    // to another attempt with a new number and counter.
    const std::string name = "qrndec-test-" + std::to_string(random()) + "-" +
                             std::to_string(static_cast<unsigned long long>(ticks) % 1000000007u) +
                             "-" + std::to_string(counter++);
    std::error_code error;
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; the folder
  // is then left behind.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string TempDir::WinPath(const std::string& relative) const {
  if (relative.empty()) return ToWinPath(path_);
  return ToWinPath(path_) + "\\" + ToWinPath(std::filesystem::path(relative));
}

std::string TempDir::FilePath(const std::string& relative) const {
#ifdef _WIN32
  return WinPath(relative);
#else
  std::string text = path_.string();
  if (!relative.empty()) {
    std::string below = relative;
    for (char& c : below) {
      if (c == '\\') c = '/';
    }
    text += "/" + below;
  }
  return text;
#endif
}

std::string ToWinPath(const std::filesystem::path& path) {
  // Trailing backslashes are dropped except for a root: "a/b/" becomes "a\b", while "C:/" becomes
  // "C:\" and a lone "\" stays.
  std::string text = path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  while (text.size() > 1 && text.back() == '\\' && text[text.size() - 2] != ':') text.pop_back();
  return text;
}

std::optional<ByteVector> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  ByteVector bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

ScopedFile OpenForReading(const std::string& path) {
  auto file = std::make_unique<ReadAheadFile>();
  if (!file->Open(path.c_str())) return ScopedFile();
  return ScopedFile(std::move(file));
}

}  // namespace qrn_test
