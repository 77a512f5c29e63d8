/*
 * Lists a folder tree with the Win32 search calls and later reopens the files it found. WalkTree
 * checks the root, trims it and hands it to Walker::Folder, which reads one folder whole, sorts
 * its items and then takes them in turn, calling itself for each subfolder it accepts. Every level
 * adds to the same TreeWalk, so the first failure ends the whole walk and leaves there what was
 * gathered so far. The file identity recorded during the walk is what OpenTreeFile later compares
 * with the file it opens.
 */
#include "platform/tree_walk.h"

#include <windows.h>

#include <algorithm>

#include "platform/error_text.h"

namespace {

// The first call only measures, and its count includes the closing null: "abc" gives n = 4, and
// the last resize brings the string back to 3 characters.
std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

// The name in the system code page, as the archive stores names; false when
// a character of it has no place there.
bool Narrow(const std::wstring& wide, std::string* narrow) {
  // Without WC_NO_BEST_FIT_CHARS the system may swap a character for a similar one and not set
  // `lost`, and the result would name another file.
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0,
                                    nullptr, &lost);
  if (n <= 0 || lost) return false;
  narrow->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, narrow->data(), n, nullptr,
                      &lost);
  narrow->resize(static_cast<size_t>(n - 1));
  return !lost;
}

// The file at `path` opened as itself, never through a reparse point.
HANDLE OpenItself(const std::string& path, bool folder) {
  // With this flag a link is opened as the link itself, so the caller sees its reparse attribute
  // and not its target.
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
  // Windows gives a handle to a folder only with this flag.
  if (folder) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  // Others may read and write the file meanwhile, but as delete sharing is not granted, it cannot
  // be deleted or renamed while the handle is open.
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

// When the query fails, the identity stays as default-constructed and *attributes keeps the
// caller's value. `attributes` may be null.
FileIdentity IdentityOf(HANDLE handle, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  FileIdentity identity;
  if (GetFileInformationByHandle(handle, &info)) {
    identity.volume = info.dwVolumeSerialNumber;
    // The system gives the index in two 32-bit halves: high 1 and low 2 make 4294967298. The cast
    // must come before the shift, which would otherwise be done in 32 bits.
    identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.known = true;
    if (attributes != nullptr) *attributes = info.dwFileAttributes;
  }
  return identity;
}

struct Walker {
  const TreeNameCheck& refused;
  TreeWalk* walk;

  void LeaveOut(const std::string& name, const std::string& why) {
    // The archive's name is this system's relative path.
    walk->leftOut.push_back(name + ": " + why);
  }

  // `prefix` is the folder's name in the archive ("" for the root) and `path` the same folder on
  // disk. They grow side by side, one component per level.
  bool Folder(const std::string& prefix, const std::string& path, std::string* problem) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((Wide(path) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // The root of an empty drive has no "." or ".." entry, so finding nothing there means an
      // empty folder and not an error.
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
      // A folder that cannot be read fails the walk: what is in it is not
      // known, and must not be taken as gone.
      *problem = "cannot read the folder " + path + ": " + SystemErrorText();
      return false;
    }
    struct Item {
      std::string component;
      bool nameLost;
      std::wstring wide;
      DWORD attributes;
      int64_t size;
    };
    std::vector<Item> items;
    // FindFirstFileW has already filled `found` with the first entry, so the body runs before
    // FindNextFileW is asked for more.
    do {
      const std::wstring wide = found.cFileName;
      if (wide == L"." || wide == L"..") continue;
      Item item;
      item.wide = wide;
      item.nameLost = !Narrow(wide, &item.component);
      item.attributes = found.dwFileAttributes;
      item.size = (static_cast<int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      items.push_back(std::move(item));
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which may change the last error. Only ERROR_NO_MORE_FILES means that
    // the listing is complete.
    const DWORD ended = GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
      *problem = "cannot read the folder " + path + ": " + ErrorText(ended);
      return false;
    }
    // Search order depends on the file system, so the items are sorted by bytes: "B.wav" comes
    // before "a.wav".
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.component < b.component; });
    for (const Item& item : items) {
      if (item.nameLost) {
        std::string shown;
        // Each unit outside ASCII becomes '?', also one the code page could store, so the note can
        // be shown anywhere.
        for (wchar_t c : item.wide) shown += c < 128 ? static_cast<char>(c) : '?';
        LeaveOut(prefix.empty() ? shown : prefix + "\\" + shown,
                 "its name has characters the system code page cannot store");
        continue;
      }
      const std::string name = prefix.empty() ? item.component : prefix + "\\" + item.component;
      const std::string itemPath = path + "\\" + item.component;
      // Tested before the directory bit, because a junction or a link to a folder carries both.
      // Going into it could leave the tree or never end.
      if (item.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        LeaveOut(name, "it is a link, which is not followed");
        continue;
      }
      if (item.attributes & FILE_ATTRIBUTE_DEVICE) {
        LeaveOut(name, "it is not a regular file (a device is not read)");
        continue;
      }
      // A refused folder is left out with all that is in it, since the walk never enters it.
      const std::string why = refused(item.component, name);
      if (!why.empty()) {
        LeaveOut(name, why);
        continue;
      }
      if (item.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Added before the call below, so that a parent stands ahead of its subfolders.
        walk->folders.push_back(name);
        if (!Folder(name, itemPath, problem)) return false;
        continue;
      }
      TreeFile file;
      file.name = name;
      file.path = itemPath;
      file.size = item.size;
      // A file that cannot be opened now still goes into the list, without an identity. If it
      // still cannot be opened later, OpenTreeFile says why.
      HANDLE handle = OpenItself(itemPath, false);
      if (handle != INVALID_HANDLE_VALUE) {
        file.identity = IdentityOf(handle, nullptr);
        CloseHandle(handle);
      }
      walk->files.push_back(std::move(file));
    }
    return true;
  }
};

}  // namespace

bool WalkTree(const std::string& root, const TreeNameCheck& refused, TreeWalk* walk, std::string* problem) {
  const DWORD attributes = GetFileAttributesA(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *problem = "cannot read the folder " + root + ": " + SystemErrorText();
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *problem = "cannot read the folder " + root + ": it is not a folder";
    return false;
  }
  std::string path = root;
  // Trailing separators go, as Folder adds its own: "C:\data\" becomes "C:\data". "C:\" keeps its
  // separator, because "C:" alone means the current folder of that drive, and a lone "\" is kept
  // by the size test.
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         path[path.size() - 2] != ':') {
    path.pop_back();
  }
  Walker walker{refused, walk};
  return walker.Folder("", path, problem);
}

bool OpenTreeFile(const TreeFile& file, InFile* in, std::string* why) {
  HANDLE handle = OpenItself(file.path, false);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = "it cannot be opened: " + SystemErrorText();
    return false;
  }
  DWORD attributes = 0;
  const FileIdentity identity = IdentityOf(handle, &attributes);
  // From here the handle belongs to `in`, so a refusal below closes it through `in` and not with
  // CloseHandle.
  in->Adopt(reinterpret_cast<intptr_t>(handle));
  // A link or folder now standing at the path is refused, as is a file with another identity. The
  // identities are compared only if the walk could record one.
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      !in->IsRegular() || (file.identity.known && !identity.SameAs(file.identity))) {
    in->Close();
    *why = "it was replaced while qrnpack ran";
    return false;
  }
  return true;
}
