// How many samples LAME's decoder gives for one compressed piece, told from
// the piece's frame headers and side information alone, without decoding.
//
// The restorer feeds hip_decode1_headers in a fixed pattern (the first
// header's 4 bytes, then blocks of Mp3EntrySource::FEED_SIZE, then nothing
// once the piece is used up) and takes one result per call; what it gets
// depends on where hip's buffering lets a frame through, not only on the
// frames: hip passes over a Xing/Info frame, gives nothing for a Layer III
// frame whose bit reservoir reaches back before the stream, holds back the
// first frame's data until it has looked for a tag, and the restorer ends
// the stream at the first empty result once the piece has been fed whole.
// The measure walks the same state from header to header, reading only the
// few bytes hip looks at (headers, side information, the tag frame), so it
// counts exactly what the decode gives.
//
// What it cannot know without decoding, in a damaged stream: hip drops
// each Layer III granule whose Huffman data overruns its length, which
// only decoding the data finds. That happens to frames whose bit reservoir
// reaches back past the stream bytes hip holds (the stream starts in the
// middle, bytes between frames: hip decodes whatever its buffer held
// there), which the measure flags (upperBound), and to frames whose own
// data is damaged, which it cannot see; a Layer I frame too short for its
// bit allocation is read past its end (flagged too: should hip refuse it
// while the restorer still probes the stream, the frames after it would be
// kept rather than dropped, so the measure then counts every place in the
// stream where a frame header could begin). The measure counts such frames
// whole: it may count more than the decode gives, never fewer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/read_ahead_file.h"

struct StreamMeasure {
  enum class Outcome {
    MEASURED,     // samples and channels are those of the restorer's run
    NO_AUDIO,     // the restorer cannot open the piece (too short)
    READ_FAILED,  // the piece cannot be read (problem says why)
  };
  Outcome outcome = Outcome::NO_AUDIO;
  // Samples per channel the decoder gives before the restorer's stream ends
  // (the restorer then drops its fixed skip from the front).
  int64_t samples = 0;
  // The channel count the restorer writes (that of the first header the
  // decoder parsed, or 2 when its probe saw none).
  int channels = 0;
  // Some frame is decoded from bytes hip does not have (see above):
  // samples may well be more than the decode gives. (Without it they can
  // still be, for data damaged inside its frames; never fewer.)
  bool upperBound = false;
  std::string problem;
};

// The piece of `length` bytes at `start` in `archive`. The piece lies
// inside the file (a cut piece is not measured).
StreamMeasure MeasureStream(ReadAheadFile* archive, int64_t start, int32_t length);
