// Encoder processes: LAME's encoder keeps its state per stream, but setting
// one up rewrites tables that are global in the library, so two encoders
// cannot be set up at once in one process. qrnpack's worker threads encode
// in processes of their own: the program's own executable (or another that
// serves the same way) started again with the arguments its front end gave
// (a ChildProcess); the front end sees them first thing and calls
// ServeAsEncoder. A job's samples go over a pipe in pieces and its stream
// comes back in pieces (encoder_wire.h): neither side holds a whole file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoders/encoder_wire.h"
#include "platform/child_process.h"
#include "wav/wave_encoder.h"

// The switch that starts a program as an encoder process.
inline constexpr char ENCODER_PROCESS_SWITCH[] = "--encoder-process";

// How a run starts its encoder processes.
struct EncoderLauncher {
  std::string program;                 // empty: this program's own executable
  std::vector<std::string> arguments;  // what makes that program serve as an encoder
};

// Where a job's samples come from and where its stream goes, piece by piece.
struct StreamJob {
  // The next `size` sample bytes, exactly, into `buffer`; false when they
  // cannot be read.
  std::function<bool(unsigned char* buffer, size_t size)> read;
  // The stream's next bytes; false when they cannot be kept.
  std::function<bool(const unsigned char* bytes, size_t size)> put;
  // Looked at before each piece: set, the job ends (STOPPED).
  const std::atomic<bool>* stop = nullptr;
};

// How an encoding ended. ENCODED: the stream went to `put` whole. REFUSED:
// the encoder refused the format or the settings (why). BROKEN: the
// encoder process broke (why). READ_FAILED, PUT_FAILED: `read` or `put`
// said so. STOPPED: `stop` was set. Bytes `put` has had by then are no
// stream.
enum class EncodeEnd { ENCODED, REFUSED, BROKEN, READ_FAILED, PUT_FAILED, STOPPED };

// One encoder process, seen from the worker thread that owns it: started
// by Start, given one job at a time, ended by Stop (or by the destructor).
class EncoderProcess {
 public:
  explicit EncoderProcess(const EncoderLauncher& launcher);
  ~EncoderProcess();
  EncoderProcess(const EncoderProcess&) = delete;
  EncoderProcess& operator=(const EncoderProcess&) = delete;

  // Starts the process and waits for its greeting. False when it could not
  // be started, or did not answer as an encoder.
  bool Start();
  // Started, and not broken since.
  bool Running() const { return running; }

  // One stream, encoded in the process exactly as Mp3Encoder would in this
  // one (Begin, Put of all the samples, Finish): *stream is the stream.
  // False, with *why, when the encoder refused the job (the process goes on
  // serving: Running() stays true) or when the process broke (it ended, its
  // answer did not add up or failed its check): then it is stopped and
  // Running() is false. Never waits on a process that has ended or been
  // killed.
  bool Encode(const PcmFormat& format, const Mp3Settings& settings, const unsigned char* samples,
              size_t size, std::vector<unsigned char>* stream, std::string* why);
  // The same for `size` sample bytes that `job` reads and a stream that it
  // keeps, a piece at a time. A job that ends in the middle (anything but
  // ENCODED and REFUSED) leaves the process stopped.
  EncodeEnd EncodeStream(const PcmFormat& format, const Mp3Settings& settings, uint64_t size,
                         const StreamJob& job, std::string* why);

  // From any thread: ends the process, so that an Encode in progress
  // returns false, and keeps Start from starting another; its owner still
  // calls Stop.
  void Kill();
  // Ends the process, also in the middle of a job, and reaps it.
  void Stop();

 private:
  bool Broken(const char* what, std::string* why);

  const EncoderLauncher launcher;
  bool running = false;
  ChildProcess child;
};

// The encoder process's whole life, for a front end that finds itself
// started as one: jobs on standard input, streams on standard output, until
// the parent goes away. Returns the exit code. A test's encoder may pass a
// tap that makes it misbehave.
int ServeAsEncoder(encoder_wire::EncoderTap* tap = nullptr);

// SettingsFromAudio in this process, under EncodeHere's lock.
Mp3Settings SettingsFromAudioHere(const unsigned char* stream, size_t streamSize, const PcmFormat& format,
                                  const unsigned char* samples, size_t size);

// The same encoding in this process, for when no encoder process can be
// had. Calls are serialised by one lock: setting up an encoder rewrites
// LAME's global tables.
bool EncodeHere(const PcmFormat& format, const Mp3Settings& settings, const unsigned char* samples,
                size_t size, std::vector<unsigned char>* stream, std::string* why);
// The same, a piece at a time (never BROKEN).
EncodeEnd EncodeStreamHere(const PcmFormat& format, const Mp3Settings& settings, uint64_t size,
                           const StreamJob& job, std::string* why);
