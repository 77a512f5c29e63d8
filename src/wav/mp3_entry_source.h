// Reads one piece of MPEG audio straight from the archive handle and feeds it
// to LAME's decoder: probes the stream (AiD block, frame-header search, first
// header), then yields one decoded frame per ReadFrame, never reading beyond
// the piece.
#pragma once

#include <cstdint>
#include <string>

#include <lame/lame.h>

#include "platform/read_ahead_file.h"

class WaveHeaderTemplate;

class Mp3EntrySource {
 public:
  static constexpr int FEED_SIZE = 100;
  static constexpr int MAX_FRAME_SAMPLES = 1152;
  // ReadFrame: a read of the piece failed or came short (Problem() says
  // why). It is never the end of the stream.
  static constexpr int32_t READ_FAILED = -2;
  // FindStreamStart: a read failed or came short before a frame header was
  // found.
  static constexpr int32_t STREAM_READ_FAILED = -2;

  Mp3EntrySource();
  virtual ~Mp3EntrySource();
  Mp3EntrySource(const Mp3EntrySource&) = delete;
  Mp3EntrySource& operator=(const Mp3EntrySource&) = delete;

  // A new parameter object for the piece at the handle's file pointer, or
  // null (Problem() says why). The caller closes it with lame_close.
  lame_global_flags* Open(ReadAheadFile* archive, int32_t length, const WaveHeaderTemplate* headerTemplate);

  // buffer: 2 x 1152 samples, left channel then right channel. Returns the
  // samples per channel of at most one frame, 0 at the end, -1 when the
  // decoder fails, READ_FAILED when the piece cannot be read whole.
  int32_t ReadFrame(short* buffer);

  // Why the last Open returned null or ReadFrame READ_FAILED, in words.
  const std::string& Problem() const { return problem; }
  // The last Open or ReadFrame failed on a read of the archive.
  bool ReadFailed() const { return readFailed; }

  static bool IsFrameHeader(const unsigned char* bytes);

  // Decodes started in this process so far (each Open that sets up the
  // decoder for a stream), for tests that show something decoded nothing.
  // Each start is also told to the decode trace (platform/decode_trace.h).
  static int64_t DecodesStarted();

  // The piece runs past the end of the archive: a read that meets the end
  // of the file ends the stream (a failed read still fails it).
  void EndsWithTheArchive(bool cut) { endsWithTheArchive = cut; }

  // Where the MPEG stream of the piece at startPosition begins: past an AiD
  // block and whatever comes before the first frame header. The offset from
  // the piece's start, -1 when the piece holds no frame header, or
  // STREAM_READ_FAILED when it could not be read that far (the archive's
  // WhyShort() says why); the file pointer then stands just past the
  // header's 4 bytes, which are in window.
  static int32_t FindStreamStart(ReadAheadFile* archive, int64_t startPosition, int32_t length,
                                 unsigned char* window);

  const mp3data_struct& StreamHeaderForTest() const { return *streamHeader; }
  int32_t ConsumedForTest() const { return consumed; }

 private:
  bool Probe(ReadAheadFile* archive, mp3data_struct* record);
  int Decode(unsigned char* bytes, int count, short* left, short* right);
  // After a read that failed or came short: true (with the problem noted)
  // unless it only met the end of a piece known to be cut.
  bool ReadFailure(ReadAheadFile* archive);

  ReadAheadFile* file = nullptr;
  lame_global_flags* flags = nullptr;
  mp3data_struct* streamHeader = nullptr;
  int32_t length = 0;
  int32_t consumed = 0;
  int64_t startPosition = 0;
  hip_t decoder = nullptr;
  std::string problem;
  bool readFailed = false;
  bool endsWithTheArchive = false;
};
