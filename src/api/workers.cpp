/*
 * Works out how a run starts its worker processes and how many threads it uses. LaunchersFor takes
 * the program the caller named, else the program's own executable when only arguments are given,
 * else the worker file that WorkerBeside finds; with none of these both launchers stay empty.
 * Workers::Available asks the same function, so its answer matches what a run would get for
 * decoders.
 */
#include "api/workers.h"

#include <thread>

#include "platform/module_path.h"
#include "platform/path_facts.h"

namespace qrn_api {
namespace {

constexpr char DECODER_SWITCH[] = "--decoder-process";
#ifdef _WIN32
constexpr char WORKER_FILE[] = "\\qrn-worker.exe";
#else
constexpr char WORKER_FILE[] = "/qrn-worker";
#endif

// qrn-worker in the folder of the binary that holds this code (the shared
// library, the Python module, or a program linked with the library), or "".
std::string WorkerBeside() {
  // Looked up once per process: the static keeps the first answer, so a worker file put there
  // later is not noticed.
  static const std::string found = [] {
    const std::string folder = FolderOfCodeAt(reinterpret_cast<const void*>(&WorkerBeside));
    if (folder.empty()) return std::string();
    const std::string path = folder + WORKER_FILE;
    return FactsOfPath(path).kind == PathFacts::Kind::REGULAR ? path : std::string();
  }();
  return found;
}

}  // namespace

WorkerLaunchers LaunchersFor(const qrn::Workers& workers) {
  WorkerLaunchers launchers;
  if (workers.program.empty()) {
    // Each side is set only by its own arguments. Decoder arguments alone leave encoders empty,
    // and Pack, which needs both, then uses no processes.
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
  // hardware_concurrency may return 0 when the count is unknown; one thread is used then.
  return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace qrn_api

namespace qrn {

bool Workers::Available(const Workers& workers) {
  return qrn_api::LaunchersFor(workers).decoders.has_value();
}

}  // namespace qrn
