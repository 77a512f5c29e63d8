/*
 * Answers each question with a plain system call and keeps no state between calls. Facts that
 * FactsOfPath reads from an existing file can go to TakeModeAndOwner, which puts them on an open
 * stream. A failing call leaves its reason in errno, so the text is made before another call can
 * change it.
 */
#include "platform/path_facts.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/error_text.h"

PathFacts FactsOfPath(const std::string& path) {
  PathFacts facts;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      facts.kind = PathFacts::Kind::MISSING;
    } else {
      facts.kind = PathFacts::Kind::UNKNOWN;
      facts.error = ErrnoText();
    }
    return facts;
  }
  if (S_ISREG(info.st_mode)) {
    facts.kind = PathFacts::Kind::REGULAR;
  } else if (S_ISDIR(info.st_mode)) {
    facts.kind = PathFacts::Kind::FOLDER;
  } else {
    facts.kind = PathFacts::Kind::OTHER;
  }
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  facts.mode = static_cast<uint32_t>(info.st_mode & 07777);
  facts.owner = static_cast<uint32_t>(info.st_uid);
  facts.group = static_cast<uint32_t>(info.st_gid);
  return facts;
}

// The facts must come from a path that was found: the defaults of a MISSING one would set mode 0.
bool TakeModeAndOwner(FILE* stream, const PathFacts& facts, std::string* why) {
  const int fd = fileno(stream);
  // The owner first: a change of owner clears the set-id bits.
  if (geteuid() == 0 && fchown(fd, static_cast<uid_t>(facts.owner), static_cast<gid_t>(facts.group)) != 0) {
    *why = ErrnoText();
    return false;
  }
  if (fchmod(fd, static_cast<mode_t>(facts.mode)) != 0) {
    *why = ErrnoText();
    return false;
  }
  return true;
}

unsigned long ProcessNumber() { return static_cast<unsigned long>(getpid()); }

bool ProcessIsRunning(unsigned long id) {
  // To kill, 0 means the caller's own process group, and a larger id could turn negative in the
  // cast and name a group too.
  if (id == 0 || id > static_cast<unsigned long>(INT_MAX)) return true;
  // Signal 0 delivers nothing and just checks the id; a refusal such as EPERM still proves the
  // process exists.
  if (kill(static_cast<pid_t>(id), 0) == 0) return true;
  return errno != ESRCH;
}

bool NamesInFolder(const std::string& folder, std::vector<std::string>* names, std::string* why) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *why = ErrnoText();
    return false;
  }
  errno = 0;
  while (dirent* item = readdir(dir)) {
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
      names->emplace_back(item->d_name);
    }
    // readdir returns null both at the end and on an error, so errno must be zero before each call
    // to tell them apart.
    errno = 0;
  }
  // Saved first, as closedir may overwrite it.
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    errno = error;
    *why = ErrnoText();
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, std::string* why) {
  if (unlink(path.c_str()) == 0) return true;
  *why = ErrnoText();
  return false;
}
