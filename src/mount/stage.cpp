/*
 * Keeps a write mount's changes in a folder beside the archive until they are written into it.
 * Opening takes a lock on that folder, then reads the journal back and replays its records into
 * the in-memory changes, and either goes on with that journal or begins a new one. From then on a
 * record reaches the disk before it reaches memory, and files in tree/ count as changes by merely
 * being there. The journal's header names the archive its records belong to; a closing mark names
 * the rewritten file, which is how a later opening recognises finished work.
 */
#include "mount/stage.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace qrnmount {
namespace {

namespace fs = std::filesystem;

// Both the writer of the header and ParseJournal use this text, so altering it makes existing
// journals unreadable.
constexpr const char* kJournalMagic = "qrnmount-stage 1";

std::string SystemWords(int error) { return std::strerror(error); }

// The archive's real path: the stage goes beside the file itself (a link to
// an archive is followed), and the path stays good after a daemon's chdir.
bool RealPath(const std::string& path, std::string* real) {
  char buffer[PATH_MAX];
  // Fails when the archive does not exist, and leaves errno for the caller's message.
  if (::realpath(path.c_str(), buffer) == nullptr) return false;
  *real = buffer;
  return true;
}

// A rename or an unlink changes the folder, not the file, so it is the folder that has to be
// synced for such a change to last through a crash.
bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes at explicit positions and never uses the descriptor's own offset, so the journal can be
// reopened without seeking. With 10 bytes for position 30, a first write that takes 4 is followed
// by one of 6 bytes at 34.
bool WriteAll(int fd, const std::string& bytes, off_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // No progress sets no errno, yet the callers build their message from it; without a value here
    // they would report some older error.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// O_NOFOLLOW makes a link in the file's place an error. The errno goes out through *error before
// close() can change it; Load needs it to tell a missing journal from an unreadable one.
bool ReadWholeFile(const std::string& path, std::string* bytes, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The four numbers stand in the order ParseIdentity reads them, for example "5 77 900 123" for
// device 5, inode 77, 900 bytes and that mtime.
std::string IdentityText(const FileIdentity& id) {
  return std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.size) + " " +
         std::to_string(id.mtimeNs);
}

bool ParseIdentity(std::istringstream& in, FileIdentity* id) {
  return static_cast<bool>(in >> id->device >> id->inode >> id->size >> id->mtimeNs);
}

// Cuts at every single blank, so "N a b" gives three fields and two blanks in a row give an empty
// one. Even an empty line yields one field, which is why ParseJournal may look at fields[0]
// unchecked. Names cannot add fields, as EscapeName writes their blanks as %20.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    fields.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return fields;
}

// ParseJournal must know the same letters; a line starting with any other one makes the whole
// journal unreadable.
char KindLetter(StageRecord::Kind kind) {
  switch (kind) {
    case StageRecord::Kind::ENTRY_REMOVED: return 'D';
    case StageRecord::Kind::ENTRY_AT: return 'N';
    case StageRecord::Kind::FOLDER_REMOVED: return 'F';
    case StageRecord::Kind::FOLDER_BACK: return 'G';
  }
  return '?';
}

// What a journal file holds.
struct JournalText {
  FileIdentity base;
  std::vector<StageRecord> records;
  bool written = false;  // the last mark of a rewritten archive, and its file
  FileIdentity writtenAs;
  size_t wholeLength = 0;  // bytes up to the end of the last whole line
};

// Returns false only for whole lines that make no sense; a missing end is normal after a kill.
// With a 30-byte header line, then "D a" and its newline, then "N b" cut short, one record is
// returned and wholeLength is 34, the place where the next record will go.
bool ParseJournal(const std::string& bytes, JournalText* journal, std::string* why) {
  const size_t headerEnd = bytes.find('\n');
  if (headerEnd == std::string::npos) {
    // Cut short while it was first written, before anything was recorded.
    journal->wholeLength = 0;
    return true;
  }
  {
    const std::string header = bytes.substr(0, headerEnd);
    const std::string magic = kJournalMagic;
    // A header no longer than the magic gets an empty stream, so reading the identity fails and
    // the journal is refused in the same way as one with a wrong magic.
    std::istringstream in(header.size() > magic.size() ? header.substr(magic.size()) : std::string());
    if (header.compare(0, magic.size(), magic) != 0 || !ParseIdentity(in, &journal->base)) {
      *why = "its journal is not one of qrnmount's";
      return false;
    }
  }
  size_t start = headerEnd + 1;
  journal->wholeLength = start;
  int lineNumber = 1;
  while (start < bytes.size()) {
    const size_t end = bytes.find('\n', start);
    // A last line without its end was being appended when the program
    // ended; it was never answered, and is left out.
    if (end == std::string::npos) break;
    ++lineNumber;
    const std::vector<std::string> fields = SplitFields(bytes.substr(start, end - start));
    const auto bad = [&] {
      *why = "line " + std::to_string(lineNumber) + " of its journal cannot be read";
      return false;
    };
    if (fields[0] == "W") {
      std::istringstream in(bytes.substr(start + 2, end - start - 2));
      if (!ParseIdentity(in, &journal->writtenAs)) return bad();
      // A later mark overwrites an earlier one. Records are still collected when a mark is
      // present, because the mark counts only if the marked file really stands at the archive's
      // path.
      journal->written = true;
    } else {
      StageRecord record;
      size_t names = 1;
      if (fields[0] == "D") {
        record.kind = StageRecord::Kind::ENTRY_REMOVED;
      } else if (fields[0] == "N") {
        record.kind = StageRecord::Kind::ENTRY_AT;
        names = 2;
      } else if (fields[0] == "F") {
        record.kind = StageRecord::Kind::FOLDER_REMOVED;
      } else if (fields[0] == "G") {
        record.kind = StageRecord::Kind::FOLDER_BACK;
      } else {
        return bad();
      }
      // The count must be exact: two fields for D, F and G, three for N. A field that unescapes to
      // nothing is refused too, so a record must never be written with an empty name.
      if (fields.size() != names + 1 || !UnescapeName(fields[1], &record.name) ||
          (names == 2 && !UnescapeName(fields[2], &record.to))) {
        return bad();
      }
      journal->records.push_back(std::move(record));
    }
    start = end + 1;
    journal->wholeLength = start;
  }
  return true;
}

// An empty folder made in the mount is a change as well, so one item of whatever type is enough. A
// tree/ that does not exist holds nothing, which HoldsChanges relies on when there is no stage.
bool TreeHoldsAnything(const std::string& tree) {
  std::error_code error;
  fs::directory_iterator it(tree, error);
  return !error && it != fs::directory_iterator();
}

}  // namespace

std::string EscapeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The blank and the newline must not appear raw, since they part fields and lines, nor '%',
    // which starts an escape. "a b" becomes "a%20b", and '%' itself becomes "%25".
    if (byte > 0x20 && byte < 0x7F && byte != '%') {
      text.push_back(c);
    } else {
      text.push_back('%');
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 0xF]);
    }
  }
  return text;
}

// Accepts just what EscapeName writes: upper-case hex digits, and no raw blank or control byte.
// "%2F" gives 2 * 16 + 15 = 47, which is '/'. On false, *name may hold the part read so far.
bool UnescapeName(const std::string& text, std::string* name) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%') {
      // Both digits must be there: "%4" has size 2, and 0 + 2 >= 2 refuses it before text[i + 2]
      // is read.
      if (i + 2 >= text.size()) return false;
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return false;
      name->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (byte > 0x20 && byte < 0x7F) {
      name->push_back(text[i]);
    } else {
      return false;
    }
  }
  return !name->empty();
}

// Follows links, and leaves errno set on failure for the callers' messages. Moving a file within
// its file system keeps all four values, so the identity taken of the new archive before the move
// still matches it afterwards.
bool IdentityOf(const std::string& path, FileIdentity* identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  identity->size = st.st_size;
  // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007. The cast comes first
  // so that the product is made in 64 bits.
  identity->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::string Stage::FolderFor(const std::string& archive) { return archive + ".qrnmount-stage"; }

// Closing the lock file gives up the flock. Nothing on disk is removed here, so changes not yet
// written stay for the next mount.
Stage::~Stage() {
  if (journalFd_ >= 0) ::close(journalFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::string Stage::TreePath(const std::string& name) const {
  return name.empty() ? tree_ : tree_ + "/" + name;
}

// Only makes up a name, scratch/1, then scratch/2 and so on. The count starts over with each
// Stage, which works because OpenForWriting empties scratch/ first.
std::string Stage::ScratchPath() { return scratch_ + "/" + std::to_string(++scratchCount_); }

// Sets *out only on OK. On the other ways out the unique_ptr destroys the half-open stage, which
// also releases a lock already won. LOCKED leaves *why untouched.
Stage::Opened Stage::OpenForWriting(const std::string& archive, std::unique_ptr<Stage>* out,
                                    std::string* why) {
  std::unique_ptr<Stage> stage(new Stage());
  if (!RealPath(archive, &stage->archive_)) {
    *why = "cannot find " + archive + ": " + SystemWords(errno);
    return Opened::FAILED;
  }
  stage->folder_ = FolderFor(stage->archive_);
  stage->tree_ = stage->folder_ + "/tree";
  stage->scratch_ = stage->folder_ + "/scratch";
  stage->journal_ = stage->folder_ + "/journal";
  stage->lockPath_ = stage->folder_ + "/lock";
  // Messages use the path as the caller gave it, while the folder itself is derived from the real
  // path; the two differ when the archive is reached through a link.
  const std::string shown = FolderFor(archive) + "/";

  // Lock the lock file that stands in the stage folder. The holder removes
  // the stage when its changes are written, so a lock won on a file that
  // was unlinked meanwhile is no lock: try again on the file at the path.
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(stage->folder_.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = "cannot make " + shown + ": " + SystemWords(errno);
      return Opened::FAILED;
    }
    struct stat folder {};
    // lstat, not stat: a link at this path is refused even if it leads to a folder.
    if (::lstat(stage->folder_.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
      *why = shown + " is not a folder";
      return Opened::FAILED;
    }
    // The changes go where only the user can put files: a stage folder
    // someone else made (in a shared folder) is not taken.
    if (folder.st_uid != ::geteuid() || (folder.st_mode & 022) != 0) {
      *why = shown + " is not the user's own folder (or others may write in it)";
      return Opened::FAILED;
    }
    const int fd = ::open(stage->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == ENOENT && attempt < 100) continue;  // the folder went meanwhile
      *why = "cannot lock " + shown + ": " + SystemWords(errno);
      return Opened::FAILED;
    }
    // Does not wait: a lock held elsewhere is answered at once with LOCKED. The lock lasts as long
    // as this descriptor stays open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return Opened::LOCKED;
      *why = "cannot lock " + shown + ": " + SystemWords(error);
      return Opened::FAILED;
    }
    // Compares the file that was locked with the one at the path now. If the earlier holder
    // unlinked it between our open and our flock, the inodes differ or the path is gone, and
    // another mount could lock a new file there.
    struct stat held {}, atPath {};
    if (::fstat(fd, &held) == 0 && ::lstat(stage->lockPath_.c_str(), &atPath) == 0 &&
        held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino) {
      stage->lockFd_ = fd;
      break;
    }
    ::close(fd);
    if (attempt >= 100) {
      *why = "cannot lock " + shown + ": it is being removed and made again";
      return Opened::FAILED;
    }
  }

  // From here on the lock is held, so making folders, clearing scratch/ and loading the journal
  // cannot disturb another write mount.
  for (const std::string& folder : {stage->tree_, stage->scratch_}) {
    struct stat st {};
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = "cannot make " + folder + ": " + SystemWords(errno);
      return Opened::FAILED;
    }
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *why = folder + " is not a folder";
      return Opened::FAILED;
    }
  }
  // What a copy cut short left in scratch/ was never answered.
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator(stage->scratch_, ignored)) fs::remove_all(item.path(), ignored);

  std::string problem;
  if (!stage->Load(&problem)) {
    *why = "cannot take up the changes in " + shown + ": " + problem;
    return Opened::FAILED;
  }
  *out = std::move(stage);
  return Opened::OK;
}

// Ends in one of two ways: with changes to go on with, the existing journal is kept and opened at
// its last whole line; otherwise StartJournal replaces it. Must run under the lock, as it may
// truncate or delete.
bool Stage::Load(std::string* why) {
  std::string bytes;
  int error = 0;
  JournalText journal;
  bool haveJournal = ReadWholeFile(journal_, &bytes, &error);
  if (!haveJournal && error != ENOENT) {
    *why = "cannot read its journal: " + SystemWords(error);
    return false;
  }
  if (haveJournal && !ParseJournal(bytes, &journal, why)) return false;
  // A journal without even a whole header carries no base to compare, so it is treated as absent.
  if (haveJournal && journal.wholeLength == 0) haveJournal = false;

  FileIdentity now;
  if (!IdentityOf(archive_, &now)) {
    *why = "cannot read " + archive_ + ": " + SystemWords(errno);
    return false;
  }
  changes_ = StageChanges();
  // If the program ended after the mark but before the rename, the archive still has its base
  // identity and not the marked one. The records are then replayed below, and the changes are
  // kept.
  if (haveJournal && journal.written && journal.writtenAs == now) {
    // The archive was rewritten with these changes, and the removal of the
    // stage was cut short: nothing is left to take up.
    std::error_code ignored;
    ::unlink(journal_.c_str());
    fs::remove_all(tree_, ignored);
    ::mkdir(tree_.c_str(), 0700);
    haveJournal = false;
  } else if (haveJournal) {
    for (const StageRecord& record : journal.records) Apply(record);
  }
  const bool changed = !changes_.Empty() || TreeHoldsAnything(tree_);
  // The base matters only when there are changes. A journal whose records cancel out, or that has
  // none, is simply begun again for the archive as it is now.
  if (changed && haveJournal && !(journal.base == now)) {
    *why = archive_ + " has changed since they were made (it may hold them already); move the stage folder "
           "away to mount the archive for writing";
    return false;
  }
  tookUp_ = changed;
  if (haveJournal && changed) {
    base_ = journal.base;
    journalFd_ = ::open(journal_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (journalFd_ < 0) {
      *why = "cannot open its journal: " + SystemWords(errno);
      return false;
    }
    // Drop a last line that was cut short, so that the next record starts
    // a line of its own.
    if (::ftruncate(journalFd_, static_cast<off_t>(journal.wholeLength)) != 0) {
      *why = "cannot write its journal: " + SystemWords(errno);
      return false;
    }
    journalSize_ = static_cast<off_t>(journal.wholeLength);
    return true;
  }
  return StartJournal(why);
}

// Writes the header to a file of its own and moves it into place, so the journal's path never
// shows a half-written header. The order is write, sync, rename, then sync the folder: a rename
// made before the sync could leave a name without its contents after a crash.
bool Stage::StartJournal(std::string* why) {
  FileIdentity base;
  if (!IdentityOf(archive_, &base)) {
    *why = "cannot read " + archive_ + ": " + SystemWords(errno);
    return false;
  }
  const std::string fresh = journal_ + ".new";
  const std::string header = std::string(kJournalMagic) + " " + IdentityText(base) + "\n";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || !WriteAll(fd, header, 0) || ::fsync(fd) != 0 || ::rename(fresh.c_str(), journal_.c_str()) != 0 ||
      !SyncFolder(folder_)) {
    *why = "cannot write its journal: " + SystemWords(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (journalFd_ >= 0) ::close(journalFd_);
  // The descriptor follows the file through the rename, so it now writes to the journal itself.
  journalFd_ = fd;
  base_ = base;
  journalSize_ = static_cast<off_t>(header.size());
  return true;
}

// Used both for replay and for new records, so both reach the same state. Entries are keyed by
// their name in the archive, not by where they stand now: "N a b" then "N a c" leaves a at c, and
// "N a a" drops the rename. An entry is never in both renamed and removedEntries, as each kind
// erases it from the other.
void Stage::Apply(const StageRecord& record) {
  switch (record.kind) {
    case StageRecord::Kind::ENTRY_REMOVED:
      changes_.renamed.erase(record.name);
      changes_.removedEntries.insert(record.name);
      break;
    case StageRecord::Kind::ENTRY_AT:
      changes_.removedEntries.erase(record.name);
      if (record.to == record.name) {
        changes_.renamed.erase(record.name);
      } else {
        changes_.renamed[record.name] = record.to;
      }
      break;
    case StageRecord::Kind::FOLDER_REMOVED:
      changes_.removedFolders.insert(record.name);
      break;
    case StageRecord::Kind::FOLDER_BACK:
      changes_.removedFolders.erase(record.name);
      break;
  }
}

bool Stage::Append(const std::string& lines, std::string* why) {
  if (journalFd_ < 0) {
    *why = "the stage is closed";
    return false;
  }
  // Writes at journalSize_, the end of the last synced line. The size grows only after the sync,
  // so after a failure the next append starts at the same place.
  if (!WriteAll(journalFd_, lines, journalSize_) || ::fdatasync(journalFd_) != 0) {
    const int error = errno;
    // Leave no part of a line behind for the next record to run into.
    (void)!::ftruncate(journalFd_, journalSize_);
    *why = "cannot write the journal in " + folder_ + ": " + SystemWords(error);
    return false;
  }
  journalSize_ += static_cast<off_t>(lines.size());
  return true;
}

// Puts the batch into one append with one sync. changes_ is touched only after that, so on false
// the memory still agrees with what was recorded before.
bool Stage::Record(const std::vector<StageRecord>& records, std::string* why) {
  if (records.empty()) return true;
  std::string lines;
  for (const StageRecord& record : records) {
    lines.push_back(KindLetter(record.kind));
    lines.push_back(' ');
    lines += EscapeName(record.name);
    if (record.kind == StageRecord::Kind::ENTRY_AT) {
      lines.push_back(' ');
      lines += EscapeName(record.to);
    }
    lines.push_back('\n');
  }
  if (!Append(lines, why)) return false;
  for (const StageRecord& record : records) Apply(record);
  return true;
}

// Has to come before the rename over the archive: a rename without the mark would leave a stage
// whose base no longer matches, and Load would refuse it. changes_ is left alone.
bool Stage::RecordWritten(const FileIdentity& written, std::string* why) {
  return Append("W " + IdentityText(written) + "\n", why);
}

std::vector<StagedItem> Stage::ListTree() const {
  std::vector<StagedItem> items;
  std::error_code error;
  fs::recursive_directory_iterator it(tree_, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Looks at the item itself, not at what a link points to; the iterator does not descend into
    // linked folders either.
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    StagedItem item;
    // tree/d/f.wav becomes "d/f.wav", the name it has in the mount.
    item.name = fs::path(it->path()).lexically_relative(tree_).generic_string();
    if (fs::is_directory(status)) {
      item.folder = true;
    } else if (!fs::is_regular_file(status)) {
      continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

bool Stage::Unchanged() const { return changes_.Empty() && !TreeHoldsAnything(tree_); }

// Holds the lock until the end, so no other write mount can enter a folder that is half removed.
// With the journal closed, a later Record or RecordWritten fails. Missing pieces are no error, so
// a removal that failed can be tried again.
bool Stage::Remove(std::string* why) {
  if (journalFd_ >= 0) {
    ::close(journalFd_);
    journalFd_ = -1;
  }
  if (::unlink(journal_.c_str()) != 0 && errno != ENOENT) {
    *why = "cannot remove " + journal_ + ": " + SystemWords(errno);
    return false;
  }
  SyncFolder(folder_);
  std::error_code error;
  for (const std::string& path : {tree_, scratch_, journal_ + ".new", NewArchivePath()}) {
    fs::remove_all(path, error);
    if (error) {
      *why = "cannot remove " + path + ": " + error.message();
      return false;
    }
  }
  ::unlink(lockPath_.c_str());
  // Another --write mount may have made its own lock file in the folder
  // meanwhile; then the folder is its.
  ::rmdir(folder_.c_str());
  // Released only after the lock file is unlinked, so a mount that had opened the old file finds
  // in its inode check that it must try again.
  if (lockFd_ >= 0) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
  return true;
}

// Fills in just the paths it needs on a local Stage, whose descriptors stay at -1, so its
// destructor closes nothing. Without a readable journal, the answer rests on tree/ alone.
bool Stage::HoldsChanges(const std::string& archive) {
  Stage stage;
  if (!RealPath(archive, &stage.archive_)) return false;
  stage.folder_ = FolderFor(stage.archive_);
  stage.tree_ = stage.folder_ + "/tree";
  stage.journal_ = stage.folder_ + "/journal";
  std::string bytes;
  int error = 0;
  JournalText journal;
  std::string why;
  const bool haveJournal = ReadWholeFile(stage.journal_, &bytes, &error) && ParseJournal(bytes, &journal, &why);
  if (haveJournal) {
    FileIdentity now;
    // The same test as in Load: the marked file stands at the archive's path, so leftovers in the
    // stage are already in the archive.
    if (journal.written && IdentityOf(stage.archive_, &now) && journal.writtenAs == now) return false;
    for (const StageRecord& record : journal.records) stage.Apply(record);
  }
  return !stage.changes_.Empty() || TreeHoldsAnything(stage.tree_);
}

}  // namespace qrnmount
