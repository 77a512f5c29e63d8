/*
 * Decides whether a file on disk holds the bytes that an entry of the base archive stands for.
 * Plain segments are compared straight from the archive, while compressed audio is first restored
 * into a scratch file, which is then compared with the file. Restoring goes through a decoder
 * process where there is one, and otherwise through this process under a decode lock shared by
 * pointer. The scratch file is reused from entry to entry, and the size of the last one-piece
 * restore is remembered, so reading restored audio back depends on a comparison made before it. A
 * second kind of comparison takes the stored stream itself, without decoding.
 */
#include "pack/entry_match.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decoders/decoder_wire.h"
#include "pack/pack_files.h"
#include "platform/little_endian.h"
#include "platform/streams.h"
#include "platform/system_rules.h"
#include "progress/progress_sink.h"
#include "wav/mp3_entry_source.h"
#include "wav/wave_header_template.h"
#include "wav/wave_restorer.h"

namespace {

constexpr size_t COMPARE_BLOCK = 256 * 1024;

// The blocks of one piece as a decoder process sends them. Should the
// process break, the restorer decodes the rest here: the feed then holds the
// lock of this process's decodes until it is done with.
class ProcessFeed : public FrameFeed {
 public:
  ProcessFeed(DecoderProcess* process, const decoder_wire::OpenRecord& record, std::mutex* lock)
      : process(process), record(record), lock(lock) {}
  int Channels() const override { return record.channels; }
  int SampleRate() const override { return record.rate; }
  int EncoderDelay() const override { return record.delay; }
  // Hands on one block per call. After the end it returns 0 without asking the process again,
  // because whatever comes next in its results belongs to another piece.
  int32_t ReadFrame(short* buffer) override {
    if (broken) return BROKEN;
    if (finished) return 0;
    // A caller that passes null skips a block, but its samples still have to be taken out of the
    // results, so they land in the spare buffer.
    short* target = buffer != nullptr ? buffer : spare;
    int32_t count = 0;
    switch (process->Results()->GetBlock(record.channels, &count, target)) {
      case decoder_wire::RecordReader::Got::BLOCK:
        return count;
      case decoder_wire::RecordReader::Got::END:
        finished = true;
        return count;
      case decoder_wire::RecordReader::Got::BROKEN:
        break;
    }
    broken = true;
    // Reached once per feed, since `broken` returns early from then on; a second lock of the same
    // mutex by this thread would hang. The lock goes when the feed is destroyed.
    held = std::unique_lock<std::mutex>(*lock);
    return BROKEN;
  }
  // The process answered the whole piece and can take the next.
  bool Finished() const { return finished; }

 private:
  DecoderProcess* process;
  decoder_wire::OpenRecord record;
  std::mutex* lock;
  // Owns nothing until the process breaks.
  std::unique_lock<std::mutex> held;
  bool broken = false;
  bool finished = false;
  short spare[2 * decoder_wire::MAX_SAMPLES];
};

// `count` bytes of two files from their offsets.
Match CompareFiles(const InFile& a, int64_t aAt, const InFile& b, int64_t bAt, int64_t count,
                   std::string* why) {
  // A count of zero gives SAME without reading. The messages take `a` for the base archive and `b`
  // for the file compared, so the order of the arguments matters.
  std::vector<unsigned char> left(COMPARE_BLOCK), right(COMPARE_BLOCK);
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count, COMPARE_BLOCK));
    if (!ReadAtExactly(a, aAt, left.data(), n)) {
      *why = "the base archive cannot be read: " + a.LastError();
      return Match::FAILED;
    }
    if (!ReadAtExactly(b, bAt, right.data(), n)) {
      *why = "it cannot be read: " + b.LastError();
      return Match::FAILED;
    }
    if (std::memcmp(left.data(), right.data(), n) != 0) return Match::DIFFERENT;
    aAt += static_cast<int64_t>(n);
    bAt += static_cast<int64_t>(n);
    count -= static_cast<int64_t>(n);
  }
  return Match::SAME;
}

}  // namespace

// Keeps pointers to the base and the lock, so both must outlive the matcher. Without a launcher
// each piece is decoded in this process. The scratch file is made at the first entry that needs
// it.
EntryMatcher::EntryMatcher(const BaseArchive* base, const std::string& scratchPath,
                           const DecoderLauncher* decoders, std::mutex* decodeLock)
    : base(base), scratchPath(scratchPath), decodeLock(decodeLock) {
  archive.Over(&base->file);
  if (decoders != nullptr) decoder = std::make_unique<DecoderProcess>(*decoders, &base->file);
}

EntryMatcher::~EntryMatcher() {
  if (decoder) decoder->Stop();
  if (scratch != nullptr) {
    fclose(scratch);
    // Elsewhere the name went as soon as the file was opened; here it can go only after the close.
    if constexpr (!system_rules::REMOVES_OPEN_FILES) remove(scratchPath.c_str());
  }
}

bool EntryMatcher::OpenScratch(std::string* why) {
  // Emptied for reuse: bytes of an earlier entry would otherwise show through where a chain leaves
  // a gap between two pieces.
  if (scratch != nullptr) return TruncateStream(scratch, 0);
  scratch = CreateNewFile(scratchPath, why);
  if (scratch == nullptr) {
    *why = "cannot make the scratch file " + scratchPath + ": " + *why;
    return false;
  }
  // Nothing is left behind, whatever ends the process, where the system
  // lets an open file go.
  if constexpr (system_rules::REMOVES_OPEN_FILES) remove(scratchPath.c_str());
  return true;
}

// Writes one piece's restored wave into the scratch file from `at` on. SAME here means that it was
// restored, not that anything was compared; UNRESTORABLE blames the audio, FAILED the reading or
// positioning.
Match EntryMatcher::RestorePiece(const EntryPiece& piece, int64_t at, int64_t* bytes, std::string* why) {
  WaveHeaderTemplate headerTemplate;
  headerTemplate.Load(piece.waveHeader, archive_format::WAVE_HEADER_SIZE);
  // The restorer takes a signed 32-bit length, so a piece of 2147483648 bytes is refused before
  // the cast below could turn it negative.
  if (!headerTemplate.IsValid() || piece.length > static_cast<uint32_t>(INT32_MAX)) {
    *why = "its audio cannot be restored";
    return Match::UNRESTORABLE;
  }
  // Both places are set before the way of decoding is chosen: the archive's is needed by the local
  // decode, and by a fed one that has to go on without its process.
  if (StreamSeek(scratch, at, SEEK_SET) != 0 || !archive.Seek(piece.position)) {
    *why = "the scratch file cannot be positioned";
    return Match::FAILED;
  }
  AcceptingSink sink;
  WaveRestorer restorer(&sink);
  const int32_t length = static_cast<int32_t>(piece.length);
  bool restored = false;
  bool done = false;
  if (decoder && !decoderFailed && decoder->Start()) {
    PieceInfo info;
    info.position = piece.position;
    info.packedLength = piece.length;
    std::memcpy(info.header, piece.waveHeader, sizeof info.header);
    decoder_wire::OpenRecord record;
    if (decoder->Ask(info) && decoder->Results()->GetOpen(&record)) {
      // The process answered and could not open the audio. That is taken as final: no local
      // attempt follows, and the process is left running.
      if (record.opened == 0) {
        *why = "its audio cannot be restored";
        return Match::UNRESTORABLE;
      }
      ProcessFeed feed(decoder.get(), record, decodeLock);
      restored = restorer.PrepareFed(&feed, &archive, length, scratch, &headerTemplate) && restorer.Run();
      // Blocks left unread would be taken for the answer to the next piece, so the process is
      // stopped unless the feed reached its end. `done` is set even when restoring failed, which
      // keeps the local decode from repeating it.
      if (!feed.Finished()) decoder->Stop();
      done = true;
    } else {
      decoder->Stop();
      // The question itself failed: this piece falls through to the local decode, and later ones
      // skip the process.
      decoderFailed = true;
    }
  }
  if (!done) {
    // No feed was made on the way here, so this thread does not already hold the mutex.
    std::lock_guard<std::mutex> lock(*decodeLock);
    restored = restorer.Prepare(&archive, length, scratch, &headerTemplate) && restorer.Run();
  }
  if (!restored) {
    *why = "its audio cannot be restored";
    return Match::UNRESTORABLE;
  }
  *bytes = restorer.OutputBytes();
  return Match::SAME;
}

Match EntryMatcher::CompareScratch(int64_t scratchAt, const InFile& file, int64_t fileAt,
                                   int64_t count, std::string* why) {
  // The stream was last written to, and C wants a flush or a seek before it is read. From here its
  // own position moves on, so only `fileAt` is advanced in the loop.
  if (fflush(scratch) != 0 || StreamSeek(scratch, scratchAt, SEEK_SET) != 0) {
    *why = "the scratch file cannot be read";
    return Match::FAILED;
  }
  std::vector<unsigned char> left(COMPARE_BLOCK), right(COMPARE_BLOCK);
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count, COMPARE_BLOCK));
    if (fread(left.data(), 1, n, scratch) != n) {
      *why = "the scratch file cannot be read";
      return Match::FAILED;
    }
    if (!ReadAtExactly(file, fileAt, right.data(), n)) {
      *why = "it cannot be read: " + file.LastError();
      return Match::FAILED;
    }
    if (std::memcmp(left.data(), right.data(), n) != 0) return Match::DIFFERENT;
    fileAt += static_cast<int64_t>(n);
    count -= static_cast<int64_t>(n);
  }
  return Match::SAME;
}

// Chooses by the entry's form: plain segments, one-piece audio, or a chain with audio in it.
// DIFFERENT is a proper answer and leaves `why` unset; FAILED and UNRESTORABLE come with a
// message.
Match EntryMatcher::SameAsRestored(const BaseEntry& entry, const InFile& file, int64_t fileSize,
                                   std::string* why) {
  std::vector<EntryPiece> pieces;
  if (!base->Pieces(entry, &pieces)) {
    *why = "the base archive cannot be read again";
    return Match::FAILED;
  }
  if (!entry.HasAudio()) {
    // Plain segments only: the file is their bytes one after the other.
    int64_t total = 0;
    for (const EntryPiece& piece : pieces) total += piece.length;
    // Checked first, so that unequal sizes cost no reading. Pieces of 100 and 50 bytes need a file
    // of 150, and the second is compared from offset 100.
    if (total != fileSize) return Match::DIFFERENT;
    int64_t at = 0;
    for (const EntryPiece& piece : pieces) {
      const Match match = CompareFiles(base->file, piece.position, file, at, piece.length, why);
      if (match != Match::SAME) return match;
      at += piece.length;
    }
    return Match::SAME;
  }
  // Stays -1 if restoring fails or the entry is a chain, and RestoredAudio then refuses.
  restoredBytes = -1;
  if (!OpenScratch(why)) return Match::FAILED;
  // The whole entry is restored before anything is compared: an entry
  // that does not restore is told from one that differs.
  if (entry.onePiece) {
    int64_t bytes = 0;
    const Match restored = RestorePiece(pieces.front(), 0, &bytes, why);
    if (restored != Match::SAME) return restored;
    // Set before comparing, so the restored audio can be read back also when the file turns out to
    // differ.
    restoredBytes = bytes;
    if (fileSize == bytes) return CompareScratch(0, file, 0, bytes, why);
    // --exact-length: the same header but for its sizes, and the samples
    // cut at the frames the stored header names.
    WaveHeaderTemplate stored;
    stored.Load(pieces.front().waveHeader, archive_format::WAVE_HEADER_SIZE);
    const int64_t limit = stored.OriginalFrames();
    unsigned char header[archive_format::WAVE_HEADER_SIZE];
    if (limit < 0 || bytes < 44 || fflush(scratch) != 0 || StreamSeek(scratch, 0, SEEK_SET) != 0 ||
        fread(header, 1, sizeof header, scratch) != sizeof header) {
      return Match::DIFFERENT;
    }
    const int64_t block = GetLe16(header + 32);
    if (block <= 0) return Match::DIFFERENT;
    // With 4652 bytes restored, blocks of 4 and a limit of 1000, min(1000, 4608 / 4 = 1152) gives
    // 1000 frames. The data is then 4000 bytes, the file must have 4044, and the header's two
    // sizes become 4036 and 4000.
    const int64_t frames = std::min(limit, (bytes - 44) / block);
    const int64_t dataSize = frames * block;
    if (fileSize != 44 + dataSize) return Match::DIFFERENT;
    PutLe32(header + 4, static_cast<uint32_t>(dataSize + 36));
    PutLe32(header + 40, static_cast<uint32_t>(dataSize));
    unsigned char fileHeader[sizeof header];
    if (!ReadAtExactly(file, 0, fileHeader, sizeof fileHeader)) {
      *why = "it cannot be read: " + file.LastError();
      return Match::FAILED;
    }
    if (std::memcmp(header, fileHeader, sizeof header) != 0) return Match::DIFFERENT;
    return CompareScratch(44, file, 44, dataSize, why);
  }
  // A chain with compressed segments, laid out as qrndec lays it out: each
  // piece where the one before says the next begins.
  int64_t at = 0;
  // The furthest byte written, which can lie beyond `at`. Audio restored to 5000 bytes with an
  // output length of 4608 puts the next piece at 4608; if that has 100 bytes it ends at 4708, over
  // the audio's tail, and the extent stays 5000.
  int64_t extent = 0;
  std::vector<unsigned char> buffer(COMPARE_BLOCK);
  for (const EntryPiece& piece : pieces) {
    if (piece.kind == EntryPiece::Kind::AUDIO) {
      int64_t bytes = 0;
      const Match restored = RestorePiece(piece, at, &bytes, why);
      if (restored != Match::SAME) return restored;
      extent = std::max(extent, at + bytes);
      at += piece.outputLength;
      continue;
    }
    // An audio piece need not end where the next one begins, so the place is set anew for each
    // plain piece.
    if (StreamSeek(scratch, at, SEEK_SET) != 0) {
      *why = "the scratch file cannot be positioned";
      return Match::FAILED;
    }
    int64_t left = piece.length;
    int64_t from = piece.position;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, COMPARE_BLOCK));
      if (!ReadAtExactly(base->file, from, buffer.data(), n) || fwrite(buffer.data(), 1, n, scratch) != n) {
        *why = "the scratch file cannot be written";
        return Match::FAILED;
      }
      from += static_cast<int64_t>(n);
      left -= static_cast<int64_t>(n);
    }
    at += piece.length;
    extent = std::max(extent, at);
  }
  if (fileSize != extent) return Match::DIFFERENT;
  return CompareScratch(0, file, 0, extent, why);
}

// Tells whether the file is the entry's compressed stream as stored, from the first place where a
// stream is found. Entries in segments are answered with DIFFERENT.
Match EntryMatcher::SameAsStream(const BaseEntry& entry, const InFile& file, int64_t fileSize,
                                 std::string* why) {
  std::vector<EntryPiece> pieces;
  if (!entry.onePiece) return Match::DIFFERENT;
  if (!base->Pieces(entry, &pieces)) {
    *why = "the base archive cannot be read again";
    return Match::FAILED;
  }
  const EntryPiece& piece = pieces.front();
  if (piece.length > static_cast<uint32_t>(INT32_MAX)) return Match::DIFFERENT;
  unsigned char window[4];
  if (!archive.Seek(piece.position)) {
    *why = "the base archive cannot be read";
    return Match::FAILED;
  }
  const int32_t offset = Mp3EntrySource::FindStreamStart(&archive, piece.position,
                                                         static_cast<int32_t>(piece.length), window);
  if (offset < 0) return Match::DIFFERENT;
  // Bytes before the stream's start are left out: a piece of 1000 bytes whose stream starts at 4
  // matches only a file of 996.
  const int64_t count = static_cast<int64_t>(piece.length) - offset;
  if (count != fileSize) return Match::DIFFERENT;
  return CompareFiles(base->file, piece.position + offset, file, 0, count, why);
}

// Reads the format and at most `count` bytes of samples from the front of the scratch file, as the
// last one-piece restore left it. False when there is no such restore or it is shorter than a
// header.
bool EntryMatcher::RestoredAudio(size_t count, PcmFormat* format, std::vector<unsigned char>* samples) {
  unsigned char header[archive_format::WAVE_HEADER_SIZE];
  if (scratch == nullptr || restoredBytes < static_cast<int64_t>(sizeof header) || fflush(scratch) != 0 ||
      StreamSeek(scratch, 0, SEEK_SET) != 0 || fread(header, 1, sizeof header, scratch) != sizeof header) {
    return false;
  }
  format->channels = GetLe16(header + 22);
  format->rate = static_cast<int32_t>(GetLe32(header + 24));
  format->bitsPerSample = GetLe16(header + 34);
  const int64_t available = restoredBytes - static_cast<int64_t>(sizeof header);
  samples->resize(static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(count))));
  // The size of what is handed out, which `count` may have cut, not the size the header states.
  format->dataSize = static_cast<uint32_t>(samples->size());
  return fread(samples->data(), 1, samples->size(), scratch) == samples->size();
}
