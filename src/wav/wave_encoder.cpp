// Stand-in for the wav layer's encoder: Mp3Encoder only, LAME set up plainly
// for one stream.
#include "wav/wave_encoder.h"

#include <lame/lame.h>

namespace {

lame_global_flags* Flags(void* flags) { return static_cast<lame_global_flags*>(flags); }

}  // namespace

Mp3Encoder::~Mp3Encoder() {
  if (flags != nullptr) lame_close(Flags(flags));
}

bool Mp3Encoder::Begin(const PcmFormat& pcm, const Mp3Settings& settings, std::string* why) {
  if (flags != nullptr || (pcm.channels != 1 && pcm.channels != 2) ||
      (pcm.bitsPerSample != 8 && pcm.bitsPerSample != 16)) {
    *why = "a format the encoder does not take";
    return false;
  }
  lame_global_flags* made = lame_init();
  if (made == nullptr) {
    *why = "LAME could not be set up";
    return false;
  }
  lame_set_in_samplerate(made, pcm.rate);
  lame_set_out_samplerate(made, pcm.rate);
  lame_set_num_channels(made, pcm.channels);
  lame_set_mode(made, pcm.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_bWriteVbrTag(made, 0);
  if (settings.mode == Mp3Settings::Mode::CBR) {
    lame_set_brate(made, settings.kbps);
  } else {
    lame_set_VBR(made, vbr_mtrh);
    lame_set_VBR_q(made, settings.vbrQuality);
  }
  if (lame_init_params(made) < 0) {
    lame_close(made);
    *why = "LAME refuses the settings";
    return false;
  }
  flags = made;
  format = pcm;
  partial.clear();
  return true;
}

bool Mp3Encoder::Put(const unsigned char* samples, size_t size, std::vector<unsigned char>* stream) {
  if (flags == nullptr) return false;
  const size_t width = static_cast<size_t>(format.bitsPerSample / 8);
  const size_t frame = width * static_cast<size_t>(format.channels);
  std::vector<unsigned char> bytes(partial);
  bytes.insert(bytes.end(), samples, samples + size);
  const size_t frames = bytes.size() / frame;
  partial.assign(bytes.begin() + static_cast<ptrdiff_t>(frames * frame), bytes.end());
  if (frames == 0) return true;
  std::vector<short> pcm(frames * static_cast<size_t>(format.channels));
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = width == 1 ? static_cast<short>((bytes[i] - 128) * 257)
                        : static_cast<short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  std::vector<unsigned char> out(frames + frames / 4 + 7200);
  const int made =
      format.channels == 1
          ? lame_encode_buffer(Flags(flags), pcm.data(), pcm.data(), static_cast<int>(frames),
                               out.data(), static_cast<int>(out.size()))
          : lame_encode_buffer_interleaved(Flags(flags), pcm.data(), static_cast<int>(frames),
                                           out.data(), static_cast<int>(out.size()));
  if (made < 0) return false;
  stream->insert(stream->end(), out.begin(), out.begin() + made);
  return true;
}

bool Mp3Encoder::Finish(std::vector<unsigned char>* stream) {
  if (flags == nullptr) return false;
  std::vector<unsigned char> out(7200);
  const int made = lame_encode_flush(Flags(flags), out.data(), static_cast<int>(out.size()));
  lame_close(Flags(flags));
  flags = nullptr;
  if (made < 0) return false;
  stream->insert(stream->end(), out.begin(), out.begin() + made);
  return true;
}
