/*
 * Derives a destination from the archive's path and tries it out before a run. The path is cut at
 * NameStart into a folder and a stem, which JoinPath puts together for the named folder.
 * PrepareChosenDestination then makes that folder if it was chosen, and has FolderTakesFiles
 * create and remove a file in the result.
 */
#include "app/chosen_destination.h"

#include <cstdio>

#include "platform/error_text.h"
#include "platform/folder_handle.h"
#include "platform/path_facts.h"
#include "qrn/qrn.hpp"

namespace {

// Where the archive's file name starts: after the last separator, or after
// a drive's colon.
size_t NameStart(const std::string& path, const PathStyle& style) {
  const size_t slash = path.find_last_of(style.separators);
  if (slash != std::string::npos) return slash + 1;
  // Reached only without a separator: "C:a.qrn" gives 2, so the name is "a.qrn" and the folder
  // part "C:".
  if (style.drives && path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

}  // namespace

std::string FolderOfArchive(const std::string& archive, const PathStyle& style) {
  const size_t start = NameStart(archive, style);
  if (start == 0) return ".";
  std::string folder = archive.substr(0, start);
  // "C:" alone is that drive's current folder.
  if (style.drives && folder.size() == 2 && folder[1] == ':') return folder + ".";
  // Separators at the end go, except for a root's own ("/", "C:\").
  const size_t rootLength = style.drives && folder.size() >= 3 && folder[1] == ':' ? 3 : 1;
  // Repeated separators go too: "music//a.qrn" is cut to "music//" and ends as "music". With
  // drives, "C:\a.qrn" stops at length 3 and keeps its separator.
  while (folder.size() > rootLength && style.separators.find(folder.back()) != std::string_view::npos) {
    folder.pop_back();
  }
  return folder;
}

std::string StemOfArchive(const std::string& archive, const PathStyle& style) {
  const std::string name = archive.substr(NameStart(archive, style));
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string JoinPath(const std::string& folder, const std::string& name, const PathStyle& style) {
  if (folder.empty()) return name;
  const bool ends = style.separators.find(folder.back()) != std::string_view::npos;
  // A folder that already ends in a separator gets no second one: "/" and "game" give "/game".
  return folder + (ends ? "" : std::string(1, style.joiner)) + name;
}

bool FolderTakesFiles(const std::string& folder, std::string* why) {
  FolderHandle handle;
  if (!handle.Open(folder.c_str())) {
    *why = SystemErrorText();
    return false;
  }
  std::string name;
  // The name the file really got comes back in name, which the removal below needs.
  FILE* probe = handle.CreateTemporary("qrndec-write-check", &name);
  if (probe == nullptr) {
    *why = SystemErrorText();
    return false;
  }
  // Closed before it is removed, since Windows commonly refuses to delete a file that is still
  // open.
  fclose(probe);
  handle.Remove(name, FolderItem::REGULAR);
  return true;
}

bool PrepareChosenDestination(DestinationChoice choice, const std::string& archive,
                              const PathStyle& style, std::string* destination,
                              std::string* problem) {
  const std::string folder = FolderOfArchive(archive, style);
  *destination = folder;
  if (choice == DestinationChoice::NAMED_FOLDER) {
    *destination = JoinPath(folder, StemOfArchive(archive, style), style);
  }
  // A missing archive, or a folder named as one, is the run's to report; a
  // folder made for it would be left behind empty.
  if (FactsOfPath(archive).kind != PathFacts::Kind::REGULAR) return true;
  // The folder has to be made before the write check, which opens it. The destination is already
  // set at this point, so the caller has it even when false is returned.
  if (choice == DestinationChoice::NAMED_FOLDER) {
    const std::string stem = StemOfArchive(archive, style);
    const qrn::Status made = qrn::MakeFolder(folder, stem);
    if (!made.ok()) {
      *problem = "the folder " + stem + " cannot be made in " + folder + ": " + made.message;
      return false;
    }
  }
  std::string why;
  if (!FolderTakesFiles(*destination, &why)) {
    *problem = "the destination " + *destination + " cannot be written: " + why;
    return false;
  }
  return true;
}
