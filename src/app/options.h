// The program's options, the same on every platform. On Linux they come with
// the paths as arguments (`qrndec [OPTIONS] ARCHIVE [DEST]`); on Windows they
// are the unquoted words of the command line, the paths its quoted strings.
#pragma once

#include <string>
#include <vector>

struct Options {
  bool help = false;
  bool version = false;
  bool list = false;
  bool test = false;
  bool quiet = false;
  bool keepGoing = false;
  bool skipExisting = false;
  bool keepMp3 = false;
  bool exactLength = false;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  int threads = 0;  // 0: one per core
};

inline constexpr int MAX_THREADS = 64;

struct ParsedArguments {
  Options options;
  std::vector<std::string> paths;
  std::string error;  // why the command line cannot be used; empty when it can
};

// argv without the program's name. Options may come before or after the
// paths, and "--" ends them. False, with `error` set, for an unknown option,
// a missing or bad value, an empty argument, or a path count other than one
// or two (help and version need no path).
bool ParseArguments(const std::vector<std::string>& args, ParsedArguments* parsed);

// The options among the unquoted words of a Windows argument text; quoted
// strings are the paths and are left to ParseCommandLine, and unquoted words
// that are not options are passed over. False, with `error` set, for an
// unknown option or a missing or bad value.
bool ParseOptionWords(const char* argumentText, Options* options, std::string* error);

// The usage text, for --help and after a usage error.
std::string UsageText();
// qrndec's version and LAME's.
std::string VersionText();
