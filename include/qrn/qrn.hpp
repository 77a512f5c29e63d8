// qrn: reading, extracting, testing, packing and updating QRNXMP3PACK
// archives from code. This is the library's public C++ interface; the
// programs (qrndec, qrnpack) are front ends over it, and the C interface
// (qrn/qrn.h) and the Python module wrap it.
//
// Failures are values, never exceptions: an operation returns a Status, or
// a report that carries the outcome of each entry and the exit code the
// programs give for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qrn {

// The library's version ("1.3.0") and that of the LAME it decodes with.
std::string Version();
std::string LameVersion();

// A name or a line as the programs show it: every control character (line
// feeds too) replaced with '?', so that a name cannot fake lines or move the
// cursor where it is shown.
std::string PrintableName(const std::string& text);

// What went wrong, in one of a few kinds a caller can act on, and in words.
struct Status {
  enum class Code {
    OK,
    // The file is not an archive of this format, or its header or folder
    // list cannot be used (also: a FIFO, a device, a folder at the path).
    NOT_AN_ARCHIVE,
    // An entry cannot be given whole: its data is cut or damaged.
    DAMAGED,
    // The system failed on a path or a read; `systemError` is its errno
    // value (ENOENT, EACCES, EIO, ...) where one is known, else 0.
    SYSTEM,
    // A progress object asked for a stop.
    STOPPED,
    // A bad argument: an unknown entry, an option out of range.
    INVALID_ARGUMENT,
  };
  Code code = Code::OK;
  std::string message;  // the words qrndec would print (without "qrndec: ")
  int systemError = 0;

  bool ok() const { return code == Code::OK; }
  static Status Ok() { return Status{}; }
};

// One interface for both directions of a run: what the run tells the
// caller as it goes, and the caller's stop. Every method has a default that
// does nothing (Problem goes on, StopRequested never stops). Called on the
// thread that started the run, while the run holds the library's decoder:
// a method must not start a run or read audio itself.
class Progress {
 public:
  virtual ~Progress() = default;
  // The bytes of work the run has before it (once, at the start).
  virtual void Begin(int64_t totalBytes) { (void)totalBytes; }
  // An entry is being written (tested, packed): its name with '/', and its
  // bytes of work.
  virtual void Entry(const std::string& name, int64_t bytes) { (void)name, (void)bytes; }
  // Work done since the last call, in bytes of the current entry (and so of
  // the run).
  virtual void Advance(int64_t bytes) { (void)bytes; }
  // The current entry's work is over and none is under way until the next
  // Entry (a view blanks its name and its entry bar). Told after an audio
  // entry.
  virtual void EntryDone() {}
  // A problem the user must see (qrndec's error boxes): true goes on, false
  // quits, and the run ends as a stop.
  virtual bool Problem(const std::string& text) { (void)text; return true; }
  // A line for the user that is no problem (qrnpack's -v lines, notes).
  virtual void Note(const std::string& line) { (void)line; }
  // Asked at each check of the run: as its work advances, and between the
  // pieces of an entry (its segments, its stream). True ends the run as
  // qrndec's stop does: within the piece it was asked in, leaving that
  // entry's output incomplete (kept as NAME.incomplete).
  virtual bool StopRequested() { return false; }
  // The run has ended.
  virtual void End() {}
};

// ---------------------------------------------------------------- reading

enum class EntryKind { PLAIN, AUDIO, SEGMENTS };

// The stored WAV format of a one-piece audio entry.
struct AudioInfo {
  uint32_t rate = 0;
  int channels = 0;
  int bits = 0;
  int64_t frames = 0;  // sample frames the stored header describes
  double Duration() const { return rate == 0 ? 0.0 : static_cast<double>(frames) / rate; }
};

struct EntryFacts {
  std::string name;        // with '/', as qrndec writes it on Linux
  std::string storedName;  // as the archive stores it, with '\'
  EntryKind kind = EntryKind::PLAIN;
  int segments = 0;        // SEGMENTS: how many
  int64_t size = 0;        // the entry size the archive stores
  std::optional<AudioInfo> audio;  // AUDIO only
  // Where the entry begins in the archive (for the library's own readers).
  int64_t position = 0;
};

// The output forms extraction writes for an entry. Without either flag:
// the restored WAV (audio) or the plain bytes (plain and segments).
struct Workers;
struct ReadOptions {
  bool exactLength = false;  // one-piece audio: the original's length
  bool keepMp3 = false;      // one-piece audio: its MPEG stream
  // Audio decoded on a worker process started from these (one per reader,
  // had at its first Read, asked for each compressed piece in turn: an idle
  // one of the archive's, left by a reader that read its entry to the end,
  // or else a new one; at most one idle per core is kept, and they end
  // with the archive and its last reader), so
  // that readers on several threads decode at once: such a reader takes no
  // lock of this process while its worker decodes. Null: in this process,
  // one decode at a time. A worker that cannot be had, or breaks (ends,
  // sends what does not add up, or nothing for QRN_WORKER_TIMEOUT_MS),
  // leaves the rest of the entry's decoding to this process, under its
  // lock, with the same bytes. The Workers must outlive the reader.
  const Workers* workers = nullptr;
};

// A sequential reader of one entry's bytes: exactly the bytes qrndec writes
// for that entry with the same options. It owns its reads of the archive.
// One reader is used by one thread at a time; several readers of one
// archive may read at once.
//
// Plain data is read from the archive as Read asks. One-piece audio whose
// output is known whole from its frame headers (OutputSize, exact) streams:
// the entry's writer runs on a thread of the reader's from its first Read,
// the WAV header comes first (known from the measured size, and checked at
// the end against the one the writer writes: a stream damaged inside its
// frame data, which decodes short of its size, ends in DAMAGED after its
// bytes), and the bytes pass through a
// buffer of a few MiB: the first bytes come before the entry is decoded.
// Past that buffer the writer waits for the reader; a writer that decodes
// in this process holds the decoder lock, and once another thread waits
// for that lock it stops waiting: its bytes go on into a scratch file
// until the reader catches up, and the lock comes free at the end of its
// decode (memory stays bounded either way). Other audio (segments, a damaged
// stream, and every audio entry on Windows) is written whole to a scratch
// file at the first Read. A reader destroyed in the middle of an entry
// stops its writer and its worker at once (a writer still waiting for the
// decoder lock goes when it gets it).
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Up to `size` bytes into `buffer`: the count given, 0 at the end, -1 on
  // failure (Error() says why; DAMAGED for an entry that cannot be given
  // whole, after the bytes that could).
  virtual int64_t Read(void* buffer, size_t size) = 0;
  virtual const Status& Error() const = 0;
};

struct ExtractSettings;
struct Report;

class Archive {
 public:
  // Opens the archive at `path`, walks its entries once (reading no entry
  // data) and keeps it open. Null with *status set when it cannot be used.
  static std::unique_ptr<Archive> Open(const std::string& path, Status* status);
  virtual ~Archive() = default;

  virtual const std::string& Path() const = 0;
  // The folder records, with '/', in the order the archive keeps them.
  virtual const std::vector<std::string>& Folders() const = 0;
  // Every entry, in archive order.
  virtual const std::vector<EntryFacts>& Entries() const = 0;
  // The entry of that name ('/' or '\' as separators), or -1.
  virtual int64_t Find(const std::string& name) const = 0;
  // The damage the walk met at its end, as qrndec reports it ("" when none).
  virtual const std::string& Damage() const = 0;
  // The name extraction writes the entry to, with '/' (".mp3" for a
  // one-piece audio entry with keepMp3).
  virtual std::string OutputName(size_t index, const ReadOptions& options) const = 0;
  // The size of the file extraction writes for entry `index` with these
  // options (what ReadEntry gives), known without decoding: no decoder runs,
  // and only the archive's records and the MPEG streams' frame headers and
  // side information are read (a few bytes a frame). The restorer's rules
  // are applied as it applies them: the decoder's treatment of a tag frame,
  // of frames whose bit reservoir reaches before the stream, of bytes
  // between frames, free format and MPEG-2/2.5 frame sizes; the samples it
  // drops at the front; the WAV header, sample width and channels; the
  // original's length with exactLength; segments laid where each says it
  // ends. -1 with *status (DAMAGED, with the reason a read would give) for
  // an entry that cannot be given whole: cut, its audio decoding to no
  // samples or, with exactLength, to less than its stored header gives;
  // INVALID_ARGUMENT for an index out of range.
  // Exact for every stream as an encoder makes it, cut or spliced at frame
  // boundaries. In a stream damaged inside (one that starts in the middle,
  // has bytes between its frames, or damaged frame data), the decoder drops
  // each granule whose data overruns, which only a decode finds: such
  // frames are counted whole, and the size is then larger than what a
  // reader gives (which ends in DAMAGED where it streams), never smaller.
  // Thread-safe.
  virtual int64_t OutputSize(size_t index, const ReadOptions& options, Status* status) const = 0;
  // Whether entry `index` is stored as it is written (plain, or segments
  // of which none decodes), so that ReadAt can give its bytes in place.
  virtual bool StoredAsWritten(size_t index) const = 0;
  // Up to `size` of such an entry's bytes from `offset`, read straight from
  // the archive's one open file at their offsets across the entry's
  // segments (no shared file position, no copy, no cache of data; the
  // segments' places are walked once per entry and kept); safe from several
  // threads at once. The count given: `size`, fewer at the entry's end or
  // where the archive ends inside it, 0 at or past the end of a whole
  // entry. -1 with *status: INVALID_ARGUMENT for an entry that is not
  // stored as written or a negative offset; DAMAGED at or past the end of
  // what a cut entry holds (its good bytes come first, as a reader gives
  // them); SYSTEM for a read the system failed.
  virtual int64_t ReadAt(size_t index, int64_t offset, void* buffer, size_t size,
                         Status* status) const = 0;

  // A reader of entry `index`; null with *status set when it cannot start.
  virtual std::unique_ptr<EntryReader> OpenEntry(size_t index, const ReadOptions& options,
                                                 Status* status) const = 0;
  // Extract and Test over this archive as it was opened: the run reads
  // that very file (its path is not opened again), with the same settings,
  // report and exit codes as the functions of the same names below.
  virtual Report Extract(const std::string& destination, const ExtractSettings& settings,
                         Progress* progress = nullptr) const = 0;
  virtual Report Test(const ExtractSettings& settings, Progress* progress = nullptr) const = 0;

  // The whole entry into *bytes (what the reader gives, at once).
  virtual Status ReadEntry(size_t index, const ReadOptions& options, std::string* bytes,
                           Progress* progress = nullptr) const = 0;
};

// ------------------------------------------------------------- whole runs

// How workers are started. Decoding and encoding ahead run in worker
// processes; a program passes its own executable and the switch it serves
// on (program empty, the arguments its own switches). Left empty, the
// library looks for its worker program (qrn-worker) in the folder of the
// binary that holds the library's code (the shared library, the Python
// module, or a program linked with the static library); it is installed
// there. Without one, runs and readers work on the calling thread alone, as
// with threads = 1: the bytes and reports are the same, only slower.
//
// LAME's decoder keeps state in static memory, so the library decodes on
// one caller's thread at a time: a run or an entry reader's first Read of
// audio waits while another thread of the process decodes.
struct Workers {
  std::string program;                 // empty: qrn-worker beside the library
  std::vector<std::string> decoderArguments;  // empty with program: the worker's own
  std::vector<std::string> encoderArguments;
  // The worker program runs work ahead of its turn (false: one thread).
  static bool Available(const Workers& workers);
  // A program's own executable as its workers, serving on the switches
  // ServeAsWorker answers.
  static Workers OwnProgram();
};

// For a program that is its own worker (Workers::OwnProgram), first thing in
// main: when the arguments are a worker switch, serves as that worker and
// returns the process's exit code; otherwise returns -1 at once.
int ServeAsWorker(int argc, char** argv);

// A stop asked of an extraction run from another thread (a program's
// interface thread; not a signal handler), seen at once wherever the run
// is: within the piece it restores, while it waits on its workers or makes
// folders, as qrndec's stop is. A stop asked before the run is under way
// stops it at its first check. One handle serves one run at a time.
class StopHandle {
 public:
  StopHandle();
  ~StopHandle();
  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;
  void Stop();
  bool Stopped() const;

  // The library's side of the handle.
  struct State;
  State* state() const { return shared.get(); }

 private:
  std::unique_ptr<State> shared;
};

struct ExtractSettings {
  std::vector<std::string> include;  // qrndec -i
  std::vector<std::string> exclude;  // qrndec -x
  bool exactLength = false;          // --exact-length
  bool keepMp3 = false;              // --keep-mp3
  bool skipExisting = false;         // -n
  int threads = 0;                   // --threads; 0: one per core
  Workers workers;
  // Every chosen entry's bytes to this stream instead of files (qrndec -p).
  std::FILE* toStream = nullptr;
  // A stop from another thread that reaches the run at once (beside
  // Progress::StopRequested, which the run asks at its checks). Null: none.
  StopHandle* stop = nullptr;
};

struct EntryOutcome {
  enum class Kind { WRITTEN, FAILED, SKIPPED };
  std::string name;  // with '/'
  Kind kind = Kind::WRITTEN;
  std::string reason;  // FAILED: why
};

struct Report {
  int exitCode = 0;  // as qrndec: 0, 1, 2, or 255 for a stop
  bool ok() const { return exitCode == 0; }
  bool stopped = false;
  // Every chosen entry in archive order, with what became of it.
  std::vector<EntryOutcome> entries;
  std::string problem;  // the archive could not be used (exit 2): why
  std::string damage;   // the walk ended at damage: where
  std::vector<std::string> notes;           // entries written all the same
  std::vector<std::string> unusedPatterns;  // patterns that matched nothing
  // What qrndec prints on standard error at the end of such a run.
  std::string closingLines;
};

Report Extract(const std::string& archive, const std::string& destination,
               const ExtractSettings& settings, Progress* progress = nullptr);
// As Extract, writing nothing (qrndec -t).
Report Test(const std::string& archive, const ExtractSettings& settings,
            Progress* progress = nullptr);

// What qrndec -l gives for the entries the settings' patterns take (all
// without patterns): the listing, the lines on what it found wrong (the
// archive could not be used, patterns that matched nothing, names an
// extraction would refuse), and its exit code. Reads no entry data.
struct Listing {
  int exitCode = 0;     // as qrndec -l: 0, 1 or 2
  std::string text;     // for standard output
  std::string problems; // for standard error, a "qrndec: " line each
};
Listing List(const std::string& archive, const ExtractSettings& settings);

// Makes the folder `name` (one component) in the folder `destination` by
// the rules extraction makes an archive's folders with (on Windows no
// device name, no trailing dot or blank). Not OK with the reason in words
// ("the path is too long" when `destination` itself cannot be used).
Status MakeFolder(const std::string& destination, const std::string& name);

struct PackSettings {
  std::string base;              // --base ORIGINAL; empty: a new archive
  std::optional<int> bitrate;    // -b KBPS (CBR)
  std::optional<int> vbr;        // --vbr Q (0..9)
  bool store = false;            // --store
  bool dropMissing = false;      // --drop-missing
  int threads = 0;               // --threads; 0: one per core
  bool verbose = false;          // -v: a Note per entry
  Workers workers;
  // A stop flag the run watches itself, also while it waits on its workers
  // (where no progress call comes): set from any thread or a signal handler,
  // it ends the run as StopRequested does. Null: only StopRequested stops.
  std::atomic<bool>* stop = nullptr;
  // An update (base set) from a tree that holds only what changed, as
  // qrnmount's stage does: the base's entries that are gone (names with
  // '/'); those that stand under a new name (old, new), copied as they are
  // unless the tree has a file at the new name, which is then taken as a
  // change to that entry (compared with it, encoded with its settings);
  // and the base's folder records that are gone. A base entry left at a
  // name that another's new name takes is replaced by it. Entries with no
  // file and in none of these lists are kept (dropMissing aside).
  // An entry both removed and renamed is removed; one renamed more than
  // once stands at its last new name. A renamed entry keeps its place in
  // the archive, and the folder records its new name needs are made. A
  // name the base does not have, two entries renamed to one name, a new
  // name qrndec could not write, or a removed folder that something left
  // in the archive still stands in, is refused (exit code 2, no archive
  // written): no change is ever lost without a word.
  std::vector<std::string> removedEntries;
  std::vector<std::pair<std::string, std::string>> renamedEntries;
  std::vector<std::string> removedFolders;
};

struct PackReport {
  int exitCode = 0;  // as qrnpack
  bool ok() const { return exitCode == 0; }
  int64_t kept = 0, encoded = 0, stored = 0, added = 0, dropped = 0;
  int64_t entries = 0;
  std::vector<std::pair<std::string, std::string>> leftOut;  // name, why
  std::string problem;  // why no archive was written
  std::string summary;  // qrnpack's summary line
};

// Why an archive cannot hold a file or folder of this name ('/' between its
// parts), as the packer would leave it out: a part qrndec could not create
// on Windows or Linux, or a name too long; "" when it can.
std::string UnstorableName(const std::string& name);

PackReport Pack(const std::string& folder, const std::string& archive,
                const PackSettings& settings, Progress* progress = nullptr);
// Pack with settings.base = base.
PackReport Update(const std::string& folder, const std::string& archive, const std::string& base,
                  PackSettings settings, Progress* progress = nullptr);

}  // namespace qrn
