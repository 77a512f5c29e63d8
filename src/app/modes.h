// The modes that write no file: --list and --test. Each gives its text and
// exit code; the front end decides where the text goes.
#pragma once

#include <functional>
#include <string>

struct ModeOutput {
  std::string out;  // for standard output
  std::string err;  // for standard error: what could not be used or failed
  int exitCode = 0;
};

ModeOutput RunListMode(const char* archivePath);

// Walks and decodes everything without writing a file. Each problem is
// handed to `problem` as it comes (a line without its line feed); the run
// goes on. `threads` as for a run (ExtractOptions::threads).
ModeOutput RunTestMode(const char* archivePath, int threads,
                       const std::function<void(const std::string&)>& problem);
