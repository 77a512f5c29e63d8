// How a run starts its decoder processes (decoder_process.h). The front end
// that can serve as one gives it; a run without it decodes every piece in
// its turn on its own thread.
#pragma once

#include <string>
#include <vector>

struct DecoderLauncher {
  std::string program;                 // empty: this program's own executable
  std::vector<std::string> arguments;  // what makes that program serve as a decoder
};
