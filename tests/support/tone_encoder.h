// Synthesised tones and their MP3 encoding with libmp3lame's encoder, for
// fixtures made inside a test or tool (demo archive, benchmarks, end-to-end
// runs). The streams carry a LAME tag in their first frame, as the lame tool
// writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "support/archive_builder.h"

namespace qrn_test {

struct ToneSpec {
  int sampleRate = 44100;
  int channels = 2;
  double seconds = 1.0;
  double frequency = 440.0;  // left channel; the right one is a fifth above
  double amplitude = 0.5;    // of full scale
  int bitrate = 128;         // kbit/s, constant
};

// A tone of the given form, with the defaults for the rest.
ToneSpec Tone(int sampleRate, int channels, double seconds, double frequency = 440.0,
              int bitrate = 128);

// Interleaved 16-bit samples of a sine tone with a short fade in and out.
std::vector<int16_t> SynthesiseTone(const ToneSpec& spec);

// The tone encoded as a LAME-tagged constant-bit-rate MP3 stream; empty when
// the encoder refuses the parameters.
ByteVector EncodeTone(const ToneSpec& spec);

// The WAV file a tone came from, as stored before compression: the canonical
// header and the samples at the given width (8 or 16 bits).
ByteVector ToneWaveFile(const ToneSpec& spec, int bitsPerSample);

}  // namespace qrn_test
