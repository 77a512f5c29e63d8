/*
 * Reads option words into Options and refuses combinations that do not go together. The OPTIONS
 * table drives it: each row pairs an option's names and help text with the modes it fits and the
 * function that applies its value. ParseArguments and ParseOptionWords run their words through
 * that table, gather the rows met in a Given list and then hand over to CheckArguments, which can
 * judge modes and paths only once everything is read. UsageText draws its option lines from the
 * same table, so a new row reaches both parsing and help.
 */
#include "app/options.h"

#include "qrn/qrn.hpp"

#include <algorithm>

#ifndef QRNDEC_VERSION
// A build may define this itself; it must be a quoted string, since VersionText appends it to
// text.
#define QRNDEC_VERSION "0.0.0"
#endif

namespace {

// One bit per mode, so a row joins several with | and a check is a single &: EXTRACT is 1, LIST 2,
// TEST 4 and INFO 8.
constexpr ModeSet EXTRACTING = ModeBit(RunMode::EXTRACT);
constexpr ModeSet LISTING = ModeBit(RunMode::LIST);
constexpr ModeSet TESTING = ModeBit(RunMode::TEST);
constexpr ModeSet INFORMING = ModeBit(RunMode::INFO);

// --- what each option does --------------------------------------------------

template <bool Options::*flag>
bool Set(const std::string& /*value*/, Options* options, std::string* /*error*/) {
  // The member is a template argument, so each Set<...> is a plain function that the constexpr
  // table can point to. Giving a flag twice changes nothing.
  options->*flag = true;
  return true;
}

template <std::vector<std::string> Options::*patterns>
bool AddPattern(const std::string& value, Options* options, std::string* error) {
  // Refused before the list is touched; accepted patterns are kept in the order given, duplicates
  // included.
  if (value.empty()) {
    *error = "needs a non-empty pattern";
    return false;
  }
  (options->*patterns).push_back(value);
  return true;
}

bool SetThreads(const std::string& value, Options* options, std::string* error) {
  // Static, so the text is built once, on the first use. The lower bound of 1 keeps out 0, which
  // Options uses for one thread per core: that default comes from leaving the option out.
  static const std::string range = "a number from 1 to " + std::to_string(MAX_THREADS);
  return ReadNumberValue(value, 1, MAX_THREADS, range.c_str(), &options->threads, error);
}

template <DestinationChoice choice>
bool SetDestination(const std::string& /*value*/, Options* options, std::string* error) {
  // Repeating the same choice passes, a different one does not: "--here --ask" fails at --ask with
  // "cannot be used with --here". GIVEN means that no choice has been made yet.
  if (options->destination != DestinationChoice::GIVEN && options->destination != choice) {
    *error = "cannot be used with " + DestinationChoiceOption(options->destination);
    return false;
  }
  options->destination = choice;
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
    {0, "here", nullptr, "extract into the archive's own folder (no DEST)", EXTRACTING,
     SetDestination<DestinationChoice::HERE>},
    {0, "named-folder", nullptr, "extract into a folder beside the archive named after it, made "
     "when missing (no DEST)", EXTRACTING, SetDestination<DestinationChoice::NAMED_FOLDER>},
    {0, "ask", nullptr, "Windows: ask for the destination with the folder picker, opened in the "
     "archive's folder (no DEST); refused on Linux", EXTRACTING,
     SetDestination<DestinationChoice::ASK>},
};

// The options given, for the check against the mode once all are read.
using Given = std::vector<const OptionSpec*>;

std::string ModeName(RunMode mode) {
  switch (mode) {
    case RunMode::LIST:
      return "--list";
    case RunMode::TEST:
      return "--test";
    case RunMode::INFO:
      return "--help";
    case RunMode::EXTRACT:
      // Extracting has no option of its own to name, so it leaves the switch for the descriptive
      // text below.
      break;
  }
  return "an extraction";
}

// What every command line must satisfy once its words are read: a path or
// two, unless help or version is asked for, and no option outside the mode.
bool CheckArguments(const Given& given, ParsedArguments* parsed) {
  const RunMode mode = ModeOf(parsed->options);
  // Leaves before the checks below, so help and version work without a path and beside options of
  // other modes. Words that ApplyOptionWords refused have already failed by then.
  if (mode == RunMode::INFO) return true;
  for (const OptionSpec* o : given) {
    // With "--list -q" the mode bit is 2 and the row of -q holds 1 | 4 = 5; 5 & 2 is 0, so -q is
    // refused. "--list --test" fails here too, since ModeOf picks LIST and the row of --test holds
    // only 4.
    if ((o->modes & ModeBit(mode)) == 0) {
      parsed->error = NotWithModeError(o->longName, ModeName(mode));
      return false;
    }
  }
  if (parsed->paths.empty()) {
    parsed->error = "no archive given";
    return false;
  }
  if (parsed->paths.size() > 2) {
    // paths[2] is the first path too many, and the size check above it makes the index valid.
    parsed->error = TooManyPathsError(parsed->paths[2], "an archive and a destination");
    return false;
  }
  if (parsed->options.toStdout && parsed->paths.size() > 1) {
    parsed->error = "--stdout writes to standard output and takes no destination";
    return false;
  }
  const DestinationChoice choice = parsed->options.destination;
  if (choice != DestinationChoice::GIVEN && parsed->paths.size() > 1) {
    parsed->error = DestinationChoiceOption(choice) + " chooses the destination itself and takes no DEST";
    return false;
  }
  // Tested here and not in SetDestination, so the answer does not depend on which of the two
  // options came first.
  if (choice != DestinationChoice::GIVEN && parsed->options.toStdout) {
    parsed->error = DestinationChoiceOption(choice) + " cannot be used with --stdout";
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
    // Skips rows that the mode refuses and rows that belong to it alone, such as --list itself.
    // For TEST this leaves -q, -i, -x and --threads.
    if ((o.modes & ModeBit(mode)) == 0 || o.modes == ModeBit(mode)) continue;
    names += (names.empty() ? "" : ", ") + ShortestName(o);
  }
  return "  with " + ModeName(mode) + ": " + (names.empty() ? "no other option" : names) + "\n";
}

}  // namespace

// The span points at the static table, so it stays valid for the whole run of the program.
std::span<const OptionSpec> OptionTable() { return OPTIONS; }

std::string DestinationChoiceOption(DestinationChoice choice) {
  switch (choice) {
    case DestinationChoice::HERE:
      return "--here";
    case DestinationChoice::NAMED_FOLDER:
      return "--named-folder";
    case DestinationChoice::ASK:
      return "--ask";
    case DestinationChoice::GIVEN:
      break;
  }
  return "";
}

RunMode ModeOf(const Options& options) {
  // The order decides when several are given: help or version wins over a listing, and a listing
  // over a test.
  if (options.help || options.version) return RunMode::INFO;
  if (options.list) return RunMode::LIST;
  if (options.test) return RunMode::TEST;
  return RunMode::EXTRACT;
}

bool ParseArguments(const std::vector<std::string>& args, ParsedArguments* parsed) {
  *parsed = ParsedArguments();
  Given given;
  // given receives pointers to rows of OPTIONS, which outlive the call. On failure the mode and
  // path checks are skipped, so the error from the words is the one reported.
  if (!ApplyOptionWords<Options>(OPTIONS, args, OtherWords::PATHS, &parsed->options, &given,
                                 &parsed->paths, &parsed->error)) {
    return false;
  }
  return CheckArguments(given, parsed);
}

bool ParseOptionWords(const std::vector<std::string>& words, const std::vector<std::string>& paths,
                      ParsedArguments* parsed) {
  *parsed = ParsedArguments();
  Given given;
  std::vector<std::string> otherWords;
  // Other words have never meant anything to the program and are still
  // passed over.
  if (!ApplyOptionWords<Options>(OPTIONS, words, OtherWords::PASSED_OVER, &parsed->options, &given,
                                 &otherWords, &parsed->error)) {
    return false;
  }
  // Set only once the option words are accepted; after a failure above, parsed->paths stays empty.
  // The path count is then checked by the same rules as in ParseArguments.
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
  text += OptionHelpLines<Options>(OPTIONS, HelpLayout{27, 1});
  // "--" has no row in OPTIONS, so its line is written by hand and has to be kept aligned with the
  // generated ones.
  text += "  --                       end of options\n";
  text += "\nA listing or a test takes only some of them:\n";
  // Worked out from the mode bits, so changing a row's modes changes these lines too.
  text += ModeLine(RunMode::LIST) + ModeLine(RunMode::TEST);
  text +=
      "\n"
      "Exit codes: 0 all extracted; 1 some entries not extracted; 2 the archive\n"
      "could not be used; 255 (-1) bad command line, Cancel, or stopped by the user.\n";
  return text;
}

std::string VersionText() {
  return std::string("qrndec ") + QRNDEC_VERSION + "\nLAME " + qrn::LameVersion() + "\n";
}
