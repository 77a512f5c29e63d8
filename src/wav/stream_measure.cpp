#include "wav/stream_measure.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "wav/mp3_entry_source.h"

namespace {

// hip's own limits and tables (mpglib): its bit reservoir, the bytes it
// wants before it looks for a Xing/Info tag, bitrates and sample rates.
constexpr int MAX_FRAME_SIZE = 2880;
constexpr int XING_HEADER_SIZE = 194;

constexpr int BITRATES[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
constexpr long RATES[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
// The tag reader's tables: bitrates by MPEG version bit, rates by version.
constexpr int TAG_BITRATES[2][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}};
constexpr int TAG_RATES[3][4] = {{22050, 24000, 16000, -1}, {44100, 48000, 32000, -1},
                                 {11025, 12000, 8000, -1}};

enum Result { NEED_MORE, OK, ERR };

// The bytes of the piece as hip sees them: read from the archive on demand,
// a small window at a time.
class PieceBytes {
 public:
  PieceBytes(ReadAheadFile* file, int64_t start, int32_t length)
      : file(file), start(start), length(length) {}

  // `count` bytes at `offset` in the piece into `out`; false when the
  // archive cannot give them.
  bool Get(int64_t offset, size_t count, unsigned char* out) {
    if (offset < windowStart || offset + static_cast<int64_t>(count) > windowStart + static_cast<int64_t>(window.size())) {
      const int64_t want = std::min<int64_t>(std::max<size_t>(count, 256), length - offset);
      if (want < static_cast<int64_t>(count) || !file->Seek(start + offset)) return Fail();
      window.resize(static_cast<size_t>(want));
      if (file->Read(window.data(), window.size()) != want) return Fail();
      windowStart = offset;
    }
    std::memcpy(out, window.data() + (offset - windowStart), count);
    return true;
  }

  bool Failed() const { return failed; }

 private:
  bool Fail() {
    failed = true;
    window.clear();
    return false;
  }

  ReadAheadFile* file;
  int64_t start;
  int32_t length;
  std::vector<unsigned char> window;
  int64_t windowStart = 0;
  bool failed = false;
};

// Reads bits from the front of a byte string, as hip's getbits does.
class BitReader {
 public:
  explicit BitReader(const unsigned char* bytes) : bytes(bytes) {}
  unsigned Get(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i, ++bit) value = value << 1 | ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return value;
  }
  void Skip(int count) { bit += count; }

 private:
  const unsigned char* bytes;
  size_t bit = 0;
};

// The fields of a frame header that hip keeps.
struct Frame {
  int lay = 0;
  int lsf = 0;
  int mpeg25 = 0;
  int stereo = 0;
  int samplingFrequency = 0;
  int errorProtection = 0;
  int bitrateIndex = 0;
  int padding = 0;
  int mode = 0;
  int modeExt = 0;
  long framesize = 0;
};

// hip's decoder state, held as positions in the piece instead of buffers:
// the bytes fed so far end at `fedEnd`, and hip has taken those before
// `pos`. Each Call stands for one hip_decode1_headers call.
class HipModel {
 public:
  HipModel(PieceBytes* bytes, int64_t streamStart) : bytes(bytes), pos(streamStart), fedEnd(streamStart) {}

  // Feeds `count` more bytes: the call's result (samples per channel, 0, or
  // -1), and whether the call's record says a header was parsed.
  int Call(int count, bool* parsed) {
    fedEnd += count;
    int done = 0;
    const Result result = Decode(&done);
    *parsed = headerParsed || fsizeold > 0 || framesize > 0;
    if (result == OK) return done;
    return result == NEED_MORE ? 0 : -1;
  }

  int Channels() const { return fr.stereo; }
  bool Trusted() const { return trusted; }
  // The restorer's probe is under way: what it decodes is not kept.
  void Probing(bool now) { probing = now; }
  // Something unknown decided the probe's course (see LayerOneAllocationLegal).
  bool UnknownInProbe() const { return unknownInProbe; }

  static bool ValidHeader(unsigned long head) { return HeadCheck(head, 0); }

 private:
  int64_t BufferSize() const { return fedEnd - pos; }

  bool Byte(int64_t offset, unsigned char* out) { return bytes->Get(offset, 1, out); }

  static bool HeadCheck(unsigned long head, int checkLayer) {
    const int layer = 4 - static_cast<int>((head >> 17) & 3);
    if ((head & 0xffe00000ul) != 0xffe00000ul) return false;
    if (layer == 4) return false;
    if (checkLayer > 0 && layer != checkLayer) return false;
    if (((head >> 12) & 0xf) == 0xf) return false;
    if (((head >> 10) & 0x3) == 0x3) return false;
    if ((head & 0x3) == 0x2) return false;
    return true;
  }

  // The bytes before the next valid header in the buffer, or -1.
  int SyncBuffer(bool freeMatch) {
    unsigned b[4] = {0, 0, 0, 0};
    const int64_t size = BufferSize();
    for (int64_t i = 0; i < size; ++i) {
      b[0] = b[1];
      b[1] = b[2];
      b[2] = b[3];
      unsigned char next = 0;
      if (!Byte(pos + i, &next)) return -1;
      b[3] = next;
      if (i < 3) continue;
      const unsigned long head = static_cast<unsigned long>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
      bool h = HeadCheck(head, fr.lay);
      if (h && freeMatch) {
        int lsf, mpeg25;
        if (head & (1ul << 20)) {
          lsf = (head & (1ul << 19)) ? 0 : 1;
          mpeg25 = 0;
        } else {
          lsf = 1;
          mpeg25 = 1;
        }
        const int mode = static_cast<int>((head >> 6) & 0x3);
        const int stereo = mode == 3 ? 1 : 2;
        const int frequency = mpeg25 ? 6 + static_cast<int>((head >> 10) & 0x3)
                                     : static_cast<int>((head >> 10) & 0x3) + lsf * 3;
        h = stereo == fr.stereo && lsf == fr.lsf && mpeg25 == fr.mpeg25 &&
            frequency == fr.samplingFrequency;
      }
      if (h) return static_cast<int>(i - 3);
    }
    return -1;
  }

  // hip's look for a Xing/Info tag in the frame `skip` bytes on: the bytes
  // it takes for the tag frame, 0 for none, -1 when it cannot look.
  int CheckVbrHeader(int skip) {
    unsigned char buf[XING_HEADER_SIZE];
    const int64_t at = pos + std::max(skip, 0);
    if (at + XING_HEADER_SIZE > fedEnd || !bytes->Get(at, XING_HEADER_SIZE, buf)) return -1;
    vbrHeader = false;
    if (((buf[1] >> 1) & 3) != 1) return 0;  // the tag reader knows Layer III only
    const int id = (buf[1] >> 3) & 1;
    const int rateIndex = (buf[2] >> 2) & 3;
    const int mode = (buf[3] >> 6) & 3;
    const int bitrate = TAG_BITRATES[id][(buf[2] >> 4) & 0xf];
    const int rate = (buf[1] >> 4) == 0xE ? TAG_RATES[2][rateIndex] : TAG_RATES[id][rateIndex];
    const int offset = id ? (mode != 3 ? 36 : 21) : (mode != 3 ? 21 : 13);
    const unsigned char* tag = buf + offset;
    const bool isTag = (tag[0] == 'X' && tag[1] == 'i' && tag[2] == 'n' && tag[3] == 'g') ||
                       (tag[0] == 'I' && tag[1] == 'n' && tag[2] == 'f' && tag[3] == 'o');
    if (!isTag) return 0;
    vbrHeader = true;
    const int headerSize = ((id + 1) * 72000 * bitrate) / rate;
    return headerSize < 1 ? 1 : headerSize;
  }

  bool DecodeHeader(unsigned long head) {
    if (head & (1ul << 20)) {
      fr.lsf = (head & (1ul << 19)) ? 0 : 1;
      fr.mpeg25 = 0;
    } else {
      fr.lsf = 1;
      fr.mpeg25 = 1;
    }
    fr.lay = 4 - static_cast<int>((head >> 17) & 3);
    if (fr.lay != 3 && fr.mpeg25) return false;
    if (((head >> 10) & 0x3) == 0x3) return false;
    fr.samplingFrequency = fr.mpeg25 ? 6 + static_cast<int>((head >> 10) & 0x3)
                                     : static_cast<int>((head >> 10) & 0x3) + fr.lsf * 3;
    fr.errorProtection = static_cast<int>((head >> 16) & 0x1) ^ 1;
    fr.bitrateIndex = static_cast<int>((head >> 12) & 0xf);
    fr.padding = static_cast<int>((head >> 9) & 0x1);
    fr.mode = static_cast<int>((head >> 6) & 0x3);
    fr.modeExt = static_cast<int>((head >> 4) & 0x3);
    fr.stereo = fr.mode == 3 ? 1 : 2;
    const long rate = RATES[fr.samplingFrequency];
    switch (fr.lay) {
      case 1:
        fr.framesize = static_cast<long>(BITRATES[fr.lsf][0][fr.bitrateIndex]) * 12000 / rate;
        fr.framesize = ((fr.framesize + fr.padding) << 2) - 4;
        break;
      case 2:
        fr.framesize = static_cast<long>(BITRATES[fr.lsf][1][fr.bitrateIndex]) * 144000 / rate;
        fr.framesize += fr.padding - 4;
        break;
      case 3:
        // hip checks the size left from the frame before against its input
        // limit (4096 and more), which no frame it parsed reaches.
        if (fr.bitrateIndex == 0) {
          fr.framesize = 0;
        } else {
          fr.framesize = static_cast<long>(BITRATES[fr.lsf][2][fr.bitrateIndex]) * 144000 /
                         (rate << fr.lsf);
          fr.framesize = fr.framesize + fr.padding - 4;
        }
        break;
      default:
        return false;
    }
    return true;
  }

  // Layer III side information: main_data_begin and the bits the frame's
  // own data takes beyond the reservoir.
  int SideInfoBits(const unsigned char* side) {
    BitReader bits(side);
    if (fr.errorProtection) bits.Skip(16);
    const int granules = fr.lsf ? 1 : 2;
    int databits = 0;
    if (fr.lsf) {
      mainDataBegin = static_cast<int>(bits.Get(8));
      bits.Skip(fr.stereo == 1 ? 1 : 2);
    } else {
      mainDataBegin = static_cast<int>(bits.Get(9));
      bits.Skip(fr.stereo == 1 ? 5 : 3);
      bits.Skip(4 * fr.stereo);  // scfsi
    }
    for (int gr = 0; gr < granules; ++gr) {
      for (int ch = 0; ch < fr.stereo; ++ch) {
        databits += static_cast<int>(bits.Get(12));  // part2_3_length
        // big_values, global gain, scalefac_compress, the window fields,
        // and the flags after them.
        bits.Skip(9 + 8 + (fr.lsf ? 9 : 4) + 1 + 22 + (fr.lsf ? 2 : 3));
      }
    }
    return databits - 8 * mainDataBegin;
  }

  // Layer I: hip refuses a frame whose bit allocation holds the value 15.
  bool LayerOneAllocationLegal(int64_t dataStart) {
    unsigned char data[34] = {};
    const int64_t available = std::min<int64_t>(sizeof data, fedEnd - dataStart);
    const int skip = fr.errorProtection ? 16 : 0;
    const int jsbound = fr.mode == 1 ? (fr.modeExt << 2) + 4 : 32;
    const int needBits = skip + (fr.stereo == 2 ? jsbound * 8 + (32 - jsbound) * 4 : 32 * 4);
    if (available * 8 < needBits || fr.framesize * 8 < needBits) {
      // Past the frame hip reads what its buffer held before: unknown.
      // Taken as valid, the frame is counted whole; but a refusal in the
      // probe would have ended the probe, and the frames after it, which
      // the probe drops, would have been kept.
      trusted = true;
      if (probing) unknownInProbe = true;
      return true;
    }
    if (!bytes->Get(dataStart, static_cast<size_t>(available), data)) return true;
    BitReader bits(data);
    bits.Skip(skip);
    const int values = fr.stereo == 2 ? jsbound * 2 + (32 - jsbound) : 32;
    for (int i = 0; i < values; ++i) {
      if (bits.Get(4) == 15) return false;
    }
    return true;
  }

  void Take(int64_t count) {
    if (count > 0) pos += count;
  }

  Result Decode(int* done) {
    int nbytes = 0;
    if (!headerParsed) {
      if (fsizeold == -1 || syncBitstream) {
        syncBitstream = false;
        nbytes = SyncBuffer(false);
        int vbrBytes = 0;
        if (BufferSize() >= nbytes + XING_HEADER_SIZE) {
          vbrBytes = CheckVbrHeader(nbytes);
        } else {
          return NEED_MORE;
        }
        if (vbrHeader) {
          if (nbytes + vbrBytes > BufferSize()) return NEED_MORE;
          Take(static_cast<int64_t>(vbrBytes) + nbytes);
          return NEED_MORE;
        }
      } else {
        nbytes = SyncBuffer(true);
      }
      if (nbytes < 0) return NEED_MORE;
      if (nbytes > 0) {
        // Bytes before the header: hip keeps what fits its reservoir.
        oldFreeFormat = false;
        syncBitstream = true;
        int size = wordSize;
        if (size > MAX_FRAME_SIZE) {
          size = 0;
          wordSize = 0;
        }
        for (int i = size + nbytes - MAX_FRAME_SIZE; i > 0; --i) {
          --nbytes;
          Take(1);
        }
        Take(nbytes);
        fsizeold += nbytes;
        // What a reservoir would reach back into is now these bytes.
        reservoir = 0;
      }
      unsigned char head[4];
      if (BufferSize() < 4 || !bytes->Get(pos, 4, head)) return ERR;
      Take(4);
      const unsigned long header = static_cast<unsigned long>(head[0]) << 24 | head[1] << 16 |
                                   head[2] << 8 | head[3];
      if (!DecodeHeader(header)) return ERR;
      headerParsed = true;
      framesize = fr.framesize;
      freeFormat = framesize == 0;
      ssize = fr.lsf ? (fr.stereo == 1 ? 9 : 17) : (fr.stereo == 1 ? 17 : 32);
      if (fr.errorProtection) ssize += 2;
      wordSize = 0;
      if (fsizeold == -1) return NEED_MORE;
    }

    if (!sideParsed) {
      if (fr.lay == 3) {
        if (BufferSize() < ssize) return NEED_MORE;
        unsigned char side[34];
        if (!bytes->Get(pos, static_cast<size_t>(ssize), side)) return ERR;
        Take(ssize);
        int bits = SideInfoBits(side);
        if (bits < 0) bits = 0;
        dsize = (bits + 7) / 8;
        if (!freeFormat) {
          const int room = static_cast<int>(fr.framesize) - ssize;
          if (dsize > room) dsize = room;
        }
        wordSize = ssize;
      } else {
        if (fr.framesize > BufferSize()) return NEED_MORE;
        dsize = static_cast<int>(fr.framesize);
        ssize = 0;
      }
      sideParsed = true;
    }

    Result result = NEED_MORE;
    if (!dataParsed) {
      if (dsize > BufferSize()) return NEED_MORE;
      const int64_t dataStart = pos;
      Take(dsize);
      *done = 0;
      switch (fr.lay) {
        case 1:
          if (!LayerOneAllocationLegal(dataStart)) return ERR;
          *done = 384;
          break;
        case 2:
          *done = 1152;
          break;
        case 3:
          if (fsizeold < 0 && mainDataBegin > 0) {
            // A reservoir that reaches back before the first frame: nothing.
            *done = 0;
            frameData = dsize;
          } else {
            // A reservoir that reaches back past the stream bytes hip holds
            // is decoded from whatever its buffer held there: whether the
            // Huffman data then overruns (and hip drops granules) is known
            // only to a decode. Counted whole.
            if (mainDataBegin > reservoir) trusted = true;
            frameData = std::min(mainDataBegin, reservoir) + dsize;
            *done = 576 * (fr.lsf ? 1 : 2);
          }
          break;
      }
      if (fr.lay != 3) frameData = 0;
      wordSize = ssize + dsize;
      dataParsed = true;
      result = OK;
    }

    if (freeFormat) {
      if (oldFreeFormat) {
        framesize = fsizeoldNoPadding + fr.padding;
      } else {
        nbytes = SyncBuffer(true);
        if (nbytes < 0) return result;
        framesize = nbytes + ssize + dsize;
        fsizeoldNoPadding = framesize - fr.padding;
      }
    }

    nbytes = static_cast<int>(framesize) - (ssize + dsize);
    if (nbytes > BufferSize()) return result;
    if (nbytes > 0) {
      bool dropped = false;
      while (nbytes > 512) {
        Take(1);
        --nbytes;
        --framesize;
        dropped = true;
      }
      Take(nbytes);
      wordSize += nbytes;
      if (fr.lay == 3) frameData = dropped ? nbytes : frameData + nbytes;
    }
    reservoir = frameData;
    fsizeold = static_cast<int>(framesize);
    oldFreeFormat = freeFormat;
    framesize = 0;
    headerParsed = false;
    sideParsed = false;
    dataParsed = false;
    return result;
  }

  PieceBytes* bytes;
  int64_t pos;
  int64_t fedEnd;
  Frame fr;
  bool headerParsed = false;
  bool sideParsed = false;
  bool dataParsed = false;
  bool syncBitstream = true;
  bool vbrHeader = false;
  bool freeFormat = false;
  bool oldFreeFormat = false;
  int fsizeold = -1;
  long framesize = 0;
  int fsizeoldNoPadding = 0;
  int ssize = 0;
  int dsize = 0;
  int mainDataBegin = 0;
  int wordSize = 0;  // bytes of the current frame in hip's bit buffer
  // Stream bytes a Layer III reservoir may reach back into: the end of the
  // last frame's buffer that holds the stream's own main data, and the same
  // for the current frame as it is read.
  int reservoir = 0;
  int frameData = 0;
  bool trusted = false;
  bool probing = false;
  bool unknownInProbe = false;
};

// Past what the measure can follow: at most every place in the stream
// where hip would take a frame header begins a frame that decodes whole.
int64_t MostSamples(ReadAheadFile* archive, int64_t start, int32_t streamStart, int32_t length,
                    bool* failed) {
  static constexpr int LAYER_SAMPLES[2][4] = {{0, 384, 1152, 1152}, {0, 384, 1152, 576}};
  std::vector<unsigned char> bytes(64 * 1024);
  int64_t samples = 0;
  unsigned long head = 0;
  int64_t seen = 0;
  for (int64_t at = streamStart; at < length;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bytes.size()), length - at));
    if (!archive->Seek(start + at) || archive->Read(bytes.data(), want) != static_cast<int64_t>(want)) {
      *failed = true;
      return 0;
    }
    for (size_t i = 0; i < want; ++i) {
      head = (head << 8 | bytes[i]) & 0xFFFFFFFFul;
      if (++seen < 4 || !HipModel::ValidHeader(head)) continue;
      const int lsf = (head & (1ul << 20)) ? ((head & (1ul << 19)) ? 0 : 1) : 1;
      samples += LAYER_SAMPLES[lsf][4 - static_cast<int>((head >> 17) & 3)];
    }
    at += static_cast<int64_t>(want);
  }
  return samples;
}

}  // namespace

StreamMeasure MeasureStream(ReadAheadFile* archive, int64_t start, int32_t length) {
  StreamMeasure measure;
  if (archive == nullptr || length < 10) {
    measure.problem = "its MPEG stream is " + std::to_string(length < 0 ? 0 : length) +
                      " bytes long, too short for a frame";
    return measure;
  }
  if (!archive->Seek(start)) {
    measure.outcome = StreamMeasure::Outcome::READ_FAILED;
    measure.problem = "its MPEG stream cannot be found in the archive";
    return measure;
  }
  unsigned char window[4];
  const int32_t streamStart = Mp3EntrySource::FindStreamStart(archive, start, length, window);
  if (streamStart == Mp3EntrySource::STREAM_READ_FAILED) {
    measure.outcome = StreamMeasure::Outcome::READ_FAILED;
    measure.problem = "reading the archive failed: " + archive->WhyShort();
    return measure;
  }
  // Without a frame header the restorer's probe gives up, but its decoder
  // is still fed the rest of the piece, from where the search stopped.
  const int32_t hipStart =
      streamStart >= 0 ? streamStart
                       : static_cast<int32_t>(std::clamp<int64_t>(archive->Position() - start, 0, length));

  PieceBytes bytes(archive, start, length);
  HipModel hip(&bytes, hipStart);
  auto failed = [&] {
    measure.outcome = StreamMeasure::Outcome::READ_FAILED;
    measure.problem = "reading the archive failed: " + archive->WhyShort();
    return measure;
  };

  // The probe: the header's 4 bytes, then blocks until a header is parsed;
  // what it decodes is not kept.
  int32_t offset = hipStart;
  bool probed = false;
  if (streamStart >= 0) {
    offset = streamStart + 4;
    bool headerParsed = false;
    hip.Probing(true);
    probed = hip.Call(4, &headerParsed) >= 0;
    while (probed && !headerParsed) {
      const int32_t remaining = length - offset;
      if (remaining <= 0) {
        probed = false;
        break;
      }
      const int32_t count = std::min(remaining, Mp3EntrySource::FEED_SIZE);
      offset += count;
      if (hip.Call(count, &headerParsed) < 0) probed = false;
    }
  }
  hip.Probing(false);
  if (bytes.Failed()) return failed();
  measure.channels = probed ? hip.Channels() : 2;

  // The restorer's reads: blocks until the decoder gives a frame; once the
  // piece is used up, the first empty result ends the stream.
  int32_t consumed = std::min(offset, length);
  int64_t samples = 0;
  for (;;) {
    int32_t result = 0;
    for (;;) {
      const int32_t remaining = length - consumed;
      const int32_t count = remaining >= Mp3EntrySource::FEED_SIZE ? Mp3EntrySource::FEED_SIZE
                                                                   : std::max(remaining, 0);
      consumed += count;
      bool ignored = false;
      result = hip.Call(count, &ignored);
      if (bytes.Failed()) return failed();
      if (result < 0 || count < Mp3EntrySource::FEED_SIZE || result != 0) break;
    }
    if (result <= 0) break;
    samples += result;
  }
  if (hip.UnknownInProbe()) {
    bool unreadable = false;
    samples = std::max(samples, MostSamples(archive, start, hipStart, length, &unreadable));
    if (unreadable) return failed();
    measure.channels = 2;
  }
  measure.outcome = StreamMeasure::Outcome::MEASURED;
  measure.samples = samples;
  measure.upperBound = hip.Trusted();
  return measure;
}
