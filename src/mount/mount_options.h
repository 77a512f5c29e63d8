// qrnmount's command line, read into what a mount needs, in the grammar the
// other programs share (cli/option_grammar.h). Its options come from one
// table: their names, values, lines in --help and modes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/option_grammar.h"

struct MountCommand {
  enum class Action { MOUNT, HELP, VERSION, USAGE_ERROR };
  Action action = Action::MOUNT;
  std::string archive;
  std::string mountPoint;
  bool write = false;        // -w: changes are staged and packed at unmount
  bool exactLength = false;  // audio at the original's length
  bool keepMp3 = false;      // audio as its MPEG stream, named .mp3
  int cacheMiB = 256;        // decoded audio kept for random reads
  int threads = 0;           // decodes at once; 0: one per core
  bool foreground = false;   // -f
  std::vector<std::string> fuseOptions;  // -o, as given, in order
  bool help = false;
  bool version = false;
  std::string error;  // USAGE_ERROR: what is wrong
};

// What one start of qrnmount does. INFO: --help or --version, which take
// any other option and need no path.
enum class MountMode { MOUNT, INFO };
constexpr ModeSet MountModeBit(MountMode mode) { return 1u << static_cast<unsigned>(mode); }

using MountOptionSpec = OptionRow<MountCommand>;

// Every option, in the order --help and the manual page show them.
std::span<const MountOptionSpec> MountOptionTable();

// The words after the program's name.
MountCommand ReadMountCommand(const std::vector<std::string>& words);

// The text of --help.
std::string MountHelpText();
