#include "extract/decode_ahead.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/entry_cursor.h"
#include "wav/wave_header_template.h"

namespace {

constexpr size_t HEADER_SIZE = archive_format::WAVE_HEADER_SIZE;
constexpr int MAX_SAMPLES = decoder_wire::MAX_SAMPLES;
// The worker of the piece being written may run this far ahead of the walk
// even when the cap is reached: its blocks are taken as they come, and
// making it wait on the others would leave the walk waiting for nothing.
constexpr size_t HEAD_SLACK = 1u << 20;
// A worker hands over at most this much at once, however much one read
// from the pipe brought: the cap is passed by no more than this per worker.
constexpr size_t BATCH_BYTES = 64 * 1024;

// The room of one block's samples, laid out as the restorer reads them:
// left from 0, right from MAX_SAMPLES.
constexpr size_t BLOCK_ROOM = 2 * static_cast<size_t>(MAX_SAMPLES);

}  // namespace

// One decoded block as the live decode returns it: the result of ReadFrame
// and, for a positive result, the first `count` samples of each channel,
// where the restorer reads them.
struct DecodeAhead::Block {
  int32_t count = 0;
  std::unique_ptr<short[]> samples;
  size_t bytes = 0;  // what the block costs, for the cap
};

// The walk's own order of entries and pieces, on a cursor of its own over
// the same checks, yielding the compressed pieces only; where the walk ends,
// this one ends too. A piece found here that the walk never asks for is
// merely dropped.
class PieceWalk {
 public:
  // Over the file the run has open, with a position of its own.
  bool Open(const InFile* archive) {
    if (!file.Over(archive) || !reader.Open(&file)) return false;
    cursor = std::make_unique<EntryCursor>(&file, &reader);
    return true;
  }

  bool Next(PieceInfo* info) {
    if (!cursor) return false;
    for (;;) {
      EntryPiece piece;
      if (!inEntry || !cursor->NextPiece(&piece)) {
        inEntry = cursor->NextEntry();
        if (!inEntry) return false;
        continue;
      }
      if (piece.kind != EntryPiece::Kind::AUDIO) continue;
      info->position = piece.position;
      info->packedLength = piece.length;
      std::memcpy(info->header, piece.waveHeader, sizeof info->header);
      return true;
    }
  }

 private:
  ReadAheadFile file;
  ArchiveReader reader;
  std::unique_ptr<EntryCursor> cursor;
  bool inEntry = false;
};

// A piece taken by a worker. Everything below `info` is guarded by the
// owner's mutex.
class DecodeAhead::Piece {
 public:
  explicit Piece(const PieceInfo& info) : info(info) {}

  const PieceInfo info;
  bool asked = false;     // its decoder has been asked for it: the walk may wait for the set-up
  bool openDone = false;  // the set-up record came, or the decoder broke before it
  bool usable = false;    // the decoder was set up as a live Prepare would have been
  int channels = 0;
  int rate = 0;
  int delay = 0;
  std::deque<Block> blocks;  // decoded, not yet read by the walk
  size_t heldBytes = 0;
  bool abandoned = false;  // the walk is done with it or passed it by
  bool complete = false;   // its last block has come
  // The worker has handed over all that its decoder has sent so far: a walk
  // that has read every block waits for this, not for each batch.
  bool ready = false;
};

DecodeAhead::DecodeAhead(const InFile* archive, const DecoderLauncher& launcher, int workers,
                         size_t cap)
    : memoryCap(cap) {
  {
    std::lock_guard<std::mutex> walkLock(walkMutex);
    walk = std::make_unique<PieceWalk>();
    if (!walk->Open(archive)) walk.reset();
    PieceInfo info;
    while (pending.size() < 2 && NextInfo(&info)) pending.push_back(info);
    // A single piece is decoded as fast by the walk itself.
    if (pending.size() < 2) return;
  }
  for (int i = 0; i < workers; ++i) {
    processes.push_back(std::make_unique<DecoderProcess>(launcher, archive));
  }
  // Each worker starts its own decoder, side by side.
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back(&DecodeAhead::Work, this, processes[static_cast<size_t>(i)].get());
  }
}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  walkWaits.notify_all();
  workersWait.notify_all();
  // A worker may be waiting on a decoder that no longer answers.
  for (auto& process : processes) process->Kill();
  for (std::thread& thread : threads) thread.join();
}

void DecodeAhead::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    interrupted = true;
  }
  walkWaits.notify_all();
}

size_t DecodeAhead::PeakHeld() const {
  std::lock_guard<std::mutex> lock(mutex);
  return peakHeld;
}

void DecodeAhead::Work(DecoderProcess* process) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      workersWait.wait(lock, [&] { return stopping || held < memoryCap; });
      if (stopping) break;
    }
    std::shared_ptr<Piece> piece = NextPiece();
    if (!piece || !Decode(process, piece)) break;
  }
  process->Stop();
}

bool DecodeAhead::NextInfo(PieceInfo* info) {
  if (!walk) return false;
  while (walk->Next(info)) {
    // The walk decodes nothing for a header it cannot use.
    WaveHeaderTemplate headerTemplate;
    headerTemplate.Load(info->header, HEADER_SIZE);
    if (headerTemplate.IsValid()) return true;
  }
  return false;
}

std::shared_ptr<DecodeAhead::Piece> DecodeAhead::NextPiece() {
  std::lock_guard<std::mutex> walkLock(walkMutex);
  for (;;) {
    PieceInfo info;
    if (!pending.empty()) {
      info = pending.front();
      pending.pop_front();
    } else if (!NextInfo(&info)) {
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return nullptr;
    if (info.position <= walkPosition) continue;  // the walk is already past it
    pieces.push_back(std::make_shared<Piece>(info));
    return pieces.back();
  }
}

// The worker's side of one piece: the set-up record and the blocks from its
// decoder process, into the piece. A full pipe holds the process back while
// the cap holds this thread. A piece the walk leaves before its end takes
// the process with it, and the next piece starts another; a decoder that
// broke ends the worker (false).
bool DecodeAhead::Decode(DecoderProcess* process, const std::shared_ptr<Piece>& piece) {
  // The walk does not wait for a decoder to start: it decodes this piece
  // itself if its turn comes first.
  if (!process->Start()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (piece->abandoned || stopping) return true;
    piece->asked = true;
  }
  decoder_wire::OpenRecord record;
  const bool answered = process->Ask(piece->info) && process->Results()->GetOpen(&record);
  const int channels = record.channels;
  {
    std::lock_guard<std::mutex> lock(mutex);
    piece->openDone = true;
    piece->usable = answered && record.opened != 0;
    piece->channels = channels;
    piece->rate = record.rate;
    piece->delay = record.delay;
  }
  walkWaits.notify_all();
  if (!answered) {
    process->Stop();
    return false;
  }
  // No block follows a set-up that failed: the walk finds out for itself.
  if (record.opened == 0) return true;

  // Blocks are handed over in batches: all that one read from the pipe
  // brought, under one lock and with one wake-up of the walk.
  std::vector<Block> batch;
  std::vector<std::unique_ptr<short[]>> rooms;  // taken from the spares, not yet filled
  for (;;) {
    bool last = false;
    bool broken = false;
    size_t batchBytes = 0;
    batch.clear();
    do {
      Block block;
      if (rooms.empty()) {
        block.samples.reset(new short[BLOCK_ROOM]);
      } else {
        block.samples = std::move(rooms.back());
        rooms.pop_back();
      }
      // Read straight into the block's room.
      switch (process->Results()->GetBlock(channels, &block.count, block.samples.get())) {
        case decoder_wire::RecordReader::Got::BLOCK:
          block.bytes = BLOCK_ROOM * sizeof(short);
          break;
        case decoder_wire::RecordReader::Got::END:
          last = true;
          break;
        case decoder_wire::RecordReader::Got::BROKEN:
          block.count = FrameFeed::BROKEN;
          last = broken = true;
          break;
      }
      if (block.bytes == 0) {
        // No samples to hold: the room goes back.
        rooms.push_back(std::move(block.samples));
      }
      block.bytes += sizeof(Block);
      batchBytes += block.bytes;
      batch.push_back(std::move(block));
    } while (!last && batchBytes < BATCH_BYTES && process->Results()->HasBuffered());
    if (broken) process->Stop();

    std::unique_lock<std::mutex> lock(mutex);
    const bool left = stopping || piece->abandoned;
    if (!left) {
      piece->heldBytes += batchBytes;
      held += batchBytes;
      peakHeld = std::max(peakHeld, held);
      for (Block& block : batch) piece->blocks.push_back(std::move(block));
      piece->complete = last;
      // Woken once for all that one read from the pipe brought (a wake-up
      // of the walk costs about what writing a few blocks does), and before
      // this worker waits for its decoder again.
      const bool wakeWalk = last || !process->Results()->HasBuffered();
      if (wakeWalk) piece->ready = true;
      // Rooms for the next batch, as many as the walk gave back.
      while (rooms.size() < BATCH_BYTES / (BLOCK_ROOM * sizeof(short)) + 1 && !spares.empty()) {
        rooms.push_back(std::move(spares.back()));
        spares.pop_back();
      }
      if (last) {
        for (auto& room : rooms) Spare(std::move(room));
        lock.unlock();
        walkWaits.notify_all();
        return !broken;
      }
      auto mayGoOn = [&] {
        return stopping || piece->abandoned || held < memoryCap ||
               (piece == head && piece->heldBytes < HEAD_SLACK);
      };
      if (mayGoOn()) {
        // The walk is woken with the lock free, so that it does not wake
        // only to wait for it.
        lock.unlock();
        if (wakeWalk) walkWaits.notify_all();
        continue;
      }
      // Before waiting, the walk must see what this piece holds: it may be
      // waiting for these very blocks.
      piece->ready = true;
      walkWaits.notify_all();
      workersWait.wait(lock, mayGoOn);
    }
    if (stopping || piece->abandoned) {
      lock.unlock();
      if (!last) process->Stop();
      return !broken;
    }
  }
}

void DecodeAhead::Drop(Piece* piece) {
  piece->abandoned = true;
  held -= piece->heldBytes;
  piece->heldBytes = 0;
  for (Block& block : piece->blocks) Spare(std::move(block.samples));
  piece->blocks.clear();
}

// Rooms the walk has read are kept for the workers, as many as the cap
// holds: taken and given back at the pace of the decoding, they never go
// back to the system and come again (which made every block a page fault),
// and they take no more memory than the blocks held at their peak.
void DecodeAhead::Spare(std::unique_ptr<short[]> room) {
  if (room && spares.size() * BLOCK_ROOM * sizeof(short) < memoryCap) {
    spares.push_back(std::move(room));
  }
}

std::unique_ptr<DecodeAhead::Feed> DecodeAhead::Take(int64_t position, uint32_t packedLength,
                                                     const unsigned char* waveHeader) {
  std::unique_lock<std::mutex> lock(mutex);
  walkPosition = std::max(walkPosition, position);
  std::shared_ptr<Piece> found;
  while (!pieces.empty() && pieces.front()->info.position <= position) {
    std::shared_ptr<Piece> piece = std::move(pieces.front());
    pieces.pop_front();
    if (piece->info.position == position && piece->info.packedLength == packedLength &&
        waveHeader != nullptr && std::memcmp(piece->info.header, waveHeader, HEADER_SIZE) == 0 &&
        piece->asked && !interrupted) {
      found = std::move(piece);
      break;
    }
    Drop(piece.get());
  }
  workersWait.notify_all();
  if (!found) return nullptr;

  head = found;
  walkWaits.wait(lock, [&] { return found->openDone || interrupted || stopping; });
  if (!found->usable) {
    // Not set up, or not yet: the walk's own Prepare decides, as without
    // any decoder.
    Drop(found.get());
    head.reset();
    workersWait.notify_all();
    return nullptr;
  }
  return std::make_unique<Feed>(this, std::move(found));
}

DecodeAhead::Feed::Feed(DecodeAhead* owner, std::shared_ptr<Piece> piece)
    : owner(owner), piece(std::move(piece)) {}

DecodeAhead::Feed::~Feed() {
  {
    std::lock_guard<std::mutex> lock(owner->mutex);
    owner->Spare(std::move(lastRoom));
    owner->Drop(piece.get());
    if (owner->head == piece) owner->head.reset();
  }
  owner->workersWait.notify_all();
}

// Set before the piece was handed out and not changed after.
int DecodeAhead::Feed::Channels() const { return piece->channels; }
int DecodeAhead::Feed::SampleRate() const { return piece->rate; }
int DecodeAhead::Feed::EncoderDelay() const { return piece->delay; }

int32_t DecodeAhead::Feed::ReadFrame(short* buffer) {
  Block block;
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(owner->mutex);
    // The room of the block read before this one is free now.
    owner->Spare(std::move(lastRoom));
    // The worker gives every piece a last block (a result of 0 or less, or
    // BROKEN) unless the piece is dropped, which only this feed's owner
    // does.
    if (piece->blocks.empty()) {
      piece->ready = false;
      owner->walkWaits.wait(lock, [&] {
        return piece->ready || piece->complete || owner->interrupted || owner->stopping;
      });
    }
    if (piece->blocks.empty()) return owner->interrupted ? STOPPED : BROKEN;
    block = std::move(piece->blocks.front());
    piece->blocks.pop_front();
    // A worker waits for the blocks held to fall below the cap, or below
    // the slack for the piece being written: it is woken when they do, not
    // at every block the walk reads (a wake-up per block cost more than
    // the block).
    const bool belowCap = owner->held >= owner->memoryCap &&
                          owner->held - block.bytes < owner->memoryCap;
    const bool belowSlack = piece->heldBytes >= HEAD_SLACK &&
                            piece->heldBytes - block.bytes < HEAD_SLACK;
    piece->heldBytes -= block.bytes;
    owner->held -= block.bytes;
    wake = belowCap || belowSlack;
  }
  if (wake) owner->workersWait.notify_all();
  if (block.count > 0 && buffer != nullptr) {
    const size_t count = static_cast<size_t>(block.count);
    std::memcpy(buffer, block.samples.get(), count * sizeof(short));
    if (piece->channels == 2) {
      std::memcpy(buffer + MAX_SAMPLES, block.samples.get() + MAX_SAMPLES, count * sizeof(short));
    }
  }
  lastRoom = std::move(block.samples);
  return block.count;
}
