#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "api/archive_state.h"
#include "api/entry_production.h"
#include "api/workers.h"
#include "api/names.h"
#include "api/runs.h"
#include "api/progress_adapters.h"
#include "archive/entry_cursor.h"
#include "archive/shown_name.h"
#include "archive/stream_name.h"
#include "extract/archive_listing.h"
#include "extract/entry_size.h"
#include "extract/entry_writer.h"
#include "extract/extractor.h"
#include "extract/run_outcome.h"
#include "platform/streams.h"
#include "platform/system_rules.h"
#include "qrn/qrn.hpp"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace qrn_api {

std::mutex& DecoderMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

std::atomic<int> decoderWaiters{0};
std::mutex& WatchersLock() {
  static std::mutex lock;
  return lock;
}
std::vector<DecoderDemandWatcher*>& Watchers() {
  static std::vector<DecoderDemandWatcher*> watchers;
  return watchers;
}

}  // namespace

void WatchDecoderDemand(DecoderDemandWatcher* watcher) {
  std::lock_guard<std::mutex> guard(WatchersLock());
  Watchers().push_back(watcher);
}

void UnwatchDecoderDemand(DecoderDemandWatcher* watcher) {
  std::lock_guard<std::mutex> guard(WatchersLock());
  auto& watchers = Watchers();
  watchers.erase(std::remove(watchers.begin(), watchers.end(), watcher), watchers.end());
}

int DecoderWaiters() { return decoderWaiters.load(); }

void LockDecoder(std::unique_lock<std::mutex>* lock) {
  if (lock->try_lock()) return;
  decoderWaiters.fetch_add(1);
  {
    std::lock_guard<std::mutex> guard(WatchersLock());
    for (DecoderDemandWatcher* watcher : Watchers()) watcher->DecoderWanted();
  }
  lock->lock();
  decoderWaiters.fetch_sub(1);
}

}  // namespace qrn_api

namespace qrn {
namespace {

using qrn_api::ArchiveState;

using qrn_api::Slashed;

Status Failure(Status::Code code, std::string message, int systemError = 0) {
  Status status;
  status.code = code;
  status.message = std::move(message);
  status.systemError = systemError;
  return status;
}

// Plain data (every piece a plain segment), read straight from the archive
// a piece at a time.
class PlainReader : public EntryReader {
 public:
  PlainReader(std::shared_ptr<ArchiveState> shared, int64_t position) : state(std::move(shared)) {
    if (!file.Over(state->file)) {
      status = Failure(Status::Code::SYSTEM, "the archive cannot be read");
      return;
    }
    reader.OpenLike(&file, state->reader);
    cursor = std::make_unique<EntryCursor>(&file, &reader);
    if (!cursor->EntryAt(position)) status = Failure(Status::Code::DAMAGED, cursor->Problem());
  }

  bool Usable() const { return status.ok(); }

  int64_t Read(void* buffer, size_t size) override {
    if (!status.ok()) return -1;
    char* out = static_cast<char*>(buffer);
    while (size > 0) {
      if (left == 0) {
        if (piece.cut) return Fail(cursor->Problem());
        if (done) return 0;
        if (!cursor->NextPiece(&piece)) {
          if (!cursor->EntryIntact()) return Fail(cursor->Problem());
          done = true;
          return 0;
        }
        done = piece.last;
        left = piece.length;
        if (!file.Seek(piece.position)) return Fail("its data cannot be reached in the archive");
        continue;
      }
      const int64_t got = file.Read(out, static_cast<size_t>(std::min<int64_t>(left, size)));
      if (got > 0) {
        left -= got;
        return got;
      }
      return Fail(piece.cut ? cursor->Problem() : "reading the archive failed: " + file.WhyShort());
    }
    return 0;
  }

  const Status& Error() const override { return status; }

 private:
  int64_t Fail(const std::string& why) {
    status = Failure(Status::Code::DAMAGED, why);
    return -1;
  }

  std::shared_ptr<ArchiveState> state;
  ReadAheadFile file;
  ArchiveReader reader;
  std::unique_ptr<EntryCursor> cursor;
  EntryPiece piece;
  int64_t left = 0;
  bool done = false;
  Status status;
};

// Audio (a restored WAV, whose header is written last; a stream to be kept;
// segments with compressed pieces): written by the extraction's own writer
// of the entry to a scratch file, then read back from there.
class ScratchReader : public EntryReader {
 public:
  ScratchReader(std::shared_ptr<ArchiveState> shared, int64_t position, const ReadOptions& options,
                Progress* progress)
      : production(std::move(shared), position, options, progress, DecodersFor(options), true) {}
  ~ScratchReader() override {
    if (scratch != nullptr) fclose(scratch);
  }

  int64_t Read(void* buffer, size_t size) override {
    if (!status.ok()) return -1;
    if (scratch == nullptr && !Write()) return -1;
    if (size == 0) return 0;
    const size_t got = fread(buffer, 1, size, scratch);
    if (got > 0) return static_cast<int64_t>(got);
    if (ferror(scratch)) {
      status = Failure(Status::Code::SYSTEM, "reading the scratch file failed", errno);
      return -1;
    }
    if (!production.Failure().ok()) {
      status = production.Failure();
      return -1;
    }
    return 0;
  }

  const Status& Error() const override { return status; }

  // The whole entry written into `target` instead (a stream over memory,
  // for a caller who takes every byte at once): no scratch file, no read
  // back. OK, or why the bytes written are not the whole entry.
  Status WriteInto(FILE* target) {
    status = production.Run(target);
    if (!status.ok()) return status;
    if (fflush(target) != 0) return Failure(Status::Code::SYSTEM, "writing the entry failed", errno);
    return production.Failure();
  }

  static std::optional<DecoderLauncher> DecodersFor(const ReadOptions& options) {
    if (options.workers == nullptr) return std::nullopt;
    return qrn_api::LaunchersFor(*options.workers).decoders;
  }

 private:
  bool Write() {
    scratch = OpenScratchStream();
    if (scratch == nullptr) {
      status = Failure(Status::Code::SYSTEM, "no scratch file can be made", errno);
      return false;
    }
    status = production.Run(scratch);
    if (!status.ok()) return false;
    if (fflush(scratch) != 0 || StreamSeek(scratch, 0, SEEK_SET) != 0) {
      status = Failure(Status::Code::SYSTEM, "writing the scratch file failed", errno);
      return false;
    }
    return true;
  }

  qrn_api::EntryProduction production;
  FILE* scratch = nullptr;
  Status status;
};

// One-piece audio whose bytes are known in advance to come whole (its
// restored WAV, of a size and header measured from its frame headers, or
// its MPEG stream): written by the entry's writer on a producer thread into
// a bounded pipe that Read drains, so that the first bytes come at once and
// memory does not grow with the entry. Destroying the reader stops the
// producer at its next write.
class StreamingReader : public EntryReader {
 public:
  StreamingReader(std::shared_ptr<ArchiveState> shared, int64_t position, const ReadOptions& options,
                  std::string knownHeader)
      : production(std::move(shared), position, options, nullptr, ScratchReader::DecodersFor(options),
                   !options.keepMp3),
        pipe(std::move(knownHeader), true) {
    production.OnLocalDecoding([this] { pipe.ProducerHoldsDecoder(); });
  }

  ~StreamingReader() override {
    pipe.Cancel();
    production.Stop();
    if (producer.joinable()) producer.join();
  }

  int64_t Read(void* buffer, size_t size) override {
    if (!status.ok()) return -1;
    if (!producer.joinable()) {
      output = OpenSinkStream(&pipe);
      if (output == nullptr) {
        status = Failure(Status::Code::SYSTEM, "no stream for the entry can be made", errno);
        return -1;
      }
      producer = std::thread([this] {
        Status ran = production.Run(output);
        if (fclose(output) != 0 && ran.ok() && production.Failure().ok()) {
          ran = Failure(Status::Code::SYSTEM, "writing the entry failed", errno);
        }
        pipe.Finish(ran.ok() ? production.Failure() : ran);
      });
    }
    const int64_t got = pipe.Read(buffer, size, &status);
    return got;
  }

  const Status& Error() const override { return status; }

 private:
  qrn_api::EntryProduction production;
  qrn_api::EntryPipe pipe;
  FILE* output = nullptr;
  std::thread producer;
  Status status;
};

class OpenArchiveImpl : public Archive {
 public:
  Status Load(const std::string& archivePath) {
    path = archivePath;
    state = std::make_shared<ArchiveState>();
    RunReport report;
    OpenFailure failure;
    if (!OpenArchive(path.c_str(), &state->file, &state->reader, &report, &failure)) {
      const std::string why = UnusableArchiveText(report);
      if (failure.kind == OpenFailure::Kind::SYSTEM) {
        return Failure(Status::Code::SYSTEM, why, failure.systemError);
      }
      return Failure(Status::Code::NOT_AN_ARCHIVE, why);
    }
    ArchiveListing listing;
    if (!ListOpenArchive(&state->file, &state->reader, {}, {}, &listing, &report)) {
      return Failure(Status::Code::NOT_AN_ARCHIVE, UnusableArchiveText(report));
    }
    state->reader.DropFolderList();
    for (const std::string& folder : listing.folders) folders.push_back(Slashed(folder));
    entries.reserve(listing.entries.size());
    decodes.reserve(listing.entries.size());
    for (const ListedEntry& listed : listing.entries) {
      decodes.push_back(listed.decodes);
      EntryFacts facts;
      facts.name = Slashed(listed.name);
      facts.storedName = listed.name;
      facts.size = listed.size;
      facts.position = listed.position;
      facts.segments = listed.segments;
      switch (listed.kind) {
        case ListedEntry::Kind::PLAIN:
          facts.kind = EntryKind::PLAIN;
          break;
        case ListedEntry::Kind::SEGMENTS:
          facts.kind = EntryKind::SEGMENTS;
          break;
        case ListedEntry::Kind::AUDIO: {
          facts.kind = EntryKind::AUDIO;
          AudioInfo audio;
          audio.rate = listed.sampleRate;
          audio.channels = listed.channels;
          audio.bits = listed.bitsPerSample;
          audio.frames = listed.frames;
          facts.audio = audio;
          break;
        }
      }
      byName.emplace(facts.storedName, entries.size());
      entries.push_back(std::move(facts));
    }
    // The walk's end, in the words a listing ends with: damage to the entry
    // list, and entries cut short by it.
    damage = NotExtractedSummary(report, SummaryOf::LISTING);
    return Status::Ok();
  }

  const std::string& Path() const override { return path; }
  const std::vector<std::string>& Folders() const override { return folders; }
  const std::vector<EntryFacts>& Entries() const override { return entries; }
  const std::string& Damage() const override { return damage; }

  Report Extract(const std::string& destination, const ExtractSettings& settings,
                 Progress* progress) const override {
    return RunExtraction(path, &state->file.File(), destination, settings, progress, false);
  }
  Report Test(const ExtractSettings& settings, Progress* progress) const override {
    return RunExtraction(path, &state->file.File(), std::string(), settings, progress, true);
  }

  int64_t Find(const std::string& name) const override {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    const auto found = byName.find(stored);
    return found == byName.end() ? -1 : static_cast<int64_t>(found->second);
  }

  std::string OutputName(size_t index, const ReadOptions& options) const override {
    if (index >= entries.size()) return std::string();
    const EntryFacts& facts = entries[index];
    return facts.kind == EntryKind::AUDIO && options.keepMp3 ? Mp3NameFor(facts.name) : facts.name;
  }

  int64_t OutputSize(size_t index, const ReadOptions& options, Status* status) const override {
    Status ignored;
    if (status == nullptr) status = &ignored;
    *status = Status::Ok();
    if (index >= entries.size()) {
      *status = Failure(Status::Code::INVALID_ARGUMENT, "there is no entry " + std::to_string(index));
      return -1;
    }
    EntryWriting writing;
    writing.archive = &state->file;
    writing.opened = &state->reader;
    writing.keepMp3 = options.keepMp3;
    writing.exactLength = options.exactLength;
    const EntryOutputSize size = MeasureEntryOutput(writing, entries[index].position);
    if (size.bytes < 0) {
      *status = Failure(Status::Code::DAMAGED,
                        size.why.empty() ? "the entry cannot be given whole" : size.why);
    }
    return size.bytes;
  }

  bool StoredAsWritten(size_t index) const override {
    return index < entries.size() && !decodes[index];
  }

  int64_t ReadAt(size_t index, int64_t offset, void* buffer, size_t size, Status* status) const override {
    Status ignored;
    if (status == nullptr) status = &ignored;
    *status = Status::Ok();
    if (!StoredAsWritten(index) || offset < 0) {
      *status = Failure(Status::Code::INVALID_ARGUMENT,
                        offset < 0 ? "a negative offset" : "not an entry stored as it is written");
      return -1;
    }
    const std::shared_ptr<const PieceMap> map = PiecesOf(index);
    const std::vector<PlacedPiece>& pieces = map->pieces;
    // The piece that holds `offset`: the last that begins at or before it.
    auto piece = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                  [](int64_t at, const PlacedPiece& p) { return at < p.start; });
    if (piece != pieces.begin()) --piece;
    char* out = static_cast<char*>(buffer);
    int64_t given = 0;
    for (int64_t at = offset; given < static_cast<int64_t>(size) && piece != pieces.end(); ++piece) {
      if (at >= piece->start + piece->length) continue;
      const int64_t inside = at - piece->start;
      const size_t want = static_cast<size_t>(
          std::min<int64_t>(piece->length - inside, static_cast<int64_t>(size) - given));
      const int64_t got = state->file.File().ReadAt(piece->position + inside, out + given, want);
      if (got < 0) {
        if (given > 0) return given;
        *status = Failure(Status::Code::SYSTEM, "reading the archive failed", state->file.File().LastErrno());
        return -1;
      }
      given += got;
      at += got;
      // The archive got shorter since it was opened: the entry cannot be
      // given beyond here.
      if (static_cast<size_t>(got) < want) {
        if (given > 0) return given;
        *status = Failure(Status::Code::DAMAGED, "the archive ends before the end of its data");
        return -1;
      }
    }
    if (given > 0 || size == 0) return given;
    if (!map->problem.empty() && offset >= map->good) {
      *status = Failure(Status::Code::DAMAGED, map->problem);
      return -1;
    }
    return 0;
  }

  std::unique_ptr<EntryReader> OpenEntry(size_t index, const ReadOptions& options,
                                         Status* status) const override {
    return Open(index, options, nullptr, status);
  }

  Status ReadEntry(size_t index, const ReadOptions& options, std::string* bytes,
                   Progress* progress) const override {
    Status status;
    bytes->clear();
    std::unique_ptr<EntryReader> reader = Open(index, options, progress, &status, false);
    if (!reader) return status;
    if (entries[index].size > 0 && entries[index].size < (int64_t{1} << 32)) {
      bytes->reserve(static_cast<size_t>(entries[index].size) + 64);
    }
    // Audio is written straight into the bytes where a stream over memory
    // can be had, with no scratch file between.
    if (auto* audio = dynamic_cast<ScratchReader*>(reader.get())) {
      if (FILE* memory = OpenMemoryStream(bytes)) {
        const Status written = audio->WriteInto(memory);
        fclose(memory);
        return written;
      }
    }
    // Audio tells its progress as it is written to its scratch file; plain
    // data as it is read here.
    const bool plain = dynamic_cast<PlainReader*>(reader.get()) != nullptr;
    Progress* told = plain ? progress : nullptr;
    if (told != nullptr) {
      told->Begin(entries[index].size);
      told->Entry(entries[index].name, entries[index].size);
    }
    auto end = [told](Status status) {
      if (told != nullptr) told->End();
      return status;
    };
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      if (told != nullptr && told->StopRequested()) return end(Failure(Status::Code::STOPPED, "stopped"));
      const int64_t got = reader->Read(buffer.data(), buffer.size());
      if (got < 0) return end(reader->Error());
      if (got == 0) return end(Status::Ok());
      bytes->append(buffer.data(), static_cast<size_t>(got));
      if (told != nullptr) told->Advance(got);
    }
  }

 private:
  // `streamed`: a reader whose first bytes may come before the entry is
  // whole; otherwise the writer runs at the first Read (or into ReadEntry's
  // bytes) to the entry's end.
  std::unique_ptr<EntryReader> Open(size_t index, const ReadOptions& options, Progress* progress,
                                    Status* status, bool streamed = true) const {
    Status ignored;
    if (status == nullptr) status = &ignored;
    *status = Status::Ok();
    if (index >= entries.size()) {
      *status = Failure(Status::Code::INVALID_ARGUMENT, "there is no entry " + std::to_string(index));
      return nullptr;
    }
    const EntryFacts& facts = entries[index];
    if (!decodes[index]) {
      auto plain = std::make_unique<PlainReader>(state, facts.position);
      if (!plain->Usable()) {
        *status = plain->Error();
        return nullptr;
      }
      return plain;
    }
    // One-piece audio that is known to come whole streams as it is made
    // (where the system has the streams for it; elsewhere it is written
    // whole to a scratch file first).
    if (system_rules::HAS_CALLBACK_STREAMS && facts.kind == EntryKind::AUDIO && streamed &&
        progress == nullptr) {
      EntryWriting writing;
      writing.archive = &state->file;
      writing.opened = &state->reader;
      writing.keepMp3 = options.keepMp3;
      writing.exactLength = options.exactLength;
      const EntryOutputSize size = MeasureEntryOutput(writing, facts.position);
      if (size.bytes >= 0 && !size.upperBound) {
        std::string header;
        if (!options.keepMp3) {
          FILE* memory = OpenMemoryStream(&header);
          if (memory == nullptr) return std::make_unique<ScratchReader>(state, facts.position, options, progress);
          WaveRestorer::WriteWaveHeader(memory, static_cast<uint32_t>(size.bytes - 44), size.rate,
                                        size.channels, size.width);
          fclose(memory);
        }
        return std::make_unique<StreamingReader>(state, facts.position, options, std::move(header));
      }
    }
    return std::make_unique<ScratchReader>(state, facts.position, options, progress);
  }


  // Where an entry stored as it is written keeps its bytes: each plain
  // piece's place in the entry and in the archive, as far as the archive
  // holds them; then why the entry cannot be given beyond `good`.
  struct PlacedPiece {
    int64_t start = 0;     // in the entry
    int64_t position = 0;  // in the archive
    int64_t length = 0;    // what the archive holds of it
  };
  struct PieceMap {
    std::vector<PlacedPiece> pieces;
    int64_t good = 0;
    std::string problem;
  };

  // The entry's pieces, walked once (their records only) and kept.
  std::shared_ptr<const PieceMap> PiecesOf(size_t index) const {
    {
      std::lock_guard<std::mutex> lock(mapsLock);
      const auto found = pieceMaps.find(index);
      if (found != pieceMaps.end()) return found->second;
    }
    auto map = std::make_shared<PieceMap>();
    ReadAheadFile file;
    ArchiveReader reader;
    if (!file.Over(state->file)) {
      map->problem = "the archive cannot be read";
    } else {
      reader.OpenLike(&file, state->reader);
      EntryCursor cursor(&file, &reader);
      if (!cursor.EntryAt(entries[index].position)) {
        map->problem = cursor.Problem();
      } else {
        const int64_t fileSize = cursor.FileSize();
        EntryPiece piece;
        while (cursor.NextPiece(&piece)) {
          PlacedPiece placed;
          placed.start = map->good;
          placed.position = piece.position;
          placed.length = piece.length;
          if (piece.cut && fileSize >= 0) {
            placed.length = std::max<int64_t>(0, std::min<int64_t>(piece.length, fileSize - piece.position));
          }
          if (placed.length > 0) map->pieces.push_back(placed);
          map->good += placed.length;
          if (piece.cut || piece.last) break;
        }
        if (!cursor.EntryIntact()) map->problem = cursor.Problem();
      }
    }
    std::lock_guard<std::mutex> lock(mapsLock);
    return pieceMaps.emplace(index, std::move(map)).first->second;
  }

  std::string path;
  std::shared_ptr<ArchiveState> state;
  mutable std::mutex mapsLock;
  mutable std::unordered_map<size_t, std::shared_ptr<const PieceMap>> pieceMaps;
  std::vector<std::string> folders;
  std::vector<EntryFacts> entries;
  // Per entry: some piece of it is compressed audio, found by the walk at
  // open (a reader of it restores through extraction's writer).
  std::vector<bool> decodes;
  std::unordered_map<std::string, size_t> byName;
  std::string damage;
};

}  // namespace

std::unique_ptr<Archive> Archive::Open(const std::string& path, Status* status) {
  Status ignored;
  if (status == nullptr) status = &ignored;
  auto archive = std::make_unique<OpenArchiveImpl>();
  *status = archive->Load(path);
  if (!status->ok()) return nullptr;
  return archive;
}

}  // namespace qrn
