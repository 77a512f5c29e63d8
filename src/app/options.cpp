/*
 * Turns command line words into an Options value, a list of paths or an error text, and builds the
 * help and version texts. One table drives it all: a row names an option, the modes that accept it
 * and the function that stores its value. The two parsers look up rows through ParseOptionWord,
 * which applies them at once and records them in a list. CheckArguments runs last, because the
 * mode is known only when all words have been read. The usage text is made from the same table, so
 * a new row shows up there too.
 */
#include "app/options.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdlib>

#ifndef QRNDEC_VERSION
// Used only when the build does not define a version itself.
#define QRNDEC_VERSION "0.0.0"
#endif

namespace {

// One bit per mode, so that a table row can join several with | and a single & tests for one.
constexpr ModeSet EXTRACTING = ModeBit(RunMode::EXTRACT);
constexpr ModeSet LISTING = ModeBit(RunMode::LIST);
constexpr ModeSet TESTING = ModeBit(RunMode::TEST);
constexpr ModeSet INFORMING = ModeBit(RunMode::INFO);

// --- what each option does --------------------------------------------------

template <bool Options::*flag>
bool Set(const std::string& /*value*/, Options* options, std::string* /*error*/) {
  // The member to set is a template argument, so every flag gets its own plain function whose
  // address fits in the constant table. Giving a flag twice changes nothing.
  options->*flag = true;
  return true;
}

template <std::vector<std::string> Options::*patterns>
bool AddPattern(const std::string& value, Options* options, std::string* error) {
  // "--include=" arrives here as an empty value and is refused.
  if (value.empty()) {
    *error = "needs a non-empty pattern";
    return false;
  }
  (options->*patterns).push_back(value);
  return true;
}

bool SetThreads(const std::string& value, Options* options, std::string* error) {
  char* end = nullptr;
  const long count = std::strtol(value.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "4x" leaves end at the x and fails. An
  // empty text leaves end at the terminator and needs its own test. A number too large for long
  // comes back as LONG_MAX or LONG_MIN, which the range test refuses.
  if (value.empty() || *end != '\0' || count < 1 || count > MAX_THREADS) {
    *error = "needs a number from 1 to " + std::to_string(MAX_THREADS) + ", not '" + value + "'";
    return false;
  }
  options->threads = static_cast<int>(count);
  return true;
}

// --- the table ---------------------------------------------------------------

// A test run writes nothing, so what shapes the written files (and the
// answer to errors: a test answers every one OK) is for extracting only.
// The name patterns choose entries in every mode; a test decodes ahead like
// an extraction and is quiet on request.
constexpr OptionSpec OPTIONS[] = {
    {'h', "help", nullptr, "show this text and exit", INFORMING, Set<&Options::help>},
    {'V', "version", nullptr, "show qrndec's and LAME's versions and exit", INFORMING,
     Set<&Options::version>},
    {'l', "list", nullptr, "list the folders and entries (names as the system writes them); write nothing", LISTING,
     Set<&Options::list>},
    {'t', "test", nullptr, "decode everything without writing a file", TESTING,
     Set<&Options::test>},
    {'q', "quiet", nullptr, "no progress view", EXTRACTING | TESTING, Set<&Options::quiet>},
    {'k', "keep-going", nullptr, "answer every error with OK, without asking", EXTRACTING,
     Set<&Options::keepGoing>},
    {'i', "include", "PATTERN", "only entries matching PATTERN (repeatable)",
     EXTRACTING | LISTING | TESTING, AddPattern<&Options::include>},
    {'x', "exclude", "PATTERN", "leave out entries matching PATTERN (repeatable)",
     EXTRACTING | LISTING | TESTING, AddPattern<&Options::exclude>},
    {'n', "skip-existing", nullptr, "keep files that already exist", EXTRACTING,
     Set<&Options::skipExisting>},
    {0, "keep-mp3", nullptr, "write one-piece audio entries as their MP3 stream", EXTRACTING,
     Set<&Options::keepMp3>},
    {0, "exact-length", nullptr, "cut restored WAVs to their original length", EXTRACTING,
     Set<&Options::exactLength>},
    {'p', "stdout", nullptr, "write the chosen entries to standard output, one after another; "
     "nothing to disk", EXTRACTING, Set<&Options::toStdout>},
    {0, "threads", "N", "decode on N threads (default: one per core)", EXTRACTING | TESTING,
     SetThreads},
};

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& o : OPTIONS) {
    // Rows without a letter hold 0 and must not match a NUL character in a word.
    if (o.shortName != 0 && o.shortName == name) return &o;
  }
  return nullptr;
}

const OptionSpec* FindLong(const std::string& name) {
  for (const OptionSpec& o : OPTIONS) {
    // Only the full name matches; "--inc" is an unknown option.
    if (name == o.longName) return &o;
  }
  return nullptr;
}

// The options given so far, for the check against the mode once all are read.
using Given = std::vector<const OptionSpec*>;

bool Apply(const OptionSpec& o, const std::string& value, Options* options, Given* given,
           std::string* error) {
  // The recorded pointers stay valid because the table is static. CheckArguments needs the row,
  // not just the stored value, to see which modes allow the option.
  given->push_back(&o);
  std::string why;
  // The apply function gives only the reason; the long name is put in front here, even when the
  // user typed the short one.
  if (o.apply(value, options, &why)) return true;
  *error = std::string("--") + o.longName + " " + why;
  return false;
}

// The option word at words[*index]; takes its value from the next word when
// it needs one, moving *index past it.
bool ParseOptionWord(const std::vector<std::string>& words, size_t* index, Options* options,
                     Given* given, std::string* error) {
  const std::string& word = words[*index];
  auto nextValue = [&](const std::string& name, std::string* value) {
    // The next word is taken whatever it looks like: in "-i -x" the pattern is "-x".
    if (*index + 1 >= words.size()) {
      *error = "option " + name + " needs a value";
      return false;
    }
    *value = words[++*index];
    return true;
  };

  if (word.rfind("--", 0) == 0) {
    std::string name = word.substr(2);
    std::string value;
    bool hasInlineValue = false;
    // Only the first equals sign splits the word, so "--include=a=b" gives the pattern "a=b".
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      // Kept apart from the value because an inline value may be empty; without it "--include="
      // would swallow the next word.
      hasInlineValue = true;
    }
    const OptionSpec* o = FindLong(name);
    if (o == nullptr) {
      *error = "unknown option '" + word + "'";
      return false;
    }
    if (o->argument == nullptr && hasInlineValue) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    if (o->argument != nullptr && !hasInlineValue && !nextValue("--" + name, &value)) {
      return false;
    }
    return Apply(*o, value, options, given, error);
  }

  // Short options may be bundled ("-qk"); one that takes a value ends the
  // bundle and takes the rest of the word, or the next word.
  for (size_t i = 1; i < word.size(); ++i) {
    const OptionSpec* o = FindShort(word[i]);
    if (o == nullptr) {
      *error = "unknown option '" + std::string{'-', word[i]} + "'";
      return false;
    }
    if (o->argument == nullptr) {
      if (!Apply(*o, "", options, given, error)) return false;
      continue;
    }
    // In "-qia.txt" the q is applied first, then i takes "a.txt" as its pattern and the loop ends.
    std::string value = word.substr(i + 1);
    if (value.empty() && !nextValue(std::string{'-', word[i]}, &value)) return false;
    return Apply(*o, value, options, given, error);
  }
  return true;
}

// A lone "-" is not an option; ParseArguments keeps it as a path.
bool IsOptionWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

std::string ModeName(RunMode mode) {
  switch (mode) {
    case RunMode::LIST:
      return "--list";
    case RunMode::TEST:
      return "--test";
    case RunMode::INFO:
      return "--help";
    case RunMode::EXTRACT:
      break;
  }
  return "an extraction";
}

// What every command line must satisfy once its words are read: a path or
// two, unless help or version is asked for, and no option outside the mode.
bool CheckArguments(const Given& given, ParsedArguments* parsed) {
  const RunMode mode = ModeOf(parsed->options);
  // Help and version skip the checks below, so they work without an archive and beside options of
  // other modes. Words that cannot be parsed have already failed by then.
  if (mode == RunMode::INFO) return true;
  for (const OptionSpec* o : given) {
    // The order of the words does not matter: "-k --test" and "--test -k" are both refused.
    // "--list --test" fails too, since ModeOf picks LIST and the test option belongs to TEST
    // alone.
    if ((o->modes & ModeBit(mode)) == 0) {
      parsed->error = std::string("--") + o->longName + " cannot be used with " + ModeName(mode);
      return false;
    }
  }
  if (parsed->paths.empty()) {
    parsed->error = "no archive given";
    return false;
  }
  if (parsed->paths.size() > 2) {
    parsed->error = "too many paths: '" + parsed->paths[2] + "' (give an archive and a destination)";
    return false;
  }
  if (parsed->options.toStdout && parsed->paths.size() > 1) {
    parsed->error = "--stdout writes to standard output and takes no destination";
    return false;
  }
  if (parsed->options.toStdout && parsed->options.skipExisting) {
    parsed->error = "--skip-existing has no files to keep with --stdout";
    return false;
  }
  return true;
}

// The shortest name of an option: "-i", or "--threads" when it has no letter.
std::string ShortestName(const OptionSpec& o) {
  return o.shortName != 0 ? std::string("-") + o.shortName : std::string("--") + o.longName;
}

// "With --list: -i, -x": the options a mode other than extracting takes
// besides its own.
std::string ModeLine(RunMode mode) {
  std::string names;
  for (const OptionSpec& o : OPTIONS) {
    // The second test leaves out an option that belongs to this mode alone, which is the mode's
    // own switch. For TEST this leaves -q, -i, -x and --threads.
    if ((o.modes & ModeBit(mode)) == 0 || o.modes == ModeBit(mode)) continue;
    names += (names.empty() ? "" : ", ") + ShortestName(o);
  }
  return "  with " + ModeName(mode) + ": " + (names.empty() ? "no other option" : names) + "\n";
}

}  // namespace

std::span<const OptionSpec> OptionTable() { return OPTIONS; }

RunMode ModeOf(const Options& options) {
  // The order of these tests decides which mode wins when several switches are given: help or
  // version, then list, then test.
  if (options.help || options.version) return RunMode::INFO;
  if (options.list) return RunMode::LIST;
  if (options.test) return RunMode::TEST;
  return RunMode::EXTRACT;
}

// Gives "-i, --include PATTERN" for a row with a letter and an argument, "--threads N" for one
// without a letter.
std::string OptionHead(const OptionSpec& option) {
  std::string head = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "";
  head += std::string("--") + option.longName;
  if (option.argument != nullptr) head += std::string(" ") + option.argument;
  return head;
}

bool ParseArguments(const std::vector<std::string>& args, ParsedArguments* parsed) {
  *parsed = ParsedArguments();
  Given given;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Only the first "--" ends the options; a second one is kept as a path, like everything after
    // the first.
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && IsOptionWord(word)) {
      // The index is passed by address because an option may use up the next word as its value,
      // which must not be read again as a path.
      if (!ParseOptionWord(args, &i, &parsed->options, &given, &parsed->error)) return false;
    } else if (word.empty()) {
      parsed->error = "an empty argument is not a path";
      return false;
    } else {
      parsed->paths.push_back(word);
    }
  }
  return CheckArguments(given, parsed);
}

bool ParseOptionWords(const std::vector<std::string>& words, const std::vector<std::string>& paths,
                      ParsedArguments* parsed) {
  *parsed = ParsedArguments();
  Given given;
  for (size_t i = 0; i < words.size(); ++i) {
    // Other words have never meant anything to the program and are still
    // passed over.
    if (IsOptionWord(words[i]) &&
        !ParseOptionWord(words, &i, &parsed->options, &given, &parsed->error)) {
      return false;
    }
  }
  // The paths come from the caller here, and must be in place before CheckArguments counts them.
  parsed->paths = paths;
  return CheckArguments(given, parsed);
}

std::string UsageText() {
  std::string text =
      "Usage: qrndec [OPTIONS] ARCHIVE [DEST]\n"
      "Extracts a QRNXMP3PACK archive into DEST (default: the current directory;\n"
      "on Windows: the program's folder; paths go in double quotes there),\n"
      "restoring compressed audio as PCM WAV files. On Windows, started with\n"
      "nothing on its command line, it asks for both with the system's dialogs.\n"
      "\n"
      "Options:\n";
  for (const OptionSpec& o : OPTIONS) {
    // Six blanks stand in for the two blanks and "-q, " of the other rows, so the long names line
    // up.
    std::string head = (o.shortName != 0 ? "  " : "      ") + OptionHead(o);
    // Help texts start at column 27, or one blank after a head that is too long: "  -i, --include
    // PATTERN" has 23 characters and gets 4 blanks.
    head.resize(std::max<size_t>(head.size() + 1, 27), ' ');
    text += head + o.help + "\n";
  }
  text += "  --                       end of options\n";
  text += "\nA listing or a test takes only some of them:\n";
  text += ModeLine(RunMode::LIST) + ModeLine(RunMode::TEST);
  text +=
      "\n"
      "Exit codes: 0 all extracted; 1 some entries not extracted; 2 the archive\n"
      "could not be used; 255 (-1) bad command line, Cancel, or stopped by the user.\n";
  return text;
}

std::string VersionText() {
  // LAME's version is asked of the library in use at run time, not taken from its header.
  return std::string("qrndec ") + QRNDEC_VERSION + "\nLAME " + get_lame_version() + "\n";
}
