// The program's options, the same on every platform, from one table: each
// option's names, its value, its line in --help and the modes it belongs
// to. On Linux the options come with the paths as arguments
// (`qrndec [OPTIONS] ARCHIVE [DEST]`); on Windows they are the unquoted words
// of the command line, the paths its quoted strings.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/option_grammar.h"

// Where an extraction writes when the command line names no destination
// but a word of its own: the destination given (or the default), the
// archive's own folder, a folder named after the archive beside it, or the
// one the user picks (Windows: the folder picker of a bare start).
enum class DestinationChoice { GIVEN, HERE, NAMED_FOLDER, ASK };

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
  bool toStdout = false;  // the entries' bytes to standard output, nothing to disk
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  int threads = 0;  // 0: one per core
  DestinationChoice destination = DestinationChoice::GIVEN;
};

// The option that asks for a choice: "--here"; empty for GIVEN.
std::string DestinationChoiceOption(DestinationChoice choice);

inline constexpr int MAX_THREADS = 64;

// What one start of the program does. INFO: --help or --version, which take
// any other option and leave it unused.
enum class RunMode { EXTRACT, LIST, TEST, INFO };

// A set of modes (ModeSet), one bit per RunMode.
constexpr ModeSet ModeBit(RunMode mode) { return 1u << static_cast<unsigned>(mode); }

// One option: its names, its value, its line in --help, the modes it goes
// with and its effect (see OptionRow).
using OptionSpec = OptionRow<Options>;

// Every option, in the order --help and the manual page show them.
std::span<const OptionSpec> OptionTable();

// The mode the options ask for: help or version before a listing, a
// listing before a test, and an extraction when none of them is given.
RunMode ModeOf(const Options& options);

struct ParsedArguments {
  Options options;
  std::vector<std::string> paths;
  std::string error;  // why the command line cannot be used; empty when it can
};

// argv without the program's name, read in the grammar both programs share
// (cli/option_grammar.h): options before or after the paths, "--" ends them. False, with `error` set, for an unknown
// option, a missing or bad value, an option that does not belong to the
// mode asked for, an empty argument, or a path count other than one or two
// (help and version need no path).
bool ParseArguments(const std::vector<std::string>& args, ParsedArguments* parsed);

// The same for a command line whose paths come apart from its option words
// (on Windows, the quoted strings and the unquoted words): words that are
// not options are passed over.
bool ParseOptionWords(const std::vector<std::string>& words, const std::vector<std::string>& paths,
                      ParsedArguments* parsed);

// The usage text, for --help and after a usage error.
std::string UsageText();
// qrndec's version and LAME's.
std::string VersionText();
