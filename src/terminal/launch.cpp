/*
 * Parses into a local result first, so a refused command line sets only the error and leaves the
 * caller's options and paths untouched.
 */
#include "terminal/launch.h"

#include <cstring>
#include <vector>

namespace {

// main releases the destination copy with delete[], so this memory must come from new[].
char* CopyToHeap(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

bool LaunchFromArguments(int argc, char** argv, Options* options, LaunchArgs* launchArgs,
                         std::string* error) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  ParsedArguments parsed;
  if (!ParseArguments(args, &parsed)) {
    *error = parsed.error;
    return false;
  }
  if (parsed.options.destination == DestinationChoice::ASK) {
    *error = "--ask opens the folder picker of the Windows program; here, give DEST, --here or "
             "--named-folder";
    return false;
  }
  *options = parsed.options;
  // Without paths both fields keep their values and the call still succeeds.
  if (!parsed.paths.empty()) {
    launchArgs->archivePath = CopyToHeap(parsed.paths[0]);
    launchArgs->destinationFolder = CopyToHeap(parsed.paths.size() > 1 ? parsed.paths[1] : ".");
  }
  return true;
}
