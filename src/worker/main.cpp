// qrn-worker: the worker program of the library. A run started from code
// (the C API, the Python module) decodes and encodes ahead of its turn in
// processes of this program, which the library finds beside itself: with
// "--decoder-process" it serves as one of a run's decoders, with
// "--encoder-process" as one of a pack's encoders. It does nothing else.
#include <cstdio>

#include "qrn/qrn.hpp"

int main(int argc, char** argv) {
  const int served = qrn::ServeAsWorker(argc, argv);
  if (served >= 0) return served;
  std::fputs("qrn-worker: this program serves the qrn library's runs and is started by them only\n",
             stderr);
  return 2;
}
