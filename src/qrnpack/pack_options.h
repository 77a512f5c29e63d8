// qrnpack's command line, read into what a run needs and nothing else, in
// the grammar qrndec shares (cli/option_grammar.h). Its options come from one
// table: their names, values, lines in --help and modes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/option_grammar.h"
#include "qrn/qrn.hpp"

struct PackCommand {
  enum class Action { PACK, HELP, VERSION, USAGE_ERROR };
  Action action = Action::PACK;
  std::string folder;
  std::string archive;
  qrn::PackSettings settings;  // its base, encoding, threads, -v
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string error;  // USAGE_ERROR: what is wrong
};

// What one start of qrnpack does. INFO: --help or --version, which take any
// other option and need no path.
enum class PackMode { PACK, INFO };
constexpr ModeSet PackModeBit(PackMode mode) { return 1u << static_cast<unsigned>(mode); }

using PackOptionSpec = OptionRow<PackCommand>;

// Every option, in the order --help and the manual page show them.
std::span<const PackOptionSpec> PackOptionTable();

// The words after the program's name.
PackCommand ReadPackCommand(const std::vector<std::string>& words);

// The text of --help.
std::string PackHelpText();
