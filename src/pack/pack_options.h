// qrnpack's command line, read into what a run needs and nothing else.
#pragma once

#include <string>
#include <vector>

#include "pack/packer.h"

struct PackCommand {
  enum class Action { PACK, HELP, VERSION, USAGE_ERROR };
  Action action = Action::PACK;
  PackOptions options;
  bool quiet = false;
  std::string error;  // USAGE_ERROR: what is wrong
};

// The words after the program's name.
PackCommand ReadPackCommand(const std::vector<std::string>& words);

// The text of --help.
std::string PackHelpText();
