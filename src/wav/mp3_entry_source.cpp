#include "wav/mp3_entry_source.h"

#include <cstdarg>
#include <cstring>

#include <atomic>

#include "archive/archive_reader.h"
#include "platform/decode_trace.h"
#include "wav/wave_header_template.h"

namespace {

constexpr unsigned long UNKNOWN_SAMPLES = 0xFFFFFFFFul;

// Layer II allows only some channel modes with some bitrates. Indexed by the
// bitrate index; bit m set means channel mode m (0 stereo, 1 joint stereo,
// 2 dual channel, 3 single channel) is not allowed.
constexpr unsigned char LAYER2_FORBIDDEN_MODES[16] = {0, 7, 7, 7, 0, 7, 0, 0,
                                                      0, 0, 0, 8, 8, 8, 8, 8};

// The library's own reports would go to standard error, where the terminal
// view of the progress window lives; problems come back as results anyway.
void Quiet(const char* /*format*/, va_list /*args*/) {}

std::atomic<int64_t> decodesStarted{0};

}  // namespace

int32_t Mp3EntrySource::FindStreamStart(ReadAheadFile* archive, int64_t startPosition, int32_t length,
                                        unsigned char* window) {
  if (length < 4) return -1;
  if (!ReadExact(archive, window, 4)) return STREAM_READ_FAILED;
  // Offset of the next byte to read, from the start of the piece. Every read
  // stays within the piece: what follows belongs to other entries.
  int32_t offset = 4;

  // An "AiD" block: its 16-bit length at offsets 4 and 5 tells where the
  // audio resumes (at that length plus 2).
  if (window[0] == 0x41 && window[1] == 0x69 && window[2] == 0x44 && window[3] == 0x01) {
    unsigned char more[4];
    if (length < 8) return -1;
    if (!ReadExact(archive, more, 4)) return STREAM_READ_FAILED;
    int32_t blockLength = more[0] | more[1] << 8;
    int32_t resume = blockLength + 2;
    if (resume > length - 4) return -1;
    if (Seek64(archive, startPosition + resume, SeekFrom::BEGIN) != startPosition + resume) return -1;
    if (!ReadExact(archive, window, 4)) return STREAM_READ_FAILED;
    offset = resume + 4;
  }

  // Step one byte at a time up to the first frame header.
  while (!IsFrameHeader(window)) {
    if (offset >= length) return -1;
    window[0] = window[1];
    window[1] = window[2];
    window[2] = window[3];
    if (!ReadExact(archive, &window[3], 1)) return STREAM_READ_FAILED;
    ++offset;
  }
  return offset - 4;
}

Mp3EntrySource::Mp3EntrySource() : streamHeader(new mp3data_struct()) {}

Mp3EntrySource::~Mp3EntrySource() {
  if (decoder != nullptr) hip_decode_exit(decoder);
  delete streamHeader;
}

lame_global_flags* Mp3EntrySource::Open(ReadAheadFile* archive, int32_t length,
                                        const WaveHeaderTemplate* headerTemplate) {
  problem.clear();
  readFailed = false;
  if (archive == nullptr || headerTemplate == nullptr) {
    problem = "there is nothing to decode";
    return nullptr;
  }
  if (length < 10) {
    problem = "its MPEG stream is " + std::to_string(length < 0 ? 0 : length) +
              " bytes long, too short for a frame";
    return nullptr;
  }

  file = archive;
  this->length = length;
  consumed = 0;
  startPosition = Seek64(archive, 0, SeekFrom::CURRENT);
  // Without a known start the piece's end is unknown too, and the decoder
  // could be fed whatever follows the piece.
  if (startPosition < 0) {
    problem = "its MPEG stream cannot be found in the archive";
    return nullptr;
  }

  decodesStarted.fetch_add(1);
  TraceDecodeStart();
  flags = lame_init();
  if (flags == nullptr) {
    problem = "the MPEG decoder cannot be set up";
    return nullptr;
  }
  lame_set_errorf(flags, Quiet);
  lame_set_debugf(flags, Quiet);
  lame_set_msgf(flags, Quiet);
  lame_set_num_samples(flags, UNKNOWN_SAMPLES);
  lame_set_decode_only(flags, 1);

  bool probed = Probe(archive, streamHeader);
  // A piece that cannot be read is not decoded from what was read of it.
  if (readFailed) {
    lame_close(flags);
    flags = nullptr;
    return nullptr;
  }

  // The restored file keeps the rate of the header it was made from; the
  // stream's own rate is not used.
  streamHeader->samplerate = headerTemplate->SampleRate();
  if (probed) lame_set_num_channels(flags, streamHeader->stereo);
  lame_set_in_samplerate(flags, streamHeader->samplerate);
  lame_set_out_samplerate(flags, streamHeader->samplerate);
  lame_set_num_samples(flags, streamHeader->nsamp);

  if (lame_get_num_samples(flags) == UNKNOWN_SAMPLES && streamHeader->bitrate != 0) {
    // No frame count in the stream: estimate from the piece's size as if the
    // whole piece were at the first frame's bitrate.
    double seconds = length * 8.0 / (streamHeader->bitrate * 1000.0);
    double count = lame_get_in_samplerate(flags) * seconds;
    // A count that does not fit stays unknown rather than wrapping.
    if (count >= 0.0 && count < static_cast<double>(UNKNOWN_SAMPLES)) {
      unsigned long estimate = static_cast<unsigned long>(count);
      lame_set_num_samples(flags, estimate);
      streamHeader->nsamp = estimate;
    }
  }

  lame_init_params(flags);

  // Everything the probe read or stepped over counts against the piece.
  int64_t position = Seek64(archive, 0, SeekFrom::CURRENT);
  int64_t used = position >= startPosition ? position - startPosition : length;
  consumed = used < length ? static_cast<int32_t>(used) : length;
  return flags;
}

bool Mp3EntrySource::Probe(ReadAheadFile* archive, mp3data_struct* record) {
  std::memset(record, 0, sizeof(*record));
  if (decoder != nullptr) hip_decode_exit(decoder);
  decoder = hip_decode_init();
  if (decoder == nullptr) return false;
  hip_set_errorf(decoder, Quiet);
  hip_set_debugf(decoder, Quiet);
  hip_set_msgf(decoder, Quiet);

  // Samples that come out while probing are not kept.
  short left[MAX_FRAME_SAMPLES];
  short right[MAX_FRAME_SAMPLES];
  unsigned char window[4];
  unsigned char chunk[FEED_SIZE];
  const int32_t streamStart = FindStreamStart(archive, startPosition, length, window);
  if (streamStart == STREAM_READ_FAILED) ReadFailure(archive);
  if (streamStart < 0) return false;
  // Offset of the next byte to read, from the start of the piece. Every read
  // stays within the piece: what follows belongs to other entries.
  int32_t offset = streamStart + 4;

  if (Decode(window, 4, left, right) < 0) return false;
  while (record->header_parsed == 0) {
    int32_t remaining = length - offset;
    if (remaining <= 0) return false;
    int32_t count = remaining < FEED_SIZE ? remaining : FEED_SIZE;
    if (!ReadExact(archive, chunk, static_cast<uint32_t>(count))) {
      ReadFailure(archive);
      return false;
    }
    offset += count;
    if (Decode(chunk, count, left, right) < 0) return false;
  }

  if (record->totalframes <= 0) record->nsamp = UNKNOWN_SAMPLES;
  return true;
}

int32_t Mp3EntrySource::ReadFrame(short* buffer) {
  if (decoder == nullptr || buffer == nullptr) return -1;
  unsigned char chunk[FEED_SIZE];
  for (;;) {
    int32_t remaining = length - consumed;
    int32_t count = remaining >= FEED_SIZE ? FEED_SIZE : (remaining > 0 ? remaining : 0);
    // A read that fails or comes short is never the end of the stream.
    if (count > 0 && !ReadExact(file, chunk, static_cast<uint32_t>(count))) {
      return ReadFailure(file) ? READ_FAILED : -1;
    }
    consumed += count;
    int result = Decode(chunk, count, buffer, buffer + MAX_FRAME_SAMPLES);
    if (result < 0) return -1;
    // A short piece is the end of the stream; later calls pass nothing new
    // and only drain frames the decoder already holds.
    if (count < FEED_SIZE) return result;
    if (result != 0) return result;
  }
}

bool Mp3EntrySource::ReadFailure(ReadAheadFile* archive) {
  if (endsWithTheArchive && !archive->LastReadFailed()) return false;
  readFailed = true;
  problem = "reading the archive failed: " + archive->WhyShort();
  return true;
}

int64_t Mp3EntrySource::DecodesStarted() { return decodesStarted.load(); }

bool Mp3EntrySource::IsFrameHeader(const unsigned char* bytes) {
  unsigned char b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
  if (b0 != 0xFF || (b1 & 0xE0) != 0xE0) return false;  // sync
  if ((b1 & 0x18) == 0x08) return false;                 // reserved version
  if ((b1 & 0x06) == 0) return false;                    // reserved layer
  if ((b2 & 0xF0) == 0xF0) return false;                 // bad bitrate index
  if ((b2 & 0x0C) == 0x0C) return false;                 // reserved sampling frequency
  if ((b1 & 0x06) == 0x04) {                             // Layer II
    int mode = b3 >> 6;
    if (LAYER2_FORBIDDEN_MODES[b2 >> 4] & (1 << mode)) return false;
  }
  return true;
}

int Mp3EntrySource::Decode(unsigned char* bytes, int count, short* left, short* right) {
  if (decoder == nullptr) return -1;
  int result = hip_decode1_headers(decoder, bytes, static_cast<size_t>(count), left, right,
                                   streamHeader);
  // One frame never holds more than 1152 samples per channel; anything else
  // would not fit the caller's buffer.
  if (result > MAX_FRAME_SAMPLES) return -1;
  return result;
}
