// Encoder processes: a job encoded in a process gives the bytes the same job
// gives in this one, job after job and from threads in parallel; a process
// that ends, answers garbage or is killed in the middle of a job makes
// Encode false with a reason, and nothing waits on it. This program is its
// own encoder: started with the switch (and, for one that breaks on
// purpose, how), its main serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "encoders/encoder_process.h"
#include "support/temp_dir.h"
#include "support/tone_encoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A switch this program answers with something other than a greeting.
constexpr char NOT_AN_ENCODER_SWITCH[] = "--not-an-encoder";

// How a test's encoder breaks, at its second job (the first is answered
// well), after leaving a mark (a file) in a folder for the test to wait on.
enum class Fault { NONE, EXIT_BEFORE_ANSWER, EXIT_IN_ANSWER, GARBLE, BAD_CHECK, HANG };

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::NONE:
      return "none";
    case Fault::EXIT_BEFORE_ANSWER:
      return "exit-before";
    case Fault::EXIT_IN_ANSWER:
      return "exit-in";
    case Fault::GARBLE:
      return "garble";
    case Fault::BAD_CHECK:
      return "bad-check";
    case Fault::HANG:
      return "hang";
  }
  return "none";
}

constexpr int FAULTY_JOB = 1;

EncoderLauncher Launcher() { return EncoderLauncher{"", {ENCODER_PROCESS_SWITCH}}; }

EncoderLauncher LauncherFor(Fault fault, const fs::path& folder) {
  return EncoderLauncher{"", {ENCODER_PROCESS_SWITCH, FaultName(fault), folder.string()}};
}

struct Job {
  const char* what;
  PcmFormat format;
  Mp3Settings settings;
  Bytes samples;
};

Mp3Settings Cbr(int kbps) {
  Mp3Settings settings;
  settings.kbps = kbps;
  return settings;
}

Mp3Settings Vbr(int quality) {
  Mp3Settings settings;
  settings.mode = Mp3Settings::Mode::VBR;
  settings.vbrQuality = quality;
  return settings;
}

// A tone's samples as they lie in its WAV file, at the given width.
Job ToneJob(const char* what, int rate, int channels, int bits, double seconds,
            const Mp3Settings& settings, double frequency = 440.0) {
  const qrn_test::ByteVector file =
      qrn_test::ToneWaveFile(qrn_test::Tone(rate, channels, seconds, frequency), bits);
  Job job{what, {}, settings, Bytes(file.begin() + 44, file.end())};
  job.format.rate = rate;
  job.format.channels = channels;
  job.format.bitsPerSample = bits;
  job.format.dataSize = static_cast<uint32_t>(job.samples.size());
  return job;
}

const std::vector<Job>& Jobs() {
  static const std::vector<Job> jobs = [] {
    std::vector<Job> made = {
        ToneJob("mono 44100 Hz, 16 bits, CBR 128", 44100, 1, 16, 0.4, Cbr(128)),
        ToneJob("stereo 22050 Hz, 8 bits, VBR 4", 22050, 2, 8, 0.5, Vbr(4), 660.0),
        ToneJob("stereo 48000 Hz, 16 bits, CBR 320", 48000, 2, 16, 0.3, Cbr(320), 1000.0),
        ToneJob("mono 8000 Hz, 8 bits, VBR 0", 8000, 1, 8, 0.6, Vbr(0), 300.0),
        ToneJob("no samples", 44100, 2, 16, 0.0, Cbr(128)),
    };
    // A last sample frame cut short: the encoder keeps it back, as a file's
    // stray byte.
    Job cut = ToneJob("stereo 32000 Hz, 16 bits, a frame cut short", 32000, 2, 16, 0.2, Cbr(96));
    cut.samples.resize(cut.samples.size() - 3);
    made.push_back(cut);
    return made;
  }();
  return jobs;
}

Bytes EncodedHere(const Job& job) {
  Bytes stream;
  std::string why;
  EXPECT_TRUE(EncodeHere(job.format, job.settings, job.samples.data(), job.samples.size(),
                         &stream, &why))
      << job.what << ": " << why;
  return stream;
}

// Waits until the planned encoder has reached its fault. The time limit is
// a safety net only: the wait is for the file.
bool WaitForMark(const fs::path& folder) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(folder / "mark")) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(EncoderProcess, GivesTheBytesOfAnEncodingHere) {
  EncoderProcess process(Launcher());
  ASSERT_TRUE(process.Start());
  // Job after job in one process: nothing of one job stays for the next.
  for (int round = 0; round < 2; ++round) {
    for (const Job& job : Jobs()) {
      SCOPED_TRACE(job.what);
      const Bytes expected = EncodedHere(job);
      if (!job.samples.empty()) {
        EXPECT_GT(expected.size(), 1000u);
      }
      Bytes stream = {1, 2, 3};
      std::string why;
      ASSERT_TRUE(process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(),
                                 &stream, &why))
          << why;
      EXPECT_EQ(stream, expected);
    }
  }
  EXPECT_TRUE(process.Running());
}

TEST(EncoderProcess, AJobTheEncoderRefusesLeavesTheProcessServing) {
  Job refused = Jobs()[0];
  refused.format.channels = 3;
  std::string whyHere;
  Bytes stream;
  ASSERT_FALSE(EncodeHere(refused.format, refused.settings, refused.samples.data(),
                          refused.samples.size(), &stream, &whyHere));
  ASSERT_FALSE(whyHere.empty());

  EncoderProcess process(Launcher());
  ASSERT_TRUE(process.Start());
  std::string why;
  EXPECT_FALSE(process.Encode(refused.format, refused.settings, refused.samples.data(),
                              refused.samples.size(), &stream, &why));
  EXPECT_EQ(why, whyHere);
  EXPECT_TRUE(process.Running());
  const Job& next = Jobs()[1];
  ASSERT_TRUE(process.Encode(next.format, next.settings, next.samples.data(), next.samples.size(),
                             &stream, &why))
      << why;
  EXPECT_EQ(stream, EncodedHere(next));
}

TEST(EncoderProcess, ParallelProcessesGiveEachJobItsSerialBytes) {
  const std::vector<Job>& jobs = Jobs();
  std::vector<Bytes> serial;
  for (const Job& job : jobs) serial.push_back(EncodedHere(job));

  // Every thread encodes every job, each starting at another one, so that
  // the processes set up different encoders at once.
  constexpr int THREADS = 3;
  std::vector<std::vector<Bytes>> results(THREADS, std::vector<Bytes>(jobs.size()));
  std::vector<std::string> failures(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      EncoderProcess process(Launcher());
      if (!process.Start()) {
        failures[t] = "no start";
        return;
      }
      for (size_t i = 0; i < jobs.size(); ++i) {
        const size_t index = (i + static_cast<size_t>(t)) % jobs.size();
        const Job& job = jobs[index];
        std::string why;
        if (!process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(),
                            &results[t][index], &why)) {
          failures[t] = std::string(job.what) + ": " + why;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(failures[t], "");
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(results[t][i], serial[i]) << jobs[i].what;
  }
}

TEST(EncoderProcess, EncodingHereFromParallelThreadsGivesTheSerialBytes) {
  // The in-process fallback is taken by several workers at once.
  const std::vector<Job>& jobs = Jobs();
  std::vector<Bytes> serial;
  for (const Job& job : jobs) serial.push_back(EncodedHere(job));
  constexpr int THREADS = 3;
  std::vector<std::vector<Bytes>> results(THREADS, std::vector<Bytes>(jobs.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < jobs.size(); ++i) {
        const size_t index = (i + static_cast<size_t>(t)) % jobs.size();
        const Job& job = jobs[index];
        std::string why;
        EncodeHere(job.format, job.settings, job.samples.data(), job.samples.size(),
                   &results[t][index], &why);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(results[t][i], serial[i]) << jobs[i].what;
  }
}

// A WAV of any size goes to the encoder a piece at a time and its stream
// comes back as it is made: no side ever holds more than a piece of samples
// and its answer, and the stream is the one a whole-file encoding gives,
// in the process or here. A stop ends the job at its next piece.
TEST(EncoderProcess, SamplesGoInPiecesAndTheStreamComesBackAsItIsMade) {
  const Job job = ToneJob("a long job", 44100, 2, 16, 20.0, Cbr(128));  // 3.5 MB: several pieces
  ASSERT_GT(job.samples.size(), 3u * encoder_wire::PIECE_BYTES);
  const Bytes expected = EncodedHere(job);
  struct Seen {
    size_t largestRead = 0;
    size_t readWhenFirstPut = 0;  // sample bytes read when the first stream bytes came
    size_t read = 0;
    Bytes stream;
  };
  const auto streamJob = [&job](Seen* seen, const std::atomic<bool>* stop) {
    StreamJob streaming;
    streaming.read = [&job, seen](unsigned char* buffer, size_t count) {
      seen->largestRead = std::max(seen->largestRead, count);
      std::memcpy(buffer, job.samples.data() + seen->read, count);
      seen->read += count;
      return true;
    };
    streaming.put = [seen](const unsigned char* bytes, size_t count) {
      if (seen->stream.empty()) seen->readWhenFirstPut = seen->read;
      seen->stream.insert(seen->stream.end(), bytes, bytes + count);
      return true;
    };
    streaming.stop = stop;
    return streaming;
  };
  for (const bool inProcess : {true, false}) {
    SCOPED_TRACE(inProcess ? "encoder process" : "here");
    Seen seen;
    std::string why;
    EncoderProcess process(Launcher());
    EncodeEnd end;
    if (inProcess) {
      ASSERT_TRUE(process.Start());
      end = process.EncodeStream(job.format, job.settings, job.samples.size(), streamJob(&seen, nullptr), &why);
    } else {
      end = EncodeStreamHere(job.format, job.settings, job.samples.size(), streamJob(&seen, nullptr), &why);
    }
    ASSERT_EQ(end, EncodeEnd::ENCODED) << why;
    EXPECT_EQ(seen.stream, expected);
    EXPECT_EQ(seen.read, job.samples.size());
    EXPECT_LE(seen.largestRead, encoder_wire::PIECE_BYTES);
    EXPECT_LE(seen.readWhenFirstPut, encoder_wire::PIECE_BYTES);

    // Stopped: no more is read, and a process in the middle of the job is
    // stopped with it.
    std::atomic<bool> stop{false};
    Seen stopped;
    StreamJob stopping = streamJob(&stopped, &stop);
    const auto read = stopping.read;
    stopping.read = [read, &stop](unsigned char* buffer, size_t count) {
      stop = true;
      return read(buffer, count);
    };
    end = inProcess ? process.EncodeStream(job.format, job.settings, job.samples.size(), stopping, &why)
                    : EncodeStreamHere(job.format, job.settings, job.samples.size(), stopping, &why);
    EXPECT_EQ(end, EncodeEnd::STOPPED);
    EXPECT_EQ(stopped.read, encoder_wire::PIECE_BYTES);
    if (inProcess) {
      EXPECT_FALSE(process.Running());
      // Started again, it serves the next job from its beginning.
      ASSERT_TRUE(process.Start());
      Bytes again;
      ASSERT_TRUE(process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(), &again, &why)) << why;
      EXPECT_EQ(again, expected);
    }
  }
}

struct BreakCase {
  Fault fault;
  const char* why;
};

TEST(EncoderProcess, AProcessThatBreaksIsToldAndStopped) {
  const BreakCase cases[] = {
      {Fault::EXIT_BEFORE_ANSWER, "the encoder process ended before it answered"},
      {Fault::EXIT_IN_ANSWER, "the encoder process ended in the middle of its answer"},
      {Fault::GARBLE, "the encoder process answered with a damaged record"},
      {Fault::BAD_CHECK, "the encoder process's answer failed its check"},
  };
  const Job& job = Jobs()[1];
  const Bytes expected = EncodedHere(job);
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(FaultName(c.fault));
    qrn_test::TempDir dir;
    EncoderProcess process(LauncherFor(c.fault, dir.Path()));
    ASSERT_TRUE(process.Start());
    Bytes stream;
    std::string why;
    ASSERT_TRUE(process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(),
                               &stream, &why))
        << why;
    EXPECT_EQ(stream, expected);
    EXPECT_FALSE(process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(),
                                &stream, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(stream, expected) << "a failed job leaves the stream alone";
    // A process that broke takes no more jobs, and says so.
    EXPECT_FALSE(process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(),
                                &stream, &why));
    EXPECT_EQ(why, "no encoder process is running");
  }
}

TEST(EncoderProcess, KilledInTheMiddleOfAJobItFailsWithoutWaiting) {
  qrn_test::TempDir dir;
  EncoderProcess process(LauncherFor(Fault::HANG, dir.Path()));
  ASSERT_TRUE(process.Start());
  const Job& job = Jobs()[0];
  Bytes stream;
  std::string why;
  ASSERT_TRUE(process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(),
                             &stream, &why))
      << why;
  // The second job hangs in the process, once it has all of it; another
  // thread kills the process then.
  std::thread killer([&] {
    EXPECT_TRUE(WaitForMark(dir.Path())) << "the encoder never reached its fault";
    process.Kill();
  });
  const bool encoded = process.Encode(job.format, job.settings, job.samples.data(),
                                      job.samples.size(), &stream, &why);
  killer.join();
  EXPECT_FALSE(encoded);
  EXPECT_EQ(why, "the encoder process ended before it answered");
  EXPECT_FALSE(process.Running());
  // Killed, it is never started again.
  EXPECT_FALSE(process.Start());
}

TEST(EncoderProcess, KilledBeforeAJobItFails) {
  // The job is larger than any pipe holds: its write meets the end of the
  // process, and fails (it never ends this one with a signal).
  const Job job = ToneJob("long", 44100, 2, 16, 3.0, Cbr(128));
  EncoderProcess process(Launcher());
  ASSERT_TRUE(process.Start());
  process.Kill();
  Bytes stream;
  std::string why;
  EXPECT_FALSE(process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(),
                              &stream, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(process.Running());
}

TEST(EncoderProcess, AProgramThatDoesNotServeIsNoEncoder) {
  const EncoderLauncher launchers[] = {
      {"", {NOT_AN_ENCODER_SWITCH}},
      {(fs::temp_directory_path() / "no-such-program-here").string(), {ENCODER_PROCESS_SWITCH}},
  };
  for (const EncoderLauncher& launcher : launchers) {
    SCOPED_TRACE(launcher.program + " " + launcher.arguments[0]);
    EncoderProcess process(launcher);
    EXPECT_FALSE(process.Start());
    EXPECT_FALSE(process.Running());
    Bytes stream;
    std::string why;
    const Job& job = Jobs()[0];
    EXPECT_FALSE(process.Encode(job.format, job.settings, job.samples.data(), job.samples.size(),
                                &stream, &why));
  }
}

}  // namespace

namespace {

// An encoder that breaks on purpose at its second job.
class FaultTap : public encoder_wire::EncoderTap {
 public:
  FaultTap(Fault fault, fs::path folder) : fault(fault), folder(std::move(folder)) {}

  bool BeforeAnswer(int index, const encoder_wire::AnswerRecord& record, const Bytes& bytes,
                    Channel answers) override {
    if (index != FAULTY_JOB) return true;
    std::ofstream(folder / "mark").put('x');
    switch (fault) {
      case Fault::NONE:
        return true;
      case Fault::EXIT_BEFORE_ANSWER:
        std::_Exit(0);
      case Fault::EXIT_IN_ANSWER:
        WriteAll(answers, &record, sizeof record);
        WriteAll(answers, bytes.data(), bytes.size() / 2);
        std::_Exit(0);
      case Fault::GARBLE: {
        unsigned char noise[sizeof record];
        for (size_t i = 0; i < sizeof noise; ++i) noise[i] = static_cast<unsigned char>(i * 37);
        WriteAll(answers, noise, sizeof noise);
        return false;
      }
      case Fault::BAD_CHECK: {
        Bytes changed = bytes;
        changed[changed.size() / 2] ^= 0x10;
        WriteAll(answers, &record, sizeof record);
        WriteAll(answers, changed.data(), changed.size());
        return false;
      }
      case Fault::HANG:
#ifdef _WIN32
        for (;;) Sleep(INFINITE);
#else
        for (;;) pause();
#endif
    }
    return true;
  }

 private:
  const Fault fault;
  const fs::path folder;
};

int ServeAsTestEncoder(int argc, char** argv) {
  if (argc == 2) return ServeAsEncoder();
  Fault fault = Fault::NONE;
  for (Fault f : {Fault::NONE, Fault::EXIT_BEFORE_ANSWER, Fault::EXIT_IN_ANSWER, Fault::GARBLE,
                  Fault::BAD_CHECK, Fault::HANG}) {
    if (std::strcmp(argv[2], FaultName(f)) == 0) fault = f;
  }
  FaultTap tap(fault, argv[3]);
  return ServeAsEncoder(&tap);
}

}  // namespace

int main(int argc, char** argv) {
  // Started by these tests as an encoder, or as a program that is none.
  if ((argc == 2 || argc == 4) && std::strcmp(argv[1], ENCODER_PROCESS_SWITCH) == 0) {
    return ServeAsTestEncoder(argc, argv);
  }
  if (argc == 2 && std::strcmp(argv[1], NOT_AN_ENCODER_SWITCH) == 0) {
    const char answer[] = "not one of those";
    WriteAll(ToParent(), answer, sizeof answer);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
