#include "platform/folder_handle.h"

#include <atomic>
#include <string>
#include <utility>

#include "platform/error_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/win32.h"
#else
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Temporary names differ between processes and between the outputs of one.
std::atomic<unsigned> temporaryCount{0};

std::string TemporaryName(const std::string& base, unsigned long process) {
  // A long name is cut, never inside a character of more than one byte.
  constexpr size_t MAX_BASE = 64;
  size_t length = base.size();
  if (length > MAX_BASE) {
    length = MAX_BASE;
    while (length > 0 && static_cast<unsigned char>(base[length]) >= 0x80) --length;
  }
  return base.substr(0, length) + ".qrndec-" + std::to_string(process) + "-" +
         std::to_string(++temporaryCount) + ".part";
}

bool IsPathSeparator(char c) {
#ifdef _WIN32
  if (c == '\\') return true;
#endif
  return c == '/';
}

// Makes one folder by its path; true when it was made or a folder was
// there already.
bool MakeFolderAt(const std::string& path) {
#ifdef _WIN32
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesA(path.c_str());
  SetLastError(error);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  if (mkdir(path.c_str(), 0777) == 0) return true;
  const int error = errno;
  struct stat info;
  const bool folder = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  errno = error;
  return folder;
#endif
}

}  // namespace

bool FolderHandle::OpenOrMake(const char* folder, std::string* problem) {
  if (folder == nullptr) return false;
  if (Open(folder)) return true;
  // Every folder on the way is made where it is missing; one that cannot be
  // made leaves the last step failing, and the system's reason for the
  // last failure is the one told.
  const std::string path = folder;
  std::string lastProblem;
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && !IsPathSeparator(path[end])) continue;
    if (IsPathSeparator(path[end - 1])) continue;
    if (!MakeFolderAt(path.substr(0, end))) lastProblem = SystemErrorText();
  }
  if (Open(folder)) return true;
  if (problem != nullptr) *problem = lastProblem.empty() ? SystemErrorText() : lastProblem;
  return false;
}

#ifdef _WIN32

namespace {

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.known = true;
  return identity;
}

// Hands a file handle over to a standard stream; the stream owns it then.
FILE* StreamFromHandle(HANDLE file) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* stream = _fdopen(descriptor, "wb");
  if (stream == nullptr) _close(descriptor);
  return stream;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

FolderHandle::~FolderHandle() { Close(); }

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : path(std::move(other.path)), open(other.open) {
  other.Close();
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    path = std::move(other.path);
    open = other.open;
    other.Close();
  }
  return *this;
}

void FolderHandle::Close() {
  path.clear();
  open = false;
}

bool FolderHandle::Open(const char* folder) {
  Close();
  if (folder == nullptr) return false;
  path = folder;
  if (path.empty()) {
    open = true;  // names alone are relative to the current folder
    return true;
  }
  const DWORD attributes = GetFileAttributesA(folder);
  open = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return open;
}

bool FolderHandle::IsOpen() const { return open; }

bool FolderHandle::Duplicate(FolderHandle* copy) const {
  if (copy == nullptr || !open) return false;
  copy->path = path;
  copy->open = true;
  return true;
}

std::string FolderHandle::ChildPath(const std::string& name) const {
  if (path.empty() || path.back() == '\\' || path.back() == '/') return path + name;
  return path + "\\" + name;
}

FolderItem FolderHandle::Inspect(const std::string& name) const {
  FolderItem item;
  if (!open) return item;
  // Attributes only: this opens the link itself, and never meets the
  // sharing rules of a file that is open elsewhere.
  HANDLE file = CreateFileA(ChildPath(name).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) item.kind = FolderItem::NONE;
    return item;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    item.identity = IdentityFrom(info);
    item.links = info.nNumberOfLinks;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      item.kind = FolderItem::LINK;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      item.kind = FolderItem::FOLDER;
    } else if (GetFileType(file) != FILE_TYPE_DISK) {
      item.kind = FolderItem::SPECIAL;
    } else {
      item.kind = FolderItem::REGULAR;
    }
  }
  CloseHandle(file);
  return item;
}

bool FolderHandle::OpenFolder(const std::string& name, FolderHandle* child) const {
  if (child == nullptr || Inspect(name).kind != FolderItem::FOLDER) return false;
  child->path = ChildPath(name);
  child->open = true;
  return true;
}

bool FolderHandle::MakeFolder(const std::string& name) const {
  return open && CreateDirectoryA(ChildPath(name).c_str(), nullptr) != FALSE;
}

bool FolderHandle::Remove(const std::string& name, FolderItem::Kind kind) const {
  if (!open || kind == FolderItem::FOLDER || kind == FolderItem::NONE) return false;
  const std::string target = ChildPath(name);
  if (DeleteFileA(target.c_str())) return true;
  // A link to a folder (a directory symbolic link or a junction) goes as a
  // folder does; only the link is removed.
  return kind == FolderItem::LINK && RemoveDirectoryA(target.c_str());
}

FILE* FolderHandle::CreateNew(const std::string& name) const {
  if (!open) return nullptr;
  HANDLE file = CreateFileA(ChildPath(name).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return StreamFromHandle(file);
}

FILE* FolderHandle::CreateTemporary(const std::string& base, std::string* name) const {
  if (!open || name == nullptr) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = TemporaryName(base, GetCurrentProcessId());
    FILE* stream = CreateNew(*name);
    if (stream != nullptr || GetLastError() != ERROR_FILE_EXISTS) return stream;
  }
  return nullptr;
}

bool FolderHandle::Rename(const std::string& from, const std::string& to, bool replace) const {
  if (!open) return false;
  if (replace) {
    // A link (to a folder, say) or a device name goes first: what is moved
    // to the name must be a file of its own, not something reached through it.
    const FolderItem item = Inspect(to);
    if ((item.kind == FolderItem::LINK || item.kind == FolderItem::SPECIAL) &&
        !Remove(to, item.kind)) {
      return false;
    }
  }
  return MoveFileExA(ChildPath(from).c_str(), ChildPath(to).c_str(),
                     replace ? MOVEFILE_REPLACE_EXISTING : 0) != FALSE;
}

std::string FolderHandle::FoldedName(const std::string& name) {
  // The name in UTF-16, upper-cased as the file system compares names; the
  // key is those code units' bytes.
  if (name.empty()) return name;
  const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                         nullptr, 0);
  if (length <= 0) return name;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
  CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

#else  // POSIX

namespace {

FileIdentity IdentityFrom(const struct stat& info) {
  FileIdentity identity;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  identity.known = true;
  return identity;
}

int OpenAt(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Hands a descriptor over to a standard stream; the stream owns it then.
FILE* StreamFromDescriptor(int fd) {
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace

FolderHandle::~FolderHandle() { Close(); }

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd(other.fd) { other.fd = -1; }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

void FolderHandle::Close() {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool FolderHandle::Open(const char* folder) {
  Close();
  if (folder == nullptr) return false;
  fd = OpenAt(AT_FDCWD, folder[0] == '\0' ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0;
}

bool FolderHandle::IsOpen() const { return fd >= 0; }

bool FolderHandle::Duplicate(FolderHandle* copy) const {
  if (copy == nullptr || fd < 0) return false;
  const int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return false;
  copy->Close();
  copy->fd = duplicate;
  return true;
}

FolderItem FolderHandle::Inspect(const std::string& name) const {
  FolderItem item;
  if (fd < 0) return item;
  struct stat info;
  if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) item.kind = FolderItem::NONE;
    return item;
  }
  item.identity = IdentityFrom(info);
  item.links = static_cast<uint32_t>(info.st_nlink);
  if (S_ISDIR(info.st_mode)) {
    item.kind = FolderItem::FOLDER;
  } else if (S_ISREG(info.st_mode)) {
    item.kind = FolderItem::REGULAR;
  } else if (S_ISLNK(info.st_mode)) {
    item.kind = FolderItem::LINK;
  } else {
    item.kind = FolderItem::SPECIAL;
  }
  return item;
}

bool FolderHandle::OpenFolder(const std::string& name, FolderHandle* child) const {
  if (child == nullptr || fd < 0) return false;
  const int opened = OpenAt(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return false;
  child->Close();
  child->fd = opened;
  return true;
}

bool FolderHandle::MakeFolder(const std::string& name) const {
  return fd >= 0 && mkdirat(fd, name.c_str(), 0777) == 0;
}

bool FolderHandle::Remove(const std::string& name, FolderItem::Kind kind) const {
  if (fd < 0 || kind == FolderItem::FOLDER || kind == FolderItem::NONE) return false;
  return unlinkat(fd, name.c_str(), 0) == 0;
}

FILE* FolderHandle::CreateNew(const std::string& name) const {
  if (fd < 0) return nullptr;
  const int file =
      OpenAt(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file < 0) return nullptr;
  return StreamFromDescriptor(file);
}

FILE* FolderHandle::CreateTemporary(const std::string& base, std::string* name) const {
  if (fd < 0 || name == nullptr) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = TemporaryName(base, static_cast<unsigned long>(getpid()));
    FILE* stream = CreateNew(*name);
    if (stream != nullptr || errno != EEXIST) return stream;
  }
  return nullptr;
}

bool FolderHandle::Rename(const std::string& from, const std::string& to, bool replace) const {
  if (fd < 0) return false;
  // A rename replaces a link or a special file at `to` itself; it never
  // writes through it.
  if (replace) return renameat(fd, from.c_str(), fd, to.c_str()) == 0;
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without that kind of rename: a second name, which fails
  // when the name is taken, and the first name goes.
  if (linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0) return false;
  unlinkat(fd, from.c_str(), 0);
  return true;
}

std::string FolderHandle::FoldedName(const std::string& name) { return name; }

#endif
