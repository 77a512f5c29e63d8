#include "wav/wave_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/little_endian.h"
#include "wav/wave_restorer.h"

namespace {

constexpr size_t HEADER_BYTES = 44;
// Sample frames handed to the encoder per call.
constexpr size_t CHUNK_FRAMES = 4096;
// Room for what a flush gives back: the buffered samples of up to two frames
// and the frames still held for the bit reservoir.
constexpr size_t FLUSH_ROOM = 16384;

// The shortest stream the restorer can read: it takes the first 4 bytes and
// then whole pieces of 100 until LAME's decoder has seen 194 bytes and parsed
// the first header, and fails when the stream ends within those pieces.
constexpr size_t MIN_STREAM_BYTES = 4 + 2 * 100 + 100;
// Bytes of silence at the end of a stream, beyond the reach of the restorer's
// last pieces.
constexpr size_t TAIL_BYTES = 300;

constexpr int32_t ENCODABLE_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Layer III bitrates by index, kbit/s: MPEG-1, then MPEG-2 and 2.5.
constexpr int MPEG1_BITRATES[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int MPEG2_BITRATES[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

void Quiet(const char* /*format*/, va_list /*args*/) {}

bool IsEncodableRate(int32_t rate) {
  for (int32_t r : ENCODABLE_RATES) {
    if (r == rate) return true;
  }
  return false;
}

void Say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// The reason a format cannot be encoded, or empty.
std::string FormatProblem(int channels, int bits, int32_t rate) {
  if (channels != 1 && channels != 2) return std::to_string(channels) + " channels";
  if (bits != 8 && bits != 16) return std::to_string(bits) + "-bit samples";
  if (!IsEncodableRate(rate)) return "a sample rate of " + std::to_string(rate) + " Hz";
  return {};
}

// One Layer III frame header.
struct FrameHeader {
  int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (as in the header's bits)
  int kbps = 0;
  int32_t rate = 0;
  int channels = 0;
  bool crc = false;
  size_t size = 0;  // of the whole frame, header included
};

bool ParseLayer3Header(const unsigned char* p, FrameHeader* h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3;
  if (version == 1 || ((p[1] >> 1) & 3) != 1) return false;  // reserved version; not Layer III
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  // Free format (index 0) gives no frame size to walk by.
  if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  static constexpr int32_t BASE_RATES[3] = {44100, 48000, 32000};
  h->version = version;
  h->kbps = version == 3 ? MPEG1_BITRATES[bitrateIndex] : MPEG2_BITRATES[bitrateIndex];
  h->rate = BASE_RATES[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  h->channels = (p[3] >> 6) == 3 ? 1 : 2;
  h->crc = (p[1] & 1) == 0;
  const size_t padding = (p[2] >> 1) & 1;
  const size_t perKbps = version == 3 ? 144000 : 72000;
  h->size = perKbps * static_cast<size_t>(h->kbps) / static_cast<size_t>(h->rate) + padding;
  return true;
}

bool SameStream(const FrameHeader& a, const FrameHeader& b) {
  return a.version == b.version && a.rate == b.rate;
}

// A Xing or Info frame: the tag right after the side information.
bool IsTagFrame(const unsigned char* frame, const FrameHeader& h) {
  const size_t sideInfo = h.version == 3 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
  for (size_t at : {4 + sideInfo, 6 + sideInfo}) {
    if (at + 4 > h.size) continue;
    if (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0) return true;
  }
  return false;
}

// Offset of the first frame header of the stream, or -1: one followed by a
// header of the same stream, or ending the data; failing both, the first
// header at all.
int64_t FindFirstFrame(const unsigned char* stream, size_t size) {
  int64_t lone = -1;
  for (size_t i = 0; i + 4 <= size; ++i) {
    FrameHeader h;
    if (!ParseLayer3Header(stream + i, &h)) continue;
    if (lone < 0) lone = static_cast<int64_t>(i);
    const size_t next = i + h.size;
    if (next == size) return static_cast<int64_t>(i);
    FrameHeader n;
    if (next + 4 <= size && ParseLayer3Header(stream + next, &n) && SameStream(h, n)) {
      return static_cast<int64_t>(i);
    }
  }
  return lone;
}

}  // namespace

bool CheckEncodableWave(const unsigned char* head, size_t headSize, int64_t fileSize, PcmFormat* format,
                        std::string* why) {
  if (head == nullptr || headSize < 12 || fileSize < 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    Say(why, "not a RIFF WAVE file");
    return false;
  }
  if (headSize < HEADER_BYTES || fileSize < static_cast<int64_t>(HEADER_BYTES)) {
    Say(why, "a broken header");
    return false;
  }
  const bool fmtFirst = std::memcmp(head + 12, "fmt ", 4) == 0 && GetLe32(head + 16) >= 16;
  if (!fmtFirst) {
    // Another chunk first: its samples start past the canonical header.
    Say(why, "more than the 44-byte header before its samples");
    return false;
  }
  const uint16_t tag = GetLe16(head + 20);
  const int channels = GetLe16(head + 22);
  const int32_t rate = static_cast<int32_t>(GetLe32(head + 24));
  const uint32_t byteRate = GetLe32(head + 28);
  const uint32_t blockAlign = GetLe16(head + 32);
  const int bits = GetLe16(head + 34);
  if (tag == 3) {
    Say(why, "float samples");
    return false;
  }
  if (tag != 1 && tag != 0xFFFE) {
    char text[48];
    std::snprintf(text, sizeof text, "compressed samples (format 0x%04X)", tag);
    Say(why, text);
    return false;
  }
  const std::string problem = FormatProblem(channels, bits, rate);
  if (!problem.empty()) {
    Say(why, problem);
    return false;
  }
  // An extensible format chunk is longer than 16 bytes.
  if (GetLe32(head + 16) != 16 || tag != 1) {
    Say(why, "more than the 44-byte header before its samples");
    return false;
  }
  if (std::memcmp(head + 36, "data", 4) != 0) {
    // Another chunk there ("fact", "LIST") puts more header before the
    // samples; a tag that is "data" in another case, or no tag at all, is
    // a damaged header.
    const std::string found(reinterpret_cast<const char*>(head + 36), 4);
    bool text = true;
    bool dataInAnyCase = true;
    for (size_t i = 0; i < 4; ++i) {
      const unsigned char c = static_cast<unsigned char>(found[i]);
      text = text && c >= 0x20 && c < 0x7F;
      dataInAnyCase = dataInAnyCase && (c | 0x20) == static_cast<unsigned char>("data"[i]);
    }
    if (dataInAnyCase) {
      Say(why, "its \"data\" chunk tagged \"" + found + "\"");
    } else if (!text) {
      Say(why, "a broken header");
    } else {
      Say(why, "more than the 44-byte header before its samples");
    }
    return false;
  }
  const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
  if (blockAlign != block || byteRate != block * static_cast<uint32_t>(rate)) {
    Say(why, "a broken header");
    return false;
  }
  const uint32_t dataSize = GetLe32(head + 40);
  const int64_t room = fileSize - static_cast<int64_t>(HEADER_BYTES);
  if (dataSize > room) {
    Say(why, "fewer sample bytes than its header says");
    return false;
  }
  if (dataSize < room) {
    Say(why, "more bytes after its samples");
    return false;
  }
  if (GetLe32(head + 4) != static_cast<uint64_t>(fileSize - 8)) {
    Say(why, "a RIFF size that does not match the file");
    return false;
  }
  if (dataSize == 0) {
    Say(why, "no samples");
    return false;
  }
  if (dataSize % block != 0) {
    Say(why, "a partial sample frame at its end");
    return false;
  }
  // The restored file, encoder padding and all, must stay within what the
  // restorer writes: a few frames of 1152 samples beyond the original.
  if (int64_t{dataSize / block} + 4 * 1152 > int64_t{WaveRestorer::SIZE_LIMIT / block}) {
    Say(why, "too many samples for one WAV file");
    return false;
  }
  if (format != nullptr) {
    format->rate = rate;
    format->channels = channels;
    format->bitsPerSample = bits;
    format->dataSize = dataSize;
  }
  return true;
}

void CanonicalWaveHeader(const PcmFormat& format, unsigned char out[44]) {
  const uint32_t block = static_cast<uint32_t>(format.channels * format.bitsPerSample / 8);
  std::memcpy(out, "RIFF", 4);
  PutLe32(out + 4, format.dataSize + 36);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  PutLe32(out + 16, 16);
  PutLe16(out + 20, 1);
  PutLe16(out + 22, static_cast<uint16_t>(format.channels));
  PutLe32(out + 24, static_cast<uint32_t>(format.rate));
  PutLe32(out + 28, block * static_cast<uint32_t>(format.rate));
  PutLe16(out + 32, static_cast<uint16_t>(block));
  PutLe16(out + 34, static_cast<uint16_t>(format.bitsPerSample));
  std::memcpy(out + 36, "data", 4);
  PutLe32(out + 40, format.dataSize);
}

int NearestCbrBitrate(int32_t rate, int kbps) {
  const int* table = rate >= 32000 ? MPEG1_BITRATES : MPEG2_BITRATES;
  // LAME encodes the MPEG-2.5 rates at 64 kbit/s at most.
  const int last = rate < 16000 ? 8 : 14;
  int best = table[1];
  for (int i = 1; i <= last; ++i) {
    if (std::abs(table[i] - kbps) <= std::abs(best - kbps)) best = table[i];
  }
  return best;
}

Mp3Settings UsedSettings(const PcmFormat& format, const Mp3Settings& settings) {
  Mp3Settings used = settings;
  if (used.mode == Mp3Settings::Mode::CBR) used.kbps = NearestCbrBitrate(format.rate, used.kbps);
  return used;
}

Mp3Encoder::~Mp3Encoder() { Close(); }

void Mp3Encoder::Close() {
  if (flags != nullptr) lame_close(flags);
  flags = nullptr;
}

bool Mp3Encoder::Begin(const PcmFormat& format, const Mp3Settings& settings, std::string* why) {
  Close();
  finished = false;
  partialSize = 0;
  const std::string problem = FormatProblem(format.channels, format.bitsPerSample, format.rate);
  if (!problem.empty()) {
    Say(why, problem);
    return false;
  }
  if (settings.mode == Mp3Settings::Mode::VBR && (settings.vbrQuality < 0 || settings.vbrQuality > 9)) {
    Say(why, "a VBR quality of " + std::to_string(settings.vbrQuality));
    return false;
  }
  flags = lame_init();
  if (flags == nullptr) {
    Say(why, "LAME could not start");
    return false;
  }
  lame_set_errorf(flags, Quiet);
  lame_set_debugf(flags, Quiet);
  lame_set_msgf(flags, Quiet);
  lame_set_in_samplerate(flags, format.rate);
  lame_set_out_samplerate(flags, format.rate);
  lame_set_num_channels(flags, format.channels);
  if (format.channels == 1) lame_set_mode(flags, MONO);
  lame_set_bWriteVbrTag(flags, 0);
  lame_set_write_id3tag_automatic(flags, 0);
  if (settings.mode == Mp3Settings::Mode::CBR) {
    lame_set_VBR(flags, vbr_off);
    lame_set_brate(flags, NearestCbrBitrate(format.rate, settings.kbps));
  } else {
    lame_set_VBR(flags, vbr_mtrh);
    lame_set_VBR_q(flags, settings.vbrQuality);
  }
  const int result = lame_init_params(flags);
  if (result < 0) {
    Close();
    Say(why, "LAME refused the settings (" + std::to_string(result) + ")");
    return false;
  }
  channels = format.channels;
  bytesPerSample = format.bitsPerSample / 8;
  inputFrames = 0;
  samplesPerFrame = format.rate >= 32000 ? 1152 : 576;
  const int kbps = settings.mode == Mp3Settings::Mode::CBR ? lame_get_brate(flags)
                   : format.rate >= 32000                  ? MPEG1_BITRATES[1]
                                                           : MPEG2_BITRATES[1];
  smallestFrame = static_cast<size_t>(samplesPerFrame / 8 * 1000 * kbps / format.rate);
  left.resize(CHUNK_FRAMES);
  right.resize(format.channels == 2 ? CHUNK_FRAMES : 0);
  return true;
}

int Mp3Encoder::EncoderDelay() const { return flags != nullptr ? lame_get_encoder_delay(flags) : -1; }

bool Mp3Encoder::Put(const unsigned char* samples, size_t size, std::vector<unsigned char>* stream) {
  if (flags == nullptr || finished || stream == nullptr || (samples == nullptr && size > 0)) return false;
  const size_t block = static_cast<size_t>(channels * bytesPerSample);
  auto sample = [this](const unsigned char* p) {
    if (bytesPerSample == 1) return static_cast<float>((static_cast<int>(p[0]) - 128) * 257);
    return static_cast<float>(static_cast<int16_t>(GetLe16(p)));
  };
  size_t frames = 0;
  auto take = [&](const unsigned char* frame) {
    left[frames] = sample(frame);
    if (channels == 2) right[frames] = sample(frame + bytesPerSample);
    ++frames;
  };

  size_t pos = 0;
  if (partialSize > 0) {
    const size_t count = block - partialSize < size ? block - partialSize : size;
    std::memcpy(partial + partialSize, samples, count);
    partialSize += count;
    pos = count;
    if (partialSize < block) return true;
    take(partial);
    partialSize = 0;
  }
  while (size - pos >= block) {
    take(samples + pos);
    pos += block;
    if (frames == CHUNK_FRAMES) {
      if (!Encode(frames, stream)) return false;
      frames = 0;
    }
  }
  if (frames > 0 && !Encode(frames, stream)) return false;
  partialSize = size - pos;
  if (partialSize > 0) std::memcpy(partial, samples + pos, partialSize);
  return true;
}

bool Mp3Encoder::Encode(size_t frames, std::vector<unsigned char>* stream) {
  // LAME's bound for one call: 1.25 bytes a sample frame and 7200 more.
  out.resize(frames + frames / 4 + 7200);
  const int made = lame_encode_buffer_float(flags, left.data(), channels == 2 ? right.data() : left.data(),
                                            static_cast<int>(frames), out.data(), static_cast<int>(out.size()));
  if (made < 0) return false;
  stream->insert(stream->end(), out.begin(), out.begin() + made);
  inputFrames += frames;
  return true;
}

bool Mp3Encoder::Finish(std::vector<unsigned char>* stream) {
  if (flags == nullptr || finished || stream == nullptr) return false;
  finished = true;
  partialSize = 0;
  // Silence after the samples, for two ways the restorer reads a stream.
  // It feeds LAME's decoder pieces of 100 bytes and ends at the last, short
  // piece when that gives no frame, while the decoder may still hold the
  // frames of the last hundred bytes or so: the samples must end clear of
  // TAIL_BYTES of silence, at least two frames of it. And a stream it could
  // not probe (shorter than MIN_STREAM_BYTES) is made long enough. Frames are
  // counted at the smallest size the stream can have; the silence of a VBR
  // stream comes at that size.
  const auto framesFor = [this](size_t bytes) {
    return static_cast<int64_t>((bytes + smallestFrame - 1) / smallestFrame);
  };
  const int64_t tailFrames = std::max<int64_t>(2, framesFor(TAIL_BYTES));
  int64_t padding = tailFrames * samplesPerFrame;
  const int64_t missing = framesFor(MIN_STREAM_BYTES) * samplesPerFrame - EncoderDelay() - inputFrames;
  if (missing > padding) padding = missing;
  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(right.begin(), right.end(), 0.0f);
  while (padding > 0) {
    const size_t count = padding < static_cast<int64_t>(CHUNK_FRAMES) ? static_cast<size_t>(padding) : CHUNK_FRAMES;
    if (!Encode(count, stream)) return false;
    padding -= static_cast<int64_t>(count);
  }
  out.resize(FLUSH_ROOM);
  const int made = lame_encode_flush(flags, out.data(), static_cast<int>(out.size()));
  if (made < 0) return false;
  stream->insert(stream->end(), out.begin(), out.begin() + made);
  return true;
}

namespace {

// LAME's own fields after an Xing/Info header: its method and, for VBR,
// the quality (from the Xing quality field, 100 - 10 x quality - the
// encoder's own quality of 0..9), for ABR the bitrate asked for.
bool ReadLameTag(const unsigned char* frame, const FrameHeader& h, Mp3Settings* settings) {
  const size_t sideInfo = h.version == 3 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
  for (size_t at : {4 + sideInfo, 6 + sideInfo}) {
    if (at + 8 > h.size) continue;
    if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0) continue;
    const uint32_t flags = static_cast<uint32_t>(frame[at + 4]) << 24 | static_cast<uint32_t>(frame[at + 5]) << 16 |
                           static_cast<uint32_t>(frame[at + 6]) << 8 | frame[at + 7];
    size_t field = at + 8;
    if (flags & 1) field += 4;    // frames
    if (flags & 2) field += 4;    // bytes
    if (flags & 4) field += 100;  // table of contents
    int quality = -1;
    if (flags & 8) {
      if (field + 4 > h.size) return false;
      quality = static_cast<int>(static_cast<uint32_t>(frame[field]) << 24 | static_cast<uint32_t>(frame[field + 1]) << 16 |
                                 static_cast<uint32_t>(frame[field + 2]) << 8 | frame[field + 3]);
      field += 4;
    }
    // "LAME" and its version (9 bytes), then revision and method, lowpass,
    // peak (4), two gains (2 + 2), flags, and the ABR or lowest bitrate.
    if (field + 21 > h.size || std::memcmp(frame + field, "LAME", 4) != 0) return false;
    const int method = frame[field + 9] & 0x0F;
    const int abrKbps = frame[field + 20];
    switch (method) {
      case 1:
      case 8:  // CBR
        settings->mode = Mp3Settings::Mode::CBR;
        settings->kbps = h.kbps;
        return true;
      case 2:
      case 9:  // ABR: a constant bitrate at least the one asked for
        if (abrKbps <= 0) return false;
        settings->mode = Mp3Settings::Mode::CBR;
        settings->kbps = abrKbps;
        return true;
      case 3:
      case 4:
      case 5:  // VBR
        if (quality < 0 || quality > 100) return false;
        settings->mode = Mp3Settings::Mode::VBR;
        settings->vbrQuality = std::min(9, (100 - quality) / 10);
        return true;
      default:
        return false;
    }
  }
  return false;
}

int LowestBitrate(const FrameHeader& h) { return h.version == 3 ? MPEG1_BITRATES[1] : MPEG2_BITRATES[1]; }

// The mean bitrate of a stream's first `limit` audio frames (an Xing/Info
// frame not counted), its first frame's header in *head. 0 without frames.
double MeanBitrate(const unsigned char* stream, size_t size, int64_t limit, FrameHeader* head) {
  const int64_t first = FindFirstFrame(stream, size);
  if (first < 0) return 0;
  ParseLayer3Header(stream + first, head);
  int64_t frames = 0;
  int64_t sum = 0;
  for (size_t at = static_cast<size_t>(first); at + 4 <= size && frames < limit;) {
    FrameHeader h;
    if (!ParseLayer3Header(stream + at, &h) || !SameStream(*head, h)) break;
    if (!(at == static_cast<size_t>(first) && at + h.size <= size && IsTagFrame(stream + at, h))) {
      sum += h.kbps;
      ++frames;
    }
    at += h.size;
  }
  return frames > 0 ? static_cast<double>(sum) / static_cast<double>(frames) : 0;
}

}  // namespace

bool SettingsOfStream(const unsigned char* stream, size_t size, Mp3Settings* settings, bool* exact) {
  if (exact != nullptr) *exact = false;
  if (stream == nullptr || settings == nullptr) return false;
  const int64_t first = FindFirstFrame(stream, size);
  if (first < 0) return false;

  FrameHeader head;
  ParseLayer3Header(stream + first, &head);
  if (static_cast<size_t>(first) + head.size <= size && ReadLameTag(stream + first, head, settings)) {
    if (settings->mode == Mp3Settings::Mode::CBR) settings->kbps = NearestCbrBitrate(head.rate, settings->kbps);
    if (exact != nullptr) *exact = true;
    return true;
  }
  int frames = 0;
  int firstKbps = 0;
  bool oneBitrate = true;
  for (size_t at = static_cast<size_t>(first); at + 4 <= size;) {
    FrameHeader h;
    if (!ParseLayer3Header(stream + at, &h) || !SameStream(head, h)) break;
    const bool tag = at == static_cast<size_t>(first) && at + h.size <= size && IsTagFrame(stream + at, h);
    if (!tag) {
      if (frames == 0) firstKbps = h.kbps;
      oneBitrate = oneBitrate && h.kbps == firstKbps;
      ++frames;
    }
    at += h.size;
  }
  // Nothing but a tag frame: its own bitrate is all there is.
  if (frames == 0) firstKbps = head.kbps;
  if (oneBitrate && firstKbps > LowestBitrate(head)) {
    settings->mode = Mp3Settings::Mode::CBR;
    settings->kbps = firstKbps;
    if (exact != nullptr) *exact = true;
    return true;
  }
  settings->mode = Mp3Settings::Mode::VBR;
  settings->vbrQuality = 0;
  return true;
}

Mp3Settings SettingsFromAudio(const unsigned char* stream, size_t streamSize, const PcmFormat& format,
                              const unsigned char* samples, size_t size) {
  Mp3Settings best;
  best.mode = Mp3Settings::Mode::VBR;
  best.vbrQuality = 0;
  const size_t block = static_cast<size_t>(format.channels * format.bitsPerSample / 8);
  if (stream == nullptr || samples == nullptr || block == 0) return best;
  size = std::min(size, static_cast<size_t>(format.rate) * MEASURED_SECONDS * block) / block * block;
  if (size == 0) return best;
  // The frames that carry the measured samples, after the encoder's delay.
  const int64_t frameSamples = format.rate >= 32000 ? 1152 : 576;
  const int64_t span = std::max<int64_t>(1, (576 + static_cast<int64_t>(size / block)) / frameSamples);
  FrameHeader head;
  const double target = MeanBitrate(stream, streamSize, span, &head);
  if (target <= 0) return best;
  // The mean bitrate of the measured samples encoded at a VBR quality.
  const auto measure = [&](int quality) {
    Mp3Settings settings;
    settings.mode = Mp3Settings::Mode::VBR;
    settings.vbrQuality = quality;
    Mp3Encoder encoder;
    std::vector<unsigned char> made;
    if (!encoder.Begin(format, settings, nullptr) || !encoder.Put(samples, size, &made) || !encoder.Finish(&made)) {
      return -1.0;
    }
    FrameHeader madeHead;
    return MeanBitrate(made.data(), made.size(), span, &madeHead);
  };
  if (target <= LowestBitrate(head)) {
    // All at the lowest: VBR would have gone above it on anything but
    // silence, and a CBR stream stays there.
    if (measure(9) > LowestBitrate(head)) {
      best.mode = Mp3Settings::Mode::CBR;
      best.kbps = LowestBitrate(head);
    }
    return best;
  }
  // The lowest quality (highest number) that reaches the target. Bitrates
  // fall as the number rises; a quality between two found is searched.
  int low = 0;   // reaches it, or is the best there is
  int high = 9;  // the first that may not
  if (measure(9) >= target) return Mp3Settings{Mp3Settings::Mode::VBR, 128, 9};
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    if (measure(middle) >= target) {
      low = middle;
    } else {
      high = middle;
    }
  }
  best.vbrQuality = low;
  return best;
}
