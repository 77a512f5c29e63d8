#include "extract/extractor.h"

#if defined(__linux__)
#include <errno.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "progress/progress_sink.h"
#include "archive/archive_reader.h"
#include "extract/decode_ahead.h"
#include "extract/destination.h"
#include "extract/launch_args.h"
#include "extract/name_filter.h"
#include "extract/safe_path.h"
#include "platform/error_text.h"
#include "wav/mp3_entry_source.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace {

constexpr int32_t DEFAULT_CHUNK = 512000;  // 500 x 1024
constexpr int32_t SMALLEST_CHUNK = 100;    // a chunk size of this or less means the default
// The error text around a name takes 39 characters; a longer name is cut so
// that the whole message fits its buffer.
constexpr int MAX_NAME_IN_MESSAGE = static_cast<int>(PATH_BUFFER_SIZE) - 1 - 39;
// Restored audio is written one decoded frame (up to 4608 bytes) at a time;
// a buffer of many frames saves a system call for nearly every one.
constexpr size_t OUTPUT_BUFFER_SIZE = 64 * 1024;
// Where a test run writes.
#ifdef _WIN32
constexpr const char* NULL_DEVICE = "NUL";
#else
constexpr const char* NULL_DEVICE = "/dev/null";
#endif

#if defined(__linux__)
// Plain data of at least this many bytes is copied by the kernel; below it
// the system calls around the copy cost more than the buffered copy.
constexpr int32_t KERNEL_COPY_THRESHOLD = 64 * 1024;

// Copies plain data from the archive to an output file inside the kernel
// (copy_file_range), at explicit offsets on both sides: the archive from its
// handle's file pointer, the output from the stream's position, after the
// stream's buffer is flushed. Sync puts both positions where a read and a
// write of the same bytes would have left them. Where the call is not
// supported or fails, the caller goes on with its own copy.
class KernelCopy {
 public:
  KernelCopy(HANDLE input, FILE* output) : input(input), output(output) {
    from = DescriptorOf(input);
    to = fileno(output);
    if (from < 0 || to < 0 || fflush(output) != 0) return;
    fromPosition = Seek64(input, 0, FILE_CURRENT);
    toPosition = StreamTell(output);
    usable = fromPosition >= 0 && toPosition >= 0;
  }

  bool Usable() const { return usable; }

  // Up to `wanted` bytes; fewer at the end of the archive or where the
  // call fails (then the copy is no longer usable).
  int32_t Copy(int32_t wanted) {
    int32_t moved = 0;
    while (usable && moved < wanted) {
      loff_t inOffset = fromPosition;
      loff_t outOffset = toPosition;
      const ssize_t n = copy_file_range(from, &inOffset, to, &outOffset,
                                        static_cast<size_t>(wanted - moved), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        usable = false;
        break;
      }
      if (n == 0) break;  // the archive ends here
      fromPosition += n;
      toPosition += n;
      moved += static_cast<int32_t>(n);
      movedAny = true;
    }
    return moved;
  }

  bool Sync() {
    if (!movedAny) return true;
    movedAny = false;
    return Seek64(input, fromPosition, FILE_BEGIN) == fromPosition &&
           StreamSeek(output, toPosition, SEEK_SET) == 0;
  }

 private:
  HANDLE input;
  FILE* output;
  int from = -1;
  int to = -1;
  int64_t fromPosition = 0;
  int64_t toPosition = 0;
  bool usable = false;
  bool movedAny = false;
};
#endif

std::string Quoted(const char* path) { return std::string("'") + path + "'"; }

const char* OpenProblemText(ArchiveReader::OpenProblem problem) {
  switch (problem) {
    case ArchiveReader::OpenProblem::BAD_HEADER:
      return "the archive's header is damaged";
    case ArchiveReader::OpenProblem::BAD_FOLDER_LIST:
      return "the archive's folder list is damaged";
    default:
      return "not a QRNXMP3PACK archive";
  }
}

// A name for comparing folders: lower-case ASCII, backslash separators, no
// separator at the end.
std::string FolderKey(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    key.push_back(c);
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

}  // namespace

std::string Mp3NameFor(const char* name) {
  std::string result = name;
  const size_t n = result.size();
  if (n >= 4 && result[n - 4] == '.' && FolderKey(result.substr(n - 3)) == "wav") {
    result.resize(n - 4);
  }
  return result + ".mp3";
}

void RunReport::AddFailed(const char* name) {
  ++failedCount;
  if (failedNames.size() < MAX_NAMED) failedNames.emplace_back(name != nullptr ? name : "");
}

HANDLE OpenArchive(const char* path, ArchiveReader* reader, RunReport* report) {
  HANDLE archive = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (archive == INVALID_HANDLE_VALUE) {
    report->end = RunReport::End::ARCHIVE_UNUSABLE;
    report->problem = "cannot open the archive " + Quoted(path) + ": " + ErrorText(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if (!reader->Open(archive)) {
    CloseHandle(archive);
    report->end = RunReport::End::ARCHIVE_UNUSABLE;
    report->problem = Quoted(path) + ": " + OpenProblemText(reader->LastOpenProblem());
    return INVALID_HANDLE_VALUE;
  }
  return archive;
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

  HANDLE archive = OpenArchive(launchArgs->archivePath, reader, &report);
  if (archive == INVALID_HANDLE_VALUE) {
    busy.store(false);
    return false;
  }
  bool result = false;
  Destination destination(launchArgs->destinationFolder, archive);
  choosing = !options.include.empty() || !options.exclude.empty();
  if (choosing && !ChooseEntries(archive, reader)) {
    CloseHandle(archive);
    busy.store(false);
    return false;
  }
  FolderNode* folders = reader->FolderList();
  bool foldersReady = folders == nullptr || options.testOnly ||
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
      auto made = std::make_unique<DecodeAhead>(archive, *options.decoders, options.threads,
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
  CloseHandle(archive);
  busy.store(false);
  return result;
}

bool Extractor::ChooseEntries(HANDLE archive, ArchiveReader* archiveReader) {
  NameFilter filter(options.include, options.exclude);
  chosen.clear();
  chosenNames.clear();
  chosenSize = 0;
  char name[archive_format::NAME_BUFFER_SIZE] = {};
  EntryInfo info;
  info.name = name;
  for (int64_t at = archiveReader->SeekEntry(FIRST); at != FAILURE_POSITION;
       at = archiveReader->SeekEntry(NEXT)) {
    // A damaged entry list: the walk itself meets the damage in its turn.
    if (!archiveReader->GetEntryInfo(&info)) break;
    const bool takes = filter.Takes(name);
    chosen.push_back(takes);
    if (takes) {
      chosenNames.push_back(FolderKey(name));
      chosenSize += info.entrySize;
    }
  }
  report.unusedPatterns = filter.UnusedPatterns();
  // The reader walks on from where it stands: opened again, it stands at
  // the first entry.
  return Seek64(archive, 0, FILE_BEGIN) == 0 && archiveReader->Open(archive);
}

bool Extractor::FolderIsNeeded(const std::string& folder) const {
  if (!choosing) return true;
  const std::string key = FolderKey(folder) + "\\";
  for (const std::string& entry : chosenNames) {
    if (entry.compare(0, key.size(), key) == 0) return true;
  }
  return false;
}

bool Extractor::CreateFolders(FolderNode* first, Destination* destination) {
  if (first == nullptr || destination == nullptr) return false;
  for (FolderNode* node = first; node != nullptr; node = node->prev) {
    if (!FolderIsNeeded(node->name)) continue;
    if (!destination->CreateFolder(node->name.c_str())) {
      report.end = RunReport::End::ARCHIVE_UNUSABLE;
      report.problem = "cannot create the folder " + Quoted(node->name.c_str()) + ": " +
                       destination->WhyNoFolder(node->name.c_str());
      return false;
    }
  }
  return true;
}

bool Extractor::CloseOutput(FILE* output) { return fclose(output) == 0; }

bool Extractor::ExtractEntries(HANDLE archive, Destination* destination,
                               ArchiveReader* archiveReader) {
  if (archive == nullptr || archive == INVALID_HANDLE_VALUE || destination == nullptr ||
      archiveReader == nullptr) {
    return false;
  }

  char message[PATH_BUFFER_SIZE];
  // The output streams' buffer, one for the whole walk: each stream is
  // closed before the next is opened.
  std::unique_ptr<char[]> outputBuffer(new (std::nothrow) char[OUTPUT_BUFFER_SIZE]);
  const int64_t totalSize = archiveReader->TotalSize();
  sink->BeginAll(choosing ? chosenSize : totalSize);

  char name[archive_format::NAME_BUFFER_SIZE] = {};
  unsigned char waveHeader[archive_format::WAVE_HEADER_SIZE] = {};
  EntryInfo info;
  info.name = name;
  info.waveHeader = waveHeader;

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

  bool found = archiveReader->SeekEntry(FIRST) != FAILURE_POSITION;
  size_t index = 0;  // of the entry in the archive
  if (found && !options.testOnly && !destination->RootIsOpen()) {
    report.end = End::ARCHIVE_UNUSABLE;
    report.problem = "cannot use the destination " + Quoted(destination->Folder().c_str()) + ": " +
                     destination->RootProblem();
    return false;
  }
  for (;;) {
    if (cancelRequested.load()) return endWalk(End::STOPPED);
    if (!found) return endWalk(End::FINISHED);  // the end of the entry list
    if (!archiveReader->GetEntryInfo(&info)) {
      report.entryListDamaged = true;
      return endWalk(End::WALK_ENDED);
    }
    const size_t entryIndex = index++;
    const bool keepStream = options.keepMp3 && info.entryCompressed;
    const std::string outputName = keepStream ? Mp3NameFor(name) : std::string(name);

    // Entries the user left out are passed over without a trace.
    const bool skipped = (choosing && (entryIndex >= chosen.size() || !chosen[entryIndex])) ||
                         (options.skipExisting && !options.testOnly &&
                          destination->OutputExists(outputName.c_str()));
    if (skipped) {
      if (!choosing || (entryIndex < chosen.size() && chosen[entryIndex])) {
        ++report.skippedCount;
        if (report.skippedNames.size() < RunReport::MAX_NAMED) report.skippedNames.push_back(name);
      }
      found = archiveReader->SeekEntry(NEXT) != FAILURE_POSITION;
      continue;
    }

    // A name the destination refuses is an output file that cannot be
    // opened. A test run writes nothing, but refuses the same names.
    FILE* output = nullptr;
    if (!options.testOnly) {
      output = destination->OpenOutput(outputName.c_str());
    } else if (IsSafeRelativeName(name)) {
      output = OpenStream(NULL_DEVICE, "wb");
    }
    if (output == nullptr) {
      report.AddFailed(name);
      if (!options.testOnly) return endWalk(End::WALK_ENDED);
      found = archiveReader->SeekEntry(NEXT) != FAILURE_POSITION;
      continue;
    }
    if (outputBuffer) setvbuf(output, outputBuffer.get(), _IOFBF, OUTPUT_BUFFER_SIZE);

    sink->SetStatusText(outputName.c_str());
    sink->BeginFile(info.entrySize);

    bool failed = false;
    bool reported = false;  // the user has seen an error for this entry
    bool restored = true;
    if (keepStream) {
      bool copyFailed = false;
      restored = KeepStream(archive, output, info.packedLength, &copyFailed);
      if (copyFailed) {
        sink->ReportError("Copy error!");
        failed = reported = true;
      }
      // The bars count the entry as the file it stands for.
      sink->Advance(info.entrySize, true);
      sink->BeginFile(0);
      sink->SetStatusText("");
    } else if (info.entryCompressed) {
      restored = RestoreCompressed(archive, output, info.packedLength, 0, waveHeader, true,
                                   totalSize, info.entrySize);
      sink->BeginFile(0);
      sink->SetStatusText("");
    } else if (archiveReader->SeekSegment(FIRST) == FAILURE_POSITION) {
      failed = true;
    } else {
      for (;;) {
        if (cancelRequested.load()) break;
        if (!archiveReader->GetEntryInfo(&info)) {
          failed = true;
          break;
        }
        if (info.segmentCompressed) {
          if (!RestoreCompressed(archive, output, info.packedLength, info.dataLength, waveHeader,
                                 false, totalSize, info.entrySize)) {
            snprintf(message, sizeof message, "File %.*s is not extracted causes of error!",
                     MAX_NAME_IN_MESSAGE, name);
            sink->ReportError(message);
            failed = reported = true;
            break;
          }
        } else {
          int32_t copied = CopyRaw(output, archive, static_cast<int32_t>(info.dataLength), 0, sink);
          if (static_cast<int64_t>(copied) != static_cast<int64_t>(info.dataLength)) {
            sink->ReportError("Copy error!");
            failed = reported = true;
            break;
          }
        }
        if (info.lastSegment) break;
        if (archiveReader->SeekSegment(NEXT) == FAILURE_POSITION) {
          failed = true;
          break;
        }
      }
    }
    // What the buffered stream still holds is written here: a failure now
    // loses output as surely as a failed write does.
    if (!CloseOutput(output) && !reported) {
      sink->ReportError("Copy error!");
      failed = true;
    }

    if (failed || !restored) report.AddFailed(name);
    if (failed && !options.testOnly) return endWalk(End::WALK_ENDED);
    if (!info.entryCompressed && cancelRequested.load()) return endWalk(End::STOPPED);

    sink->BeginFile(0);
    found = archiveReader->SeekEntry(NEXT) != FAILURE_POSITION;
  }
}

bool Extractor::RestoreCompressed(HANDLE archive, FILE* output, uint32_t packedLength,
                                  uint32_t outputLength, const unsigned char* waveHeader,
                                  bool wholeEntry, int64_t totalSize, int64_t entrySize) {
  if (archive == nullptr || archive == INVALID_HANDLE_VALUE || output == nullptr ||
      waveHeader == nullptr) {
    return false;
  }
  headerTemplate->Load(waveHeader, archive_format::WAVE_HEADER_SIZE);
  if (!headerTemplate->IsValid()) return false;

  const int64_t start = StreamTell(output);
  // A piece a worker has decoded, or is decoding, is written from its
  // blocks; any other is decoded here and now.
  std::unique_ptr<DecodeAhead::Feed> feed;
  if (ahead) feed = ahead->Take(Seek64(archive, 0, FILE_CURRENT), packedLength, waveHeader);
  if (feed) {
    if (!restorer->PrepareFed(feed.get(), archive, static_cast<int32_t>(packedLength), output,
                              headerTemplate)) {
      return false;
    }
  } else if (!restorer->Prepare(archive, static_cast<int32_t>(packedLength), output,
                                headerTemplate, outputLength, totalSize, entrySize)) {
    return false;
  }
  if (wholeEntry && options.exactLength) restorer->LimitFrames(headerTemplate->OriginalFrames());
  bool restored = restorer->Run();
  feed.reset();

  // Whatever the restorer wrote, the next segment begins exactly outputLength
  // bytes after the place where this one began.
  if (!wholeEntry && restored && start >= 0) {
    const int64_t end = start + static_cast<int64_t>(outputLength);
    if (StreamTell(output) != end) StreamSeek(output, end, SEEK_SET);
  }
  return restored;
}

bool Extractor::KeepStream(HANDLE archive, FILE* output, uint32_t packedLength,
                           bool* copyFailed) {
  *copyFailed = false;
  if (packedLength > static_cast<uint32_t>(INT32_MAX)) return false;
  const int32_t length = static_cast<int32_t>(packedLength);
  const int64_t start = Seek64(archive, 0, FILE_CURRENT);
  if (start < 0) return false;
  unsigned char window[4];
  const int32_t offset = Mp3EntrySource::FindStreamStart(archive, start, length, window);
  if (offset < 0) return false;
  if (Seek64(archive, start + offset, FILE_BEGIN) != start + offset) return false;
  const int32_t count = length - offset;
  *copyFailed = CopyRaw(output, archive, count, 0, nullptr) != count;
  return !*copyFailed;
}

int32_t CopyRaw(FILE* output, HANDLE input, int32_t count, int32_t chunkSize, ProgressSink* sink) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE || output == nullptr || count < 1) {
    return 0;
  }
  if (chunkSize <= SMALLEST_CHUNK) chunkSize = DEFAULT_CHUNK;

  // The pieces are chunkSize bytes; a segment smaller than one piece needs no
  // larger buffer than itself.
  const int32_t bufferSize = std::min(chunkSize, count);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(bufferSize)]);
  if (!buffer) return 0;

  int32_t copied = 0;
#if defined(__linux__)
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
#endif
  while (copied < count) {
    int32_t wanted = std::min(count - copied, chunkSize);
    if (sink != nullptr) sink->Advance(static_cast<int64_t>(wanted), true);

#if defined(__linux__)
    if (kernel && kernel->Usable()) {
      const int32_t moved = kernel->Copy(wanted);
      copied += moved;
      if (moved == wanted) continue;
      if (kernel->Usable()) break;  // the archive ended within the piece
      wanted -= moved;  // the rest of the piece, and all that follows, the ordinary way
    }
    if (kernel && !endKernelCopy()) break;
#endif

    DWORD arrived = 0;
    if (!ReadFile(input, buffer.get(), static_cast<DWORD>(wanted), &arrived, nullptr) ||
        arrived < 1) {
      break;
    }
    size_t written = fwrite(buffer.get(), 1, arrived, output);
    if (written < arrived) {
      copied += static_cast<int32_t>(written);
      break;
    }
    copied += static_cast<int32_t>(arrived);
    if (static_cast<int32_t>(arrived) < wanted) break;
  }
#if defined(__linux__)
  if (kernel) endKernelCopy();
#endif
  return copied;
}
