#include "app/extract_settings.h"

#include <thread>

#include "app/decoder_switch.h"

ExtractOptions ExtractOptionsFrom(const Options& options) {
  ExtractOptions result;
  result.testOnly = options.test;
  result.include = options.include;
  result.exclude = options.exclude;
  result.skipExisting = options.skipExisting;
  result.keepMp3 = options.keepMp3;
  result.exactLength = options.exactLength;
  if (options.threads > 0) {
    result.threads = options.threads;
  } else {
    // Zero when the count is not known: then the run keeps to its own thread.
    const unsigned cores = std::thread::hardware_concurrency();
    result.threads = cores > 0 ? static_cast<int>(cores) : 1;
  }
  // Both front ends serve as decoders when started with the switch.
  result.decoders = OwnDecoderLauncher();
  return result;
}
