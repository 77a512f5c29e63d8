// How a library run starts its worker processes (qrn::Workers): the
// program's own executable with its switch, a program named by the caller,
// or qrn-worker found beside the library's code. None found: the run does
// every piece on its own thread.
#pragma once

#include <optional>

#include "decoders/decoder_launcher.h"
#include "encoders/encoder_process.h"
#include "qrn/qrn.hpp"

namespace qrn_api {

struct WorkerLaunchers {
  std::optional<DecoderLauncher> decoders;
  std::optional<EncoderLauncher> encoders;
};

WorkerLaunchers LaunchersFor(const qrn::Workers& workers);

// The threads a run with `threads` asked for uses (0: one per core).
int ThreadsFor(int threads);

}  // namespace qrn_api
