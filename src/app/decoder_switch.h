// The switch that starts this program as one of a run's decoder processes.
// A run starts them itself (never a user); each front end looks for the
// switch first thing and then only serves (qrn::ServeAsWorker).
#pragma once

#include <string_view>

inline constexpr char DECODER_PROCESS_SWITCH[] = "--decoder-process";

// Whether an argument, or the Windows argument text, is the switch alone
// (blanks around it aside).
inline bool IsDecoderSwitch(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1) == DECODER_PROCESS_SWITCH;
}
