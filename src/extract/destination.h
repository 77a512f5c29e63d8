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
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/folder_handle.h"

class Destination {
 public:
  // folder: the user's destination. archive: which file the open archive
  // is, never to be written.
  Destination(const char* folder, const FileIdentity& archive);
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

  // After CreateFolder or OpenOutput failed: why, in a few words.
  std::string WhyNoFolder(const char* name) const;
  std::string WhyNoOutput(const char* name) const;

  // Makes the folder the archive lists as `name`; its parent must be there.
  // True when a real folder is at the name afterwards, one that was there
  // before included.
  bool CreateFolder(const char* name);

  // The stream to write the entry `name` to, or null when the name is
  // refused or the file cannot be opened. The caller closes it.
  FILE* OpenOutput(const char* name);

  // True when anything (a file, a folder, a link, ...) is at the entry's
  // name already. Nothing is opened, created or followed.
  bool OutputExists(const char* name) const;

 private:
  // The components of an archive name, without empty and "." ones. False
  // when the name is refused. endsInName: the name's last component is a
  // name, not a separator or ".".
  bool Split(const char* name, std::vector<std::string>* parts, bool* endsInName) const;
  // The folder that holds the last of parts, reached from the destination
  // without following a link.
  bool OpenParent(const std::vector<std::string>& parts, FolderHandle* parent) const;

  std::string folder;
  std::string rootProblem;
  std::string prefix;  // the destination and a backslash, bounded
  bool usable = false;
  FolderHandle root;
  FileIdentity archiveIdentity;
  // Why the last CreateFolder or OpenOutput failed, when it is known there.
  std::string lastProblem;
};
