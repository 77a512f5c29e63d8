// The stage of a --write mount: the folder ARCHIVE.qrnmount-stage/ beside the
// archive, which holds every change made in the mount until the archive is
// rewritten with them, so that nothing written into the mount lives in memory
// only and a killed qrnmount loses nothing it answered.
//
//   tree/      the files written or created in the mount, at their names in
//              the mount (written in place), and the folders made there
//   journal    what the tree cannot show, appended and synced before the
//              operation is answered: the archive's entries removed, its
//              entries now at another name, its folder records removed
//   lock       flock'ed by the one --write mount of the archive
//   scratch/   an entry's bytes while they are copied out, before they are
//              moved into tree/ whole
//
// Names are the mount's, with '/', relative to its root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qrnmount {

// What the journal says of the archive's own entries and folder records.
struct StageChanges {
  // An entry of the archive (its name) and the name it stands at now, for
  // every entry that is not at its own name.
  std::map<std::string, std::string> renamed;
  std::set<std::string> removedEntries;
  std::set<std::string> removedFolders;
  bool Empty() const { return renamed.empty() && removedEntries.empty() && removedFolders.empty(); }
};

// One record of the journal.
struct StageRecord {
  enum class Kind {
    ENTRY_REMOVED,   // name: an entry of the archive, gone
    ENTRY_AT,        // name: an entry of the archive, now at `to` (its own name: back)
    FOLDER_REMOVED,  // name: a folder record of the archive, gone
    FOLDER_BACK,     // name: that folder record stands again
  };
  Kind kind = Kind::ENTRY_REMOVED;
  std::string name;
  std::string to;
};

// A file or folder found in the stage's tree.
struct StagedItem {
  std::string name;  // relative to tree/, with '/'
  bool folder = false;
};

// The identity of a file on disk, to tell the archive a stage was made for
// from another file at its path.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool IdentityOf(const std::string& path, FileIdentity* identity);

class Stage {
 public:
  enum class Opened {
    OK,
    LOCKED,  // another --write mount of the archive holds it
    FAILED,  // *why says why
  };
  // For a --write mount: finds or makes the stage beside `archive`, locks it
  // for as long as the Stage lives, and reads what it holds. The archive must
  // be the one the stage was made for when the stage holds changes.
  static Opened OpenForWriting(const std::string& archive, std::unique_ptr<Stage>* stage,
                               std::string* why);

  // The stage folder for an archive ("ARCHIVE.qrnmount-stage").
  static std::string FolderFor(const std::string& archive);

  // For a read-only mount, which takes no lock and makes nothing: whether
  // the stage beside `archive` holds changes not yet written to it.
  static bool HoldsChanges(const std::string& archive);

  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& Archive() const { return archive_; }
  // tree/ and the path in it of a name of the mount.
  const std::string& TreeFolder() const { return tree_; }
  std::string TreePath(const std::string& name) const;
  // A fresh path outside the tree for a file being made whole before it is
  // moved into the tree (cleared when the stage is opened).
  std::string ScratchPath();
  // Where the rewritten archive is made, on the archive's own file system,
  // before it is moved over the archive.
  std::string NewArchivePath() const { return folder_ + "/archive.new"; }

  // Whether the stage held changes when it was opened (it is taken up).
  bool TookUp() const { return tookUp_; }
  // The archive as it was when the stage was begun: the base its records
  // and files are changes to.
  const FileIdentity& Base() const { return base_; }
  // What the journal says now.
  const StageChanges& Changes() const { return changes_; }

  // Appends records to the journal and syncs it; true once they are on disk.
  bool Record(const std::vector<StageRecord>& records, std::string* why);
  // The files and folders in tree/, parents before what they hold. Links and
  // special files are left out.
  std::vector<StagedItem> ListTree() const;
  // Nothing to write: no record that changes anything and an empty tree.
  bool Unchanged() const;

  // Marks in the journal that the file `written`, the rewritten archive
  // about to be moved over the archive, holds every change; a stage found
  // with that mark and that very file at the archive's path is done.
  bool RecordWritten(const FileIdentity& written, std::string* why);
  // Removes the stage (after its changes went into the archive): the
  // journal first, so that what is left of a removal that is cut short is
  // no change any more, then the tree, then the lock.
  bool Remove(std::string* why);

 private:
  Stage() = default;
  bool Load(std::string* why);
  bool StartJournal(std::string* why);
  void Apply(const StageRecord& record);
  bool Append(const std::string& lines, std::string* why);

  std::string archive_, folder_, tree_, scratch_, journal_, lockPath_;
  int lockFd_ = -1;
  int journalFd_ = -1;
  int64_t journalSize_ = 0;  // bytes of whole lines in the journal
  bool tookUp_ = false;
  uint64_t scratchCount_ = 0;
  StageChanges changes_;
  FileIdentity base_;
};

// Names as the journal keeps them: every byte outside printable ASCII, the
// blank and '%' as %XX, so that any byte of a name survives a line.
std::string EscapeName(const std::string& name);
bool UnescapeName(const std::string& text, std::string* name);

}  // namespace qrnmount
