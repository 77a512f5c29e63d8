#include "encoders/encoder_process.h"

#include <cstring>
#include <mutex>

using encoder_wire::AnswerRecord;
using encoder_wire::GREETING;
using encoder_wire::Hello;
using encoder_wire::JobRecord;

EncoderProcess::EncoderProcess(const EncoderLauncher& launcher) : launcher(launcher) {}

EncoderProcess::~EncoderProcess() { Stop(); }

bool EncoderProcess::Start() {
  if (running) return true;
  if (!child.Start(launcher.program, launcher.arguments)) return false;
  running = true;
  Hello hello;
  hello.parentId = CurrentProcessId();
  char greeting[sizeof GREETING] = {};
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
  Stop();
  return false;
}

bool EncoderProcess::Encode(const PcmFormat& format, const Mp3Settings& settings,
                            const unsigned char* samples, size_t size,
                            std::vector<unsigned char>* stream, std::string* why) {
  if (!running) {
    *why = "no encoder process is running";
    return false;
  }
  if (size > encoder_wire::MAX_SAMPLE_BYTES) {
    *why = "more sample bytes than a WAV file holds";
    return false;
  }
  // The whole job, then the whole answer: the encoder reads all of the job
  // before it writes a byte.
  const JobRecord job = encoder_wire::MakeJob(format, settings, samples, size);
  if (!WriteAll(child.Input(), &job, sizeof job) || !WriteAll(child.Input(), samples, size)) {
    return Broken("the encoder process ended before it had the job", why);
  }
  AnswerRecord answer;
  if (!ReadAll(child.Output(), &answer, sizeof answer)) {
    return Broken("the encoder process ended before it answered", why);
  }
  if (!encoder_wire::AnswerAddsUp(answer, size)) {
    return Broken("the encoder process answered with a damaged record", why);
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(answer.size));
  if (!ReadAll(child.Output(), bytes.data(), bytes.size())) {
    return Broken("the encoder process ended in the middle of its answer", why);
  }
  if (encoder_wire::CheckBytes(bytes.data(), bytes.size()) != answer.bytesCheck) {
    return Broken("the encoder process's answer failed its check", why);
  }
  if (answer.status == encoder_wire::REFUSED) {
    why->assign(bytes.begin(), bytes.end());
    return false;
  }
  *stream = std::move(bytes);
  return true;
}

void EncoderProcess::Kill() { child.Kill(); }

void EncoderProcess::Stop() {
  child.Stop();
  running = false;
}

namespace {

// Jobs from `jobs`, each answered on `answers`, until the parent goes away
// or sends what does not add up (nothing after it could be told apart).
void ServeJobs(Channel jobs, Channel answers, encoder_wire::EncoderTap* tap) {
  for (int index = 0;; ++index) {
    JobRecord job;
    PcmFormat format;
    Mp3Settings settings;
    if (!ReadAll(jobs, &job, sizeof job) || !encoder_wire::ReadJob(job, &format, &settings)) {
      return;
    }
    std::vector<unsigned char> samples(static_cast<size_t>(job.size));
    if (!ReadAll(jobs, samples.data(), samples.size()) ||
        encoder_wire::CheckBytes(samples.data(), samples.size()) != job.samplesCheck) {
      return;
    }
    std::vector<unsigned char> bytes;
    std::string why;
    int32_t status = encoder_wire::ENCODED;
    if (!EncodeHere(format, settings, samples.data(), samples.size(), &bytes, &why)) {
      status = encoder_wire::REFUSED;
      bytes.assign(why.begin(), why.end());
    }
    const AnswerRecord answer = encoder_wire::MakeAnswer(status, bytes.data(), bytes.size());
    if (tap != nullptr && !tap->BeforeAnswer(index, answer, bytes, answers)) continue;
    if (!WriteAll(answers, &answer, sizeof answer) ||
        !WriteAll(answers, bytes.data(), bytes.size())) {
      return;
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
  std::lock_guard<std::mutex> lock(LocalEncoderLock());
  std::vector<unsigned char> made;
  Mp3Encoder encoder;
  if (!encoder.Begin(format, settings, why)) return false;
  if (!encoder.Put(samples, size, &made) || !encoder.Finish(&made)) {
    *why = "the encoder failed";
    return false;
  }
  *stream = std::move(made);
  return true;
}
