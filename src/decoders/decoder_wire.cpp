#include "decoders/decoder_wire.h"

#include <algorithm>
#include <cstring>

#include <lame/lame.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/archive_reader.h"
#include "wav/mp3_entry_source.h"
#include "wav/wave_header_template.h"

static_assert(decoder_wire::MAX_SAMPLES == Mp3EntrySource::MAX_FRAME_SAMPLES);

namespace decoder_wire {

uint32_t CheckSamples(const short* samples, size_t count) {
  // Two running sums over the samples (Fletcher's way): a changed sample
  // changes the first, a lost or shifted one the second. Each step is an
  // addition, so the check costs little beside the decoding; a byte-wise
  // hash here took a fifth of a run's time.
  //
  // The sums are taken in eight lanes at once, as vector additions: over n
  // samples that begin with the first sum at s, the second grows by n * s
  // plus each sample times the number of steps it still counts in, and lane
  // l's two sums give that as 8 * (its second sum) - l * (its first). Rounds of at most 256 steps keep
  // each lane's sums within 32 bits. The result is that of the sums taken
  // one sample at a time.
  constexpr size_t LANES = 8;
  constexpr size_t ROUND = 256;
  uint64_t sum = 1;
  uint64_t weighted = 0;
  size_t i = 0;
  while (count - i >= LANES) {
    const size_t steps = std::min(ROUND, (count - i) / LANES);
    uint32_t first[LANES] = {};
    uint32_t second[LANES] = {};
    const short* step = samples + i;
#if defined(__SSE2__)
    // Written out for SSE2 (every x86-64 has it): the compiler's own
    // vectors of the loop below came out slower than the sums taken one by
    // one.
    const __m128i zero = _mm_setzero_si128();
    __m128i firstLow = zero;
    __m128i firstHigh = zero;
    __m128i secondLow = zero;
    __m128i secondHigh = zero;
    for (size_t m = 0; m < steps; ++m, step += LANES) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step));
      firstLow = _mm_add_epi32(firstLow, _mm_unpacklo_epi16(eight, zero));
      firstHigh = _mm_add_epi32(firstHigh, _mm_unpackhi_epi16(eight, zero));
      secondLow = _mm_add_epi32(secondLow, firstLow);
      secondHigh = _mm_add_epi32(secondHigh, firstHigh);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first), firstLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 4), firstHigh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second), secondLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 4), secondHigh);
#else
    for (size_t m = 0; m < steps; ++m, step += LANES) {
      for (size_t l = 0; l < LANES; ++l) {
        first[l] += static_cast<uint16_t>(step[l]);
        second[l] += first[l];
      }
    }
#endif
    const uint64_t n = steps * LANES;
    uint64_t added = 0;
    uint64_t grown = 0;
    for (size_t l = 0; l < LANES; ++l) {
      added += first[l];
      grown += LANES * static_cast<uint64_t>(second[l]) - l * static_cast<uint64_t>(first[l]);
    }
    weighted += n * sum + grown;
    sum += added;
    i += n;
  }
  for (; i < count; ++i) {
    sum += static_cast<uint16_t>(samples[i]);
    weighted += sum;
  }
  return static_cast<uint32_t>(sum ^ (weighted << 16) ^ (weighted >> 32));
}

RecordWriter::RecordWriter(Channel channel) : channel(channel), buffer(new char[PIPE_BATCH]) {}

RecordWriter::~RecordWriter() = default;

bool RecordWriter::PutRaw(const void* data, size_t size) {
  if (used + size > PIPE_BATCH && !Flush()) return false;
  if (size > PIPE_BATCH) return WriteAll(channel, data, size);
  std::memcpy(buffer.get() + used, data, size);
  used += size;
  return true;
}

bool RecordWriter::Flush() {
  const bool ok = WriteAll(channel, buffer.get(), used);
  used = 0;
  return ok;
}

bool RecordWriter::PutOpen(int opened, int reached, int channels, int rate, int delay) {
  OpenRecord record;
  record.tag = OPEN_TAG;
  record.opened = opened;
  record.reached = reached;
  record.channels = channels;
  record.rate = rate;
  record.delay = delay;
  return PutRaw(&record, sizeof record);
}

bool RecordWriter::PutBlock(int32_t count, const short* decoded, int channels) {
  if (count < 1 || count > MAX_SAMPLES || channels < 1 || channels > 2) return false;
  const size_t size = static_cast<size_t>(count);
  BlockRecord record;
  record.tag = BLOCK_TAG;
  record.count = count;
  uint32_t check = CheckSamples(decoded, size);
  if (channels == 2) check = check * 31u + CheckSamples(decoded + MAX_SAMPLES, size);
  record.check = check;
  return PutRaw(&record, sizeof record) && PutRaw(decoded, size * sizeof(short)) &&
         (channels == 1 || PutRaw(decoded + MAX_SAMPLES, size * sizeof(short)));
}

bool RecordWriter::PutEnd(int32_t result, uint32_t blocks) {
  BlockRecord record;
  record.tag = END_TAG;
  record.count = result;
  record.check = blocks;
  return PutRaw(&record, sizeof record);
}

// The buffer is made of samples, so that samples that lie in it whole can
// be checked where they are (ReadSamples); its bytes are read as bytes.
RecordReader::RecordReader(Channel channel)
    : channel(channel), storage(new short[PIPE_BATCH / sizeof(short)]),
      buffer(reinterpret_cast<char*>(storage.get())) {}

RecordReader::~RecordReader() = default;

bool RecordReader::Get(void* data, size_t size) {
  char* out = static_cast<char*>(data);
  while (size > 0) {
    if (used == length) {
      const long n = ChannelRead(channel, buffer, PIPE_BATCH);
      if (n <= 0) return false;
      length = static_cast<size_t>(n);
      used = 0;
    }
    const size_t take = std::min(size, length - used);
    std::memcpy(out, buffer + used, take);
    used += take;
    out += take;
    size -= take;
  }
  return true;
}

bool RecordReader::GetOpen(OpenRecord* record) {
  blocks = 0;
  return Get(record, sizeof *record) && record->tag == OPEN_TAG &&
         (record->opened == 0 || (record->reached != 0 && record->channels >= 1 &&
                                  record->channels <= 2 && record->rate > 0));
}

bool RecordReader::ReadSamples(short* samples, size_t count, uint32_t* check) {
  const size_t bytes = count * sizeof(short);
  // Checked in the buffer, where the read from the pipe has just put them:
  // the copy may bypass the cache, and checking the copy then waits for
  // memory.
  if (length - used >= bytes && used % sizeof(short) == 0) {
    *check = CheckSamples(storage.get() + used / sizeof(short), count);
    std::memcpy(samples, buffer + used, bytes);
    used += bytes;
    return true;
  }
  if (!Get(samples, bytes)) return false;
  *check = CheckSamples(samples, count);
  return true;
}

RecordReader::Got RecordReader::GetBlock(int channels, int32_t* count, short* samples) {
  BlockRecord record;
  if (channels < 1 || channels > 2 || !Get(&record, sizeof record)) return Got::BROKEN;
  if (record.tag == END_TAG) {
    const bool whole = (record.count == 0 || record.count == -1) && record.check == blocks;
    *count = record.count;
    return whole ? Got::END : Got::BROKEN;
  }
  if (record.tag != BLOCK_TAG || record.count < 1 || record.count > MAX_SAMPLES) {
    return Got::BROKEN;
  }
  const size_t size = static_cast<size_t>(record.count);
  uint32_t check = 0;
  if (!ReadSamples(samples, size, &check)) return Got::BROKEN;
  if (channels == 2) {
    uint32_t right = 0;
    if (!ReadSamples(samples + MAX_SAMPLES, size, &right)) return Got::BROKEN;
    check = check * 31u + right;
  }
  if (check != record.check) return Got::BROKEN;
  ++blocks;
  *count = record.count;
  return Got::BLOCK;
}

namespace {

// Decodes one piece as the walk would and writes the records down the
// pipe. False when the pipe is gone.
bool DecodeOne(ReadAheadFile* archive, const PieceInfo& info, RecordWriter* out, DecoderTap* tap) {
  WaveHeaderTemplate headerTemplate;
  headerTemplate.Load(info.header, archive_format::WAVE_HEADER_SIZE);
  Mp3EntrySource source;
  lame_global_flags* flags = nullptr;
  const bool reached = archive != nullptr &&
                       info.packedLength <= static_cast<uint32_t>(INT32_MAX) &&
                       Seek64(archive, info.position, SeekFrom::BEGIN) == info.position;
  if (reached) {
    flags = source.Open(archive, static_cast<int32_t>(info.packedLength), &headerTemplate);
  }
  int channels = 0;
  bool ok;
  if (flags != nullptr) {
    channels = lame_get_num_channels(flags);
    ok = out->PutOpen(1, 1, channels, lame_get_in_samplerate(flags),
                      lame_get_encoder_delay(flags));
  } else {
    ok = out->PutOpen(0, reached ? 1 : 0, 0, 0, 0);
  }
  // The walk may be waiting for the set-up alone.
  ok = ok && out->Flush();
  // The restorer reads no block of a stream with another channel count.
  if (ok && flags != nullptr && channels >= 1 && channels <= 2) {
    // Kept across blocks as the restorer keeps its own: a block only
    // overwrites what the decoder gives it.
    std::unique_ptr<short[]> decoded(new short[2 * MAX_SAMPLES]());
    uint32_t blocks = 0;
    for (;;) {
      const int32_t count = source.ReadFrame(decoded.get());
      // A read of the piece that failed or came short is no end of the
      // stream, and no end record may say it is: this decoder stops serving,
      // the run sees it broken and decodes the piece itself, meeting the
      // failure in its turn.
      if (count == Mp3EntrySource::READ_FAILED) {
        ok = false;
        break;
      }
      if (count <= 0) {
        ok = out->PutEnd(count < 0 ? -1 : 0, blocks);
        break;
      }
      if (tap != nullptr) tap->BeforeBlock(info, static_cast<int>(blocks), out);
      ok = out->PutBlock(count, decoded.get(), channels);
      if (!ok) break;
      ++blocks;
    }
  }
  if (flags != nullptr) lame_close(flags);
  return out->Flush() && ok;
}

}  // namespace

void ServePieces(ReadAheadFile* archive, Channel requests, RecordWriter* out, DecoderTap* tap) {
  PieceInfo info;
  while (ReadAll(requests, &info, sizeof info) && DecodeOne(archive, info, out, tap)) {
  }
}

}  // namespace decoder_wire
