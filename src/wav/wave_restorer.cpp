#include "wav/wave_restorer.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "platform/error_text.h"
#include "platform/little_endian.h"
#include "platform/streams.h"
#include "progress/progress_sink.h"
#include "wav/wave_header_template.h"

namespace {

constexpr int INTERLEAVE_BYTES = 4608;  // 1152 stereo frames of 16-bit samples
constexpr int TEXT_BUFFER_SIZE = 500;
constexpr int64_t HEADER_BYTES = 44;  // the canonical header WriteWaveHeader writes

// Lays the frames first to count - 1 out in the output format: 16-bit
// little-endian or 8-bit unsigned, left before right. Returns the bytes used.
size_t PackFrames(const short* left, const short* right, int32_t first, int32_t count,
                  int channels, int width, unsigned char* out) {
  unsigned char* p = out;
  for (int32_t i = first; i < count; ++i) {
    if (width == 16) {
      PutLe16(p, static_cast<uint16_t>(left[i]));
      p += 2;
      if (channels == 2) {
        PutLe16(p, static_cast<uint16_t>(right[i]));
        p += 2;
      }
    } else {
      *p++ = WaveRestorer::ConvertTo8Bit(left[i]);
      if (channels == 2) *p++ = WaveRestorer::ConvertTo8Bit(right[i]);
    }
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

WaveRestorer::WaveRestorer(ProgressSink* sink) : sink(sink) {}

WaveRestorer::~WaveRestorer() {
  // Only left over when a Prepare was never followed by its Run.
  if (flags != nullptr) lame_close(flags);
}

bool WaveRestorer::Prepare(ReadAheadFile* archive, int32_t packedLength, FILE* output,
                           WaveHeaderTemplate* headerTemplate, uint32_t /*outputLength*/,
                           int64_t /*totalSize*/, int64_t /*entrySize*/) {
  problem.clear();
  readFailed = false;
  if (archive == nullptr || output == nullptr ||
      headerTemplate == nullptr) {
    return false;
  }
  if (flags != nullptr) {
    lame_close(flags);
    flags = nullptr;
  }
  this->headerTemplate = headerTemplate;
  this->output = output;
  feed = nullptr;
  flags = source.Open(archive, packedLength, headerTemplate);
  if (flags == nullptr) {
    problem = source.Problem();
    readFailed = source.ReadFailed();
  }
  return flags != nullptr;
}

bool WaveRestorer::PrepareFed(FrameFeed* frameFeed, ReadAheadFile* archive, int32_t packedLength,
                              FILE* output, WaveHeaderTemplate* headerTemplate) {
  problem.clear();
  readFailed = false;
  if (frameFeed == nullptr || output == nullptr || headerTemplate == nullptr) return false;
  fedArchive = archive;
  fedLength = packedLength;
  fedPosition = archive != nullptr
                    ? Seek64(archive, 0, SeekFrom::CURRENT)
                    : -1;
  if (flags != nullptr) {
    lame_close(flags);
    flags = nullptr;
  }
  this->headerTemplate = headerTemplate;
  this->output = output;
  feed = frameFeed;
  return true;
}

void WaveRestorer::Tell(const char* text) {
  if (sink != nullptr && !sink->ReportError(text)) {
    userQuit = true;
    stopRequested = true;
  }
}

bool WaveRestorer::Run() {
  userQuit = false;
  problem.clear();
  readFailed = false;
  framesWritten = 0;
  if (feed != nullptr && output != nullptr && headerTemplate != nullptr) {
    stopRequested = false;
    running = true;
    const int64_t start = StreamTell(output);
    feedBroken = false;
    blocksFed = 0;
    silentBlocks = 0;
    bool result = DecodeAndWrite(output, feed->EncoderDelay());
    feed = nullptr;
    if (feedBroken) result = DecodeAgain(start);
    frameLimit = -1;
    running = false;
    return result;
  }
  if (flags == nullptr || output == nullptr || headerTemplate == nullptr) return false;
  // Cleared before the run shows as active, so that a stop asked for once
  // IsRunning is true is never lost.
  stopRequested = false;
  running = true;
  bool result = DecodeAndWrite(output, lame_get_encoder_delay(flags));
  frameLimit = -1;
  lame_close(flags);
  flags = nullptr;
  running = false;
  return result;
}

bool WaveRestorer::DecodeAgain(int64_t start) {
  // Everything is written again over what the feed wrote, from the header
  // on; the blocks the feed gave are not counted twice, and the stop checks
  // made after them are not made again.
  if (start < 0 || fedPosition < 0 || StreamSeek(output, start, SEEK_SET) != 0 ||
      Seek64(fedArchive, fedPosition, SeekFrom::BEGIN) != fedPosition) {
    problem = "its output cannot be positioned: " + ErrnoText();
    return false;
  }
  flags = source.Open(fedArchive, fedLength, headerTemplate);
  if (flags == nullptr) {
    problem = source.Problem();
    readFailed = source.ReadFailed();
    return false;
  }
  silentBlocks = blocksFed;
  const bool result = DecodeAndWrite(output, lame_get_encoder_delay(flags));
  silentBlocks = 0;
  lame_close(flags);
  flags = nullptr;
  return result;
}

bool WaveRestorer::RequestStop() {
  if (!running) return false;
  stopRequested = true;
  return true;
}

bool WaveRestorer::IsRunning() const { return running; }

bool WaveRestorer::DecodeAndWrite(FILE* output, int encoderDelay) {
  short decoded[2 * Mp3EntrySource::MAX_FRAME_SAMPLES] = {};
  unsigned char interleaved[INTERLEAVE_BYTES];
  char text[TEXT_BUFFER_SIZE];

  const int channels = feed != nullptr ? feed->Channels() : lame_get_num_channels(flags);
  const int64_t start = StreamTell(output);
  const int storedWidth = headerTemplate->BitsPerSample();
  int width = storedWidth;
  if (width < 8 || width > 16) width = 16;
  const int rate = feed != nullptr ? feed->SampleRate() : lame_get_in_samplerate(flags);
  // The encoder's delay plus the decoder's own: frames of silence and ramp-up
  // that were never part of the original file.
  int32_t skip = encoderDelay + FIXED_SKIP;

  outputBytes = 0;
  WriteWaveHeader(output, PROVISIONAL_DATA_SIZE, rate, channels, width);
  outputBytes = HEADER_BYTES;
  double total = -static_cast<double>(skip);
  int64_t written = 0;  // sample frames written

  if (channels < 1 || channels > 2) {
    snprintf(text, sizeof(text), "Unsupported number of channels found: %d", channels);
    Tell(text);
    problem = "its MPEG stream has " + std::to_string(channels) +
              " channels; only 1 or 2 can be restored";
    return false;
  }

  for (;;) {
    int32_t count = feed != nullptr ? feed->ReadFrame(decoded) : source.ReadFrame(decoded);
    // Before the feed gave a block, a stop still lets one block be
    // written, as it would be without a feed.
    if (feed != nullptr && count == FrameFeed::STOPPED && blocksFed > 0) break;
    if (feed != nullptr && (count == FrameFeed::BROKEN || count == FrameFeed::STOPPED)) {
      feedBroken = true;
      return false;
    }
    // A block the feed gave before it broke, written again.
    const bool again = silentBlocks > 0 && count > 0;
    if (again) --silentBlocks;
    if (count >= 0) {
      // Progress counts the block at the stored sample width.
      int32_t bytes = count * storedWidth * channels / 8;
      if (sink != nullptr && !again) sink->Advance(bytes, true);
      total += count;
    }
    if (feed != nullptr && count > 0) ++blocksFed;
    // A read that fails or comes short is never the end of the stream.
    if (count == Mp3EntrySource::READ_FAILED && feed == nullptr) {
      problem = source.Problem();
      readFailed = true;
      Tell(problem.c_str());
      return false;
    }
    if (count <= 0) break;

    int32_t drop = skip < count ? skip : count;
    skip -= drop;
    if (frameLimit >= 0) {
      // Frames past the original's length are the encoder's padding.
      const int64_t room = frameLimit - written;
      if (count - drop > room) count = drop + static_cast<int32_t>(room > 0 ? room : 0);
    }
    written += count - drop;
    if (count > drop) {
      // Widths between 8 and 16 have no output format: the block cannot be
      // written and the run fails as a short write.
      if (width != 8 && width != 16) {
        problem = "its stored WAV header gives " + std::to_string(storedWidth) +
                  "-bit samples; only 8-bit and 16-bit audio can be restored";
        return false;
      }
      size_t size = PackFrames(decoded, decoded + Mp3EntrySource::MAX_FRAME_SAMPLES, drop, count,
                               channels, width, interleaved);
      if (fwrite(interleaved, 1, size, output) != size) {
        problem = "writing it failed: " + ErrnoText();
        return false;
      }
      outputBytes += static_cast<int64_t>(size);
    }
    framesWritten = written;
    if (stopRequested && !again) break;
  }

  if (frameLimit >= 0 && total > static_cast<double>(frameLimit)) {
    total = static_cast<double>(frameLimit);
  }
  if (total <= 0) {
    Tell("WAVE file contains 0 PCM samples!");
    problem = "its MPEG stream decodes to no samples";
    return false;
  }
  const uint32_t block = static_cast<uint32_t>((width / 8) * channels);
  if (total > static_cast<double>(SIZE_LIMIT / block)) {
    Tell("WAVE size too large!");
    problem = "its audio is too long for a WAV file";
    return false;
  }

  const int64_t end = StreamTell(output);
  if (start < 0 || StreamSeek(output, start, SEEK_SET) != 0) {
    problem = "its output cannot be positioned: " + ErrnoText();
    return false;
  }
  WriteWaveHeader(output, static_cast<uint32_t>(total) * block, rate, channels, width);
  if (ferror(output)) {
    problem = "writing it failed: " + ErrnoText();
    return false;
  }
  if (end < 0 || StreamSeek(output, end, SEEK_SET) != 0) {
    problem = "its output cannot be positioned: " + ErrnoText();
    return false;
  }
  return true;
}

void WaveRestorer::WriteWaveHeader(FILE* output, uint32_t dataSize, int32_t rate,
                                   int32_t channels, int32_t width) {
  const uint32_t bytes = (static_cast<uint32_t>(width) + 7) / 8;
  const uint32_t channelCount = static_cast<uint32_t>(channels);
  unsigned char field[4];
  auto put = [&](const void* data, size_t size) {
    return fwrite(data, 1, size, output) == size;
  };
  auto put32 = [&](uint32_t value) {
    PutLe32(field, value);
    return put(field, 4);
  };
  auto put16 = [&](uint32_t value) {
    PutLe16(field, static_cast<uint16_t>(value));
    return put(field, 2);
  };
  // Field by field, up to the first write that does not complete.
  put("RIFF", 4) && put32(dataSize + 36) && put("WAVEfmt ", 8) && put32(16) && put16(1) &&
      put16(channelCount) && put32(static_cast<uint32_t>(rate)) &&
      put32(bytes * static_cast<uint32_t>(rate) * channelCount) && put16(bytes * channelCount) &&
      put16(static_cast<uint32_t>(width)) && put("data", 4) && put32(dataSize);
}

unsigned char WaveRestorer::ConvertTo8Bit(short sample) {
  // 8-bit WAV data is unsigned around 128; the sign of the waveform is kept.
  return static_cast<unsigned char>(128 + sample / 257);
}
