// The switch that starts this program as one of a run's decoder processes.
// A run starts them itself (never a user); each front end looks for the
// switch first thing and then only serves (ServeAsDecoder).
#pragma once

#include <string_view>

#include "decoders/decoder_launcher.h"

inline constexpr char DECODER_PROCESS_SWITCH[] = "--decoder-process";

// Whether an argument, or the Windows argument text, is the switch alone
// (blanks around it aside).
inline bool IsDecoderSwitch(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1) == DECODER_PROCESS_SWITCH;
}

// How this program's runs start their decoders: the program itself, with
// the switch.
inline DecoderLauncher OwnDecoderLauncher() { return DecoderLauncher{"", {DECODER_PROCESS_SWITCH}}; }
