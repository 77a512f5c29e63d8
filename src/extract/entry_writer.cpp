#include "extract/entry_writer.h"

#include <algorithm>
#include <cstring>

#include "archive/shown_name.h"
#include "extract/decode_ahead.h"
#include "extract/safe_path.h"
#include "extract/extractor.h"
#include "platform/streams.h"
#include "progress/progress_sink.h"
#include "wav/mp3_entry_source.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace {

// The error text around a name takes 39 characters; a longer name is cut so
// that the whole message fits its buffer.
constexpr int MAX_NAME_IN_MESSAGE = static_cast<int>(PATH_BUFFER_SIZE) - 1 - 39;
// A compressed segment may name an end past what it decoded to; the file
// then has a gap of zero bytes. The gaps of one entry add up to at most this
// much more than its pieces really wrote, and the file reaches at most this
// far past the larger of the entry's declared size and what was written.
constexpr int64_t MAX_ENTRY_GAP = 1 << 20;

}  // namespace

EntryWriter::EntryWriter(const EntryWriting& runParts, int64_t position) : run(runParts) {
  if (run.archive == nullptr || run.opened == nullptr || !file.Over(*run.archive)) {
    cursor = std::make_unique<EntryCursor>(nullptr, nullptr);
    return;
  }
  reader.OpenLike(&file, *run.opened);
  cursor = run.archiveSize >= 0 ? std::make_unique<EntryCursor>(&file, &reader, run.archiveSize)
                                : std::make_unique<EntryCursor>(&file, &reader);
  found = cursor->EntryAt(position);
}

EntryWriter::Result EntryWriter::Write(FILE* output) {
  if (!found || output == nullptr) return Result{true, false, cursor->Problem()};
  if (!cursor->OnePiece()) return WriteSegments(output);
  return run.keepMp3 ? KeepEntryStream(output) : RestoreEntry(output);
}

EntryWriter::Result EntryWriter::RestoreEntry(FILE* output) {
  EntryPiece piece;
  Result result;
  if (!cursor->NextPiece(&piece) || Seek64(&file, piece.position, SeekFrom::BEGIN) != piece.position) {
    return Result{true, false, cursor->Problem()};
  }
  std::string why;
  bool readFailed = false;
  run.restorer->PieceIsCut(piece.cut);
  if (!RestoreCompressed(output, piece.length, 0, piece.waveHeader, true, &why, &readFailed)) {
    // The restorer has told the user what it could not do, where it could;
    // the walk goes on with the next entry, unless the archive could not be
    // read.
    result = Result{true, true, why.empty() ? "its audio could not be restored" : why, !readFailed};
  } else if (!Stopped()) {
    // Audio that decoded to fewer sample frames than the stored header
    // gives: with --exact-length the entry is incomplete, otherwise the
    // shortfall is told.
    const int64_t original = run.headerTemplate->OriginalFrames();
    const int64_t written = run.restorer->FramesWritten();
    if (original > 0 && written < original) {
      const std::string shortfall = "its audio decoded to " + std::to_string(written) +
                                    " sample frames, " + std::to_string(original - written) +
                                    " fewer than its stored header gives";
      if (run.exactLength) {
        result = Result{true, false, shortfall, true};
      } else {
        result.note = ShownName(cursor->Name()) + ": " + shortfall;
      }
    }
  }
  // A stream cut short by the end of the archive: what it held is written.
  if (!cursor->EntryIntact()) result = Result{true, result.reported, cursor->Problem()};
  run.sink->BeginFile(0);
  run.sink->SetStatusText("");
  return result;
}

EntryWriter::Result EntryWriter::KeepEntryStream(FILE* output) {
  EntryPiece piece;
  Result result;
  if (!cursor->NextPiece(&piece) || Seek64(&file, piece.position, SeekFrom::BEGIN) != piece.position) {
    return Result{true, false, cursor->Problem()};
  }
  bool copyFailed = false;
  std::string why;
  if (!KeepStream(output, piece.length, &copyFailed, &why)) {
    if (copyFailed) {
      Tell("Copy error!");
      result = Result{true, true, why.empty() ? "its stream could not be copied" : why};
    } else {
      result = Result{true, false, "it holds no MPEG audio frame", true};
    }
  }
  if (!cursor->EntryIntact()) result = Result{true, result.reported, cursor->Problem()};
  // The bars count the entry as the file it stands for.
  run.sink->Advance(cursor->EntrySize(), true);
  run.sink->BeginFile(0);
  run.sink->SetStatusText("");
  return result;
}

EntryWriter::Result EntryWriter::WriteSegments(FILE* output) {
  // What the pieces really wrote, and the gaps compressed segments left:
  // together they bound how far the file may grow.
  int64_t written = 0;
  int64_t gaps = 0;
  int64_t at = 0;  // where the next piece begins in the file
  EntryPiece piece;
  while (!Stopped()) {
    // A chain that cannot be read on: the entry is incomplete.
    if (!cursor->NextPiece(&piece)) return Result{true, false, cursor->Problem()};
    if (Seek64(&file, piece.position, SeekFrom::BEGIN) != piece.position) {
      Tell("Copy error!");
      return Result{true, true, "its data cannot be reached in the archive"};
    }
    if (piece.kind == EntryPiece::Kind::AUDIO) {
      const int64_t start = at;
      std::string why;
      bool readFailed = false;
      run.restorer->PieceIsCut(piece.cut);
      if (!RestoreCompressed(output, piece.length, piece.outputLength, piece.waveHeader, false,
                             &why, &readFailed)) {
        ReportNotExtracted();
        return Result{true, true,
                      piece.cut     ? cursor->Problem()
                      : why.empty() ? "its audio could not be restored"
                                    : why};
      }
      // Cut short by the end of the archive: what it held is written.
      if (piece.cut) return Result{true, false, cursor->Problem()};
      // Whatever the restorer wrote, the next segment begins exactly
      // outputLength bytes after the place where this one began. Past what
      // it decoded that leaves a gap, which is bounded.
      const int64_t decodedEnd = start + run.restorer->OutputBytes();
      at = start + static_cast<int64_t>(piece.outputLength);
      written += run.restorer->OutputBytes();
      if (at > decodedEnd) {
        const int64_t gap = at - decodedEnd;
        gaps += gap;
        if (gaps > written + MAX_ENTRY_GAP ||
            at > std::max(cursor->EntrySize(), written) + MAX_ENTRY_GAP) {
          return Result{true, false,
                        "a compressed segment claims " + std::to_string(gap) +
                            " bytes more than its audio decoded to"};
        }
      }
      if (at != decodedEnd && StreamSeek(output, at, SEEK_SET) != 0) {
        Tell("Copy error!");
        return Result{true, true, "its output cannot be positioned"};
      }
    } else {
      std::string why;
      const int32_t copied =
          CopyRaw(output, &file, static_cast<int32_t>(piece.length), 0, run.sink, &why);
      written += copied;
      at += copied;
      if (static_cast<int64_t>(copied) != static_cast<int64_t>(piece.length)) {
        Tell("Copy error!");
        return Result{true, true,
                      piece.cut     ? cursor->Problem()
                      : why.empty() ? "copying its data failed"
                                    : why};
      }
    }
    if (piece.last) return Result{};
  }
  return Result{};
}

void EntryWriter::ReportNotExtracted() {
  char message[PATH_BUFFER_SIZE];
  snprintf(message, sizeof message, "File %.*s is not extracted causes of error!",
           MAX_NAME_IN_MESSAGE, ShownName(cursor->Name()).c_str());
  Tell(message);
}

void EntryWriter::Tell(const char* text) {
  // Cancel quits: the run ends at its next check, as after a stop.
  if (!run.sink->ReportError(text) && run.stop != nullptr) run.stop->store(true);
}

bool EntryWriter::RestoreCompressed(FILE* output, uint32_t packedLength, uint32_t outputLength,
                                    const unsigned char* waveHeader, bool wholeEntry,
                                    std::string* why, bool* readFailed) {
  why->clear();
  *readFailed = false;
  if (output == nullptr || waveHeader == nullptr) return false;
  WaveHeaderTemplate* headerTemplate = run.headerTemplate;
  WaveRestorer* restorer = run.restorer;
  headerTemplate->Load(waveHeader, archive_format::WAVE_HEADER_SIZE);
  if (!headerTemplate->IsValid()) {
    *why = headerTemplate->Problem();
    return false;
  }

  // A piece a worker has decoded, or is decoding, is written from its
  // blocks; any other is decoded here and now.
  std::unique_ptr<FrameFeed> feed;
  if (run.ahead != nullptr) {
    feed = run.ahead->Take(file.Position(), packedLength, waveHeader);
  } else if (run.feeds != nullptr) {
    feed = run.feeds->Take(file.Position(), packedLength, waveHeader);
  }
  if (feed) {
    if (!restorer->PrepareFed(feed.get(), &file, static_cast<int32_t>(packedLength), output,
                              headerTemplate)) {
      return false;
    }
  } else if (!restorer->Prepare(&file, static_cast<int32_t>(packedLength), output, headerTemplate,
                                outputLength, run.totalSize, cursor->EntrySize())) {
    *why = restorer->Problem();
    *readFailed = restorer->ReadFailed();
    return false;
  }
  if (wholeEntry && run.exactLength) restorer->LimitFrames(headerTemplate->OriginalFrames());
  bool restored = restorer->Run();
  if (restorer->UserQuit() && run.stop != nullptr) run.stop->store(true);
  feed.reset();
  if (!restored) {
    *why = restorer->Problem();
    *readFailed = restorer->ReadFailed();
  }
  return restored;
}

bool EntryWriter::KeepStream(FILE* output, uint32_t packedLength, bool* copyFailed,
                             std::string* why) {
  *copyFailed = false;
  if (packedLength > static_cast<uint32_t>(INT32_MAX)) return false;
  const int32_t length = static_cast<int32_t>(packedLength);
  const int64_t start = file.Position();
  unsigned char window[4];
  const int32_t offset = Mp3EntrySource::FindStreamStart(&file, start, length, window);
  if (offset == Mp3EntrySource::STREAM_READ_FAILED) {
    *copyFailed = true;
    *why = "reading the archive failed: " + file.WhyShort();
    return false;
  }
  if (offset < 0) return false;
  if (Seek64(&file, start + offset, SeekFrom::BEGIN) != start + offset) return false;
  const int32_t count = length - offset;
  *copyFailed = CopyRaw(output, &file, count, 0, nullptr, why) != count;
  return !*copyFailed;
}
