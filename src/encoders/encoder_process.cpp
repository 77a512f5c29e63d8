/*
 * Encodes PCM samples to an MP3 stream a piece at a time, in a child process or in this one, and
 * holds both ends of the talk between parent and child. The parent sends a job record, then
 * strictly alternates: one piece out, one answer in, the answer's bytes on to the job's `put`. The
 * child's loop reads and answers in the same order, so a job cut short midway or an answer that
 * fails its check costs the process, while a refusal at the first piece leaves it serving. The
 * in-process functions run the same piece loop under one shared lock.
 */
#include "encoders/encoder_process.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

using encoder_wire::AnswerRecord;
using encoder_wire::GREETING;
using encoder_wire::Hello;
using encoder_wire::JobRecord;
using encoder_wire::PieceRecord;

EncoderProcess::EncoderProcess(const EncoderLauncher& launcher) : launcher(launcher) {}

EncoderProcess::~EncoderProcess() { Stop(); }

bool EncoderProcess::Start() {
  if (running) return true;
  if (!child.Start(launcher.program, launcher.arguments)) return false;
  running = true;
  Hello hello;
  hello.parentId = CurrentProcessId();
  char greeting[sizeof GREETING] = {};
  // The hello must go out before the greeting is read: the child writes its greeting only after
  // reading the hello, so the other order would leave both sides waiting.
  if (!WriteAll(child.Input(), &hello, sizeof hello) ||
      !ReadAll(child.Output(), greeting, sizeof greeting) ||
      std::memcmp(greeting, GREETING, sizeof greeting) != 0 || !child.Answered()) {
    Stop();
    return false;
  }
  return true;
}

bool EncoderProcess::Broken(const char* what, std::string* why) {
  *why = what;
  // Stopping also clears `running`, so the next EncodeStream is turned away before it writes
  // anything.
  Stop();
  return false;
}

namespace {

// A whole job in memory, as a StreamJob.
StreamJob MemoryJob(const unsigned char* samples, size_t size, std::vector<unsigned char>* made) {
  // The job only borrows `samples` and `made`; both must outlive it.
  StreamJob job;
  // The offset is shared because a std::function may be copied, and the copies must go on from the
  // same place.
  auto at = std::make_shared<size_t>(0);
  job.read = [samples, size, at](unsigned char* buffer, size_t count) {
    // Compared with what remains, so the sum cannot overflow: with size 10 and 8 taken, a count of
    // 3 exceeds 2 and fails without moving the offset.
    if (count > size - *at) return false;
    if (count > 0) std::memcpy(buffer, samples + *at, count);
    *at += count;
    return true;
  };
  job.put = [made](const unsigned char* bytes, size_t count) {
    made->insert(made->end(), bytes, bytes + count);
    return true;
  };
  return job;
}

}  // namespace

bool EncoderProcess::Encode(const PcmFormat& format, const Mp3Settings& settings,
                            const unsigned char* samples, size_t size,
                            std::vector<unsigned char>* stream, std::string* why) {
  // Gathered apart from `*stream`, which stays as it was unless the whole encoding succeeds.
  std::vector<unsigned char> made;
  if (samples == nullptr && size > 0) {
    *why = "no samples";
    return false;
  }
  if (EncodeStream(format, settings, size, MemoryJob(samples, size, &made), why) != EncodeEnd::ENCODED) {
    return false;
  }
  *stream = std::move(made);
  return true;
}

EncodeEnd EncoderProcess::EncodeStream(const PcmFormat& format, const Mp3Settings& settings, uint64_t size,
                                       const StreamJob& job, std::string* why) {
  if (!running) {
    *why = "no encoder process is running";
    return EncodeEnd::BROKEN;
  }
  // Refused before anything is written, so the process is still ready for another job.
  if (size > encoder_wire::MAX_SAMPLE_BYTES) {
    *why = "more sample bytes than a WAV file holds";
    return EncodeEnd::REFUSED;
  }
  const auto broken = [&](const char* what) {
    Broken(what, why);
    return EncodeEnd::BROKEN;
  };
  // Ended in the middle of a job: the process cannot be told where the
  // next one begins.
  const auto cut = [&](EncodeEnd end, const char* what) {
    *why = what;
    Stop();
    return end;
  };
  const JobRecord record = encoder_wire::MakeJob(format, settings, size);
  if (!WriteAll(child.Input(), &record, sizeof record)) {
    return broken("the encoder process ended before it had the job");
  }
  std::vector<unsigned char> piece(static_cast<size_t>(std::min<uint64_t>(size, encoder_wire::PIECE_BYTES)));
  std::vector<unsigned char> answerBytes;
  uint64_t left = size;
  bool first = true;
  // At least one piece is sent, even for size 0: count is 0, nothing is read, and `last` is set at
  // once, which is what makes the child finish. With pieces of P bytes, a size of 2P + 5 goes as
  // P, P and 5, and a size of 2P as two pieces, the second marked last.
  for (;;) {
    if (job.stop != nullptr && job.stop->load()) return cut(EncodeEnd::STOPPED, "stopped");
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, encoder_wire::PIECE_BYTES));
    if (count > 0 && !job.read(piece.data(), count)) return cut(EncodeEnd::READ_FAILED, "the samples cannot be read");
    left -= count;
    const bool last = left == 0;
    const PieceRecord pieceRecord = encoder_wire::MakePiece(piece.data(), count, last);
    if (!WriteAll(child.Input(), &pieceRecord, sizeof pieceRecord) || !WriteAll(child.Input(), piece.data(), count)) {
      return broken(first ? "the encoder process ended before it had the job"
                          : "the encoder process ended in the middle of the job");
    }
    AnswerRecord answer;
    if (!ReadAll(child.Output(), &answer, sizeof answer)) {
      return broken("the encoder process ended before it answered");
    }
    // Has to pass before `answer.size` is used to size the buffer below.
    if (!encoder_wire::AnswerAddsUp(answer, count)) {
      return broken("the encoder process answered with a damaged record");
    }
    answerBytes.resize(static_cast<size_t>(answer.size));
    if (!ReadAll(child.Output(), answerBytes.data(), answerBytes.size())) {
      return broken("the encoder process ended in the middle of its answer");
    }
    if (encoder_wire::CheckBytes(answerBytes.data(), answerBytes.size()) != answer.bytesCheck) {
      return broken("the encoder process's answer failed its check");
    }
    if (answer.status == encoder_wire::REFUSED) {
      // Only the first piece is refused; the encoder waits for a new job.
      if (!first) return broken("the encoder process answered with a damaged record");
      why->assign(answerBytes.begin(), answerBytes.end());
      return EncodeEnd::REFUSED;
    }
    // A piece may yield no stream bytes yet; `put` is then not called.
    if (!answerBytes.empty() && !job.put(answerBytes.data(), answerBytes.size())) {
      return cut(EncodeEnd::PUT_FAILED, "the stream cannot be kept");
    }
    first = false;
    if (last) return EncodeEnd::ENCODED;
  }
}

// Leaves `running` alone: it is a plain bool that belongs to the owner's thread, and this may be
// called from another.
void EncoderProcess::Kill() { child.Kill(); }

void EncoderProcess::Stop() {
  child.Stop();
  running = false;
}

namespace {

// Jobs from `jobs`, each piece answered on `answers`, until the parent goes
// away or sends what does not add up (nothing after it could be told
// apart).
void ServeJobs(Channel jobs, Channel answers, encoder_wire::EncoderTap* tap) {
  std::vector<unsigned char> samples;
  std::vector<unsigned char> bytes;
  for (int index = 0;; ++index) {
    JobRecord job;
    PcmFormat format;
    Mp3Settings settings;
    if (!ReadAll(jobs, &job, sizeof job) || !encoder_wire::ReadJob(job, &format, &settings)) {
      return;
    }
    Mp3Encoder encoder;
    std::string why;
    // A refusal here is kept, not sent: the parent reads its first answer only after writing the
    // first piece, so that piece is read and checked before the reason goes back.
    bool refused = !encoder.Begin(format, settings, &why);
    uint64_t left = job.size;
    for (bool first = true;; first = false) {
      encoder_wire::PieceRecord piece;
      // `last` must agree with the bytes left: with 100 left, a piece of 100 must be marked last
      // and one of 60 must not. Ruling out a larger piece also keeps `left` from wrapping below
      // zero.
      if (!ReadAll(jobs, &piece, sizeof piece) || !encoder_wire::PieceAddsUp(piece) || piece.size > left ||
          (piece.last != 0) != (piece.size == left)) {
        return;
      }
      samples.resize(piece.size);
      if (!ReadAll(jobs, samples.data(), samples.size()) ||
          encoder_wire::CheckBytes(samples.data(), samples.size()) != piece.bytesCheck) {
        return;
      }
      left -= piece.size;
      int32_t status = encoder_wire::ENCODED;
      bytes.clear();
      // Finish follows the last Put into the same vector, so one answer covers both.
      if (!refused && (!encoder.Put(samples.data(), samples.size(), &bytes) ||
                       (piece.last != 0 && !encoder.Finish(&bytes)))) {
        refused = true;
        why = "the encoder failed";
      }
      if (refused) {
        status = encoder_wire::REFUSED;
        // The reason replaces any stream bytes of this piece; the parent takes a refused answer's
        // bytes as its `why`.
        bytes.assign(why.begin(), why.end());
      }
      const AnswerRecord answer = encoder_wire::MakeAnswer(status, bytes.data(), bytes.size());
      // Asked only at a job's first answer; on false, nothing more is written here and the loop
      // goes on to read the next job.
      if (first && tap != nullptr && !tap->BeforeAnswer(index, answer, bytes, answers)) break;
      if (!WriteAll(answers, &answer, sizeof answer) || !WriteAll(answers, bytes.data(), bytes.size())) {
        return;
      }
      // A refused job ends at its answer; the parent sends no more of it.
      if (refused || piece.last != 0) break;
    }
  }
}

}  // namespace

int ServeAsEncoder(encoder_wire::EncoderTap* tap) {
  TieToParent();
  const Channel jobs = FromParent();
  const Channel answers = ToParent();
  Hello hello;
  const Hello expected;
  if (!ReadAll(jobs, &hello, sizeof hello) ||
      std::memcmp(hello.magic, expected.magic, sizeof hello.magic) != 0) {
    return 1;
  }
  // The parent ended before this was tied to it: nobody will end this.
  if (!ParentIs(hello.parentId)) return 1;
  // The exit code is 0 however the serving ends; 1 is kept for a failed hello or the wrong parent.
  if (WriteAll(answers, GREETING, sizeof GREETING)) ServeJobs(jobs, answers, tap);
  return 0;
}

namespace {

// Every encoder set up in this process is set up under it.
std::mutex& LocalEncoderLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Mp3Settings SettingsFromAudioHere(const unsigned char* stream, size_t streamSize, const PcmFormat& format,
                                  const unsigned char* samples, size_t size) {
  std::lock_guard<std::mutex> lock(LocalEncoderLock());
  return SettingsFromAudio(stream, streamSize, format, samples, size);
}

bool EncodeHere(const PcmFormat& format, const Mp3Settings& settings, const unsigned char* samples,
                size_t size, std::vector<unsigned char>* stream, std::string* why) {
  std::vector<unsigned char> made;
  if (samples == nullptr && size > 0) {
    *why = "no samples";
    return false;
  }
  // The lock is not taken here, because EncodeStreamHere takes it and a std::mutex cannot be
  // locked twice by one thread.
  if (EncodeStreamHere(format, settings, size, MemoryJob(samples, size, &made), why) != EncodeEnd::ENCODED) {
    return false;
  }
  *stream = std::move(made);
  return true;
}

EncodeEnd EncodeStreamHere(const PcmFormat& format, const Mp3Settings& settings, uint64_t size,
                           const StreamJob& job, std::string* why) {
  // Held until the stream ends, also while `read` and `put` run, so neither may call back into the
  // functions that take this lock.
  std::lock_guard<std::mutex> lock(LocalEncoderLock());
  Mp3Encoder encoder;
  if (!encoder.Begin(format, settings, why)) return EncodeEnd::REFUSED;
  std::vector<unsigned char> piece(static_cast<size_t>(std::min<uint64_t>(size, encoder_wire::PIECE_BYTES)));
  std::vector<unsigned char> made;
  uint64_t left = size;
  for (;;) {
    if (job.stop != nullptr && job.stop->load()) {
      *why = "stopped";
      return EncodeEnd::STOPPED;
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, encoder_wire::PIECE_BYTES));
    if (count > 0 && !job.read(piece.data(), count)) {
      *why = "the samples cannot be read";
      return EncodeEnd::READ_FAILED;
    }
    left -= count;
    made.clear();
    // Unlike in the child process, a failure at a later piece also ends as REFUSED, by which time
    // `put` may already have had bytes.
    if (!encoder.Put(piece.data(), count, &made) || (left == 0 && !encoder.Finish(&made))) {
      *why = "the encoder failed";
      return EncodeEnd::REFUSED;
    }
    if (!made.empty() && !job.put(made.data(), made.size())) {
      *why = "the stream cannot be kept";
      return EncodeEnd::PUT_FAILED;
    }
    if (left == 0) return EncodeEnd::ENCODED;
  }
}
