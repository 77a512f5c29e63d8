/*
 * Builds and verifies the fixed-size records that precede the bytes exchanged between the parent
 * and an encoder process. Each Make function fills its record and computes the check last, since
 * the check covers every other field. The reading side compares the magic, recomputes the check
 * and bounds the sizes and flags. The bytes that follow a piece or answer record have their own
 * bytesCheck, which the caller still has to compare. No state is kept between calls.
 */
#include "encoders/encoder_wire.h"

#include <cstring>

namespace encoder_wire {

// Records without padding, so that their checks cover only what is set.
static_assert(sizeof(JobRecord) == 56);
static_assert(sizeof(PieceRecord) == 24);
static_assert(sizeof(AnswerRecord) == 32);

namespace {

template <typename Record>
uint32_t CheckRecord(Record record) {
  // The record came by value, so clearing its check leaves the caller's copy alone, and writer and
  // reader sum the same bytes.
  record.check = 0;
  return CheckBytes(&record, sizeof record);
}

}  // namespace

// A full piece of 1 MiB allows 9 MiB; an empty last piece still leaves 1 MiB for the flush or a
// reason.
uint64_t MaxAnswerBytes(uint64_t sampleBytes) { return 8 * sampleBytes + (1u << 20); }

uint32_t CheckBytes(const void* data, size_t size) {
  // Two running sums (Fletcher's way): a changed byte changes the first, a
  // lost or shifted one the second.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Starting at 1 makes leading zero bytes count: no bytes give 1, a single zero byte gives 65537.
  uint64_t sum = 1;
  uint64_t weighted = 0;
  for (size_t i = 0; i < size; ++i) {
    sum += bytes[i];
    weighted += sum;
  }
  return static_cast<uint32_t>(sum ^ (weighted << 16) ^ (weighted >> 32));
}

JobRecord MakeJob(const PcmFormat& format, const Mp3Settings& settings, uint64_t size) {
  JobRecord record;
  record.rate = format.rate;
  record.channels = format.channels;
  record.bitsPerSample = format.bitsPerSample;
  record.dataSize = format.dataSize;
  record.mode = settings.mode == Mp3Settings::Mode::VBR ? 1 : 0;
  record.kbps = settings.kbps;
  record.vbrQuality = settings.vbrQuality;
  record.size = size;
  record.check = CheckRecord(record);
  return record;
}

bool ReadJob(const JobRecord& record, PcmFormat* format, Mp3Settings* settings) {
  // A default record supplies the magic to compare with. The outputs are written only after all
  // conditions hold, so a refused job leaves them as they were.
  const JobRecord expected;
  if (std::memcmp(record.magic, expected.magic, sizeof record.magic) != 0 ||
      record.check != CheckRecord(record) || record.size > MAX_SAMPLE_BYTES ||
      (record.mode != 0 && record.mode != 1)) {
    return false;
  }
  format->rate = record.rate;
  format->channels = record.channels;
  format->bitsPerSample = record.bitsPerSample;
  format->dataSize = record.dataSize;
  settings->mode = record.mode == 1 ? Mp3Settings::Mode::VBR : Mp3Settings::Mode::CBR;
  settings->kbps = record.kbps;
  settings->vbrQuality = record.vbrQuality;
  return true;
}

PieceRecord MakePiece(const unsigned char* bytes, size_t size, bool last) {
  PieceRecord record;
  // The cast loses nothing while callers keep to PIECE_BYTES, the limit that PieceAddsUp enforces.
  record.size = static_cast<uint32_t>(size);
  record.bytesCheck = CheckBytes(bytes, size);
  record.last = last ? 1 : 0;
  record.check = CheckRecord(record);
  return record;
}

bool PieceAddsUp(const PieceRecord& record) {
  const PieceRecord expected;
  return std::memcmp(record.magic, expected.magic, sizeof record.magic) == 0 &&
         record.check == CheckRecord(record) && record.size <= PIECE_BYTES && record.last <= 1;
}

AnswerRecord MakeAnswer(int32_t status, const unsigned char* bytes, size_t size) {
  AnswerRecord record;
  record.status = status;
  record.bytesCheck = CheckBytes(bytes, size);
  record.size = size;
  record.check = CheckRecord(record);
  return record;
}

bool AnswerAddsUp(const AnswerRecord& record, uint64_t sampleBytes) {
  const AnswerRecord expected;
  return std::memcmp(record.magic, expected.magic, sizeof record.magic) == 0 &&
         record.check == CheckRecord(record) &&
         (record.status == ENCODED || record.status == REFUSED) &&
         record.size <= MaxAnswerBytes(sampleBytes);
}

}  // namespace encoder_wire
