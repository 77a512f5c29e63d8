// The destination of a run: the one place that turns the archive's names
// into folders and output files below the folder the user chose.
//
// Archive names use the backslash as separator ('/' separates too); the
// destination itself is taken as it is (on POSIX systems a backslash in it
// is part of a folder's name). Below the destination nothing is followed:
//   - a name whose path runs through a link, or that would leave the
//     destination, is refused;
//   - a link, a hard-linked file or a special file (FIFO, device) at an
//     entry's name is replaced by a new file, leaving what a link pointed to
//     and the file's other names as they were; a regular file with one link
//     is emptied and rewritten; a folder there means the entry fails;
//   - the archive being read is never an output;
//   - on Windows, names that Windows would turn into a device (CON, NUL,
//     COM1, ... with any extension) or into another name (a trailing dot or
//     blank) are refused.
// Refused means the same as cannot be opened or created: the caller's
// failure path.
//
// A run never writes over an output it wrote itself: a second output whose
// name this system takes for the same (the same bytes on POSIX systems, the
// same name without case on Windows) is refused.
//
// An output is written under a temporary name of its own in its folder and
// gets its name only once it is whole (PlaceOutput): what stands under an
// entry's name is either whole or what was there before the run. What an
// output that stays incomplete holds is kept under a name that says so
// (KeepIncomplete).
//
// A run that writes nothing (a test) checks every name by the same rules
// against the folders the run would have made, without touching the disk.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/folder_handle.h"

class Destination {
 public:
  // folder: the user's destination. archive: which file the open archive
  // is, never to be written.
  // writes false: the run writes nothing (a test); names are checked, and
  // folders are remembered as made, without the disk.
  Destination(const char* folder, const FileIdentity& archive, bool writes = true);
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // False when the destination's path leaves no room for any name in the
  // 1000-byte path buffers; nothing can be extracted then.
  bool IsUsable() const;
  // The folder as the user gave it, and whether it could be opened; when
  // not, why.
  const std::string& Folder() const { return folder; }
  bool RootIsOpen() const { return root.IsOpen(); }
  const std::string& RootProblem() const { return rootProblem; }
  // Makes the destination when nothing is at its path, with the folders on
  // the way (as mkdir -p does). False, with RootProblem, when it cannot be
  // made or opened.
  bool MakeRoot();

  // After CreateFolder or OpenOutput failed: why, in a few words.
  std::string WhyNoFolder(const char* name) const;
  std::string WhyNoOutput(const char* name) const;

  // Makes the folder the archive lists as `name`; its parent must be there.
  // True when a real folder is at the name afterwards, one that was there
  // before included. Without writing: true when the name is allowed and its
  // parent is the destination or a folder made before.
  bool CreateFolder(const char* name);

  // The stream to write the entry `name` to, or null when the name is
  // refused or the file cannot be opened. The stream writes to a temporary
  // file in the output's folder; once the caller has closed it, either
  // PlaceOutput or KeepIncomplete, before the next OpenOutput.
  FILE* OpenOutput(const char* name);
  // The closed, whole output gets its name; what was there goes (a link or
  // a special file itself, never what it points to). False when that
  // fails: then KeepIncomplete.
  bool PlaceOutput();
  // The closed output is not whole: it is kept under its name with
  // ".incomplete" added, or, when that cannot be, under its temporary name.
  // Returns that name as an archive name (below the destination).
  std::string KeepIncomplete();

  // Without writing: whether the entry `name` could be written, by the
  // rules OpenOutput follows (its folder made before, no name written
  // before); on failure WhyNoOutput.
  bool CheckOutput(const char* name);
  // Whether an output of this name was opened (or checked) in this run.
  bool WasWritten(const char* name) const;
  // Whether the last refusal was of a name written before.
  bool LastWasWrittenBefore() const { return lastWrittenBefore; }

  // True when a regular file is at the entry's name already. Nothing is
  // opened, created or followed.
  bool OutputExists(const char* name) const;

 private:
  // The components of an archive name, without empty and "." ones. False
  // when the name is refused. endsInName: the name's last component is a
  // name, not a separator or ".".
  bool Split(const char* name, std::vector<std::string>* parts, bool* endsInName) const;
  // The folder that holds the last of parts, reached from the destination
  // without following a link.
  bool OpenParent(const std::vector<std::string>& parts, FolderHandle* parent) const;
  // The names of the first `count` parts as this system compares them.
  static std::string Key(const std::vector<std::string>& parts, size_t count);
  // The name rules shared by OpenOutput and CheckOutput: the name is
  // allowed, ends in a name, and was not written before. Notes the name as
  // written.
  bool Claim(const char* name, std::vector<std::string>* parts);

  bool writes = true;
  std::string folder;
  std::string rootProblem;
  std::string prefix;  // the destination and a backslash, bounded
  bool usable = false;
  FolderHandle root;
  FileIdentity archiveIdentity;
  // Why the last CreateFolder or OpenOutput failed, when it is known there.
  std::string lastProblem;
  bool lastWrittenBefore = false;
  // Folders made by this run (without writing: the ones it would make) and
  // outputs written, by Key.
  std::unordered_set<std::string> madeFolders;
  std::unordered_set<std::string> written;
  // The output opened last and not yet placed or kept.
  struct Pending {
    bool open = false;
    FolderHandle parent;
    std::string temporary;
    std::string leaf;
    std::vector<std::string> parts;
  } pending;
};
