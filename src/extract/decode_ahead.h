// Decodes the archive's compressed pieces ahead of the walk while the walk
// writes earlier entries. Each worker thread has its pieces decoded by a
// decoder process of its own (decoder_process.h), which reads the archive
// through the run's own open file; a second cursor over the entry list, on
// a handle of its own, tells the workers which piece comes next. The walk
// asks for each piece in its turn and gets its blocks exactly as a live
// decode would give them, so that what it writes and reports does not
// depend on how many threads decoded.
//
// The walk never waits for a decoder that has not begun its piece: such a
// piece, and one whose decoder breaks (ends, or sends what does not add
// up), is decoded by the walk itself; a decoder that broke is not used
// again. The blocks held ahead are bounded: a worker waits before decoding
// further while they exceed the cap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decoders/decoder_process.h"
#include "decoders/decoder_wire.h"
#include "wav/wave_restorer.h"

class PieceWalk;

class DecodeAhead {
 public:
  static constexpr size_t DEFAULT_MEMORY_CAP = 32u << 20;

  class Piece;
  struct Block;

  // The blocks of one piece decoded by a worker; hand it to
  // WaveRestorer::PrepareFed. Destroying it tells the workers that the walk
  // is done with the piece.
  class Feed : public FrameFeed {
   public:
    Feed(DecodeAhead* owner, std::shared_ptr<Piece> piece);
    ~Feed() override;
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    int Channels() const override;
    int SampleRate() const override;
    int EncoderDelay() const override;
    int32_t ReadFrame(short* buffer) override;

   private:
    DecodeAhead* owner;
    std::shared_ptr<Piece> piece;
    std::unique_ptr<short[]> lastRoom;  // the samples' room of the block read last
  };

  // Over the archive the run has open as `archive`, which stays open and
  // whose file pointer is never moved here; up to `workers` decoders made
  // by `launcher`. An archive with fewer than two compressed pieces starts
  // none: the walk decodes a single piece as fast itself.
  DecodeAhead(const InFile* archive, const DecoderLauncher& launcher, int workers,
              size_t memoryCap = DEFAULT_MEMORY_CAP);
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The piece whose audio begins at `position`, with that length and WAV
  // header, if a decoder has begun it; null means the caller decodes it
  // now. Pieces before `position` that were never asked for are dropped,
  // and no worker starts one at or before it from now on.
  std::unique_ptr<Feed> Take(int64_t position, uint32_t packedLength,
                             const unsigned char* waveHeader);

  // From any thread: the run is stopping. From now on the walk waits for no
  // decoder: Take leaves every piece to the caller, and a feed that has no
  // block at hand ends with FrameFeed::STOPPED.
  void Interrupt();

  // How many workers, each with its decoder, were started.
  int Workers() const { return static_cast<int>(threads.size()); }
  // The most bytes of decoded blocks held at one time so far.
  size_t PeakHeld() const;

 private:
  void Work(DecoderProcess* process);
  bool Decode(DecoderProcess* process, const std::shared_ptr<Piece>& piece);
  std::shared_ptr<Piece> NextPiece();
  bool NextInfo(PieceInfo* info);  // with `walkMutex` held
  void Drop(Piece* piece);         // with `mutex` held
  void Spare(std::unique_ptr<short[]> room);  // with `mutex` held

  const size_t memoryCap;

  // Guards the cursor over the entry list; taken before `mutex`.
  std::mutex walkMutex;
  std::unique_ptr<PieceWalk> walk;
  std::deque<PieceInfo> pending;  // found by the constructor, not yet handed to a worker

  mutable std::mutex mutex;
  // The walk waits for blocks and set-ups; the workers wait for room under
  // the cap, for their piece to be left, or for the end. Each side is woken
  // only by what it waits for.
  std::condition_variable walkWaits;
  std::condition_variable workersWait;
  std::deque<std::shared_ptr<Piece>> pieces;  // taken by workers, not yet asked for
  std::shared_ptr<Piece> head;                // the piece the walk is writing
  int64_t walkPosition = -1;                  // the walk's last piece
  size_t held = 0;
  size_t peakHeld = 0;
  // Rooms for blocks' samples that the walk has read, kept for the workers.
  std::vector<std::unique_ptr<short[]>> spares;
  bool stopping = false;
  bool interrupted = false;

  std::vector<std::unique_ptr<DecoderProcess>> processes;  // one per worker
  std::vector<std::thread> threads;
};
