// Decodes the archive's compressed pieces ahead of the walk while the walk
// writes earlier entries. Each worker thread has its pieces decoded by a
// child process of its own (LAME's decoder shares a static buffer between
// all the decoders of a process), which reads the archive through a handle
// of its own; a second cursor over the entry list tells the workers which
// piece comes next. The walk asks for each piece in its turn and gets its blocks
// exactly as a live decode would give them, so that what it writes and
// reports does not depend on how many threads decoded.
//
// The blocks held ahead are bounded: a worker waits before decoding further
// while they exceed the cap, and a piece no worker took in time is decoded by
// the walk itself (the caller gets no feed for it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_format.h"
#include "wav/wave_restorer.h"

class ArchiveReader;
class DecoderProcess;
class PieceWalk;

// Where a compressed piece lies and how it is described.
struct PieceInfo {
  int64_t position = 0;
  uint32_t packedLength = 0;
  unsigned char header[archive_format::WAVE_HEADER_SIZE] = {};
};

class DecodeAhead {
 public:
  static constexpr size_t DEFAULT_MEMORY_CAP = 32u << 20;

  class Piece;

  // The blocks of one piece decoded by a worker; hand it to
  // WaveRestorer::PrepareFed. Destroying it tells the workers that the walk
  // is done with the piece.
  class Feed : public FrameFeed {
   public:
    Feed(DecodeAhead* owner, std::shared_ptr<Piece> piece);
    ~Feed() override;
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // False when the decoder could not be set up for the piece: a live
    // decode's Prepare would have failed.
    bool Opened() const;
    int Channels() const override;
    int SampleRate() const override;
    int EncoderDelay() const override;
    int32_t ReadFrame(short* buffer) override;

   private:
    DecodeAhead* owner;
    std::shared_ptr<Piece> piece;
  };

  // Whether pieces can be decoded ahead here at all: child processes are
  // needed, and on Windows a program that serves as one (see
  // ServeDecodingWhenAsked). Where not, no worker starts and every Take
  // leaves the piece to the caller.
  static bool Available();

  // Starts `workers` threads over the archive at `archivePath`.
  DecodeAhead(const char* archivePath, int workers, size_t memoryCap = DEFAULT_MEMORY_CAP);
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The piece whose audio begins at `position`, with that length and WAV
  // header, if a worker has taken it; null means the caller decodes it now.
  // Pieces before `position` that were never asked for are dropped, and no
  // worker starts one at or before it from now on.
  std::unique_ptr<Feed> Take(int64_t position, uint32_t packedLength,
                             const unsigned char* waveHeader);

  // The most bytes of decoded blocks held at one time so far.
  size_t PeakHeld() const;

 private:
  void Work(DecoderProcess* process);
  void Decode(DecoderProcess* process, const std::shared_ptr<Piece>& piece);
  std::shared_ptr<Piece> NextPiece();
  bool NextInfo(PieceInfo* info);  // with `walkMutex` held
  void Drop(Piece* piece);  // with `mutex` held

  const std::string archivePath;
  const size_t memoryCap;

  // Guards the cursor over the entry list; taken before `mutex`.
  std::mutex walkMutex;
  std::unique_ptr<PieceWalk> walk;
  bool walkTried = false;
  PieceInfo pending;  // found by the constructor, not yet handed to a worker
  bool havePending = false;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Piece>> pieces;  // taken by workers, not yet asked for
  std::shared_ptr<Piece> head;                // the piece the walk is writing
  int64_t walkPosition = -1;                  // the walk's last piece
  size_t held = 0;
  size_t peakHeld = 0;
  bool stopping = false;

  std::vector<std::unique_ptr<DecoderProcess>> processes;  // one per worker
  std::vector<std::thread> threads;
};

// Windows has no copy of a running process to offer: a decoder process there
// is the same program started again with this switch as its only argument.
inline constexpr char DECODER_PROCESS_SWITCH[] = "--decoder-process";

// A program that may be started so calls this first, with its argument
// text. Asked by the switch, the process serves as a decoder and ends here;
// otherwise the call returns, and on Windows only from then on are pieces
// decoded ahead (a program that never calls it would be started again as
// itself). Elsewhere it does nothing.
void ServeDecodingWhenAsked(const char* argumentText);

// LAME builds some of its tables on the first encoder and decoder made in
// the process, behind flags that are not safe across threads. Making one of
// each before any worker starts leaves nothing for anyone else to build.
void PrimeLameTables();
