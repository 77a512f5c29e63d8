#include "api/workers.h"

#include <cstring>
#include <thread>

#include "decoders/decoder_process.h"
#include "encoders/encoder_process.h"

#include "platform/module_path.h"
#include "platform/path_facts.h"
#include "platform/system_rules.h"

namespace qrn_api {

// The switch a program serves as one of a run's decoders on.
constexpr char DECODER_SWITCH[] = "--decoder-process";

namespace {

constexpr char WORKER_NAME[] = "qrn-worker";

// qrn-worker in the folder of the binary that holds this code (the shared
// library, the Python module, or a program linked with the library), or "".
std::string WorkerBeside() {
  static const std::string found = [] {
    const std::string folder = FolderOfCodeAt(reinterpret_cast<const void*>(&WorkerBeside));
    if (folder.empty()) return std::string();
    const std::string path =
        folder + system_rules::PATH_SEPARATOR + WORKER_NAME + system_rules::PROGRAM_SUFFIX;
    return FactsOfPath(path).kind == PathFacts::Kind::REGULAR ? path : std::string();
  }();
  return found;
}

}  // namespace

WorkerLaunchers LaunchersFor(const qrn::Workers& workers) {
  WorkerLaunchers launchers;
  if (workers.program.empty()) {
    if (!workers.decoderArguments.empty() || !workers.encoderArguments.empty()) {
      // The program's own executable, serving on its own switches.
      if (!workers.decoderArguments.empty()) {
        launchers.decoders = DecoderLauncher{"", workers.decoderArguments};
      }
      if (!workers.encoderArguments.empty()) {
        launchers.encoders = EncoderLauncher{"", workers.encoderArguments};
      }
      return launchers;
    }
    const std::string worker = WorkerBeside();
    if (worker.empty()) return launchers;
    launchers.decoders = DecoderLauncher{worker, {DECODER_SWITCH}};
    launchers.encoders = EncoderLauncher{worker, {ENCODER_PROCESS_SWITCH}};
    return launchers;
  }
  launchers.decoders = DecoderLauncher{
      workers.program, workers.decoderArguments.empty() ? std::vector<std::string>{DECODER_SWITCH}
                                                        : workers.decoderArguments};
  launchers.encoders = EncoderLauncher{
      workers.program, workers.encoderArguments.empty()
                           ? std::vector<std::string>{ENCODER_PROCESS_SWITCH}
                           : workers.encoderArguments};
  return launchers;
}

int ThreadsFor(int threads) {
  if (threads > 0) return threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace qrn_api

namespace qrn {

bool Workers::Available(const Workers& workers) {
  return qrn_api::LaunchersFor(workers).decoders.has_value();
}

}  // namespace qrn

namespace qrn {

Workers Workers::OwnProgram() {
  Workers own;
  own.decoderArguments = {qrn_api::DECODER_SWITCH};
  own.encoderArguments = {ENCODER_PROCESS_SWITCH};
  return own;
}

int ServeAsWorker(int argc, char** argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return -1;
  if (std::strcmp(argv[1], qrn_api::DECODER_SWITCH) == 0) return ServeAsDecoder();
  if (std::strcmp(argv[1], ENCODER_PROCESS_SWITCH) == 0) return ServeAsEncoder();
  return -1;
}

}  // namespace qrn
