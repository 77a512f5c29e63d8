// Decoder processes: LAME's decoder writes every frame through a buffer that
// is static in the library, so pieces decoded ahead of the walk are decoded
// in processes of their own. A decoder process is the program's own
// executable (or another that serves the same way) started again with the
// arguments its front end gave (a ChildProcess); the front end sees them
// first thing and calls ServeAsDecoder. The decoder reads the archive
// through a handle the run hands it, never by its path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "decoders/decoder_launcher.h"
#include "decoders/decoder_wire.h"
#include "platform/child_process.h"
#include "platform/in_file.h"

// One decoder process, seen from the run: started by Start, asked for one
// piece at a time, ended by Stop (or by the destructor).
class DecoderProcess {
 public:
  DecoderProcess(const DecoderLauncher& launcher, const InFile* archive);
  ~DecoderProcess();
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;

  // Starts the process and waits for its greeting. False when it could not
  // be started, or did not answer as a decoder.
  bool Start();
  bool Running() const { return running; }
  // Whether this decoder was started by `launcher` over `archive`.
  bool Serves(const DecoderLauncher& other, const InFile* file) const {
    return file == archive && other.program == launcher.program && other.arguments == launcher.arguments;
  }
  // Whether bytes already read from the decoder wait to be taken.
  bool HasUnread() const { return results && results->HasBuffered(); }
  bool Ask(const PieceInfo& piece);
  decoder_wire::RecordReader* Results() { return results.get(); }

  // From any thread: ends the process, so that a read from it or a write to
  // it returns, and keeps Start from starting another; its owner still
  // calls Stop.
  void Kill();
  // Ends the process, also in the middle of a piece, and reaps it.
  void Stop();

 private:
  const DecoderLauncher launcher;
  const InFile* archive;
  bool running = false;
  ChildProcess child;
  std::unique_ptr<decoder_wire::RecordReader> results;
};

// The decoder process's whole life, for a front end that finds itself
// started as one: serves the run that started it over standard input and
// output until the run goes away. Returns the exit code. A test's decoder
// may pass a tap that makes it misbehave.
int ServeAsDecoder(decoder_wire::DecoderTap* tap = nullptr);
