// qrn-worker: the worker program of the library. A run started from code
// (the C API, the Python module) decodes and encodes ahead of its turn in
// processes of this program, which the library finds beside itself: with
// "--decoder-process" it serves as one of a run's decoders, with
// "--encoder-process" as one of a pack's encoders. It does nothing else.
#include <cstdio>
#include <cstring>

#include "decoders/decoder_process.h"
#include "encoders/encoder_process.h"

namespace {

constexpr char DECODER_SWITCH[] = "--decoder-process";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], DECODER_SWITCH) == 0) return ServeAsDecoder();
  if (argc == 2 && std::strcmp(argv[1], ENCODER_PROCESS_SWITCH) == 0) return ServeAsEncoder();
  std::fputs("qrn-worker: this program serves the qrn library's runs and is started by them only\n",
             stderr);
  return 2;
}
