// qrnpack's front end: the command line, the stop requests, the view, the outcome.
// The same on both platforms; the view knows which console it draws on.
#include <lame/lame.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/printable_name.h"
#include "decoders/decoder_process.h"
#include "encoders/encoder_process.h"
#include "qrnpack/pack_options.h"
#include "qrnpack/pack_view.h"
#include "pack/packer.h"
#include "platform/stop_request.h"

#ifndef QRNPACK_VERSION
#define QRNPACK_VERSION "0.0.0"
#endif

namespace {

// The switch that starts this program as one of a run's decoders; a run
// starts them itself, never a user.
constexpr char DECODER_SWITCH[] = "--decoder-process";

std::atomic<bool> stopRequested{false};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == DECODER_SWITCH) return ServeAsDecoder();
  if (argc == 2 && std::string(argv[1]) == ENCODER_PROCESS_SWITCH) return ServeAsEncoder();

  std::vector<std::string> words(argv + 1, argv + argc);
  PackCommand command = ReadPackCommand(words);
  switch (command.action) {
    case PackCommand::Action::HELP:
      std::fputs(PackHelpText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case PackCommand::Action::VERSION:
      std::printf("qrnpack %s (LAME %s)\n", QRNPACK_VERSION, get_lame_version());
      return std::fflush(stdout) == 0 ? 0 : 2;
    case PackCommand::Action::USAGE_ERROR:
      std::fprintf(stderr, "qrnpack: %s\nTry 'qrnpack --help'.\n", command.error.c_str());
      return 255;
    case PackCommand::Action::PACK:
      break;
  }
  StopRequest::RouteInto(&stopRequested);
  PackOptions& options = command.options;
  options.decoders = DecoderLauncher{"", {DECODER_SWITCH}};
  options.encoders = EncoderLauncher{"", {ENCODER_PROCESS_SWITCH}};

  ConsolePackView view(command.quiet);
  const PackResult result = RunPack(options, &view, &stopRequested);
  view.ClearForExit();
  // Names from the tree and paths from the command line are shown as
  // qrndec shows names: a control character never reaches the terminal.
  for (const std::string& line : result.leftOut) {
    std::fprintf(stderr, "qrnpack: left out %s\n", PrintableName(line).c_str());
  }
  if (!result.problem.empty()) std::fprintf(stderr, "qrnpack: %s\n", PrintableName(result.problem).c_str());
  if (result.exitCode == 0 || result.exitCode == 1) {
    std::fprintf(stderr, "qrnpack: %s\n", SummaryLine(result).c_str());
  }
  return result.exitCode;
}
