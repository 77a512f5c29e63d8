// A plain extraction run without a front end, for the benchmarks of the
// extraction core: `extract_driver [--threads N] ARCHIVE DEST`. Error boxes
// are answered OK; the exit code is 0 when every entry was extracted.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/decoder_switch.h"
#include <thread>

#include "decoders/decoder_process.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "progress/progress_sink.h"

namespace {

class QuietSink : public ProgressSink {
 public:
  void SetStatusText(const char*) override {}
  bool ReportError(const char* text) override {
    fprintf(stderr, "extract_driver: %s\n", text);
    return true;
  }
  void BeginFile(int64_t) override {}
  void BeginAll(int64_t) override {}
  void Advance(int64_t, bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
  // Its runs start their decoders as the program's do: this executable
  // again, with the switch.
  if (argc == 2 && IsDecoderSwitch(argv[1])) return ServeAsDecoder();
  // The program's default: a thread per core.
  ExtractOptions options;
  options.threads = static_cast<int>(std::thread::hardware_concurrency());
  if (options.threads <= 0) options.threads = 1;
  options.decoders = DecoderLauncher{"", {DECODER_PROCESS_SWITCH}};
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    options.threads = std::atoi(argv[2]);
    next = 3;
  }
  if (argc - next != 2) {
    fprintf(stderr, "usage: extract_driver [--threads N] ARCHIVE DEST\n");
    return 2;
  }
  std::string archive = argv[next];
  std::string destination = argv[next + 1];
  QuietSink sink;
  Extractor extractor(&sink);
  extractor.SetOptions(options);
  LaunchArgs args;
  args.archivePath = archive.data();
  args.destinationFolder = destination.data();
  const bool done = extractor.Run(&args);
  return done && extractor.LastReport().failedCount == 0 ? 0 : 1;
}
