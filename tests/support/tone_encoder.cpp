/*
 * Synthesises a sine tone as 16-bit samples and turns it into either an MP3 stream or a WAV file.
 * Both forms start from SynthesiseTone, so the same spec gives the same source samples. The
 * encoder path runs in a fixed order: set parameters, initialise, encode, flush, fetch the tag,
 * close. Each exit after lame_init succeeds closes the encoder handle.
 */
#include "support/tone_encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>

namespace qrn_test {

ToneSpec Tone(int sampleRate, int channels, double seconds, double frequency, int bitrate) {
  ToneSpec spec;
  spec.sampleRate = sampleRate;
  spec.channels = channels;
  spec.seconds = seconds;
  spec.frequency = frequency;
  spec.bitrate = bitrate;
  return spec;
}

std::vector<int16_t> SynthesiseTone(const ToneSpec& spec) {
  const size_t frames = static_cast<size_t>(spec.sampleRate * spec.seconds);
  // 20 ms of fade, 882 frames at 44100 Hz, but at most a quarter of a short tone so the two fades
  // cannot overlap. If this comes out as 0, neither fade condition below holds and nothing is
  // divided by it.
  const size_t fade = std::min<size_t>(frames / 4, static_cast<size_t>(spec.sampleRate / 50));
  std::vector<int16_t> samples(frames * static_cast<size_t>(spec.channels));
  const double pi = 3.14159265358979323846;
  for (size_t i = 0; i < frames; ++i) {
    double gain = spec.amplitude * 32767.0;
    if (i < fade) gain *= static_cast<double>(i) / static_cast<double>(fade);
    // The - 1 brings the very last frame to a gain of exactly 0, matching the first.
    if (frames - i <= fade) gain *= static_cast<double>(frames - i - 1) / static_cast<double>(fade);
    const double t = static_cast<double>(i) / spec.sampleRate;
    for (int c = 0; c < spec.channels; ++c) {
      const double frequency = spec.frequency * (c == 0 ? 1.0 : 1.5);
      samples[i * static_cast<size_t>(spec.channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lround(gain * std::sin(2.0 * pi * frequency * t)));
    }
  }
  return samples;
}

ByteVector EncodeTone(const ToneSpec& spec) {
  lame_global_flags* flags = lame_init();
  if (flags == nullptr) return {};
  lame_set_in_samplerate(flags, spec.sampleRate);
  // Set explicitly because the encoder may otherwise choose a lower output rate to suit the
  // bitrate.
  lame_set_out_samplerate(flags, spec.sampleRate);
  lame_set_num_channels(flags, spec.channels);
  lame_set_mode(flags, spec.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(flags, spec.bitrate);
  lame_set_quality(flags, 5);
  lame_set_bWriteVbrTag(flags, 1);
  if (lame_init_params(flags) < 0) {
    lame_close(flags);
    return {};
  }

  std::vector<int16_t> pcm = SynthesiseTone(spec);
  const int frames = static_cast<int>(pcm.size() / static_cast<size_t>(spec.channels));
  // Sized for the worst case plus room for the flush: 44100 frames give 55125 + 7200 + 16384 =
  // 78709 bytes. The frames are counted per channel, not per sample.
  ByteVector mp3(static_cast<size_t>(1.25 * frames + 7200) + 16384);
  int written;
  // The interleaved call expects two channels, so mono goes through the separate-channel call with
  // the same buffer on both sides.
  if (spec.channels == 1) {
    written = lame_encode_buffer(flags, pcm.data(), pcm.data(), frames, mp3.data(),
                                 static_cast<int>(mp3.size()));
  } else {
    written = lame_encode_buffer_interleaved(flags, pcm.data(), frames, mp3.data(),
                                             static_cast<int>(mp3.size()));
  }
  if (written < 0) {
    lame_close(flags);
    return {};
  }
  // Samples still buffered in the encoder come out here, directly behind what was already written;
  // without this the end of the tone would be missing.
  int flushed = lame_encode_flush(flags, mp3.data() + written, static_cast<int>(mp3.size()) - written);
  if (flushed < 0) {
    lame_close(flags);
    return {};
  }
  mp3.resize(static_cast<size_t>(written + flushed));

  // The encoder left room for the tag in the first frame; fill it in.
  unsigned char tag[2880];
  // The tag describes the whole stream, so it is fetched after the flush and before the handle is
  // closed. It overwrites the reserved first frame in place, leaving the stream's length
  // unchanged.
  size_t tagSize = lame_get_lametag_frame(flags, tag, sizeof tag);
  if (tagSize > 0 && tagSize <= mp3.size()) std::copy(tag, tag + tagSize, mp3.begin());
  lame_close(flags);
  return mp3;
}

ByteVector ToneWaveFile(const ToneSpec& spec, int bitsPerSample) {
  std::vector<int16_t> pcm = SynthesiseTone(spec);
  ByteVector data;
  if (bitsPerSample == 8) {
    // 8-bit WAV samples are unsigned around 128. Dividing by 257 maps 32767 to 127 and so to 255,
    // 0 to 128, and -32768 to 1.
    for (int16_t s : pcm) data.push_back(static_cast<uint8_t>(128 + s / 257));
  } else {
    for (int16_t s : pcm) {
      data.push_back(static_cast<uint8_t>(s & 0xFF));
      data.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  ByteVector file = MakeWaveHeader(static_cast<uint32_t>(spec.sampleRate),
                                   static_cast<uint16_t>(spec.channels),
                                   static_cast<uint16_t>(bitsPerSample),
                                   static_cast<uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

}  // namespace qrn_test
