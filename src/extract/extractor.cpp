#include "extract/extractor.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "progress/progress_sink.h"
#include "archive/archive_reader.h"
#include "archive/entry_cursor.h"
#include "archive/shown_name.h"
#include "extract/decode_ahead.h"
#include "extract/destination.h"
#include "extract/entry_writer.h"
#include "extract/launch_args.h"
#include "extract/name_filter.h"
#include "extract/safe_path.h"
#include "platform/system_rules.h"
#include "platform/error_text.h"
#include "platform/kernel_copy.h"
#include "platform/path_facts.h"
#include "platform/streams.h"
#include "wav/mp3_entry_source.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace {

constexpr int32_t DEFAULT_CHUNK = 512000;  // 500 x 1024
constexpr int32_t SMALLEST_CHUNK = 100;    // a chunk size of this or less means the default
// Restored audio is written one decoded frame (up to 4608 bytes) at a time;
// a buffer of many frames saves a system call for nearly every one.
constexpr size_t OUTPUT_BUFFER_SIZE = 64 * 1024;
// Where a test run writes.
constexpr const char* NULL_DEVICE = system_rules::NULL_DEVICE;

// Plain data of at least this many bytes is copied by the kernel where it
// can; below it the system calls around the copy cost more than the
// buffered copy.
constexpr int32_t KERNEL_COPY_THRESHOLD = 64 * 1024;
// One call of a copy inside the kernel moves up to this many bytes: a large
// segment costs a few calls, not one per chunk.
constexpr int32_t KERNEL_CALL_SIZE = 16 * 1024 * 1024;

std::string Quoted(const char* path) { return std::string("'") + path + "'"; }


const char* OpenProblemText(ArchiveReader::OpenProblem problem) {
  switch (problem) {
    case ArchiveReader::OpenProblem::BAD_HEADER:
      return "the archive's header is damaged";
    case ArchiveReader::OpenProblem::BAD_FOLDER_LIST:
      return "the archive's folder list is damaged";
    case ArchiveReader::OpenProblem::READ_FAILED:
      return "the archive cannot be read";
    default:
      return "not a QRNXMP3PACK archive";
  }
}


}  // namespace

void RunReport::AddFailed(const char* name, const std::string& reason) {
  ++failedCount;
  entries.push_back({name != nullptr ? name : "", EntryRecord::Kind::FAILED, reason});
  if (failedNames.size() < MAX_NAMED) {
    failedNames.push_back(ShownName(name != nullptr ? name : ""));
    failedReasons.push_back(reason);
  }
}

namespace {

// Notes a failed open in the report and for the caller; false.
bool OpenFailed(OpenFailure::Kind why, int systemError, ReadAheadFile* archive, RunReport* report,
                OpenFailure* failure) {
  if (failure != nullptr) {
    failure->kind = why;
    failure->systemError = systemError;
  }
  archive->Close();
  report->end = RunReport::End::ARCHIVE_UNUSABLE;
  return false;
}

// Lets the reader check the archive open in `archive`.
bool CheckOpenedArchive(const char* path, ReadAheadFile* archive, ArchiveReader* reader,
                        RunReport* report, OpenFailure* failure) {
  if (!reader->Open(archive)) {
    report->problem = Quoted(path) + ": " + OpenProblemText(reader->LastOpenProblem());
    if (reader->LastOpenProblem() == ArchiveReader::OpenProblem::READ_FAILED) {
      report->problem = "cannot read the archive " + Quoted(path) + ": " + reader->ReadProblem();
      return OpenFailed(OpenFailure::Kind::SYSTEM, archive->LastErrno(), archive, report, failure);
    }
    return OpenFailed(OpenFailure::Kind::NOT_AN_ARCHIVE, 0, archive, report, failure);
  }
  return true;
}

}  // namespace

bool OpenArchive(const char* path, ReadAheadFile* archive, ArchiveReader* reader,
                 RunReport* report, OpenFailure* failure) {
  if (failure != nullptr) *failure = OpenFailure();
  if (!archive->Open(path)) {
    report->problem = "cannot open the archive " + Quoted(path) + ": " + archive->LastError();
    // A folder or a device that the system refuses to open (as Windows
    // refuses a folder) is no archive, whatever the system's words.
    const PathFacts::Kind kind = FactsOfPath(path).kind;
    if (kind == PathFacts::Kind::FOLDER || kind == PathFacts::Kind::OTHER) {
      return OpenFailed(OpenFailure::Kind::NOT_AN_ARCHIVE, 0, archive, report, failure);
    }
    return OpenFailed(OpenFailure::Kind::SYSTEM, archive->LastErrno(), archive, report, failure);
  }
  // Pieces are read at their offsets, some of them ahead of their turn: a
  // pipe or a device cannot serve that.
  if (!archive->File().IsRegular()) {
    report->problem = "cannot use the archive " + Quoted(path) +
                      ": it is not a regular file (a pipe or a device cannot be read at any offset)";
    return OpenFailed(OpenFailure::Kind::NOT_AN_ARCHIVE, 0, archive, report, failure);
  }
  return CheckOpenedArchive(path, archive, reader, report, failure);
}

bool OpenArchiveOver(const InFile* opened, const char* path, ReadAheadFile* archive,
                     ArchiveReader* reader, RunReport* report) {
  if (!archive->Over(opened)) {
    report->problem = "cannot read the archive " + Quoted(path) + ": it is no longer open";
    return OpenFailed(OpenFailure::Kind::SYSTEM, 0, archive, report, nullptr);
  }
  return CheckOpenedArchive(path, archive, reader, report, nullptr);
}

Extractor::Extractor(ProgressSink* progressSink)
    : sink(progressSink),
      restorer(new WaveRestorer(progressSink)),
      headerTemplate(new WaveHeaderTemplate()),
      reader(new ArchiveReader()) {}

Extractor::~Extractor() {
  delete reader;
  delete headerTemplate;
  delete restorer;
}

bool Extractor::IsBusy() const { return busy.load(); }

void Extractor::Cancel() {
  bool restoring = restorer->IsRunning();
  if (!busy.load() && !restoring) return;
  cancelRequested.store(true);
  if (restoring) restorer->RequestStop();
  // The walk may be waiting for a decoder that no longer answers.
  std::lock_guard<std::mutex> lock(aheadMutex);
  if (ahead) ahead->Interrupt();
}

bool Extractor::Run(const LaunchArgs* launchArgs) {
  if (launchArgs == nullptr || launchArgs->destinationFolder == nullptr ||
      launchArgs->archivePath == nullptr) {
    return false;
  }
  bool expected = false;
  if (!busy.compare_exchange_strong(expected, true)) return false;
  cancelRequested.store(false);
  report = RunReport();

  ReadAheadFile archiveFile;
  ReadAheadFile* archive = &archiveFile;
  const bool opened =
      options.openedArchive != nullptr
          ? OpenArchiveOver(options.openedArchive, launchArgs->archivePath, archive, reader, &report)
          : OpenArchive(launchArgs->archivePath, archive, reader, &report);
  if (!opened) {
    busy.store(false);
    return false;
  }
  bool result = false;
  // A test checks every name as a run to disk would, against the folders
  // it would make; a run to a stream has no folders.
  const bool writes = !options.testOnly && options.toStream == nullptr;
  Destination destination(launchArgs->destinationFolder, archive->File().Identity(), writes);
  choosing = !options.include.empty() || !options.exclude.empty();
  if (choosing && !ChooseEntries(archive, reader)) {
    archive->Close();
    busy.store(false);
    return false;
  }
  // The user's destination is made when it is missing, as unzip -d does.
  if (writes && destination.IsUsable() && !destination.MakeRoot()) {
    report.end = RunReport::End::ARCHIVE_UNUSABLE;
    report.problem = "cannot make the destination " + Quoted(destination.Folder().c_str()) + ": " +
                     destination.RootProblem();
    archive->Close();
    busy.store(false);
    return false;
  }
  FolderNode* folders = reader->FolderList();
  bool foldersReady = folders == nullptr || options.toStream != nullptr ||
                      CreateFolders(folders, &destination);
  if (foldersReady && cancelRequested.load()) {
    report.end = RunReport::End::STOPPED;
  } else if (foldersReady) {
    // Pieces are decoded ahead in archive order; a run that leaves some out
    // or writes them otherwise decodes each in its turn. A test decodes
    // every piece (it skips nothing that exists).
    const bool everyPieceDecoded = !choosing && !options.keepMp3 &&
                                   (!options.skipExisting || options.testOnly);
    if (options.threads > 1 && everyPieceDecoded && options.decoders) {
      auto made = std::make_unique<DecodeAhead>(&archive->File(), *options.decoders, options.threads,
                                                options.aheadMemoryCap);
      std::lock_guard<std::mutex> lock(aheadMutex);
      ahead = std::move(made);
      // A stop asked for while the decoders started.
      if (cancelRequested.load()) ahead->Interrupt();
    }
    result = ExtractEntries(archive, &destination, reader);
    std::unique_ptr<DecodeAhead> done;
    {
      std::lock_guard<std::mutex> lock(aheadMutex);
      done = std::move(ahead);
    }
    done.reset();
  }
  archive->Close();
  busy.store(false);
  return result;
}

bool Extractor::ChooseEntries(ReadAheadFile* archive, ArchiveReader* archiveReader) {
  NameFilter filter(options.include, options.exclude);
  chosen.clear();
  chosenFolders.clear();
  chosenSize = 0;
  // Damage in the entry list: the walk itself meets it in its turn.
  EntryCursor cursor(archive, archiveReader);
  while (cursor.NextEntry()) {
    const bool takes = filter.Takes(cursor.Name().c_str());
    chosen.push_back(takes);
    if (!takes) continue;
    chosenSize = AddSizes(chosenSize, cursor.EntrySize());
    // Every folder level above the entry; one already noted has its own
    // levels noted too.
    std::string key = NameKey(cursor.Name());
    for (size_t cut = key.rfind('\\'); cut != std::string::npos; cut = key.rfind('\\')) {
      key.resize(cut);
      if (!chosenFolders.insert(key).second) break;
    }
  }
  report.unusedPatterns = filter.UnusedPatterns();
  // The reader walks on from where it stands: opened again, it stands at
  // the first entry.
  if (Seek64(archive, 0, SeekFrom::BEGIN) == 0 && archiveReader->Open(archive)) return true;
  report.end = RunReport::End::ARCHIVE_UNUSABLE;
  report.problem = "the archive could not be read again: " + archive->LastError();
  return false;
}

bool Extractor::FolderIsNeeded(const std::string& folder) const {
  return !choosing || chosenFolders.count(NameKey(folder)) > 0;
}

bool Extractor::CreateFolders(FolderNode* first, Destination* destination) {
  if (first == nullptr || destination == nullptr) return false;
  for (FolderNode* node = first; node != nullptr; node = node->prev) {
    // A stop is seen between any two folders.
    if (cancelRequested.load()) {
      report.end = RunReport::End::STOPPED;
      return false;
    }
    if (!FolderIsNeeded(node->name)) continue;
    if (!destination->CreateFolder(node->name.c_str())) {
      report.end = RunReport::End::ARCHIVE_UNUSABLE;
      report.problem = "cannot create the folder " + Quoted(ShownName(node->name).c_str()) + ": " +
                       destination->WhyNoFolder(node->name.c_str());
      return false;
    }
  }
  return true;
}

bool Extractor::ExtractEntries(ReadAheadFile* archive, Destination* destination,
                               ArchiveReader* archiveReader) {
  if (archive == nullptr || destination == nullptr ||
      archiveReader == nullptr) {
    return false;
  }

  // The output streams' buffer, one for the whole walk: each stream is
  // closed before the next is opened.
  std::unique_ptr<char[]> outputBuffer(new (std::nothrow) char[OUTPUT_BUFFER_SIZE]);
  const int64_t totalSize = archiveReader->TotalSize();
  sink->BeginAll(choosing ? chosenSize : totalSize);

  using End = RunReport::End;
  auto endWalk = [&](End end) {
    // A stop the user asked for is what ended the run, whatever failed
    // while the question was open.
    if (end == End::WALK_ENDED && cancelRequested.load()) end = End::STOPPED;
    report.end = end;
    return end == End::FINISHED;
  };
  if (!destination->IsUsable()) {
    report.end = End::ARCHIVE_UNUSABLE;
    report.problem = "cannot use the destination: its path is too long";
    return false;
  }

  // What every entry's writer takes from the run.
  EntryWriting writing;
  writing.archive = archive;
  writing.opened = archiveReader;
  writing.sink = sink;
  writing.restorer = restorer;
  writing.headerTemplate = headerTemplate;
  writing.ahead = ahead.get();
  writing.stop = &cancelRequested;
  writing.keepMp3 = options.keepMp3;
  writing.exactLength = options.exactLength;
  writing.totalSize = totalSize;

  // Outputs go to files in the destination (not to a stream, not nowhere).
  const bool writes = !options.testOnly && options.toStream == nullptr;
  EntryCursor cursor(archive, archiveReader);
  writing.archiveSize = cursor.FileSize();
  bool found = cursor.NextEntry();
  size_t index = 0;  // of the entry in the archive
  if (found && !options.testOnly && options.toStream == nullptr && !destination->RootIsOpen()) {
    report.end = End::ARCHIVE_UNUSABLE;
    report.problem = "cannot use the destination " + Quoted(destination->Folder().c_str()) + ": " +
                     destination->RootProblem();
    return false;
  }
  for (;;) {
    if (cancelRequested.load()) return endWalk(End::STOPPED);
    if (!found) break;
    const std::string name = cursor.Name();
    const size_t entryIndex = index++;
    const std::string outputName =
        cursor.OnePiece() && options.keepMp3 ? Mp3NameFor(name) : name;

    if (LeftOut(entryIndex, name, outputName, destination)) {
      found = cursor.NextEntry();
      continue;
    }
    std::string reason;
    FILE* output = OpenEntryOutput(destination, name, outputName, &reason);
    if (output == nullptr) {
      if (destination->LastWasWrittenBefore() && outputName != name) {
        reason = "its output " + ShownName(outputName) +
                 " has the same name as an entry written before it";
      }
      report.AddFailed(name.c_str(), reason);
      if (!options.testOnly) return endWalk(End::WALK_ENDED);
      found = cursor.NextEntry();
      continue;
    }
    if (outputBuffer) setvbuf(output, outputBuffer.get(), _IOFBF, OUTPUT_BUFFER_SIZE);

    sink->SetStatusText(ShownName(outputName).c_str());
    sink->BeginFile(cursor.EntrySize());

    EntryWriter writer(writing, cursor.EntryStart());
    EntryWriter::Result result = writer.Write(output);
    if (!result.note.empty()) report.notes.push_back(result.note);
    // To standard output: the entry as it stands on its scratch file. A
    // write that a stop ended is the stop's, not a failure.
    if (options.toStream != nullptr && !PassOn(output) && !result.failed &&
        !cancelRequested.load()) {
      const std::string why = ErrnoText();
      result = EntryWriter::Result{true, false, "writing it to standard output failed: " + why};
    }
    // What the buffered stream still holds is written here: a failure now
    // loses output as surely as a failed write does.
    if (fclose(output) != 0 && !result.failed) {
      const std::string why = ErrnoText();
      if (!result.reported) Tell("Copy error!");
      result = EntryWriter::Result{true, true, "writing it failed: " + why};
    }
    // A whole output takes its name; one that is not keeps what it holds
    // under a name that says so, and the entry's name is left as it was.
    std::string keptAs;
    if (writes) {
      const bool whole = !result.failed && !cancelRequested.load();
      if (whole && !destination->PlaceOutput()) {
        result = EntryWriter::Result{true, false, destination->WhyNoOutput(outputName.c_str())};
      }
      if (!whole || result.failed) keptAs = ShownName(destination->KeepIncomplete());
    }
    if (result.failed) {
      if (!keptAs.empty()) {
        if (!result.reason.empty()) result.reason += "; ";
        result.reason += "what was written is in " + keptAs;
      }
      report.AddFailed(name.c_str(), result.reason);
    }
    if (cancelRequested.load()) {
      report.stoppedIn = ShownName(outputName);
      if (!result.failed) {
        report.stoppedKeptAs = keptAs;
        report.entries.push_back({name, RunReport::EntryRecord::Kind::FAILED,
                                  keptAs.empty() ? "stopped"
                                                 : "stopped; what was written is in " + keptAs});
      }
      return endWalk(End::STOPPED);
    }
    if (!result.failed) report.AddWritten(name);
    if (result.failed && !result.goesOn && !options.testOnly) return endWalk(End::WALK_ENDED);

    sink->BeginFile(0);
    found = cursor.NextEntry();
  }

  if (!NoteWalkEnd(cursor, &report)) return false;
  return endWalk(End::FINISHED);
}

bool Extractor::LeftOut(size_t entryIndex, const std::string& name,
                        const std::string& outputName, Destination* destination) {
  // Entries the user left out are passed over without a trace; those whose
  // output is there already are named at the end.
  const bool chosenOne = !choosing || (entryIndex < chosen.size() && chosen[entryIndex]);
  if (!chosenOne) return true;
  // A file this run wrote is no file that was there already: the entry is
  // refused as a second output of that name.
  if (!options.skipExisting || options.testOnly || options.toStream != nullptr ||
      destination->WasWritten(outputName.c_str()) ||
      !destination->OutputExists(outputName.c_str())) {
    return false;
  }
  ++report.skippedCount;
  report.entries.push_back({name, RunReport::EntryRecord::Kind::SKIPPED, {}});
  if (report.skippedNames.size() < RunReport::MAX_NAMED) report.skippedNames.push_back(ShownName(name));
  return true;
}

FILE* Extractor::OpenEntryOutput(Destination* destination, const std::string& name,
                                 const std::string& outputName, std::string* reason) {
  // A name the destination refuses is an output file that cannot be
  // opened. A test run writes nothing, but refuses the same names.
  FILE* output = nullptr;
  if (!options.testOnly && options.toStream == nullptr) {
    output = destination->OpenOutput(outputName.c_str());
    if (output == nullptr) *reason = destination->WhyNoOutput(outputName.c_str());
  } else if (options.testOnly && !destination->CheckOutput(outputName.c_str())) {
    // The names a run to disk would refuse.
    *reason = destination->WhyNoOutput(outputName.c_str());
  } else if (!IsSafeRelativeName(name.c_str())) {
    *reason = "the name is not allowed";
  } else if (options.toStream != nullptr) {
    // Written where it can be seeked (a restored WAV's header is written
    // last), then passed on whole.
    output = OpenScratchStream();
    if (output == nullptr) *reason = "no scratch file can be made: " + ErrnoText();
  } else {
    output = OpenStream(NULL_DEVICE, "wb");
    if (output == nullptr) *reason = "the null device cannot be opened";
  }
  return output;
}

bool Extractor::PassOn(FILE* scratch) {
  if (fflush(scratch) != 0 || StreamSeek(scratch, 0, SEEK_END) != 0) return false;
  int64_t left = StreamTell(scratch);
  if (left < 0 || StreamSeek(scratch, 0, SEEK_SET) != 0) return false;
  std::unique_ptr<char[]> buffer(new char[OUTPUT_BUFFER_SIZE]);
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, OUTPUT_BUFFER_SIZE));
    if (fread(buffer.get(), 1, n, scratch) != n) return false;
    if (fwrite(buffer.get(), 1, n, options.toStream) != n) return false;
    left -= static_cast<int64_t>(n);
  }
  return fflush(options.toStream) == 0;
}

bool NoteWalkEnd(const EntryCursor& cursor, RunReport* report) {
  // Where the walk ended: at the folder list or the end of the file, or at
  // damage that left the entries after it out of reach. Damage inside an
  // entry is told by that entry's failure.
  if (cursor.End() != EntryCursor::WalkEnd::DAMAGED || cursor.EndedInsideEntry()) return true;
  if (cursor.EntriesRead() == 0) {
    report->end = RunReport::End::ARCHIVE_UNUSABLE;
    report->problem = cursor.Problem();
    return false;
  }
  report->entryListDamaged = true;
  report->damage = cursor.Problem();
  return true;
}

void Extractor::Tell(const char* text) {
  // Cancel quits: the run ends at its next check, as after a stop.
  if (!sink->ReportError(text)) cancelRequested.store(true);
}

int64_t AddSizes(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int32_t CopyRaw(FILE* output, ReadAheadFile* input, int32_t count, int32_t chunkSize,
                ProgressSink* sink, std::string* why) {
  if (input == nullptr || output == nullptr || count < 1) return 0;
  // Why the copy ends short: the archive's side or the output's.
  auto readShort = [&] {
    if (why != nullptr) *why = "reading the archive failed: " + input->WhyShort();
  };
  auto writeFailed = [&] {
    if (why != nullptr) *why = "writing it failed: " + ErrnoText();
  };
  if (chunkSize <= SMALLEST_CHUNK) chunkSize = DEFAULT_CHUNK;

  // The pieces are chunkSize bytes; a segment smaller than one piece needs no
  // larger buffer than itself.
  const int32_t bufferSize = std::min(chunkSize, count);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(bufferSize)]);
  if (!buffer) return 0;

  int32_t copied = 0;
  std::unique_ptr<KernelCopy> kernel;
  if (count >= KERNEL_COPY_THRESHOLD) kernel = std::make_unique<KernelCopy>(input, output);
  // Both positions are set right before any byte moves the ordinary way,
  // and before the caller sees the stream again; where they cannot be, no
  // byte counts as copied.
  auto endKernelCopy = [&] {
    const bool synced = kernel->Sync();
    kernel.reset();
    if (!synced) copied = 0;
    return synced;
  };
  // The bars move by whole chunks: each chunk once, before its bytes are
  // read the ordinary way, or once a call inside the kernel has reached it.
  // They end where a copy chunk by chunk leaves them.
  int64_t advanced = 0;
  auto advanceTo = [&](int64_t position) {
    while (advanced < position && advanced < count) {
      const int64_t piece = std::min<int64_t>(chunkSize, count - advanced);
      if (sink != nullptr) sink->Advance(piece, true);
      advanced += piece;
    }
  };
  while (copied < count) {
    if (kernel && kernel->Usable()) {
      const int32_t wanted = std::min(count - copied, KERNEL_CALL_SIZE);
      const int32_t moved = static_cast<int32_t>(kernel->Copy(wanted));
      copied += moved;
      advanceTo(copied);
      if (moved == wanted) continue;
      // The chunk the copy stopped in was reached.
      advanceTo(static_cast<int64_t>(copied) + 1);
      if (kernel->Usable()) {  // the archive ended within the piece
        readShort();
        break;
      }
      // The rest, from inside that chunk, the ordinary way.
    }
    if (kernel && !endKernelCopy()) {
      if (why != nullptr) *why = "its output cannot be positioned: " + ErrnoText();
      break;
    }

    // Up to the end of the chunk the copy stands in.
    const int32_t chunkEnd =
        static_cast<int32_t>(std::min<int64_t>(count, (copied / chunkSize + 1) * static_cast<int64_t>(chunkSize)));
    const int32_t wanted = chunkEnd - copied;
    advanceTo(static_cast<int64_t>(copied) + 1);
    const int64_t arrived = input->Read(buffer.get(), static_cast<size_t>(wanted));
    if (arrived < 1) {
      readShort();
      break;
    }
    const size_t written = fwrite(buffer.get(), 1, static_cast<size_t>(arrived), output);
    if (written < static_cast<size_t>(arrived)) {
      writeFailed();
      copied += static_cast<int32_t>(written);
      break;
    }
    copied += static_cast<int32_t>(arrived);
    if (arrived < wanted) {
      readShort();
      break;
    }
  }
  if (kernel) endKernelCopy();
  return copied;
}
