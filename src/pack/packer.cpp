#include "pack/packer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "archive/archive_format.h"
#include "archive/archive_writer.h"
#include "archive/shown_name.h"
#include "archive/stream_name.h"
#include "pack/base_archive.h"
#include "pack/entry_match.h"
#include "pack/pack_files.h"
#include "pack/pack_names.h"
#include "pack/tree_walk.h"
#include "platform/system_rules.h"
#include "platform/child_process.h"
#include "platform/in_file.h"
#include "platform/little_endian.h"
#include "platform/path_facts.h"
#include "platform/streams.h"

namespace {

// Work planned ahead of the entry being written, per worker: enough to keep
// every core busy while the writer waits for the next entry, little enough
// that the streams held stay small.
constexpr size_t LOOKAHEAD_PER_WORKER = 4;

// Of the stream a changed WAV replaces, the bytes read for its settings, and
// the most of its restored audio measured (MEASURED_SECONDS of 48 kHz stereo).
constexpr size_t OLD_STREAM_READ = 1 << 20;
constexpr size_t MEASURED_AUDIO_BYTES = 48000 * 4 * MEASURED_SECONDS;

// A stream kept in memory up to this size, in a scratch file beyond: the
// outcomes ahead of the writer hold little, whatever the WAVs' sizes.
constexpr size_t STREAM_IN_MEMORY = 256 * 1024;

// A stream made for an entry, kept until the writer writes it: in memory
// while it is small, then in a scratch file of its own (removed at once
// where the system lets an open file go, else when closed).
class MadeStream {
 public:
  MadeStream() = default;
  MadeStream(const MadeStream&) = delete;
  MadeStream& operator=(const MadeStream&) = delete;
  ~MadeStream() { Close(); }

  // `path`: where a scratch file would go.
  void Begin(std::string path) {
    Close();
    scratchPath = std::move(path);
    bytes.clear();
    size = 0;
  }
  bool Put(const unsigned char* data, size_t count, std::string* why) {
    if (file == nullptr && bytes.size() + count > STREAM_IN_MEMORY) {
      file = CreateNewFile(scratchPath, why);
      if (file == nullptr) return false;
      // Where the system lets an open file go, its name goes now: nothing
      // is left behind, whatever ends the run.
      if (system_rules::REMOVES_OPEN_FILES) remove(scratchPath.c_str());
      if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
      std::vector<unsigned char>().swap(bytes);
    }
    size += static_cast<int64_t>(count);
    if (file == nullptr) {
      bytes.insert(bytes.end(), data, data + count);
      return true;
    }
    return fwrite(data, 1, count, file) == count;
  }
  // Ready to be read from its start.
  bool Rewind() {
    read = 0;
    return file == nullptr || (fflush(file) == 0 && StreamSeek(file, 0, SEEK_SET) == 0);
  }
  bool Read(unsigned char* data, size_t count) {
    if (file != nullptr) return fread(data, 1, count, file) == count;
    if (count > bytes.size() - read) return false;
    std::memcpy(data, bytes.data() + read, count);
    read += count;
    return true;
  }
  int64_t Size() const { return size; }

 private:
  void Close() {
    if (file == nullptr) return;
    fclose(file);
    file = nullptr;
    if (!system_rules::REMOVES_OPEN_FILES) remove(scratchPath.c_str());
  }
  std::string scratchPath;
  std::vector<unsigned char> bytes;
  FILE* file = nullptr;
  size_t read = 0;
  int64_t size = 0;
};

// One entry of the new archive, as planned before any work.
struct Job {
  const BaseEntry* entry = nullptr;  // from the base archive, or null for a new file
  const TreeFile* file = nullptr;    // the tree's file of the same name
  const TreeFile* stream = nullptr;  // one-piece audio: the tree's .mp3 of it
  // A base entry that now stands under another name (as the archive stores
  // names, with '\'); null where it keeps its own.
  const std::string* newName = nullptr;
  // A base entry that is removed, or that a renamed entry takes the place of.
  bool gone = false;
  // The entry's name in the new archive.
  const std::string& Name() const {
    if (newName != nullptr) return *newName;
    return entry != nullptr ? entry->name : file->name;
  }
  int64_t WorkBytes() const {
    if (gone) return 0;
    if (file != nullptr) return file->size;
    if (stream != nullptr) return stream->size;
    return entry != nullptr ? entry->end - entry->start : 0;
  }
};

// What a worker made of a job; the writer writes it.
struct Outcome {
  // NONE: nothing is written (a file that is an entry's stream already).
  enum class Kind { COPY, DROP, AUDIO, PLAIN, FAIL, NONE };
  Kind kind = Kind::COPY;
  bool ready = false;
  std::unique_ptr<MadeStream> stream;  // AUDIO
  unsigned char header[44] = {};      // AUDIO
  int64_t entrySize = 0;              // AUDIO
  std::unique_ptr<InFile> file;       // PLAIN: the file, open
  int64_t size = 0;                   // PLAIN
  std::vector<unsigned char> extra;   // AUDIO, PLAIN: the base entry's extra bytes
  std::vector<std::string> notes;     // left out or noted, "NAME: why"
  bool leftOut = false;               // the notes name something left out
  std::string problem;                // FAIL
  std::string how;                    // for -v: "encoded (128 kbps)", the settings used
};

// A name as a caller of the library gives it, '/' between its components,
// whichever the archive stores.
std::string Slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// A folder's name without the separators a record may end in.
std::string FolderKey(std::string name) {
  name = Slashed(std::move(name));
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// The folders a name ('/' between components) stands in, outermost first.
std::vector<std::string> FoldersAbove(const std::string& name) {
  std::vector<std::string> folders;
  for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
    if (at > 0) folders.push_back(name.substr(0, at));
  }
  return folders;
}

std::string Describe(const Mp3Settings& settings) {
  if (settings.mode == Mp3Settings::Mode::VBR) return "VBR quality " + std::to_string(settings.vbrQuality);
  return std::to_string(settings.kbps) + " kbps";
}

class Run {
 public:
  Run(const PackOptions& options, ProgressSink* sink, const std::atomic<bool>* stop)
      : options(options), sink(sink), stop(stop) {}

  PackResult Go();

 private:
  bool CheckPaths();
  void RemoveLeftRunFiles();
  bool Plan();
  // The base's removed and renamed entries and removed folders, as the
  // options name them, found in the base: false with the problem when one
  // is not there or the changes contradict themselves.
  bool TakeChanges();
  // The name a base entry has in the new archive (stored form).
  const std::string& FinalName(size_t index) const {
    return renamedTo.empty() || renamedTo[index] == nullptr ? base.entries[index].name : *renamedTo[index];
  }
  bool Gone(size_t index) const { return !gone.empty() && gone[index]; }
  bool FolderGone(size_t index) const { return !folderGone.empty() && folderGone[index]; }
  // The base's folder list without the records that go.
  bool KeptFolderTail(std::vector<unsigned char>* tail);
  void Work(int worker);
  void Do(const Job& job, Outcome* outcome, EntryMatcher* matcher, EncoderProcess* encoder);
  // The settings of the stream a changed WAV replaces (VBR 0 when they
  // cannot be read), never worse than that stream.
  void SettingsOfEntry(const BaseEntry& entry, EntryMatcher* matcher, Mp3Settings* settings);
  void Encode(const TreeFile& file, const InFile& in, const PcmFormat& format,
              const Mp3Settings& settings, Outcome* outcome, EncoderProcess* encoder);
  std::atomic<uint64_t> streamsMade{0};  // names the scratch files of streams
  bool Write(const Job& job, Outcome* outcome, ArchiveWriter* writer);
  bool Stopped() const { return stop != nullptr && stop->load(); }
  std::vector<std::string> NewFolderRecords() const;
  int64_t TotalSize(const ArchiveWriter& writer) const;

  const PackOptions& options;
  ProgressSink* sink;
  const std::atomic<bool>* stop;
  PackResult result;

  TreeWalk tree;
  BaseArchive base;
  bool updating = false;
  // The changes given beside the tree, per base entry (empty when none):
  // its new name, or whether it goes; per base folder record, whether it goes.
  std::map<std::string, std::string> newNames;  // old name with '/' -> new name as stored
  std::vector<const std::string*> renamedTo;
  std::vector<bool> gone;
  std::vector<bool> folderGone;
  std::vector<Job> jobs;
  // New files that may be the --keep-mp3 stream of a one-piece audio entry
  // whose WAV stands beside them: then they are that entry, not new ones.
  std::map<const TreeFile*, const BaseEntry*> streamBeside;
  std::string tempPath;
  std::string scratchStem;
  FileIdentity archiveIdentity;
  PathFacts archiveFacts;  // what stood at ARCHIVE before the run
  int64_t copied = 0;      // bytes of the entry being written that were shown
  int64_t listKeptAt = 0;  // where the base's folder list stands in the new archive, inside an entry

  // Between the workers and the writer.
  std::mutex mutex;
  std::condition_variable changed;
  // The outcomes of the jobs between the writer and the furthest a worker
  // may go ahead, job i in slot i % size: a few, however many entries.
  std::vector<Outcome> outcomes;
  Outcome& Slot(size_t index) { return outcomes[index % outcomes.size()]; }
  size_t nextJob = 0;
  size_t written = 0;  // jobs the writer is done with
  size_t workers = 1;
  bool quitting = false;
  std::mutex decodeLock;
};

// ARCHIVE and ORIGINAL are looked at before anything opens them: a pipe
// would hold the run in its open, and a device or a folder is never
// replaced by an archive.
bool Run::CheckPaths() {
  archiveFacts = FactsOfPath(options.archive);
  if (archiveFacts.kind == PathFacts::Kind::FOLDER || archiveFacts.kind == PathFacts::Kind::OTHER) {
    result.problem = "cannot write the archive " + options.archive + ": not a regular file";
    return false;
  }
  if (updating) {
    const PathFacts facts = FactsOfPath(options.base);
    if (facts.kind == PathFacts::Kind::FOLDER || facts.kind == PathFacts::Kind::OTHER) {
      result.problem = "cannot use the base archive " + options.base + ": not a regular file";
      return false;
    }
  }
  return true;
}

// The temporary and scratch files that a run for this archive left behind
// when it ended before it could remove them (killed, the power gone) are
// removed, each named; those of a run that still goes on are left alone.
void Run::RemoveLeftRunFiles() {
  std::vector<std::string> names;
  std::string why;
  if (!NamesInFolder(FolderOf(options.archive), &names, &why)) return;
  for (const std::string& name : names) {
    unsigned long process = 0;
    if (!IsRunFileName(name, &process) || process == ProcessNumber() || ProcessIsRunning(process)) continue;
    // Only those of a run for this archive: others are their own archive's.
    const std::string path = BesidePath(options.archive, name);
    const std::string scratch = RunFilePath(options.archive, process, "scratch");
    if (path != RunFilePath(options.archive, process, "tmp") && path.rfind(scratch, 0) != 0) continue;
    if (FactsOfPath(path).kind != PathFacts::Kind::REGULAR) continue;
    if (RemoveFile(path, &why)) {
      sink->Note(("removed " + path + ": a temporary file of a qrnpack run that has ended").c_str());
    }
  }
}

bool Run::Plan() {
  std::string problem;
  if (!WalkTree(options.folder, &tree, &problem)) {
    result.problem = problem;
    return false;
  }
  // The walk's lines are "NAME: why", NAME as the walk met it.
  for (const std::string& line : tree.leftOut) {
    const size_t cut = line.find(": ");
    if (cut == std::string::npos) {
      result.LeaveOut(line, "");
      result.leftOut.back() = line;
    } else {
      result.LeaveOut(line.substr(0, cut), line.substr(cut + 2));
    }
  }
  if (!TakeChanges()) return false;

  // Names that differ only in case would be one file on Windows: one is
  // packed, the others left out (a folder with all in it). The one kept is
  // the name the base archive has, else the first in byte order.
  std::vector<std::string> treeNames = tree.folders;
  for (const TreeFile& file : tree.files) treeNames.push_back(file.name);
  std::set<std::string> baseHas;
  if (updating) {
    // The names the new archive takes from its base: those of the entries
    // that stay, as they are named now.
    for (size_t i = 0; i < base.entries.size(); ++i) {
      if (Gone(i)) continue;
      const std::string& name = FinalName(i);
      baseHas.insert(name);
      for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
        baseHas.insert(name.substr(0, at));
      }
    }
    for (size_t i = 0; i < base.folders.size(); ++i) {
      if (FolderGone(i)) continue;
      std::string folder = base.folders[i];
      while (!folder.empty() && folder.back() == '\\') folder.pop_back();
      baseHas.insert(folder);
    }
  }
  const CaseTwins twins = FindCaseTwins(treeNames, baseHas);
  for (const auto& [name, kept] : twins.named) {
    result.LeaveOut(ShownName(name), "its name differs from " + ShownName(kept) +
                                           " only in case, and Windows takes the two for one");
  }
  if (!twins.named.empty()) {
    std::vector<std::string> folders;
    for (const std::string& folder : tree.folders) {
      if (!twins.LeavesOut(folder)) folders.push_back(folder);
    }
    tree.folders = std::move(folders);
  }
  // Of a base archive's names, the same: a new file is no twin of an entry.
  std::map<std::string, std::string> baseNames;
  if (updating) {
    for (size_t i = 0; i < base.entries.size(); ++i) {
      if (!Gone(i)) baseNames.emplace(FoldedCase(FinalName(i)), FinalName(i));
    }
  }

  // The archive being written (or replaced) is never packed into itself,
  // and neither are the files of a qrnpack run.
  InFile existing;
  if (archiveFacts.kind == PathFacts::Kind::REGULAR && existing.Open(options.archive.c_str())) {
    archiveIdentity = existing.Identity();
  }
  existing.Close();
  std::vector<const TreeFile*> files;
  for (const TreeFile& file : tree.files) {
    if (twins.LeavesOut(file.name)) continue;
    if (file.identity.SameAs(archiveIdentity) ||
        (updating && file.identity.SameAs(base.file.Identity()))) {
      result.LeaveOut(ShownName(file.name), "it is the archive itself");
      continue;
    }
    const size_t slash = file.name.rfind('\\');
    unsigned long process = 0;
    if (IsRunFileName(slash == std::string::npos ? file.name : file.name.substr(slash + 1), &process)) {
      result.LeaveOut(ShownName(file.name), "it is a temporary file of a qrnpack run");
      continue;
    }
    if (updating) {
      auto twin = baseNames.find(FoldedCase(file.name));
      if (twin != baseNames.end() && twin->second != file.name) {
        result.LeaveOut(ShownName(file.name), "its name differs from " + ShownName(twin->second) +
                                                    " (an entry of the base archive) only in case, "
                                                    "and Windows takes the two for one");
        continue;
      }
    }
    files.push_back(&file);
  }
  std::map<std::string, const TreeFile*> byName;
  for (const TreeFile* file : files) byName[file->name] = file;
  std::set<std::string> taken;

  jobs.reserve((updating ? base.entries.size() : 0) + files.size());
  if (updating) {
    for (size_t i = 0; i < base.entries.size(); ++i) {
      Job job;
      job.entry = &base.entries[i];
      // A file at the name of an entry that goes is a new one.
      job.gone = Gone(i);
      if (!renamedTo.empty()) job.newName = renamedTo[i];
      // Of entries with one name, qrndec leaves the last one's file. A
      // renamed entry's file stands at its new name.
      if (job.entry->lastOfName && !job.gone) {
        auto found = byName.find(job.Name());
        if (found != byName.end()) {
          job.file = found->second;
          taken.insert(found->first);
        }
        if (job.entry->onePiece) {
          auto mp3 = byName.find(Mp3NameFor(job.Name()));
          if (mp3 != byName.end() && job.file == nullptr) {
            job.stream = mp3->second;
            taken.insert(mp3->first);
          } else if (mp3 != byName.end()) {
            streamBeside[mp3->second] = job.entry;
          }
        }
      }
      jobs.push_back(job);
    }
  }
  for (const TreeFile* file : files) {
    if (taken.count(file->name) != 0) continue;
    Job job;
    job.file = file;
    jobs.push_back(job);
  }
  return true;
}

std::vector<std::string> Run::NewFolderRecords() const {
  std::set<std::string> known;
  if (updating) {
    for (size_t i = 0; i < base.folders.size(); ++i) {
      if (FolderGone(i)) continue;
      std::string name = base.folders[i];
      while (!name.empty() && name.back() == '\\') name.pop_back();
      known.insert(name);
    }
  }
  std::vector<std::string> fresh;
  for (const std::string& folder : tree.folders) {
    if (known.count(folder) == 0) fresh.push_back(folder);
  }
  // qrndec writes an entry only into a folder that a record made: a renamed
  // entry's folders are made where the base has no record of them.
  for (const auto& [from, to] : newNames) {
    for (size_t at = to.find('\\'); at != std::string::npos; at = to.find('\\', at + 1)) {
      if (known.count(to.substr(0, at)) == 0) fresh.push_back(to.substr(0, at));
    }
  }
  if (fresh.empty()) return fresh;
  return FolderRecordOrder(fresh);
}

bool Run::TakeChanges() {
  if (options.removedEntries.empty() && options.renamedEntries.empty() && options.removedFolders.empty()) {
    return true;
  }
  const auto refuse = [this](const std::string& why) {
    result.problem = "cannot take the changes: " + why;
    return false;
  };
  if (!updating) return refuse("removed and renamed entries and removed folders need a base archive");

  // Each name the caller gives must be the base's: a change that found
  // nothing to change would be lost without a word.
  std::map<std::string, bool> removed;  // name -> found in the base
  for (const std::string& name : options.removedEntries) removed.emplace(Slashed(name), false);
  // An entry renamed more than once stands at its last new name; one that
  // is also removed is gone (it cannot have been renamed after it went).
  std::map<std::string, std::string> lastName;
  for (const auto& [from, to] : options.renamedEntries) {
    const std::string oldName = Slashed(from);
    if (removed.count(oldName) == 0) lastName[oldName] = Slashed(to);
  }
  std::map<std::string, bool> renamedFound;
  std::set<std::string> targets;  // the new names, '/' between components
  std::map<std::string, std::string> targetCase;  // folded new name -> new name
  for (const auto& [oldName, newName] : lastName) {
    renamedFound.emplace(oldName, false);
    if (!targets.insert(newName).second) return refuse("two entries are renamed to " + ShownName(newName));
    std::string stored = newName;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    const std::string why = RefusedName(stored);
    if (!why.empty()) {
      return refuse("entry " + ShownName(oldName) + " cannot be renamed to " + ShownName(newName) + ": " + why);
    }
    const auto twin = targetCase.emplace(FoldedCase(newName), newName);
    if (!twin.second) {
      return refuse("the new names " + ShownName(twin.first->second) + " and " + ShownName(newName) +
                    " differ only in case, and Windows takes the two for one");
    }
    // Renamed to the name it has: it stays as it is.
    if (newName != oldName) newNames.emplace(oldName, stored);
  }

  renamedTo.assign(base.entries.size(), nullptr);
  gone.assign(base.entries.size(), false);
  for (size_t i = 0; i < base.entries.size(); ++i) {
    const std::string name = Slashed(base.entries[i].name);
    if (auto found = removed.find(name); found != removed.end()) {
      found->second = true;
      gone[i] = true;
    } else if (auto renamed = renamedFound.find(name); renamed != renamedFound.end()) {
      renamed->second = true;
      auto to = newNames.find(name);
      if (to != newNames.end()) renamedTo[i] = &to->second;
    } else if (targets.count(name) != 0) {
      // Left at a name that a renamed entry takes: replaced by it.
      gone[i] = true;
    }
  }
  for (const auto& [name, found] : removed) {
    if (!found) return refuse("the base archive has no entry " + ShownName(name) + " to remove");
  }
  for (const auto& [name, found] : renamedFound) {
    if (!found) return refuse("the base archive has no entry " + ShownName(name) + " to rename");
  }
  // A new name that Windows takes for the name of an entry that stays.
  if (!targetCase.empty()) {
    for (size_t i = 0; i < base.entries.size(); ++i) {
      if (gone[i] || renamedTo[i] != nullptr) continue;
      const std::string name = Slashed(base.entries[i].name);
      const auto twin = targetCase.find(FoldedCase(name));
      if (twin != targetCase.end() && twin->second != name) {
        return refuse("the new name " + ShownName(twin->second) + " differs from " + ShownName(name) +
                      " (an entry that stays) only in case, and Windows takes the two for one");
      }
    }
  }

  // A new name's folders are made as folders: none may be the name of a
  // file the new archive holds, which qrndec could then not write.
  std::map<std::string, std::string> above;  // a folder of a new name -> that name
  for (const std::string& name : targets) {
    for (const std::string& folder : FoldersAbove(name)) above.emplace(folder, name);
  }
  if (!above.empty()) {
    const auto clash = [&](const std::string& name) {
      const auto found = above.find(name);
      return found == above.end() ? std::string()
                                  : "an entry cannot be renamed to " + ShownName(found->second) + ": its folder " +
                                        ShownName(name) + " is the name of a file";
    };
    for (size_t i = 0; i < base.entries.size(); ++i) {
      if (gone[i]) continue;
      const std::string why = clash(Slashed(FinalName(i)));
      if (!why.empty()) return refuse(why);
    }
    for (const TreeFile& file : tree.files) {
      const std::string why = clash(Slashed(file.name));
      if (!why.empty()) return refuse(why);
    }
  }

  std::map<std::string, bool> removedFolders;  // folder -> found in the base
  for (const std::string& name : options.removedFolders) removedFolders.emplace(FolderKey(name), false);
  folderGone.assign(base.folders.size(), false);
  for (size_t i = 0; i < base.folders.size(); ++i) {
    auto found = removedFolders.find(FolderKey(base.folders[i]));
    if (found == removedFolders.end()) continue;
    found->second = true;
    folderGone[i] = true;
  }
  for (const auto& [name, found] : removedFolders) {
    if (!found) return refuse("the base archive has no folder " + ShownName(name) + " to remove");
  }
  // The folders of the new archive, as qrndec makes them: the records kept
  // and the tree's folders (a removed folder that the tree has is made
  // again).
  std::set<std::string> folders;
  for (size_t i = 0; i < base.folders.size(); ++i) {
    if (!folderGone[i]) folders.insert(FolderKey(base.folders[i]));
  }
  for (const std::string& folder : tree.folders) folders.insert(FolderKey(folder));
  for (const std::string& name : targets) {
    if (folders.count(name) != 0) {
      return refuse("an entry cannot be renamed to " + ShownName(name) + ": a folder of that name stays");
    }
  }
  std::set<std::string> goneFolders;
  for (const auto& [name, found] : removedFolders) {
    if (folders.count(name) == 0) goneFolders.insert(name);
  }
  if (goneFolders.empty()) return true;
  // What stays in a folder that goes could not be extracted: the caller
  // would lose it without knowing.
  const auto inGoneFolder = [&](const std::string& name, std::string* folder) {
    for (const std::string& above : FoldersAbove(name)) {
      if (goneFolders.count(above) != 0) {
        *folder = above;
        return true;
      }
    }
    return false;
  };
  std::string folder;
  for (size_t i = 0; i < base.entries.size(); ++i) {
    if (gone[i] || renamedTo[i] != nullptr) continue;
    const std::string name = Slashed(base.entries[i].name);
    if (inGoneFolder(name, &folder)) {
      return refuse("folder " + ShownName(folder) + " is removed, but entry " + ShownName(name) + " stays in it");
    }
  }
  for (const std::string& name : folders) {
    if (inGoneFolder(name, &folder)) {
      return refuse("folder " + ShownName(folder) + " is removed, but folder " + ShownName(name) + " stays in it");
    }
  }
  return true;
}

bool Run::KeptFolderTail(std::vector<unsigned char>* kept) {
  kept->clear();
  if (std::find(folderGone.begin(), folderGone.end(), true) == folderGone.end()) {
    kept->swap(base.folderTail);
    return true;
  }
  // The records as the reader takes them: a length, the name, the flag
  // that ends the list, or FF FF where the list ends without a record.
  const std::vector<unsigned char>& tail = base.folderTail;
  struct Record {
    size_t begin, end;  // the record's bytes; its flag is the last
  };
  std::vector<Record> records;
  bool endMark = false;
  size_t at = 0;
  for (;;) {
    if (tail.size() - at < 2) break;
    const uint16_t length = GetLe16(tail.data() + at);
    if (length == archive_format::FOLDER_LIST_END) {
      endMark = true;
      at += 2;
      break;
    }
    if (tail.size() - at < size_t{3} + length) break;
    records.push_back(Record{at, at + 3 + length});
    at += 3 + length;
    if (tail[at - 1] != 0) break;
  }
  if (records.size() != base.folders.size() || (!endMark && (records.empty() || tail[at - 1] == 0))) {
    result.problem = "cannot read the folder list of the base archive " + options.base + " again";
    return false;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (folderGone[i]) continue;
    kept->insert(kept->end(), tail.begin() + static_cast<std::ptrdiff_t>(records[i].begin),
                 tail.begin() + static_cast<std::ptrdiff_t>(records[i].end));
  }
  // Ended by the last record's flag: when that record goes, the last one
  // kept ends the list.
  if (!endMark && !kept->empty() && kept->back() == 0) kept->back() = 1;
  // What follows the list stays after it; with no record left before it,
  // the list is the mark alone.
  if (endMark || (kept->empty() && at < tail.size())) {
    kept->push_back(0xFF);
    kept->push_back(0xFF);
  }
  kept->insert(kept->end(), tail.begin() + static_cast<std::ptrdiff_t>(at), tail.end());
  return true;
}

void Run::Encode(const TreeFile& file, const InFile& in, const PcmFormat& format,
                 const Mp3Settings& settings, Outcome* outcome, EncoderProcess* encoder) {
  // The samples go to the encoder a piece at a time, and its stream into
  // the outcome as it comes.
  outcome->stream = std::make_unique<MadeStream>();
  MadeStream* made = outcome->stream.get();
  const std::string scratch = scratchStem + "-stream" + std::to_string(streamsMade++);
  int64_t at = 44;
  std::string readProblem, keepProblem;
  StreamJob job;
  job.read = [&](unsigned char* buffer, size_t count) {
    if (!ReadAtExactly(in, at, buffer, count)) {
      readProblem = in.LastError();
      return false;
    }
    at += static_cast<int64_t>(count);
    return true;
  };
  job.put = [&](const unsigned char* bytes, size_t count) { return made->Put(bytes, count, &keepProblem); };
  job.stop = stop;
  const uint64_t size = static_cast<uint64_t>(file.size - 44);
  std::string why;
  EncodeEnd end = EncodeEnd::BROKEN;
  // The worker's encoder process starts with its first stream; one that
  // cannot be had, or breaks, leaves the encoding to this process.
  made->Begin(scratch);
  if (encoder != nullptr && encoder->Start()) end = encoder->EncodeStream(format, settings, size, job, &why);
  // A stop does not wait for an encoding here: the run's end has come.
  if ((end == EncodeEnd::BROKEN || end == EncodeEnd::REFUSED) && !Stopped()) {
    at = 44;
    made->Begin(scratch);
    end = EncodeStreamHere(format, settings, size, job, &why);
  }
  switch (end) {
    case EncodeEnd::ENCODED:
      break;
    case EncodeEnd::READ_FAILED:
      outcome->kind = Outcome::Kind::FAIL;
      outcome->problem = "cannot read " + ShownName(file.name) + ": " + readProblem;
      return;
    case EncodeEnd::PUT_FAILED:
      outcome->kind = Outcome::Kind::FAIL;
      outcome->problem = "cannot keep the stream of " + ShownName(file.name) + ": " +
                         (keepProblem.empty() ? std::string(std::strerror(errno)) : keepProblem);
      return;
    default:
      outcome->kind = Outcome::Kind::FAIL;
      outcome->problem = "cannot encode " + ShownName(file.name) + ": " + why;
      return;
  }
  outcome->kind = Outcome::Kind::AUDIO;
  CanonicalWaveHeader(format, outcome->header);
  outcome->entrySize = file.size;
  outcome->how = "encoded (" + Describe(settings) + ")";
}

void Run::Do(const Job& job, Outcome* outcome, EntryMatcher* matcher, EncoderProcess* encoder) {
  const BaseEntry* entry = job.entry;
  if (job.gone) {
    outcome->kind = Outcome::Kind::DROP;
    return;
  }
  if (entry != nullptr && job.file == nullptr) {
    if (job.stream != nullptr) {
      InFile in;
      std::string why;
      if (!OpenTreeFile(*job.stream, &in, &why)) {
        outcome->kind = Outcome::Kind::FAIL;
        outcome->problem = "cannot read " + ShownName(job.stream->name) + ": " + why;
        return;
      }
      const Match match = matcher->SameAsStream(*entry, in, job.stream->size, &why);
      if (match == Match::FAILED) {
        outcome->kind = Outcome::Kind::FAIL;
        outcome->problem = "cannot compare " + ShownName(job.stream->name) + ": " + why;
        return;
      }
      outcome->kind = Outcome::Kind::COPY;
      if (match != Match::SAME) {
        outcome->notes.push_back(ShownName(job.stream->name) +
                                 ": it differs from its entry's stream, and changes are taken from WAV "
                                 "files only; the entry is kept as it was");
        outcome->leftOut = true;
      }
      return;
    }
    // A renamed entry has no file of its own to miss.
    outcome->kind = options.dropMissing && job.newName == nullptr ? Outcome::Kind::DROP : Outcome::Kind::COPY;
    return;
  }

  const TreeFile& file = *job.file;
  auto in = std::make_unique<InFile>();
  std::string why;
  if (!OpenTreeFile(file, in.get(), &why)) {
    outcome->kind = Outcome::Kind::FAIL;
    outcome->problem = "cannot read " + ShownName(file.name) + ": " + why;
    return;
  }
  const auto beside = entry == nullptr ? streamBeside.find(&file) : streamBeside.end();
  if (beside != streamBeside.end()) {
    // The .mp3 that --keep-mp3 wrote beside its WAV: the entry already.
    const Match match = matcher->SameAsStream(*beside->second, *in, file.size, &why);
    if (match == Match::FAILED) {
      outcome->kind = Outcome::Kind::FAIL;
      outcome->problem = "cannot compare " + ShownName(file.name) + ": " + why;
      return;
    }
    if (match == Match::SAME) {
      outcome->kind = Outcome::Kind::NONE;
      return;
    }
  }
  if (entry != nullptr) {
    const Match match = matcher->SameAsRestored(*entry, *in, file.size, &why);
    if (match == Match::FAILED) {
      outcome->kind = Outcome::Kind::FAIL;
      outcome->problem = "cannot compare " + ShownName(file.name) + ": " + why;
      return;
    }
    if (match == Match::SAME) {
      outcome->kind = Outcome::Kind::COPY;
      return;
    }
    if (match == Match::UNRESTORABLE) {
      // What stands there is what qrndec left of an entry it could not
      // restore, or anything else: never taken for a change to it.
      outcome->kind = Outcome::Kind::COPY;
      outcome->notes.push_back(ShownName(file.name) +
                               ": its entry's audio cannot be restored whole (nor can qrndec restore it), so "
                               "the file is not taken for a change to it; the entry is kept as it was");
      outcome->leftOut = true;
      return;
    }
    if (!base.Extra(*entry, &outcome->extra)) {
      outcome->kind = Outcome::Kind::FAIL;
      outcome->problem = "cannot read the base archive: " + base.file.LastError();
      return;
    }
  }
  // New content: audio where it was audio (or is a new WAV), plain otherwise.
  const bool wantAudio = !options.store && (entry != nullptr ? entry->HasAudio() : HasWavExtension(file.name));
  if (wantAudio) {
    unsigned char head[44] = {};
    const int64_t got = in->ReadAt(0, head, sizeof head);
    PcmFormat format;
    if (got >= 0 && CheckEncodableWave(head, static_cast<size_t>(got), file.size, &format, &why)) {
      Mp3Settings settings = options.settings;
      if (!options.settingsGiven && entry != nullptr) SettingsOfEntry(*entry, matcher, &settings);
      Encode(file, *in, format, UsedSettings(format, settings), outcome, encoder);
      return;
    }
    if (got < 0) {
      outcome->kind = Outcome::Kind::FAIL;
      outcome->problem = "cannot read " + ShownName(file.name) + ": " + in->LastError();
      return;
    }
    outcome->notes.push_back(ShownName(file.name) + ": stored as it is, not encoded: " + why);
  }
  outcome->kind = Outcome::Kind::PLAIN;
  outcome->size = file.size;
  outcome->file = std::move(in);
  outcome->how = "stored";
}

void Run::SettingsOfEntry(const BaseEntry& entry, EntryMatcher* matcher, Mp3Settings* settings) {
  std::vector<EntryPiece> pieces;
  if (!base.Pieces(entry, &pieces)) return;
  for (const EntryPiece& piece : pieces) {
    if (piece.kind != EntryPiece::Kind::AUDIO) continue;
    std::vector<unsigned char> old(std::min<size_t>(piece.length, OLD_STREAM_READ));
    bool exact = false;
    if (!ReadAtExactly(base.file, piece.position, old.data(), old.size()) ||
        !SettingsOfStream(old.data(), old.size(), settings, &exact) || exact) {
      return;
    }
    // Read from the entry's own audio, as the comparison restored it.
    PcmFormat format;
    std::vector<unsigned char> audio;
    if (entry.onePiece && matcher->RestoredAudio(MEASURED_AUDIO_BYTES, &format, &audio)) {
      *settings = SettingsFromAudioHere(old.data(), old.size(), format, audio.data(), audio.size());
    }
    return;
  }
}

void Run::Work(int worker) {
  std::unique_ptr<EncoderProcess> encoder;
  const bool processes = options.useProcesses && workers > 1;
  if (processes) encoder = std::make_unique<EncoderProcess>(options.encoders);
  std::unique_ptr<EntryMatcher> matcher;
  if (updating) {
    matcher = std::make_unique<EntryMatcher>(&base, scratchStem + std::to_string(worker),
                                             processes ? &options.decoders : nullptr, &decodeLock);
  }
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] {
        return quitting || nextJob >= jobs.size() ||
               nextJob < written + LOOKAHEAD_PER_WORKER * workers;
      });
      if (quitting || nextJob >= jobs.size()) break;
      index = nextJob++;
    }
    Outcome outcome;
    Do(jobs[index], &outcome, matcher.get(), encoder.get());
    {
      std::lock_guard<std::mutex> lock(mutex);
      outcome.ready = true;
      Slot(index) = std::move(outcome);
    }
    changed.notify_all();
  }
  if (encoder) encoder->Stop();
}

bool Run::Write(const Job& job, Outcome* outcome, ArchiveWriter* writer) {
  const std::string& name = job.Name();
  const std::string shown = ShownName(name);
  for (const std::string& note : outcome->notes) {
    if (outcome->leftOut) {
      // Notes of an entry left out begin with its name.
      const size_t cut = note.compare(0, shown.size() + 2, shown + ": ") == 0 ? shown.size()
                                                                              : note.find(": ");
      if (cut != std::string::npos) {
        result.LeaveOut(note.substr(0, cut), note.substr(cut + 2));
      } else {
        result.LeaveOut(shown, note);
        result.leftOut.back() = note;
      }
    } else {
      sink->Note(note.c_str());
    }
  }
  bool ok = true;
  std::string line;
  switch (outcome->kind) {
    case Outcome::Kind::FAIL:
      result.problem = outcome->problem;
      return false;
    case Outcome::Kind::NONE:
      if (options.verbose) sink->Note(("same     " + shown + " (the stream of " + ShownName(streamBeside.at(job.file)->name) + ")").c_str());
      return true;
    case Outcome::Kind::DROP:
      ++result.counts.dropped;
      line = "dropped  " + shown;
      break;
    case Outcome::Kind::COPY:
      if (job.newName == nullptr) {
        ok = writer->CopyEntryFrom(base.file, job.entry->start, job.entry->end - job.entry->start,
                                   job.entry->entrySize);
        line = "kept     " + shown;
      } else {
        // Its bytes as they stand but for its name: the stored name's length
        // says where the rest begins.
        unsigned char length[2];
        if (!ReadAtExactly(base.file, job.entry->start + 2, length, sizeof length)) {
          result.problem = "cannot read the base archive " + options.base + ": " + base.file.LastError();
          return false;
        }
        ok = writer->CopyEntryRenamed(base.file, job.entry->start, job.entry->end - job.entry->start,
                                      job.entry->start + 4 + GetLe16(length), *job.newName,
                                      job.entry->entrySize);
        line = "kept     " + shown + " (was " + ShownName(job.entry->name) + ")";
      }
      ++result.counts.kept;
      break;
    case Outcome::Kind::AUDIO: {
      const std::vector<unsigned char> noExtra;
      MadeStream* stream = outcome->stream.get();
      ok = stream->Rewind() &&
           writer->PutAudioEntry(name, outcome->entrySize, outcome->header,
                                 [stream](unsigned char* bytes, size_t count) { return stream->Read(bytes, count); },
                                 stream->Size(), job.entry != nullptr ? outcome->extra : noExtra,
                                 job.entry != nullptr && job.entry->onePiece ? job.entry->storage : 1);
      ++result.counts.encoded;
      line = "encoded  " + shown + " (" + outcome->how.substr(outcome->how.find('(') + 1);
      break;
    }
    case Outcome::Kind::PLAIN: {
      const std::vector<unsigned char> noExtra;
      ok = writer->PutPlainEntry(name, *outcome->file, outcome->size,
                                 job.entry != nullptr ? outcome->extra : noExtra);
      ++result.counts.stored;
      line = "stored   " + shown;
      break;
    }
  }
  if (!ok) {
    if (!writer->SourceFailed()) {
      result.problem = "cannot write the archive " + options.archive + ": " + writer->LastError();
    } else if (outcome->kind == Outcome::Kind::COPY) {
      result.problem = "cannot read the base archive " + options.base + ": " + writer->LastError();
    } else {
      result.problem = "cannot read " + shown + ": " + writer->LastError();
    }
    return false;
  }
  if (job.entry == nullptr) {
    ++result.counts.added;
    line += "  (new)";
  }
  if (outcome->kind != Outcome::Kind::DROP) ++result.entries;
  if (options.verbose) sink->Note(line.c_str());
  return true;
}

// The header's total: what extraction writes, the sum of the entries'
// sizes (qrndec's progress total). An update keeps a base's own value where
// it is not that sum (nor the file's size, which some writers put there).
int64_t Run::TotalSize(const ArchiveWriter& writer) const {
  if (!updating) return writer.EntrySizeSum();
  int64_t baseSum = 0;
  for (const BaseEntry& entry : base.entries) baseSum += entry.entrySize;
  if (base.totalSize == baseSum) return writer.EntrySizeSum();
  if (base.totalSize == base.fileSize) return -1;
  return base.totalSize;
}

PackResult Run::Go() {
  updating = !options.base.empty();
  if (!CheckPaths()) {
    result.exitCode = 2;
    return result;
  }
  RemoveLeftRunFiles();
  if (updating) {
    std::string problem;
    if (!LoadBaseArchive(options.base, &base, &problem)) {
      result.exitCode = 2;
      result.problem = "cannot use the base archive " + options.base + ": " + problem;
      return result;
    }
  }
  if (!Plan()) {
    result.exitCode = 2;
    return result;
  }
  int64_t totalWork = 0;
  for (const Job& job : jobs) totalWork += job.WorkBytes();

  // Written under a name of its own beside the archive; renamed at the end.
  tempPath = RunFilePath(options.archive, ProcessNumber(), "tmp");
  scratchStem = RunFilePath(options.archive, ProcessNumber(), "scratch");
  std::string why;
  FILE* out = CreateNewFile(tempPath, &why);
  if (out == nullptr) {
    result.exitCode = 2;
    result.problem = "cannot write " + tempPath + ": " + why;
    return result;
  }
  sink->BeginAll(totalWork);
  unsigned cores = options.threads > 0 ? static_cast<unsigned>(options.threads)
                                       : std::max(1u, std::thread::hardware_concurrency());
  workers = std::max<size_t>(1, std::min<size_t>(cores, std::max<size_t>(jobs.size(), 1)));
  outcomes.resize(std::max<size_t>(1, std::min(jobs.size(), LOOKAHEAD_PER_WORKER * workers)));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) threads.emplace_back(&Run::Work, this, static_cast<int>(i));

  bool ok = true;
  {
    ArchiveWriter writer(out);
    // A long copy (a large file stored, a large entry kept) shows its
    // progress and sees a stop at every block.
    writer.WatchCopies([this](int64_t bytes) {
      sink->Advance(bytes, true);
      copied += bytes;
      return !Stopped();
    });
    ok = updating ? writer.Begin(base.headerWord, base.unnamed) : writer.Begin();
    for (size_t i = 0; ok && i < jobs.size(); ++i) {
      Outcome outcome;
      // Shown while the writer waits for the entry's work.
      sink->SetStatusText(ShownName(jobs[i].Name()).c_str());
      sink->BeginFile(jobs[i].WorkBytes());
      {
        std::unique_lock<std::mutex> lock(mutex);
        // A signal cannot wake the writer: it looks again now and then.
        while (!Slot(i).ready && !Stopped()) {
          changed.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (Stopped()) {
          ok = false;
          break;
        }
        outcome = std::move(Slot(i));
        Slot(i) = Outcome();
      }
      copied = 0;
      const int64_t startsAt = writer.Position();
      ok = Write(jobs[i], &outcome, &writer);
      if (ok && outcome.kind == Outcome::Kind::COPY && base.listEntry >= 0 &&
          jobs[i].entry == &base.entries[static_cast<size_t>(base.listEntry)]) {
        // The base's folder list inside this entry's bytes came along: where
        // it stands now (after a new name, moved by its change in length).
        const int64_t grown = writer.Position() - startsAt - (jobs[i].entry->end - jobs[i].entry->start);
        const int64_t nameEnd = 4 + static_cast<int64_t>(jobs[i].Name().size()) + 1 - grown;
        if (jobs[i].newName == nullptr || base.listOffset >= nameEnd) {
          listKeptAt = startsAt + base.listOffset + (jobs[i].newName == nullptr ? 0 : grown);
        }
      }
      if (ok && jobs[i].WorkBytes() > copied) sink->Advance(jobs[i].WorkBytes() - copied, true);
      {
        std::lock_guard<std::mutex> lock(mutex);
        written = i + 1;
      }
      changed.notify_all();
    }
    std::vector<unsigned char> tail;
    if (ok && updating && !KeptFolderTail(&tail)) ok = false;
    if (ok) {
      std::vector<std::string> records = NewFolderRecords();
      // A folder list needs an entry before it: without one, the folders
      // cannot go in.
      if (writer.Position() <= archive_format::FIRST_ENTRY_POS && (!records.empty() || !tail.empty())) {
        for (const std::string& folder : records) {
          result.LeaveOut(ShownName(folder), "an archive without entries holds no folders");
        }
        records.clear();
        tail.clear();
      }
      // A list whose first record's length reads as an entry's tag would be
      // taken for an entry (a record removed before it): a kept folder's
      // record goes first, made again last, when it is there already.
      if (records.empty() && tail.size() >= 2 && GetLe16(tail.data()) == archive_format::ENTRY_TAG) {
        for (size_t i = 0; i < base.folders.size() && records.empty(); ++i) {
          if (!FolderGone(i) && base.folders[i].size() + 1 != archive_format::ENTRY_TAG) {
            records.push_back(base.folders[i]);
          }
        }
        for (size_t i = 0; i < base.folders.size() && records.empty(); ++i) {
          if (!FolderGone(i)) records.push_back(base.folders[i] + '\\');
        }
      }
      // The base's list, where it came along inside its entry and nothing in
      // it changed, stays where it stands; otherwise a list follows the
      // entries.
      const bool listChanged = !records.empty() || std::find(folderGone.begin(), folderGone.end(), true) != folderGone.end();
      ok = listKeptAt > 0 && !listChanged ? writer.KeepFolderListAt(listKeptAt)
                                          : writer.PutFolderList(records, tail.data(), tail.size());
      ok = ok && writer.Finish(TotalSize(writer));
      if (!ok) result.problem = "cannot write the archive " + options.archive + ": " + writer.LastError();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    quitting = true;
  }
  changed.notify_all();
  // A stop never waits on a worker process, however silent: each is ended,
  // and the worker threads see their jobs fail.
  if (Stopped()) ChildProcess::KillAll();
  for (std::thread& thread : threads) thread.join();

  // A replaced archive keeps its mode, and its owner where that can be given.
  if (ok && archiveFacts.kind == PathFacts::Kind::REGULAR && !TakeModeAndOwner(out, archiveFacts, &why)) {
    ok = false;
    result.problem = "cannot give the archive " + options.archive + " the mode and owner of the one it replaces: " + why;
  }
  if (ok && !SyncStream(out)) {
    ok = false;
    result.problem = "cannot write the archive " + options.archive + ": " + std::string(std::strerror(errno));
  }
  if (fclose(out) != 0 && ok) {
    ok = false;
    result.problem = "cannot write the archive " + options.archive + ": " + std::string(std::strerror(errno));
  }
  // A base that is the archive itself is let go before it is replaced.
  base.file.Close();
  if (ok && !ReplaceWith(tempPath, options.archive, &why)) {
    ok = false;
    result.problem = "cannot put the archive in place as " + options.archive + ": " + why;
  }
  sink->End();
  if (!ok) {
    remove(tempPath.c_str());
    result.exitCode = Stopped() ? 255 : 2;
    if (Stopped()) result.problem = "stopped; no archive written";
    return result;
  }
  result.exitCode = result.leftOut.empty() ? 0 : 1;
  return result;
}

}  // namespace

PackResult RunPack(const PackOptions& options, ProgressSink* sink, const std::atomic<bool>* stop) {
  Run run(options, sink, stop);
  return run.Go();
}

std::string SummaryLine(const PackResult& result) {
  const PackCounts& c = result.counts;
  return std::to_string(result.entries) + (result.entries == 1 ? " entry: " : " entries: ") +
         std::to_string(c.kept) + " kept, " + std::to_string(c.encoded) + " encoded, " +
         std::to_string(c.stored) + " stored; " + std::to_string(c.added) + " added, " +
         std::to_string(c.dropped) + " dropped";
}
