// Turns one compressed piece back into a PCM WAV file inside the output
// stream: provisional header, decoded samples without the leading delay
// frames, final header with the true data size.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include <lame/lame.h>

#include "platform/read_ahead_file.h"
#include "wav/mp3_entry_source.h"

class ProgressSink;
class WaveHeaderTemplate;

// Blocks decoded elsewhere (on another thread, ahead of their turn), handed
// to the restorer in place of a live decode. It gives what the live decode
// would: the stream's channels, rate and encoder delay, then the same blocks
// with the same results, in the same order, or BROKEN where it cannot.
class FrameFeed {
 public:
  // ReadFrame results besides a block's. BROKEN: the feed cannot give the
  // next block (its decoder broke); the restorer decodes the piece itself
  // from there on. STOPPED: a stop came while the feed waited for the next
  // block; the piece ends as a stop seen after the last block ends it.
  static constexpr int32_t BROKEN = INT32_MIN;
  static constexpr int32_t STOPPED = INT32_MIN + 1;

  virtual ~FrameFeed() {}
  virtual int Channels() const = 0;
  virtual int SampleRate() const = 0;
  virtual int EncoderDelay() const = 0;
  // As Mp3EntrySource::ReadFrame; may wait until the block is decoded.
  virtual int32_t ReadFrame(short* buffer) = 0;
};

class WaveRestorer {
 public:
  static constexpr int FIXED_SKIP = 529;
  static constexpr uint32_t PROVISIONAL_DATA_SIZE = 0x7FFFFFFF;
  static constexpr uint32_t SIZE_LIMIT = 0xFFFFFFD0u;

  explicit WaveRestorer(ProgressSink* sink);
  virtual ~WaveRestorer();
  WaveRestorer(const WaveRestorer&) = delete;
  WaveRestorer& operator=(const WaveRestorer&) = delete;

  // outputLength, totalSize and entrySize are passed along by the Extractor
  // and not used here.
  bool Prepare(ReadAheadFile* archive, int32_t packedLength, FILE* output,
               WaveHeaderTemplate* headerTemplate, uint32_t outputLength = 0,
               int64_t totalSize = 0, int64_t entrySize = 0);
  // Instead of Prepare: the next Run writes the feed's blocks. The feed
  // must stay alive until Run returns. Should the feed break, Run decodes
  // the piece itself, from `archive`'s file pointer now, over what the feed
  // wrote: the output is the same either way, and the progress counts each
  // block once.
  bool PrepareFed(FrameFeed* feed, ReadAheadFile* archive, int32_t packedLength, FILE* output,
                  WaveHeaderTemplate* headerTemplate);
  bool Run();
  // For the next Prepare: the piece runs past the end of the archive, which
  // is known and told otherwise; its stream ends where the archive ends, and
  // what it held is written.
  void PieceIsCut(bool cut) { source.EndsWithTheArchive(cut); }
  // For the next Run only: write at most this many sample frames (the rest
  // is encoder padding); negative for no limit.
  void LimitFrames(int64_t frames) { frameLimit = frames; }
  bool RequestStop();
  bool IsRunning() const;
  // The user answered an error of the last Run with Cancel: the run is to
  // end as a stop.
  bool UserQuit() const { return userQuit; }
  // The bytes the last Run wrote: its header and the samples.
  int64_t OutputBytes() const { return outputBytes; }
  // The sample frames the last Run wrote.
  int64_t FramesWritten() const { return framesWritten; }
  // Why the last Prepare or Run failed, in words ("" when it did not, or
  // nothing more can be said).
  const std::string& Problem() const { return problem; }
  // The last Run failed on a read of the archive: the piece cannot be
  // read whole.
  bool ReadFailed() const { return readFailed; }

  static void WriteWaveHeader(FILE* output, uint32_t dataSize, int32_t rate, int32_t channels,
                              int32_t width);
  static unsigned char ConvertTo8Bit(short sample);

 private:
  // Lets the tests drive DecodeAndWrite with a chosen encoder delay.
  friend class WaveRestorerTestPeer;

  bool DecodeAndWrite(FILE* output, int encoderDelay);
  // Shows an error; a Cancel is kept for UserQuit().
  void Tell(const char* text);
  // After a feed broke: the piece decoded live from its start at `start` in
  // the output.
  bool DecodeAgain(int64_t start);

  ProgressSink* sink;
  FILE* output = nullptr;
  WaveHeaderTemplate* headerTemplate = nullptr;
  Mp3EntrySource source;
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};
  lame_global_flags* flags = nullptr;
  int64_t frameLimit = -1;
  int64_t outputBytes = 0;
  int64_t framesWritten = 0;
  std::string problem;
  bool readFailed = false;
  bool userQuit = false;
  FrameFeed* feed = nullptr;
  // The piece a feed stands for, should it break.
  ReadAheadFile* fedArchive = nullptr;
  int32_t fedLength = 0;
  int64_t fedPosition = -1;
  bool feedBroken = false;
  int64_t blocksFed = 0;     // positive blocks the feed gave, each counted by the progress
  int64_t silentBlocks = 0;  // of them, still to be written again without counting
};
