// The program's command line on Windows: the run's two paths in double
// quotes, the options as unquoted words beside them; and the default
// destination when the command line names none.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/launch_args.h"

// What an argument text holds, in order.
struct CommandLineWords {
  std::vector<std::string> words;   // unquoted text, cut at blanks and quotes
  std::vector<std::string> quoted;  // the quoted strings, without their quotes
};

// Cuts the argument text into words and quoted strings. There is no escape
// character: a backslash is an ordinary character, and a path cannot hold a
// double quote; blanks inside quotes belong to the path. False, with `error`
// set, for a quote that is never closed, an empty pair of quotes, or a
// quoted string of more than 999 characters: each would have the run take
// another path than the one the user meant.
bool SplitCommandLine(const char* argumentText, CommandLineWords* split, std::string* error);

// True when the argument text holds nothing but blanks: the program was
// started without an archive, and asks for one with its dialogs.
bool IsBareStart(const char* argumentText);

// Reads the whole argument text: the options from its unquoted words (other
// unquoted words are passed over), the archive and the destination from its
// first two quoted strings (later ones are not read). The paths are made on
// the heap and live as long as the process; destinationFolder stays null
// when there is one path. False, with `error` set, for a usage error (see
// SplitCommandLine and ParseOptionWords); true without an archive only for
// help and version.
bool ParseCommandLine(const char* argumentText, LaunchArgs* launchArgs, Options* options,
                      std::string* error);

// The folder that holds the program's own executable (from GetCommandLineA),
// else the current directory. True when buffer holds a folder.
bool FindDefaultDestination(char* buffer, size_t capacity);
