// One extraction run over one archive: folders, entries, plain segments and
// the hand-off of compressed audio to the WaveRestorer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/stream_name.h"
#include "decoders/decoder_launcher.h"
#include "platform/read_ahead_file.h"

class ArchiveReader;
class DecodeAhead;
class EntryCursor;
class Destination;
class ProgressSink;
class WaveHeaderTemplate;
class WaveRestorer;
struct FolderNode;
struct LaunchArgs;

// How the last run ended, for the exit code and the closing messages. Read
// on the thread that called Run, after it returned.
struct RunReport {
  enum class End {
    NOT_RUN,           // Run refused to start
    FINISHED,          // the walk reached the end of the entry list
    ARCHIVE_UNUSABLE,  // before any entry: see `problem`
    STOPPED,           // a cancel
    WALK_ENDED,        // an entry failed and the walk ended there
  };
  static constexpr size_t MAX_NAMED = 10;

  End end = End::NOT_RUN;
  // ARCHIVE_UNUSABLE: what could not be used, and why.
  std::string problem;
  // Entries not extracted or incomplete; the first MAX_NAMED are named,
  // each with why (empty where nothing more than the error box can be said).
  int64_t failedCount = 0;
  std::vector<std::string> failedNames;
  std::vector<std::string> failedReasons;
  // The entry list itself could not be read at some point: where and after
  // which entry, in words.
  bool entryListDamaged = false;
  std::string damage;
  // A stop: the file that was being written, which is incomplete, and the
  // name what was written of it is kept under (empty when none).
  std::string stoppedIn;
  std::string stoppedKeptAs;
  // Entries left alone because their output was there (skip-existing).
  int64_t skippedCount = 0;
  std::vector<std::string> skippedNames;
  // Name patterns that matched no entry.
  std::vector<std::string> unusedPatterns;
  // What the user should know of entries that were written all the same
  // (audio that decoded to less than its stored header gives), a line each.
  std::vector<std::string> notes;

  // Every entry the run reached, in archive order, with what became of it
  // (the lists above name at most MAX_NAMED): its stored name, and for a
  // failed one why.
  struct EntryRecord {
    enum class Kind { WRITTEN, FAILED, SKIPPED };
    std::string name;
    Kind kind = Kind::WRITTEN;
    std::string reason;
  };
  std::vector<EntryRecord> entries;

  void AddFailed(const char* name, const std::string& reason = std::string());
  void AddWritten(const std::string& name) { entries.push_back({name, EntryRecord::Kind::WRITTEN, {}}); }
};

// How a run treats its entries. The defaults extract everything.
struct ExtractOptions {
  // Decode and copy every entry into nothing: no folder or file is made,
  // and an entry that fails does not end the walk.
  bool testOnly = false;
  // Name patterns: only entries that match an include pattern (or all, when
  // there is none) and no exclude pattern are taken; folders that hold none
  // of them are not made.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  // An entry whose output is there already as a regular file is left
  // alone (anything else at its name is handled as without this).
  bool skipExisting = false;
  // A one-piece audio entry is written as its MPEG stream, under its name
  // with ".mp3" in place of ".wav".
  bool keepMp3 = false;
  // A one-piece audio entry keeps at most the sample frames its stored
  // header says the original had.
  bool exactLength = false;
  // Threads that decode compressed pieces ahead of their turn while earlier
  // entries are written. 1 (or less) decodes each piece in its turn on the
  // run's own thread. What is written and reported is the same either way.
  int threads = 1;
  // How to start a decoder process for those threads; without it every
  // piece is decoded in its turn.
  std::optional<DecoderLauncher> decoders;
  // Every chosen entry's bytes go to this stream (standard output), one
  // entry after another, exactly as they would be written to disk; no
  // folder or file is made. Null: the entries go to the destination.
  FILE* toStream = nullptr;
  // The archive, opened already by whoever asks for the run (a library
  // caller's open archive): the run reads it through this instead of
  // opening its path again, so it reads the very file that was listed. The
  // path is then only named in messages.
  const InFile* openedArchive = nullptr;
  // The most decoded audio held ahead of its turn, in bytes; below 64 MiB.
  size_t aheadMemoryCap = 32u << 20;
};


// Why OpenArchive failed, for a caller that tells the kinds apart: the
// system could not open or read the file (with its errno value), or the
// file is no archive that can be used (not a regular file, not this
// format, a damaged header or folder list).
struct OpenFailure {
  enum class Kind { NONE, SYSTEM, NOT_AN_ARCHIVE };
  Kind kind = Kind::NONE;
  int systemError = 0;
};

// Opens the archive at `path` into `archive` and lets the reader check it.
// On failure the report says why (ARCHIVE_UNUSABLE) and the file is closed.
bool OpenArchive(const char* path, ReadAheadFile* archive, ArchiveReader* reader,
                 RunReport* report, OpenFailure* failure = nullptr);
// The same for an archive that is open already (`opened`, kept open by its
// owner while `archive` reads it); `path` names it in messages.
bool OpenArchiveOver(const InFile* opened, const char* path, ReadAheadFile* archive,
                     ArchiveReader* reader, RunReport* report);

class Extractor {
 public:
  explicit Extractor(ProgressSink* sink);
  virtual ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  bool Run(const LaunchArgs* launchArgs);
  void Cancel();
  bool IsBusy() const;
  const RunReport& LastReport() const { return report; }
  // Before Run.
  void SetOptions(const ExtractOptions& newOptions) { options = newOptions; }

 private:
  // With name patterns: notes which entries are taken, and leaves the
  // reader at the first entry again.
  bool ChooseEntries(ReadAheadFile* archive, ArchiveReader* archiveReader);
  bool FolderIsNeeded(const std::string& folder) const;
  bool CreateFolders(FolderNode* first, Destination* destination);
  bool ExtractEntries(ReadAheadFile* archive, Destination* destination, ArchiveReader* archiveReader);
  // Whether the entry is left out: not chosen by the patterns, or (noted in
  // the report) its output is there already and is to be kept.
  bool LeftOut(size_t entryIndex, const std::string& name, const std::string& outputName,
               Destination* destination);
  // The stream an entry is written to (the null device for a test), or
  // null with the reason.
  // Copies an entry's scratch file whole to options.toStream.
  bool PassOn(FILE* scratch);
  FILE* OpenEntryOutput(Destination* destination, const std::string& name,
                        const std::string& outputName, std::string* reason);

  // Shows an error; Cancel stops the run.
  void Tell(const char* text);

  std::atomic<bool> busy{false};
  std::atomic<bool> cancelRequested{false};
  ProgressSink* sink;
  WaveRestorer* restorer;
  WaveHeaderTemplate* headerTemplate;
  ArchiveReader* reader;
  RunReport report;
  ExtractOptions options;
  // With name patterns: which entries, in archive order, are taken, their
  // names, and the size the total bar counts.
  bool choosing = false;
  std::vector<bool> chosen;
  // Every folder level that holds a chosen entry, by NameKey.
  std::unordered_set<std::string> chosenFolders;
  int64_t chosenSize = 0;
  // During a run with more than one thread; Cancel reaches it under the
  // mutex.
  std::mutex aheadMutex;
  std::unique_ptr<DecodeAhead> ahead;
};

// After a walk: notes in the report damage that ended it, as a damaged entry
// list, or (when not even the first entry could be read) as an archive that
// cannot be used; false then.
bool NoteWalkEnd(const EntryCursor& cursor, RunReport* report);

// Copies count bytes from the archive to the stream in pieces of
// chunkSize bytes (512000 when chunkSize is 100 or less), with one Advance
// before each read. Returns the bytes written; when they are fewer than
// count, `why` (when given) says whether reading or writing failed, and why.
int32_t CopyRaw(FILE* output, ReadAheadFile* input, int32_t count, int32_t chunkSize, ProgressSink* sink,
                std::string* why = nullptr);

// Adds two byte counts; a sum that would not fit stays at the largest (or
// smallest) count there is.
int64_t AddSizes(int64_t a, int64_t b);
