// The one grammar of both programs' command lines, read with CLI11, and the
// words of its errors. Each program keeps a table of its options (names,
// value, help line, the modes it goes with, what it does); this reads a
// command line against such a table:
//   - short options combine ("-qk"), and the last of a bundle may take its
//     value from the rest of the word or from the next word ("-x*.wav",
//     "-x *.wav");
//   - long options take their value as "--name=value" or "--name value";
//   - "--" ends the options; options and paths come in any order;
//   - an unknown option, a missing value, a value given to a flag and an
//     empty argument are usage errors, worded the same in both programs.
// What the words mean (the modes, how many paths) stays with each program.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// A set of a program's modes, one bit each.
using ModeSet = unsigned;

// One option of a program's table. `Target` is what the options fill in.
template <class Target>
struct OptionRow {
  char shortName;        // 0: none
  const char* longName;  // without the dashes; nullptr: only the short name
  const char* argument;  // the value's name in the usage ("PATTERN"); nullptr: takes none
  const char* help;      // its text in --help; a '\n' starts a further line
  ModeSet modes;         // the modes it may be given in
  // Puts the option's effect into `target`. False for a bad value, with
  // `error` saying what the value must be ("needs ...").
  bool (*apply)(const std::string& value, Target* target, std::string* error);
};

// What the grammar needs to know of an option.
struct OptionWords {
  char shortName;
  const char* longName;
  bool takesValue;
};

// One option as the command line gave it.
struct GivenOption {
  size_t index;       // in the table
  std::string value;  // empty for a flag
};

// What words other than options are.
enum class OtherWords {
  PATHS,        // the paths of the run (a command line of arguments)
  PASSED_OVER,  // nothing (the Windows command line: its paths are its quoted strings)
};

struct WordsRead {
  std::vector<GivenOption> given;  // in the order of the command line
  std::vector<std::string> paths;
  std::string error;  // why the command line cannot be used; empty when it can
};

// Reads `words` (without the program's name) against the options. False,
// with `read->error` set, for a usage error of the grammar.
bool ReadOptionWords(std::span<const OptionWords> options, const std::vector<std::string>& words,
                     OtherWords others, WordsRead* read);

// --- the words of the messages ------------------------------------------------

// An option as a message names it: "--threads".
std::string LongOptionName(const char* longName);
// Its long name, or its short one when it has none: "--threads", "-o".
std::string OptionName(char shortName, const char* longName);
// An option as the usage shows it: "-i, --include PATTERN".
std::string OptionHead(char shortName, const char* longName, const char* argument);
// "too many paths: 'c' (give an archive and a destination)".
std::string TooManyPathsError(const std::string& extra, const char* whatToGive);
// "--keep-mp3 cannot be used with --list".
std::string NotWithModeError(const char* longName, const std::string& mode);
// A whole number from `low` to `high` into *number; else false, with
// `error` = "needs WHAT, not 'VALUE'".
bool ReadNumberValue(const std::string& value, int low, int high, const char* what, int* number,
                     std::string* error);

// The option lines of --help: each head indented (more when it has no short
// name), its text from `column` on (after at least `gap` blanks), and further
// lines of the text at `column`.
struct HelpLayout {
  size_t column;
  size_t gap;
};
std::string OptionHelpLine(char shortName, const char* longName, const char* argument,
                           const char* help, HelpLayout layout);

// --- over a program's table ---------------------------------------------------

template <class Target>
std::string OptionHead(const OptionRow<Target>& option) {
  return OptionHead(option.shortName, option.longName, option.argument);
}

template <class Target>
std::string OptionHelpLines(std::span<const OptionRow<Target>> table, HelpLayout layout) {
  std::string text;
  for (const OptionRow<Target>& o : table) {
    text += OptionHelpLine(o.shortName, o.longName, o.argument, o.help, layout);
  }
  return text;
}

// Reads `words` against `table` and applies each option given to `target`,
// in the order given. `given` receives the rows, for the program's check of
// its modes. False, with `error` set, for a usage error of the grammar or a
// bad value ("--threads needs a number from 1 to 64, not 'two'").
template <class Target>
bool ApplyOptionWords(std::span<const OptionRow<Target>> table, const std::vector<std::string>& words,
                      OtherWords others, Target* target, std::vector<const OptionRow<Target>*>* given,
                      std::vector<std::string>* paths, std::string* error) {
  std::vector<OptionWords> names;
  for (const OptionRow<Target>& o : table) names.push_back({o.shortName, o.longName, o.argument != nullptr});
  WordsRead read;
  if (!ReadOptionWords(names, words, others, &read)) {
    *error = read.error;
    return false;
  }
  for (const GivenOption& g : read.given) {
    const OptionRow<Target>& o = table[g.index];
    given->push_back(&o);
    std::string why;
    if (!o.apply(g.value, target, &why)) {
      *error = OptionName(o.shortName, o.longName) + " " + why;
      return false;
    }
  }
  *paths = std::move(read.paths);
  return true;
}
