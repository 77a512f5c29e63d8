// What qrnpack and its encoder processes say to each other over their two
// pipes, the same on every platform. The parent sends one whole job (the
// samples' format, the encoder's settings, the sample bytes) and then reads
// the whole answer (the stream, or why the encoder refused); the encoder
// reads the whole job before it encodes, so neither side ever waits on a
// pipe the other is not reading. Every record and every run of bytes
// carries a check: anything that does not add up is a broken encoder.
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

// Before a job's sample bytes.
struct JobRecord {
  char magic[8] = {'q', 'r', 'n', 'e', 'n', 'c', 'J', '1'};
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 0;
  uint32_t dataSize = 0;
  int32_t mode = 0;  // Mp3Settings::Mode
  int32_t kbps = 0;
  int32_t vbrQuality = 0;
  uint32_t samplesCheck = 0;  // CheckBytes of the sample bytes
  uint64_t size = 0;          // sample bytes that follow
  uint32_t check = 0;         // of the record, with this field 0
  uint32_t unused = 0;
};

// Before an answer's bytes: the stream, or the encoder's reason in words.
struct AnswerRecord {
  char magic[8] = {'q', 'r', 'n', 'e', 'n', 'c', 'A', '1'};
  int32_t status = 0;
  uint32_t bytesCheck = 0;  // CheckBytes of the bytes that follow
  uint64_t size = 0;        // bytes that follow
  uint32_t check = 0;       // of the record, with this field 0
  uint32_t unused = 0;
};

constexpr int32_t ENCODED = 1;  // the bytes are the stream
constexpr int32_t REFUSED = 2;  // the encoder refused the job; the bytes say why

// The most sample bytes a job holds: a WAV file's data size is 32 bits.
constexpr uint64_t MAX_SAMPLE_BYTES = UINT32_MAX;
// The longest answer to `sampleBytes` of samples that can be a stream (an
// MPEG stream at the highest bitrate is a few times the size of 8-bit
// samples at the lowest rate), or a reason.
uint64_t MaxAnswerBytes(uint64_t sampleBytes);

// A check of a run of bytes, as both sides compute it.
uint32_t CheckBytes(const void* data, size_t size);

// A job's record for these samples.
JobRecord MakeJob(const PcmFormat& format, const Mp3Settings& settings,
                  const unsigned char* samples, size_t size);
// The format and settings of a job whose record adds up; false otherwise.
bool ReadJob(const JobRecord& record, PcmFormat* format, Mp3Settings* settings);

// An answer's record for these bytes.
AnswerRecord MakeAnswer(int32_t status, const unsigned char* bytes, size_t size);
// Whether an answer's record adds up (its bytes still to be checked).
bool AnswerAddsUp(const AnswerRecord& record, uint64_t sampleBytes);

// Lets a test's encoder misbehave on purpose.
class EncoderTap {
 public:
  virtual ~EncoderTap() = default;
  // Before the answer to job `index` (from 0) is sent. True: it goes out as
  // made. False: the tap has answered on `answers` itself (or not at all),
  // and the encoder goes on with the next job. May end or stop the process.
  virtual bool BeforeAnswer(int index, const AnswerRecord& record,
                            const std::vector<unsigned char>& bytes, Channel answers) = 0;
};

}  // namespace encoder_wire
