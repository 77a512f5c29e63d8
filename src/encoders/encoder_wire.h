// What qrnpack and its encoder processes say to each other over their two
// pipes, the same on every platform. A job is its record (the samples'
// format, the encoder's settings, how many sample bytes) and then its
// samples in pieces of at most PIECE_BYTES, the last one flagged (a job of
// no samples has one empty piece). The encoder answers each piece, once it
// has all of it, with the stream bytes it made of it (the last answer ends
// the stream), or with why it refused the job (then no piece follows). The
// parent sends the next piece only once it has the answer to the one
// before: neither side ever waits on a pipe the other is not reading, and
// neither holds more than a piece and its answer, whatever the file's
// size. Every record and every run of bytes carries a check: anything that
// does not add up is a broken encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/child_process.h"
#include "wav/wave_encoder.h"

namespace encoder_wire {

// The first thing the parent sends an encoder: who started it.
struct Hello {
  char magic[8] = {'q', 'r', 'n', 'e', 'n', 'c', 'H', '1'};
  uint64_t parentId = 0;  // the process id of the parent
};

// The encoder's answer to it, so that a program started with the switch
// that does not serve (and writes something else) is never read as one.
constexpr char GREETING[8] = {'q', 'r', 'n', 'e', 'n', 'c', 'E', '1'};

// Before a job's pieces.
struct JobRecord {
  char magic[8] = {'q', 'r', 'n', 'e', 'n', 'c', 'J', '2'};
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  uint32_t dataSize = 0;
  int32_t mode = 0;  // Mp3Settings::Mode
  int32_t kbps = 0;
  int32_t vbrQuality = 0;
  uint32_t unusedCheck = 0;
  uint64_t size = 0;          // sample bytes that follow, in pieces
  uint32_t check = 0;         // of the record, with this field 0
  uint32_t unused = 0;
};

// Before a piece's sample bytes.
struct PieceRecord {
  char magic[8] = {'q', 'r', 'n', 'e', 'n', 'c', 'P', '2'};
  uint32_t size = 0;        // sample bytes that follow
  uint32_t bytesCheck = 0;  // CheckBytes of them
  uint32_t last = 0;        // 1: the job's last piece
  uint32_t check = 0;       // of the record, with this field 0
};

// Before an answer's bytes: the stream's next bytes, or the encoder's
// reason in words.
struct AnswerRecord {
  char magic[8] = {'q', 'r', 'n', 'e', 'n', 'c', 'A', '2'};
  int32_t status = 0;
  uint32_t bytesCheck = 0;  // CheckBytes of the bytes that follow
  uint64_t size = 0;        // bytes that follow
  uint32_t check = 0;       // of the record, with this field 0
  uint32_t unused = 0;
};

constexpr int32_t ENCODED = 1;  // the bytes are the stream's next
constexpr int32_t REFUSED = 2;  // the encoder refused the job; the bytes say why

// The most sample bytes a job holds: a WAV file's data size is 32 bits.
constexpr uint64_t MAX_SAMPLE_BYTES = UINT32_MAX;
// The most sample bytes of one piece.
constexpr uint32_t PIECE_BYTES = 1u << 20;
// The longest answer to a piece of `sampleBytes` that can be stream bytes
// (an MPEG stream at the highest bitrate is a few times the size of 8-bit
// samples at the lowest rate, and the last piece's answer holds the
// encoder's flush), or a reason.
uint64_t MaxAnswerBytes(uint64_t sampleBytes);

// A check of a run of bytes, as both sides compute it.
uint32_t CheckBytes(const void* data, size_t size);

// A job's record for `size` sample bytes.
JobRecord MakeJob(const PcmFormat& format, const Mp3Settings& settings, uint64_t size);
// The format and settings of a job whose record adds up; false otherwise.
bool ReadJob(const JobRecord& record, PcmFormat* format, Mp3Settings* settings);

// A piece's record for these bytes.
PieceRecord MakePiece(const unsigned char* bytes, size_t size, bool last);
// Whether a piece's record adds up (its bytes still to be checked).
bool PieceAddsUp(const PieceRecord& record);

// An answer's record for these bytes.
AnswerRecord MakeAnswer(int32_t status, const unsigned char* bytes, size_t size);
// Whether an answer's record adds up (its bytes still to be checked).
bool AnswerAddsUp(const AnswerRecord& record, uint64_t sampleBytes);

// Lets a test's encoder misbehave on purpose.
class EncoderTap {
 public:
  virtual ~EncoderTap() = default;
  // Before the first answer to job `index` (from 0) is sent. True: it goes
  // out as made. False: the tap has answered on `answers` itself (or not at
  // all), and the encoder goes on with the next job. May end or stop the
  // process.
  virtual bool BeforeAnswer(int index, const AnswerRecord& record,
                            const std::vector<unsigned char>& bytes, Channel answers) = 0;
};

}  // namespace encoder_wire
