#include "platform/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>


namespace {

struct Walker {
  const TreeNameCheck& refused;
  TreeWalk* walk;
  size_t rootLength;  // of the root's path, which every item's path begins with

  // Named by its path below the root, as the user's system names it (a
  // backslash in a file name stays one).
  void LeaveOut(const std::string& itemPath, const std::string& why) {
    walk->leftOut.push_back(itemPath.substr(rootLength + 1) + ": " + why);
  }

  // A folder that cannot be read fails the walk: what is in it is not
  // known, and must not be taken as gone.
  static bool Unreadable(const std::string& path, int error, std::string* problem) {
    *problem = "cannot read the folder " + path + ": " + std::strerror(error);
    return false;
  }

  // The folder open at `fd` (owned), named `prefix` in the archive ("" for
  // the root) and `path` here.
  bool Folder(int fd, const std::string& prefix, const std::string& path, std::string* problem) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      close(fd);
      return Unreadable(path, error, problem);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* item = readdir(dir)) {
      if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
        names.emplace_back(item->d_name);
      }
      errno = 0;
    }
    if (errno != 0) {
      const int error = errno;
      closedir(dir);
      return Unreadable(path, error, problem);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& component : names) {
      const std::string name = prefix.empty() ? component : prefix + "\\" + component;
      const std::string itemPath = path + "/" + component;
      struct stat info;
      if (fstatat(dirfd(dir), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the folder was listed: not there.
        if (errno == ENOENT) continue;
        const int error = errno;
        closedir(dir);
        return Unreadable(path, error, problem);
      }
      if (S_ISLNK(info.st_mode)) {
        LeaveOut(itemPath, "it is a link, which is not followed");
        continue;
      }
      if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        LeaveOut(itemPath, "it is not a regular file (a device, pipe or socket is not read)");
        continue;
      }
      const std::string why = refused(component, name);
      if (!why.empty()) {
        LeaveOut(itemPath, why);
        continue;
      }
      if (S_ISREG(info.st_mode)) {
        TreeFile file;
        file.name = name;
        file.path = itemPath;
        file.size = static_cast<int64_t>(info.st_size);
        file.identity = FileIdentity{static_cast<uint64_t>(info.st_dev),
                                     static_cast<uint64_t>(info.st_ino), true};
        walk->files.push_back(std::move(file));
        continue;
      }
      const int child = openat(dirfd(dir), component.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        const int error = errno;
        closedir(dir);
        return Unreadable(itemPath, error, problem);
      }
      walk->folders.push_back(name);
      if (!Folder(child, name, itemPath, problem)) {
        closedir(dir);
        return false;
      }
    }
    closedir(dir);
    return true;
  }
};

}  // namespace

bool WalkTree(const std::string& root, const TreeNameCheck& refused, TreeWalk* walk, std::string* problem) {
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Walker::Unreadable(root, errno, problem);
  Walker walker{refused, walk, root.size()};
  return walker.Folder(fd, "", root, problem);
}

bool OpenTreeFile(const TreeFile& file, InFile* in, std::string* why) {
  // The last component is never a link; a link put in place of a folder on
  // the way shows as another file.
  const int fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  in->Adopt(fd);
  if (!in->IsRegular() || !in->Identity().SameAs(file.identity)) {
    in->Close();
    *why = "it was replaced while qrnpack ran";
    return false;
  }
  return true;
}
