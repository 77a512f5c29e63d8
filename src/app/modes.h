// The modes that write no file: --list and --test. Each gives its text and
// exit code; the front end decides where the text goes.
#pragma once

#include <functional>
#include <string>

#include "qrn/qrn.hpp"

struct ModeOutput {
  std::string out;  // for standard output
  std::string err;  // for standard error: what could not be used or failed
  int exitCode = 0;
};

// Lists the entries the settings' name patterns take (all without patterns).
ModeOutput RunListMode(const char* archivePath, const qrn::ExtractSettings& settings);

// Walks and decodes the entries the settings take without writing a file.
// Each problem is handed to `problem` as it comes (a line without its line
// feed); the run goes on. The settings are those of a run (threads, name
// patterns, the output forms).
ModeOutput RunTestMode(const char* archivePath, const qrn::ExtractSettings& settings,
                       const std::function<void(const std::string&)>& problem);
