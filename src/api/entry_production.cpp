#include "api/entry_production.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "api/names.h"
#include "api/progress_adapters.h"
#include "decoders/decoder_process.h"
#include "extract/entry_writer.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace qrn_api {
namespace {

qrn::Status Failed(qrn::Status::Code code, std::string message, int systemError = 0) {
  qrn::Status status;
  status.code = code;
  status.message = std::move(message);
  status.systemError = systemError;
  return status;
}

}  // namespace

// Pieces decoded on one worker process, asked for one at a time as the
// writer comes to them. The worker is an idle one of the archive's pool
// when there is one, else started for this run; it goes back to the pool
// only when every piece asked of it was read to its end (GiveBack), and is
// ended otherwise. A worker that cannot start or breaks leaves the
// decoding to this process: the writer decodes the piece itself, under the
// decoder lock, which is then held to the end of the run.
class WorkerFeeds : public FeedSource {
 public:
  WorkerFeeds(const DecoderLauncher& launcher, const InFile* archive, DecoderPool* pool)
      : launcher(launcher), archive(archive), pool(pool) {}
  ~WorkerFeeds() override { Drop(); }

  std::unique_ptr<FrameFeed> Take(int64_t position, uint32_t packedLength,
                                  const unsigned char* waveHeader) override;

  void DecodeHere() {
    if (lock.owns_lock()) return;
    if (onLocal) onLocal();
    LockDecoder(&lock);
  }
  void Broke() {
    Drop();
    broken = true;
    DecodeHere();
  }
  // From any thread: ends the worker, which is then never given back.
  void Kill() {
    std::lock_guard<std::mutex> guard(processLock);
    killed = true;
    if (process) process->Kill();
  }
  void Release() {
    if (lock.owns_lock()) lock.unlock();
  }
  // On the producing thread, once the writer is done: the worker back to
  // the pool when it waits for its next request with nothing unread, and
  // ended otherwise.
  void GiveBack() {
    std::unique_ptr<DecoderProcess> done;
    bool clean;
    {
      std::lock_guard<std::mutex> guard(processLock);
      done = std::move(process);
      clean = done && !killed && !broken && !pending && done->Running() && !done->HasUnread();
    }
    if (clean) pool->Give(std::move(done));
  }

  DecoderProcess* Process() { return process.get(); }
  std::function<void()> onLocal;
  bool pending = false;  // a piece was asked for and not read to its end

 private:
  // A worker for this run: an idle one (`pooled`), or a new one started.
  bool Acquire(bool mayPool);
  void Drop() {
    std::unique_ptr<DecoderProcess> gone;
    std::lock_guard<std::mutex> guard(processLock);
    gone = std::move(process);
  }

  const DecoderLauncher launcher;
  const InFile* archive;
  DecoderPool* pool;
  std::mutex processLock;  // guards `process` and `killed` against Kill
  std::unique_ptr<DecoderProcess> process;
  bool killed = false;
  bool started = false;
  bool broken = false;
  bool pooled = false;  // the worker came idle from the pool and has not answered yet
  std::unique_lock<std::mutex> lock{DecoderMutex(), std::defer_lock};
};

namespace {

class WorkerFeed : public FrameFeed {
 public:
  WorkerFeed(WorkerFeeds* owner, const decoder_wire::OpenRecord& record) : owner(owner), record(record) {}
  int Channels() const override { return record.channels; }
  int SampleRate() const override { return record.rate; }
  int EncoderDelay() const override { return record.delay; }
  int32_t ReadFrame(short* buffer) override {
    if (done) return BROKEN;
    int32_t count = 0;
    switch (owner->Process()->Results()->GetBlock(record.channels, &count, buffer)) {
      case decoder_wire::RecordReader::Got::BLOCK:
        return count;
      case decoder_wire::RecordReader::Got::END:
        done = true;
        owner->pending = false;
        return count;
      case decoder_wire::RecordReader::Got::BROKEN:
        break;
    }
    done = true;
    owner->Broke();
    return BROKEN;
  }

 private:
  WorkerFeeds* owner;
  decoder_wire::OpenRecord record;
  bool done = false;
};

}  // namespace

bool WorkerFeeds::Acquire(bool mayPool) {
  std::unique_ptr<DecoderProcess> idle = mayPool ? pool->Take(launcher, archive) : nullptr;
  pooled = idle != nullptr;
  {
    std::lock_guard<std::mutex> guard(processLock);
    if (killed) return false;
    process = pooled ? std::move(idle) : std::make_unique<DecoderProcess>(launcher, archive);
  }
  // Started on the pool's thread, so that it can outlive this one. A Kill
  // meanwhile reaches the process being started, and Start fails.
  return pooled || pool->Start(process.get());
}

std::unique_ptr<FrameFeed> WorkerFeeds::Take(int64_t position, uint32_t packedLength,
                                             const unsigned char* waveHeader) {
  if (!broken && !started) {
    started = true;
    if (!Acquire(true)) {
      Drop();
      broken = true;
    }
  }
  if (!broken) {
    PieceInfo info;
    info.position = position;
    info.packedLength = packedLength;
    std::memcpy(info.header, waveHeader, sizeof info.header);
    for (;;) {
      decoder_wire::OpenRecord record;
      pending = true;
      if (process->Ask(info) && process->Results()->GetOpen(&record)) {
        pooled = false;
        if (record.opened != 0) return std::make_unique<WorkerFeed>(this, record);
        // No block follows a set-up that failed: the writer finds out for
        // itself, as it would have.
        pending = false;
        break;
      }
      // An idle worker that ended meanwhile has done nothing of this
      // piece: a new one is asked instead.
      const bool again = pooled;
      Drop();
      if (again && Acquire(false)) continue;
      Drop();
      broken = true;
      break;
    }
  }
  DecodeHere();
  return nullptr;
}

EntryProduction::EntryProduction(std::shared_ptr<ArchiveState> shared, int64_t position,
                                 const qrn::ReadOptions& options, qrn::Progress* progress,
                                 std::optional<DecoderLauncher> decoders, bool decodes)
    : state(std::move(shared)), position(position), options(options), progress(progress), decodes(decodes) {
  if (decodes && decoders) {
    feeds = std::make_unique<WorkerFeeds>(*decoders, &state->file.File(), &state->decoders);
  }
}

EntryProduction::~EntryProduction() = default;

void EntryProduction::Stop() {
  stop.store(true);
  {
    std::lock_guard<std::mutex> guard(restorerLock);
    if (restorer != nullptr) restorer->RequestStop();
  }
  if (feeds) feeds->Kill();
}

qrn::Status EntryProduction::Run(FILE* output) {
  ProgressToSink sink(progress, [this] { Stop(); });
  WaveRestorer entryRestorer(&sink);
  {
    std::lock_guard<std::mutex> guard(restorerLock);
    restorer = &entryRestorer;
  }
  WaveHeaderTemplate headerTemplate;
  EntryWriting writing;
  writing.archive = &state->file;
  writing.opened = &state->reader;
  writing.sink = &sink;
  writing.restorer = &entryRestorer;
  writing.headerTemplate = &headerTemplate;
  writing.stop = &stop;
  writing.keepMp3 = options.keepMp3;
  writing.exactLength = options.exactLength;
  writing.totalSize = state->reader.TotalSize();
  if (feeds) {
    feeds->onLocal = onLocal;
    writing.feeds = feeds.get();
  }
  EntryWriter::Result result;
  qrn::Status status;
  {
    // In this process, audio is decoded one stream at a time.
    std::unique_lock<std::mutex> lock(DecoderMutex(), std::defer_lock);
    if (decodes && !feeds) {
      if (onLocal) onLocal();
      LockDecoder(&lock);
    }
    EntryWriter writer(writing, position);
    if (!writer.Found()) {
      status = Failed(qrn::Status::Code::DAMAGED, writer.Write(output).reason);
    } else {
      if (progress != nullptr) {
        progress->Begin(writer.EntrySize());
        progress->Entry(Slashed(writer.Name()), writer.EntrySize());
      }
      result = writer.Write(output);
    }
    if (feeds) {
      feeds->GiveBack();
      feeds->Release();
    }
  }
  {
    std::lock_guard<std::mutex> guard(restorerLock);
    restorer = nullptr;
  }
  if (!status.ok()) return status;
  if (progress != nullptr) progress->End();
  if (stop.load() || sink.Stopped()) return Failed(qrn::Status::Code::STOPPED, "stopped");
  if (result.failed) {
    failure = Failed(qrn::Status::Code::DAMAGED,
                     result.reason.empty() ? "the entry cannot be given whole" : result.reason);
  }
  return qrn::Status::Ok();
}

EntryPipe::EntryPipe(std::string header, bool waits)
    : knownHeader(std::move(header)), writtenHeader(knownHeader.size(), '\0'), producerWaits(waits),
      streamEnd(static_cast<int64_t>(knownHeader.size())) {}

EntryPipe::~EntryPipe() {
  UnwatchDecoderDemand(this);
  if (spill != nullptr) fclose(spill);
}

void EntryPipe::DecoderWanted() {
  std::lock_guard<std::mutex> guard(lock);
  roomMade.notify_all();
}

int64_t EntryPipe::WriteAt(int64_t position, const char* data, size_t size) {
  std::unique_lock<std::mutex> guard(lock);
  if (cancelled) {
    errno = ECANCELED;
    return -1;
  }
  const size_t taken = size;
  const auto headerSize = static_cast<int64_t>(knownHeader.size());
  if (position < headerSize) {
    const size_t inHeader = std::min(size, static_cast<size_t>(headerSize - position));
    writtenHeader.replace(static_cast<size_t>(position), inHeader, data, inHeader);
    position += static_cast<int64_t>(inHeader);
    data += inHeader;
    size -= inHeader;
  }
  if (size == 0) return static_cast<int64_t>(taken);
  if ((position < streamEnd || writingAgain) && !TakeAgain(&position, &data, &size)) {
    outOfOrder = true;
    errno = EIO;
    return -1;
  }
  if (size == 0) return static_cast<int64_t>(taken);
  if (position != streamEnd) {
    // Only the header may be written out of turn.
    outOfOrder = true;
    errno = EIO;
    return -1;
  }
  roomMade.wait(guard, [&] {
    return cancelled || held < MEMORY_BOUND || !producerWaits || (holdsDecoder && DecoderWaiters() > 0);
  });
  if (cancelled) {
    errno = ECANCELED;
    return -1;
  }
  if (spillRead == spillWrite && held < MEMORY_BOUND) {
    // In memory while there is room, and while no bytes wait in the scratch
    // file (which are older).
    memory.emplace_back(data, size);
    held += size;
    peakHeld = std::max(peakHeld, held);
  } else {
    if (spill == nullptr) spill = OpenScratchStream();
    if (spill == nullptr || StreamSeek(spill, spillWrite, SEEK_SET) != 0 ||
        fwrite(data, 1, size, spill) != size) {
      errno = errno != 0 ? errno : EIO;
      return -1;
    }
    spillWrite += static_cast<int64_t>(size);
  }
  given.Add(data, size);
  streamEnd += static_cast<int64_t>(size);
  bytesCame.notify_all();
  return static_cast<int64_t>(taken);
}

void EntryPipe::StreamHash::Add(const char* data, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  while (size > 0 && carried > 0) {
    carry |= static_cast<uint64_t>(*p++) << (8 * carried);
    --size;
    if (++carried == 8) {
      Mix(carry);
      carry = 0;
      carried = 0;
    }
  }
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) word |= static_cast<uint64_t>(p[i]) << (8 * i);
    Mix(word);
  }
  for (; size > 0; --size) carry |= static_cast<uint64_t>(*p++) << (8 * carried++);
}

uint64_t EntryPipe::StreamHash::Value() const {
  StreamHash ended = *this;
  ended.Mix(ended.carry ^ (static_cast<uint64_t>(ended.carried) << 60));
  return ended.hash;
}

bool EntryPipe::TakeAgain(int64_t* position, const char** data, size_t* size) {
  const auto headerSize = static_cast<int64_t>(knownHeader.size());
  if (!writingAgain) {
    // Made again from the start of the entry only.
    if (*position != headerSize) return false;
    writingAgain = true;
    againEnd = headerSize;
    again = StreamHash();
  }
  if (*position != againEnd) return false;
  const size_t below = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(*size), streamEnd - againEnd));
  again.Add(*data, below);
  againEnd += static_cast<int64_t>(below);
  *position += static_cast<int64_t>(below);
  *data += below;
  *size -= below;
  if (againEnd < streamEnd) return true;
  // Caught up: the bytes made again are those given, or the entry fails.
  writingAgain = false;
  return again.Value() == given.Value();
}

int64_t EntryPipe::End() const {
  std::lock_guard<std::mutex> guard(lock);
  return streamEnd;
}

void EntryPipe::ProducerHoldsDecoder() {
  WatchDecoderDemand(this);
  std::lock_guard<std::mutex> guard(lock);
  holdsDecoder = true;
  roomMade.notify_all();
}

void EntryPipe::Finish(const qrn::Status& why) {
  UnwatchDecoderDemand(this);
  std::lock_guard<std::mutex> guard(lock);
  finished = true;
  failure = why;
  if (failure.ok() && outOfOrder) {
    failure = Failed(qrn::Status::Code::SYSTEM, "the entry's bytes could not be given in order");
  }
  if (failure.ok() && writtenHeader != knownHeader) {
    failure = Failed(qrn::Status::Code::DAMAGED,
                     "its audio decoded to another length than its frame headers give");
  }
  bytesCame.notify_all();
}

void EntryPipe::Cancel() {
  std::lock_guard<std::mutex> guard(lock);
  cancelled = true;
  roomMade.notify_all();
  bytesCame.notify_all();
}

size_t EntryPipe::PeakHeld() const {
  std::lock_guard<std::mutex> guard(lock);
  return peakHeld;
}

int64_t EntryPipe::Read(void* buffer, size_t size, qrn::Status* status) {
  char* out = static_cast<char*>(buffer);
  std::unique_lock<std::mutex> guard(lock);
  if (size == 0) return 0;
  if (headerGiven < knownHeader.size()) {
    const size_t n = std::min(size, knownHeader.size() - headerGiven);
    std::memcpy(out, knownHeader.data() + headerGiven, n);
    headerGiven += n;
    return static_cast<int64_t>(n);
  }
  bytesCame.wait(guard, [&] { return HasBytes() || finished || cancelled; });
  if (!memory.empty()) {
    size_t given = 0;
    while (given < size && !memory.empty()) {
      const std::string& front = memory.front();
      const size_t n = std::min(size - given, front.size() - memoryFront);
      std::memcpy(out + given, front.data() + memoryFront, n);
      given += n;
      memoryFront += n;
      held -= n;
      if (memoryFront == front.size()) {
        memory.pop_front();
        memoryFront = 0;
      }
    }
    roomMade.notify_all();
    return static_cast<int64_t>(given);
  }
  if (spillRead < spillWrite) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), spillWrite - spillRead));
    if (StreamSeek(spill, spillRead, SEEK_SET) != 0 || fread(out, 1, n, spill) != n) {
      *status = Failed(qrn::Status::Code::SYSTEM, "reading the scratch file failed", errno);
      return -1;
    }
    spillRead += static_cast<int64_t>(n);
    if (spillRead == spillWrite) spillRead = spillWrite = 0;
    return static_cast<int64_t>(n);
  }
  if (cancelled) {
    *status = Failed(qrn::Status::Code::STOPPED, "stopped");
    return -1;
  }
  if (!failure.ok()) {
    *status = failure;
    return -1;
  }
  return 0;
}

}  // namespace qrn_api
