// The C interface (qrn/qrn.h) over the C++ one (qrn/qrn.hpp): opaque handles
// that own the C++ objects, status codes, and a message per thread. Every
// function is a boundary: nothing thrown inside gets out of it.
#include "qrn/qrn.h"

#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qrn/qrn.hpp"

struct qrn_archive {
  // Shared with the readers opened on it, which may outlive the handle.
  std::shared_ptr<const qrn::Archive> impl;
};

struct qrn_reader {
  // Declared before `impl` so that it is destroyed after it: the entry reader goes while its
  // archive still exists, even when the archive's handle was closed earlier.
  std::shared_ptr<const qrn::Archive> archive;
  std::unique_ptr<qrn::EntryReader> impl;
  // A failure is kept: every later read gives it again.
  qrn_status failure = QRN_OK;
  std::string message;
  int systemError = 0;
};

// Owns the whole result of a run. The query functions hand out pointers into it, so those texts
// last only until the report is freed.
struct qrn_report {
  qrn::Report impl;
};

struct qrn_pack_report {
  qrn::PackReport impl;
};

namespace {

// The message and errno of the calling thread's last call.
struct LastError {
  std::string message;
  int systemError = 0;
};
// One per thread, so a message has to be read on the thread whose call failed, and before that
// thread makes another call through Boundary, which clears it.
thread_local LastError lastError;

// Sets the thread's message; a lack of memory for it leaves it empty.
qrn_status Fail(qrn_status status, const std::string& message, int systemError = 0) noexcept {
  try {
    lastError.message = message;
  } catch (...) {
    lastError.message.clear();
  }
  // Set outside the try, so the error number survives even when the message could not be stored.
  lastError.systemError = systemError;
  return status;
}

// Takes a literal without building a std::string at the call, which could itself throw: in
// Boundary's bad_alloc handler such a throw would leave a noexcept function and end the process.
// Fixed texts carry no system error, so that is set to 0.
qrn_status Fail(qrn_status status, const char* message) noexcept {
  try {
    lastError.message = message;
  } catch (...) {
    lastError.message.clear();
  }
  lastError.systemError = 0;
  return status;
}

// Runs the body of one C function: the thread's message is cleared first,
// and an exception ends as a status with its message.
template <class Body>
qrn_status Boundary(Body&& body) noexcept {
  lastError.message.clear();  // keeps its storage: cannot throw
  lastError.systemError = 0;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(QRN_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Fail(QRN_INTERNAL, e.what());
  } catch (...) {
    return Fail(QRN_INTERNAL, "unexpected failure inside the library");
  }
}

qrn_status FromCode(qrn::Status::Code code) {
  switch (code) {
    case qrn::Status::Code::OK: return QRN_OK;
    case qrn::Status::Code::NOT_AN_ARCHIVE: return QRN_NOT_AN_ARCHIVE;
    case qrn::Status::Code::DAMAGED: return QRN_DAMAGED;
    case qrn::Status::Code::SYSTEM: return QRN_SYSTEM;
    case qrn::Status::Code::STOPPED: return QRN_STOPPED;
    case qrn::Status::Code::INVALID_ARGUMENT: return QRN_INVALID_ARGUMENT;
  }
  return QRN_INTERNAL;
}

// A failed call can carry an OK status; passing that on would tell the C caller that the call
// worked, so it becomes QRN_INTERNAL. The system error goes along only with QRN_SYSTEM; for other
// codes it is 0.
qrn_status Fail(const qrn::Status& status) noexcept {
  const qrn_status code = FromCode(status.code);
  if (code == QRN_OK) return Fail(QRN_INTERNAL, "the library failed without saying why");
  return Fail(code, status.message, code == QRN_SYSTEM ? status.systemError : 0);
}

// Returns QRN_INVALID_ARGUMENT itself, so a caller can return its result directly; for "archive"
// the message is "archive is a null pointer".
qrn_status NullArgument(const char* what) {
  return Fail(QRN_INVALID_ARGUMENT, std::string(what) + " is a null pointer");
}

// Index 7 of 3 folders gives "there is no folder 7 (there are 3)"; indexes start at 0, so the
// largest valid one is count - 1.
qrn_status IndexOutOfRange(const char* what, size_t index, size_t count) {
  return Fail(QRN_INVALID_ARGUMENT, std::string("there is no ") + what + " " +
                                        std::to_string(index) + " (there are " +
                                        std::to_string(count) + ")");
}

// A string the library keeps for as long as the process (the versions):
// never freed, so that no caller's pointer outlives it.
const char* Kept(std::string (*make)()) {
  try {
    const std::string* text = new std::string(make());
    return text->c_str();
  } catch (...) {
    return "";
  }
}

// The options structs: a caller built against this header passes at least
// this size; fields past what it passed keep their defaults.
template <class Options>
bool TooSmall(const Options* options) {
  // A null pointer counts as not too small, because it means that the caller wants the defaults. A
  // larger struct_size passes, so a caller with a longer struct is accepted and its added fields
  // go unread.
  return options != nullptr && options->struct_size < sizeof(Options);
}

// With a count of 0 the pointer is not looked at, so null is accepted there. Otherwise each
// pattern is copied into `out`, and the caller's array is not needed afterwards. On a null element
// the patterns before it stay in `out`, so a caller has to drop the settings when this fails.
qrn_status ReadPatterns(const char* const* patterns, size_t count, const char* what,
                        std::vector<std::string>* out) {
  if (count == 0) return QRN_OK;
  if (patterns == nullptr) return NullArgument(what);
  for (size_t i = 0; i < count; ++i) {
    if (patterns[i] == nullptr) return NullArgument(what);
    out->emplace_back(patterns[i]);
  }
  return QRN_OK;
}

// A C progress callback as the run's Progress: the run asks StopRequested
// at its checks, which stops once the callback has returned non-zero.
class CallbackProgress final : public qrn::Progress {
 public:
  // The callback must not be null, as Tell calls it unchecked; MakeProgress keeps to that by
  // making no object for a null one.
  CallbackProgress(qrn_progress_fn callback, void* userData)
      : callback_(callback), userData_(userData) {}

  void Begin(int64_t totalBytes) override { total_ = totalBytes; }
  void Entry(const std::string& name, int64_t bytes) override {
    (void)bytes;
    // Copied because the callback gets its c_str(): the text it sees is good only until the next
    // Entry, so a callback that wants to keep it must copy it.
    name_ = name;  // with '/', as the library gives every name
    Tell();
  }
  void Advance(int64_t bytes) override {
    done_ += bytes;
    Tell();
  }
  bool StopRequested() override { return stop_; }

 private:
  // An audio piece may decode to more bytes than its entry declares, so the
  // run's work can pass its estimate: the caller's count stops at the total.
  void Tell() {
    // With a total of 1000 and 1200 bytes done, 1000 is told; with 700 done, 700. A total of 0
    // sets no cap, so the count is then told as it is.
    const int64_t done = total_ > 0 && done_ > total_ ? total_ : done_;
    // After the first non-zero answer the callback is not called again, even if the run still
    // reports work before it next asks StopRequested.
    if (!stop_ && callback_(name_.c_str(), done, total_, userData_) != 0) stop_ = true;
  }

  qrn_progress_fn callback_;
  void* userData_;
  std::string name_;
  int64_t done_ = 0;
  int64_t total_ = 0;
  bool stop_ = false;
};

std::unique_ptr<CallbackProgress> MakeProgress(qrn_progress_fn callback, void* userData) {
  if (callback == nullptr) return nullptr;
  return std::make_unique<CallbackProgress>(callback, userData);
}

// How a whole run ended, from its exit code, with the thread's message.
qrn_status RunStatus(int exitCode, bool stopped, const std::string& problem,
                     const std::string& otherwise) {
  // Stopping is looked at first, so a stopped run gives QRN_STOPPED whatever its exit code. A stop
  // shows as -1 or as 255, which is -1 cut to its low eight bits.
  if (stopped || exitCode == 255 || exitCode == -1) {
    return Fail(QRN_STOPPED, problem.empty() ? std::string("the run was stopped") : problem);
  }
  switch (exitCode) {
    case 0: return QRN_OK;
    // Codes 1 and 2 differ in which text comes first: for an incomplete run what the caller
    // gathered in `otherwise`, for a failed run the run's own problem. Each falls back on the
    // other text when its first choice is empty.
    case 1: return Fail(QRN_INCOMPLETE, otherwise.empty() ? problem : otherwise);
    case 2: return Fail(QRN_FAILED, problem.empty() ? otherwise : problem);
  }
  return Fail(QRN_INTERNAL, "the run ended with exit code " + std::to_string(exitCode));
}

std::string WithoutTrailingNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// struct_size is checked before any other field is read, because a shorter struct from the caller
// would end before the later fields and reading them would run past its memory. A refusal here
// comes before the run starts, so nothing has been extracted yet.
qrn_status ReadExtractOptions(const qrn_extract_options* options, qrn::ExtractSettings* settings) {
  if (options == nullptr) return QRN_OK;
  if (TooSmall(options)) {
    return Fail(QRN_INVALID_ARGUMENT, "the options' struct_size is smaller than the struct");
  }
  qrn_status status = ReadPatterns(options->include, options->include_count, "an include pattern",
                                   &settings->include);
  if (status != QRN_OK) return status;
  status = ReadPatterns(options->exclude, options->exclude_count, "an exclude pattern",
                        &settings->exclude);
  if (status != QRN_OK) return status;
  if (options->threads < 0) return Fail(QRN_INVALID_ARGUMENT, "threads is negative");
  settings->exactLength = options->exact_length != 0;
  settings->keepMp3 = options->keep_mp3 != 0;
  settings->skipExisting = options->skip_existing != 0;
  settings->threads = options->threads;
  if (options->worker_program != nullptr) settings->workers.program = options->worker_program;
  return QRN_OK;
}

// A null destination is what selects the test run, so qrn_extract has to refuse a null before it
// gets here. `*report` is null after a refusal of the arguments; once the run has returned, the
// report is handed over whatever the status, so the caller has to free it after a failed run too.
qrn_status ExtractOrTest(const char* archive, const char* destination,
                         const qrn_extract_options* options, qrn_report** report) {
  if (report == nullptr) return NullArgument("report");
  *report = nullptr;
  if (archive == nullptr) return NullArgument("archive");
  qrn::ExtractSettings settings;
  const qrn_status read = ReadExtractOptions(options, &settings);
  if (read != QRN_OK) return read;
  auto progress = options != nullptr ? MakeProgress(options->progress, options->progress_user_data)
                                     : nullptr;
  // Made before the run, so that a lack of memory for it is met before any work is done; if the
  // run throws, the unique_ptr frees it.
  auto result = std::make_unique<qrn_report>();
  result->impl = destination != nullptr
                     ? qrn::Extract(archive, destination, settings, progress.get())
                     : qrn::Test(archive, settings, progress.get());
  const qrn::Report& r = result->impl;
  std::string firstReason;
  for (const qrn::EntryOutcome& entry : r.entries) {
    if (entry.kind == qrn::EntryOutcome::Kind::FAILED) {
      firstReason = entry.name + ": " + entry.reason;
      break;
    }
  }
  // The first text that is not empty wins: damage, then the first failed entry as its name and
  // reason, then the run's closing lines. RunStatus picks between this and `r.problem`.
  const std::string otherwise =
      !r.damage.empty() ? r.damage
                        : (!firstReason.empty() ? firstReason : WithoutTrailingNewlines(r.closingLines));
  // The status (and its message) first: nothing can fail after the report
  // is handed over.
  const qrn_status status = RunStatus(r.exitCode, r.stopped, r.problem, otherwise);
  *report = result.release();
  return status;
}

}  // namespace

extern "C" {

// Does not go through Boundary, so it leaves the thread's last error as it is: a caller may ask
// for this text and for qrn_last_error in either order.
QRN_API const char* qrn_status_text(qrn_status status) {
  switch (status) {
    case QRN_OK: return "ok";
    case QRN_NOT_AN_ARCHIVE: return "not an archive";
    case QRN_DAMAGED: return "damaged";
    case QRN_SYSTEM: return "system failure";
    case QRN_STOPPED: return "stopped";
    case QRN_INVALID_ARGUMENT: return "invalid argument";
    case QRN_NO_MEMORY: return "out of memory";
    case QRN_NOT_FOUND: return "not found";
    case QRN_INCOMPLETE: return "incomplete";
    case QRN_FAILED: return "failed";
    case QRN_INTERNAL: return "internal failure";
  }
  return "unknown status";
}

// Going through Boundary would clear the very message asked for. The pointer is into the thread's
// own string, so a caller that wants to keep the text must copy it.
QRN_API const char* qrn_last_error(void) { return lastError.message.c_str(); }

QRN_API int qrn_last_system_error(void) { return lastError.systemError; }

QRN_API const char* qrn_version(void) {
  // A function's static is set up once, even when several threads come here together, so one
  // string is made per process; an empty text from a failed first try is kept as well.
  static const char* const version = Kept(&qrn::Version);
  return version;
}

QRN_API const char* qrn_lame_version(void) {
  static const char* const version = Kept(&qrn::LameVersion);
  return version;
}

// ---------------------------------------------------------------- archives

QRN_API qrn_status qrn_archive_open(const char* path, qrn_archive** archive) {
  return Boundary([&] {
    // The result is set to null as soon as its own pointer is known not to be null, so after any
    // later failure the caller holds null, which qrn_archive_close accepts.
    if (archive == nullptr) return NullArgument("archive");
    *archive = nullptr;
    if (path == nullptr) return NullArgument("path");
    qrn::Status status;
    std::unique_ptr<qrn::Archive> opened = qrn::Archive::Open(path, &status);
    if (opened == nullptr) return Fail(status.ok() ? qrn::Status{qrn::Status::Code::SYSTEM,
                                                                 "the archive could not be opened", 0}
                                                   : status);
    auto handle = std::make_unique<qrn_archive>();
    handle->impl = std::move(opened);
    *archive = handle.release();
    return QRN_OK;
  });
}

// Gives up only the handle's share: the archive itself lives on while a qrn_reader opened from it
// holds another. Closing null does nothing, since deleting null is allowed.
QRN_API qrn_status qrn_archive_close(qrn_archive* archive) {
  return Boundary([&] {
    delete archive;
    return QRN_OK;
  });
}

// The caller gets a borrowed pointer, not a copy, and must not free it; the same holds for the
// other texts given out below.
QRN_API qrn_status qrn_archive_path(const qrn_archive* archive, const char** path) {
  return Boundary([&] {
    if (archive == nullptr) return NullArgument("archive");
    if (path == nullptr) return NullArgument("path");
    *path = archive->impl->Path().c_str();
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_archive_damage(const qrn_archive* archive, const char** damage) {
  return Boundary([&] {
    if (archive == nullptr) return NullArgument("archive");
    if (damage == nullptr) return NullArgument("damage");
    *damage = archive->impl->Damage().c_str();
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_folder_count(const qrn_archive* archive, size_t* count) {
  return Boundary([&] {
    if (archive == nullptr) return NullArgument("archive");
    if (count == nullptr) return NullArgument("count");
    *count = archive->impl->Folders().size();
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_folder_name(const qrn_archive* archive, size_t index, const char** name) {
  return Boundary([&] {
    if (archive == nullptr) return NullArgument("archive");
    if (name == nullptr) return NullArgument("name");
    const std::vector<std::string>& folders = archive->impl->Folders();
    if (index >= folders.size()) return IndexOutOfRange("folder", index, folders.size());
    *name = folders[index].c_str();
    return QRN_OK;
  });
}

// ----------------------------------------------------------------- entries

QRN_API qrn_status qrn_entry_count(const qrn_archive* archive, size_t* count) {
  return Boundary([&] {
    if (archive == nullptr) return NullArgument("archive");
    if (count == nullptr) return NullArgument("count");
    *count = archive->impl->Entries().size();
    return QRN_OK;
  });
}

// The caller has to set struct_size before the call; it is the only field read from `info`. On
// failure `*info` is left as it was.
QRN_API qrn_status qrn_entry_info_get(const qrn_archive* archive, size_t index,
                                      qrn_entry_info* info) {
  return Boundary([&] {
    if (archive == nullptr) return NullArgument("archive");
    if (info == nullptr) return NullArgument("info");
    if (info->struct_size < sizeof(qrn_entry_info)) {
      return Fail(QRN_INVALID_ARGUMENT, "the info's struct_size is smaller than the struct");
    }
    const std::vector<qrn::EntryFacts>& entries = archive->impl->Entries();
    if (index >= entries.size()) return IndexOutOfRange("entry", index, entries.size());
    const qrn::EntryFacts& facts = entries[index];
    // Filled whole here, then copied: a caller's larger struct (a newer
    // header) keeps its fields past ours as they were.
    qrn_entry_info filled;
    // Everything starts at zero, so an entry without audio gives has_audio 0 and zero rate,
    // channels, bits and frames.
    std::memset(&filled, 0, sizeof filled);
    filled.struct_size = info->struct_size;
    filled.name = facts.name.c_str();
    filled.stored_name = facts.storedName.c_str();
    switch (facts.kind) {
      case qrn::EntryKind::PLAIN: filled.kind = QRN_KIND_PLAIN; break;
      case qrn::EntryKind::AUDIO: filled.kind = QRN_KIND_AUDIO; break;
      case qrn::EntryKind::SEGMENTS: filled.kind = QRN_KIND_SEGMENTS; break;
    }
    filled.segments = facts.segments;
    filled.size = facts.size;
    if (facts.audio) {
      filled.has_audio = 1;
      filled.audio_rate = facts.audio->rate;
      filled.audio_channels = facts.audio->channels;
      filled.audio_bits = facts.audio->bits;
      filled.audio_frames = facts.audio->frames;
    }
    filled.position = facts.position;
    // Copies this library's size, not the caller's: if the struct here were 80 bytes and
    // struct_size said 96, the caller's last 16 bytes would not be touched.
    std::memcpy(info, &filled, sizeof filled);
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_entry_find(const qrn_archive* archive, const char* name, size_t* index) {
  return Boundary([&] {
    if (archive == nullptr) return NullArgument("archive");
    if (name == nullptr) return NullArgument("name");
    if (index == nullptr) return NullArgument("index");
    const int64_t found = archive->impl->Find(name);
    // A negative result is the no-match case; it has to be caught before the cast, where -1 would
    // become the largest size_t.
    if (found < 0) return Fail(QRN_NOT_FOUND, std::string("no entry named ") + name);
    *index = static_cast<size_t>(found);
    return QRN_OK;
  });
}

// ----------------------------------------------------------------- readers

QRN_API qrn_status qrn_reader_open(const qrn_archive* archive, size_t index, unsigned flags,
                                   qrn_reader** reader) {
  return Boundary([&] {
    if (reader == nullptr) return NullArgument("reader");
    *reader = nullptr;
    if (archive == nullptr) return NullArgument("archive");
    // A bit besides the two known flags is refused rather than ignored, so a caller learns that an
    // option it asked for is not there.
    if ((flags & ~(QRN_EXACT_LENGTH | QRN_KEEP_MP3)) != 0) {
      return Fail(QRN_INVALID_ARGUMENT, "unknown reader flags");
    }
    const size_t count = archive->impl->Entries().size();
    if (index >= count) return IndexOutOfRange("entry", index, count);
    qrn::ReadOptions options;
    options.exactLength = (flags & QRN_EXACT_LENGTH) != 0;
    options.keepMp3 = (flags & QRN_KEEP_MP3) != 0;
    qrn::Status status;
    auto handle = std::make_unique<qrn_reader>();
    // The reader takes its own share of the archive here, so the caller may close the archive
    // handle first and go on reading.
    handle->archive = archive->impl;
    handle->impl = archive->impl->OpenEntry(index, options, &status);
    if (handle->impl == nullptr) {
      return Fail(status.ok() ? qrn::Status{qrn::Status::Code::SYSTEM,
                                            "the entry could not be opened", 0}
                              : status);
    }
    *reader = handle.release();
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_read(qrn_reader* reader, void* buffer, size_t size, size_t* got) {
  return Boundary([&] {
    if (reader == nullptr) return NullArgument("reader");
    if (got == nullptr) return NullArgument("got");
    *got = 0;
    if (buffer == nullptr && size > 0) return NullArgument("buffer");
    // Comes before the size check, so a reader that has failed says so even for a read of 0 bytes,
    // and the entry reader is not called again after its failure.
    if (reader->failure != QRN_OK) {
      return Fail(reader->failure, reader->message, reader->systemError);
    }
    if (size == 0) return QRN_OK;
    // One call reads at most what its count can tell.
    const size_t most = static_cast<size_t>(std::numeric_limits<int64_t>::max());
    const int64_t count = reader->impl->Read(buffer, size < most ? size : most);
    if (count < 0) {
      const qrn::Status& error = reader->impl->Error();
      qrn_status code = FromCode(error.code);
      if (code == QRN_OK) code = QRN_INTERNAL;
      // Set before the message is copied: if that copy runs out of memory, this call gives
      // QRN_NO_MEMORY, but later reads are still refused.
      reader->failure = code;
      reader->message = error.message;
      reader->systemError = code == QRN_SYSTEM ? error.systemError : 0;
      return Fail(code, reader->message, reader->systemError);
    }
    *got = static_cast<size_t>(count);
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_reader_close(qrn_reader* reader) {
  return Boundary([&] {
    delete reader;
    return QRN_OK;
  });
}

// -------------------------------------------------------------- whole runs

QRN_API qrn_status qrn_extract(const char* archive, const char* destination,
                               const qrn_extract_options* options, qrn_report** report) {
  return Boundary([&] {
    // Let through, a null would start a test run in ExtractOrTest and could report success with
    // nothing written. `*report` is cleared here because ExtractOrTest, which otherwise does it,
    // is not reached.
    if (destination == nullptr) {
      if (report != nullptr) *report = nullptr;
      return NullArgument("destination");
    }
    return ExtractOrTest(archive, destination, options, report);
  });
}

QRN_API qrn_status qrn_test_archive(const char* archive, const qrn_extract_options* options,
                            qrn_report** report) {
  return Boundary([&] { return ExtractOrTest(archive, nullptr, options, report); });
}

QRN_API qrn_status qrn_report_free(qrn_report* report) {
  return Boundary([&] {
    delete report;
    return QRN_OK;
  });
}

// The mask leaves 0, 1 and 2 as they are and turns -1 into 255.
QRN_API qrn_status qrn_report_exit_code(const qrn_report* report, int* exit_code) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (exit_code == nullptr) return NullArgument("exit_code");
    // Linux reports a stop's -1 as 255; so does this, on every platform.
    *exit_code = report->impl.exitCode & 0xff;
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_report_entry_count(const qrn_report* report, size_t* count) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (count == nullptr) return NullArgument("count");
    *count = report->impl.entries.size();
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_report_count(const qrn_report* report, qrn_outcome outcome,
                                    size_t* count) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (count == nullptr) return NullArgument("count");
    qrn::EntryOutcome::Kind kind;
    switch (outcome) {
      case QRN_OUTCOME_WRITTEN: kind = qrn::EntryOutcome::Kind::WRITTEN; break;
      case QRN_OUTCOME_FAILED: kind = qrn::EntryOutcome::Kind::FAILED; break;
      case QRN_OUTCOME_SKIPPED: kind = qrn::EntryOutcome::Kind::SKIPPED; break;
      default: return Fail(QRN_INVALID_ARGUMENT, "unknown outcome");
    }
    size_t n = 0;
    for (const qrn::EntryOutcome& entry : report->impl.entries) n += entry.kind == kind;
    *count = n;
    return QRN_OK;
  });
}

// The three result pointers are optional: a null one is skipped, not refused.
QRN_API qrn_status qrn_report_entry(const qrn_report* report, size_t index, const char** name,
                                    qrn_outcome* outcome, const char** reason) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    const std::vector<qrn::EntryOutcome>& entries = report->impl.entries;
    if (index >= entries.size()) return IndexOutOfRange("report entry", index, entries.size());
    const qrn::EntryOutcome& entry = entries[index];
    if (name != nullptr) *name = entry.name.c_str();
    if (reason != nullptr) *reason = entry.reason.c_str();
    if (outcome != nullptr) {
      switch (entry.kind) {
        case qrn::EntryOutcome::Kind::WRITTEN: *outcome = QRN_OUTCOME_WRITTEN; break;
        case qrn::EntryOutcome::Kind::FAILED: *outcome = QRN_OUTCOME_FAILED; break;
        case qrn::EntryOutcome::Kind::SKIPPED: *outcome = QRN_OUTCOME_SKIPPED; break;
      }
    }
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_report_problem(const qrn_report* report, const char** text) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (text == nullptr) return NullArgument("text");
    *text = report->impl.problem.c_str();
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_report_damage(const qrn_report* report, const char** text) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (text == nullptr) return NullArgument("text");
    *text = report->impl.damage.c_str();
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_report_closing_lines(const qrn_report* report, const char** text) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (text == nullptr) return NullArgument("text");
    *text = report->impl.closingLines.c_str();
    return QRN_OK;
  });
}

// ----------------------------------------------------------------- packing

QRN_API qrn_status qrn_pack(const char* folder, const char* archive,
                            const qrn_pack_options* options, qrn_pack_report** report) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    *report = nullptr;
    if (folder == nullptr) return NullArgument("folder");
    if (archive == nullptr) return NullArgument("archive");
    qrn::PackSettings settings;
    std::unique_ptr<CallbackProgress> progress;
    if (options != nullptr) {
      if (TooSmall(options)) {
        return Fail(QRN_INVALID_ARGUMENT, "the options' struct_size is smaller than the struct");
      }
      if (options->threads < 0) return Fail(QRN_INVALID_ARGUMENT, "threads is negative");
      if (options->bitrate < 0) return Fail(QRN_INVALID_ARGUMENT, "bitrate is negative");
      // The quality counts only when vbr is set, so a value out of range does not matter
      // otherwise. The separate flag is needed because 0 is a valid quality and could not also
      // stand for "not asked for".
      if (options->vbr != 0 && (options->vbr_quality < 0 || options->vbr_quality > 9)) {
        return Fail(QRN_INVALID_ARGUMENT, "vbr_quality is not in 0..9");
      }
      if (options->base != nullptr) settings.base = options->base;
      if (options->bitrate > 0) settings.bitrate = options->bitrate;
      if (options->vbr != 0) settings.vbr = options->vbr_quality;
      settings.store = options->store != 0;
      settings.dropMissing = options->drop_missing != 0;
      settings.threads = options->threads;
      if (options->worker_program != nullptr) settings.workers.program = options->worker_program;
      progress = MakeProgress(options->progress, options->progress_user_data);
    }
    auto result = std::make_unique<qrn_pack_report>();
    result->impl = qrn::Pack(folder, archive, settings, progress.get());
    const qrn::PackReport& r = result->impl;
    std::string otherwise;
    // Only the first left-out file goes into the message, as name and reason; it is used for exit
    // code 1, or for 2 when the run gives no problem.
    if (!r.leftOut.empty()) otherwise = "left out " + r.leftOut.front().first + ": " + r.leftOut.front().second;
    // No stop flag is passed for a packing run: a stop is known here by its exit code, -1 or 255.
    // As with extraction, the report is handed over even when the status is a failure.
    const qrn_status status = RunStatus(r.exitCode, false, r.problem, otherwise);
    *report = result.release();
    return status;
  });
}

QRN_API qrn_status qrn_pack_report_free(qrn_pack_report* report) {
  return Boundary([&] {
    delete report;
    return QRN_OK;
  });
}

// Masked as qrn_report_exit_code does, so -1 is read as 255 for both kinds of report.
QRN_API qrn_status qrn_pack_report_exit_code(const qrn_pack_report* report, int* exit_code) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (exit_code == nullptr) return NullArgument("exit_code");
    *exit_code = report->impl.exitCode & 0xff;
    return QRN_OK;
  });
}

// A known count returns from inside the switch; a value outside the list falls out of it and is
// refused, with `*count` left unchanged.
QRN_API qrn_status qrn_pack_report_count(const qrn_pack_report* report, qrn_pack_count which,
                                         qrn_int64* count) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (count == nullptr) return NullArgument("count");
    const qrn::PackReport& r = report->impl;
    switch (which) {
      case QRN_PACK_KEPT: *count = r.kept; return QRN_OK;
      case QRN_PACK_ENCODED: *count = r.encoded; return QRN_OK;
      case QRN_PACK_STORED: *count = r.stored; return QRN_OK;
      case QRN_PACK_ADDED: *count = r.added; return QRN_OK;
      case QRN_PACK_DROPPED: *count = r.dropped; return QRN_OK;
      case QRN_PACK_ENTRIES: *count = r.entries; return QRN_OK;
    }
    return Fail(QRN_INVALID_ARGUMENT, "unknown count");
  });
}

QRN_API qrn_status qrn_pack_report_left_out_count(const qrn_pack_report* report, size_t* count) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (count == nullptr) return NullArgument("count");
    *count = report->impl.leftOut.size();
    return QRN_OK;
  });
}

// `name` and `reason` may be null when not wanted, but the index is checked even when both are.
QRN_API qrn_status qrn_pack_report_left_out(const qrn_pack_report* report, size_t index,
                                            const char** name, const char** reason) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    const auto& leftOut = report->impl.leftOut;
    if (index >= leftOut.size()) return IndexOutOfRange("left-out file", index, leftOut.size());
    if (name != nullptr) *name = leftOut[index].first.c_str();
    if (reason != nullptr) *reason = leftOut[index].second.c_str();
    return QRN_OK;
  });
}

QRN_API qrn_status qrn_pack_report_problem(const qrn_pack_report* report, const char** text) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (text == nullptr) return NullArgument("text");
    *text = report->impl.problem.c_str();
    return QRN_OK;
  });
}

// An empty summary comes out as an empty text, not as null, as with the other report texts.
QRN_API qrn_status qrn_pack_report_summary(const qrn_pack_report* report, const char** text) {
  return Boundary([&] {
    if (report == nullptr) return NullArgument("report");
    if (text == nullptr) return NullArgument("text");
    *text = report->impl.summary.c_str();
    return QRN_OK;
  });
}

}  // extern "C"
