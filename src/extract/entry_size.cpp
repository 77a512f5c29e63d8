/*
 * Works out an entry's output size by walking its pieces with a private reader and cursor over the
 * run's open archive. A one-piece entry gives either the length of its MPEG stream or the size of
 * its restored WAV; a segmented entry is laid out piece by piece, and the furthest byte reached is
 * its size. A piece that cannot be restored comes back with negative bytes and a reason, which
 * ends the measurement. The checks, limits and error texts mirror EntryWriter's, so a change to
 * either must be made in both.
 */
#include "extract/entry_size.h"

#include <algorithm>

#include "wav/mp3_entry_source.h"
#include "wav/stream_measure.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace {

// What lame_get_encoder_delay gives for the restorer's decode-only
// parameter object: the encoder's fixed delay, which lame_init sets and
// decoding never changes.
constexpr int64_t DECODER_OBJECT_DELAY = 576;
constexpr int64_t HEADER_BYTES = 44;
// As EntryWriter bounds the gaps compressed segments leave.
constexpr int64_t MAX_ENTRY_GAP = 1 << 20;

// bytes stays -1 until every check has passed, so callers test it first and read why when it is
// negative.
struct PieceSize {
  int64_t bytes = -1;  // the restorer's output: header and samples
  int64_t frames = 0;  // the sample frames it writes
  int32_t rate = 0, channels = 0, width = 0;
  std::string why;
  bool upperBound = false;
};

// What WaveRestorer writes for the compressed piece at piece.position, with
// at most `frameLimit` sample frames (negative: no limit).
PieceSize RestoredPiece(ReadAheadFile* file, const EntryPiece& piece, WaveHeaderTemplate* header,
                        int64_t frameLimit) {
  PieceSize size;
  header->Load(piece.waveHeader, archive_format::WAVE_HEADER_SIZE);
  if (!header->IsValid()) {
    size.why = header->Problem();
    return size;
  }
  const StreamMeasure measure = MeasureStream(file, piece.position, static_cast<int32_t>(piece.length));
  if (measure.outcome != StreamMeasure::Outcome::MEASURED) {
    size.why = measure.problem;
    return size;
  }
  size.upperBound = measure.upperBound;
  const int storedWidth = header->BitsPerSample();
  // Widths outside 8 to 16 become 16, while those between pass through: 24 gives 16, but 12 stays
  // 12 and is refused below.
  const int width = storedWidth < 8 || storedWidth > 16 ? 16 : storedWidth;
  // The skipped start comes off before the limit is applied; a very short stream can go negative
  // here, which the check below catches.
  int64_t frames = measure.samples - (DECODER_OBJECT_DELAY + WaveRestorer::FIXED_SKIP);
  if (frameLimit >= 0) frames = std::min(frames, frameLimit);
  if (frames <= 0) {
    size.why = "its MPEG stream decodes to no samples";
    return size;
  }
  if (width != 8 && width != 16) {
    size.why = "its stored WAV header gives " + std::to_string(storedWidth) +
               "-bit samples; only 8-bit and 16-bit audio can be restored";
    return size;
  }
  const int64_t block = (width / 8) * measure.channels;
  // Dividing the limit bounds the frame count before the multiplication below. For 16-bit stereo a
  // block is 4 bytes, so 1000 frames make 44 + 4000 = 4044 bytes.
  if (frames > static_cast<int64_t>(WaveRestorer::SIZE_LIMIT / static_cast<uint32_t>(block))) {
    size.why = "its audio is too long for a WAV file";
    return size;
  }
  size.frames = frames;
  size.bytes = HEADER_BYTES + frames * block;
  size.rate = header->SampleRate();
  size.channels = measure.channels;
  size.width = width;
  return size;
}

EntryOutputSize Failed(std::string why) {
  EntryOutputSize size;
  size.why = std::move(why);
  return size;
}

}  // namespace

EntryOutputSize MeasureEntryOutput(const EntryWriting& run, int64_t position) {
  ReadAheadFile file;
  ArchiveReader reader;
  if (run.archive == nullptr || run.opened == nullptr || !file.Over(*run.archive)) {
    return Failed("the archive cannot be read");
  }
  reader.OpenLike(&file, *run.opened);
  EntryCursor cursor(&file, &reader);
  if (!cursor.EntryAt(position)) return Failed(cursor.Problem());

  EntryPiece piece;
  WaveHeaderTemplate header;
  if (cursor.OnePiece()) {
    // The writer keeps what a cut piece held but reports the entry as failed, so no size is given
    // for it.
    if (!cursor.NextPiece(&piece) || piece.cut || !cursor.EntryIntact()) {
      return Failed(cursor.Problem());
    }
    EntryOutputSize size;
    if (run.keepMp3) {
      // The stream from its first frame header to the piece's end.
      if (piece.length > static_cast<uint32_t>(INT32_MAX) || !file.Seek(piece.position)) {
        return Failed("it holds no MPEG audio frame");
      }
      unsigned char window[4];
      const int32_t length = static_cast<int32_t>(piece.length);
      // A negative result means no stream start, with the read failure told apart first. A
      // 1000-byte piece whose first frame is at 100 keeps 900 bytes.
      const int32_t offset = Mp3EntrySource::FindStreamStart(&file, piece.position, length, window);
      if (offset == Mp3EntrySource::STREAM_READ_FAILED) {
        return Failed("reading the archive failed: " + file.WhyShort());
      }
      if (offset < 0) return Failed("it holds no MPEG audio frame");
      size.bytes = length - offset;
      return size;
    }
    header.Load(piece.waveHeader, archive_format::WAVE_HEADER_SIZE);
    const int64_t original = header.OriginalFrames();
    // With an original of 1000 frames, a decode of 1200 is cut to 1000, and one of 900 is refused
    // below as 100 short.
    const PieceSize restored = RestoredPiece(&file, piece, &header, run.exactLength ? original : -1);
    if (restored.bytes < 0) return Failed(restored.why);
    // With the original's length, audio that decodes short of it cannot be
    // given whole.
    if (run.exactLength && original > 0 && restored.frames < original) {
      return Failed("its audio decoded to " + std::to_string(restored.frames) + " sample frames, " +
                    std::to_string(original - restored.frames) +
                    " fewer than its stored header gives");
    }
    size.bytes = restored.bytes;
    size.upperBound = restored.upperBound;
    size.rate = restored.rate;
    size.channels = restored.channels;
    size.width = restored.width;
    return size;
  }

  // Segments, as EntryWriter lays them out: each begins where the one
  // before it says it ends; the file reaches as far as anything written.
  EntryOutputSize size;
  // written counts overlapping bytes twice; end does not.
  int64_t written = 0, gaps = 0, at = 0, end = 0;
  for (;;) {
    if (!cursor.NextPiece(&piece)) return Failed(cursor.Problem());
    if (piece.cut) return Failed(cursor.Problem());
    if (piece.kind == EntryPiece::Kind::AUDIO) {
      // The exact-length option applies to one-piece audio only, so segments have no frame limit.
      const PieceSize restored = RestoredPiece(&file, piece, &header, -1);
      if (restored.bytes < 0) return Failed(restored.why);
      size.upperBound = size.upperBound || restored.upperBound;
      const int64_t start = at;
      const int64_t decodedEnd = start + restored.bytes;
      // The next piece may start before this one's end. If 1044 bytes are restored but
      // outputLength is 1000, a 20-byte plain piece ends at 1020 and end stays 1044.
      end = std::max(end, decodedEnd);
      at = start + static_cast<int64_t>(piece.outputLength);
      written += restored.bytes;
      if (at > decodedEnd) {
        const int64_t gap = at - decodedEnd;
        gaps += gap;
        if (gaps > written + MAX_ENTRY_GAP ||
            at > std::max(cursor.EntrySize(), written) + MAX_ENTRY_GAP) {
          return Failed("a compressed segment claims " + std::to_string(gap) +
                        " bytes more than its audio decoded to");
        }
      }
    } else {
      written += piece.length;
      at += piece.length;
      // A gap lengthens the file only once bytes are written after it, so an empty piece must not
      // move end.
      if (piece.length > 0) end = std::max(end, at);
    }
    if (piece.last) break;
  }
  size.bytes = end;
  return size;
}
