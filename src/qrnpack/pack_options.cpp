/*
 * Turns qrnpack's command line into a PackCommand and builds its help text, both from the one
 * table OPTIONS. Each row names a small function that checks the option's value and stores it in
 * the command, or returns false with the reason in *error. ReadPackCommand has the shared grammar
 * apply the words through those rows, and then settles the action and the two paths. A new option
 * therefore needs a row and a function here, and it shows up in --help by itself.
 */
#include "qrnpack/pack_options.h"

namespace {

// Each mode is one bit, so a row's modes can be combined and tested as a set: PACK gives 1 and
// INFO gives 2.
constexpr ModeSet PACKING = PackModeBit(PackMode::PACK);
constexpr ModeSet INFORMING = PackModeBit(PackMode::INFO);

// --- what each option does --------------------------------------------------

template <bool PackCommand::*flag>
bool Set(const std::string& /*value*/, PackCommand* command, std::string* /*error*/) {
  // The member is a template argument, so each flag gets a plain function with the signature the
  // table's rows expect. Giving the flag twice changes nothing.
  command->*flag = true;
  return true;
}

template <bool qrn::PackSettings::*flag>
bool SetRunFlag(const std::string& /*value*/, PackCommand* command, std::string* /*error*/) {
  // The same for flags that sit in the settings passed to qrn::Pack, which need a member pointer
  // of another class.
  command->settings.*flag = true;
  return true;
}

// The value is only checked for being empty; whether the archive exists or can be read is not
// asked here.
bool SetBase(const std::string& value, PackCommand* command, std::string* error) {
  if (value.empty()) {
    *error = "needs the archive to update";
    return false;
  }
  command->settings.base = value;
  return true;
}

// -b and --vbr choose the encoding; one of them, once.
enum class Encoding { CBR, VBR };
// Whichever option comes first blocks the other and also its own repetition: "-b 192 --vbr 2"
// fails at --vbr, and "-b 128 -b 192" at the second -b. With neither given, both settings stay
// unset and the default applies.
bool SetEncoding(Encoding encoding, int value, PackCommand* command, std::string* error) {
  qrn::PackSettings& settings = command->settings;
  if (settings.bitrate || settings.vbr) {
    *error = "cannot follow another -b or --vbr (give one of -b and --vbr, once)";
    return false;
  }
  (encoding == Encoding::CBR ? settings.bitrate : settings.vbr) = value;
  return true;
}

// The number is checked first, and && stops at a failure: "-b 500" is refused for its range, and
// the settings are left untouched. *error then comes from the step that failed.
bool SetBitrate(const std::string& value, PackCommand* command, std::string* error) {
  int kbps = 0;
  return ReadNumberValue(value, 8, 320, "a bitrate in kbit/s from 8 to 320", &kbps, error) &&
         SetEncoding(Encoding::CBR, kbps, command, error);
}

// Takes the same two steps as SetBitrate. Here a lower number means better quality.
bool SetVbr(const std::string& value, PackCommand* command, std::string* error) {
  int quality = 0;
  return ReadNumberValue(value, 0, 9, "a quality from 0 (best) to 9", &quality, error) &&
         SetEncoding(Encoding::VBR, quality, command, error);
}

bool SetThreads(const std::string& value, PackCommand* command, std::string* error) {
  // Needs no second step, so the number goes straight into the settings.
  return ReadNumberValue(value, 1, 64, "a number from 1 to 64", &command->settings.threads, error);
}

// --- the table ---------------------------------------------------------------

constexpr PackOptionSpec OPTIONS[] = {
    {0, "base", "ORIGINAL",
     "update ORIGINAL: keep its folders, order and fields;\n"
     "copy every entry whose file is unchanged (as qrndec\n"
     "wrote it, also with --exact-length or --keep-mp3)\n"
     "byte for byte; encode changed WAVs at no lower\n"
     "quality than the stream they replace; append new files.\n"
     "ARCHIVE may be ORIGINAL itself",
     PACKING, SetBase},
    {0, "drop-missing", nullptr,
     "with --base: drop entries whose file is gone\n"
     "(by default they are kept)",
     PACKING, SetRunFlag<&qrn::PackSettings::dropMissing>},
    {'b', "bitrate", "KBPS",
     "encode at a constant KBPS kbit/s (default: 128,\n"
     "LAME's own default, as most game audio is made)",
     PACKING, SetBitrate},
    {0, "vbr", "Q", "encode at variable bitrate, quality Q (0 best .. 9)", PACKING, SetVbr},
    {0, "store", nullptr, "store every file as it is, WAVs too", PACKING,
     SetRunFlag<&qrn::PackSettings::store>},
    {0, "threads", "N", "work on N cores (default: all)", PACKING, SetThreads},
    {'q', "quiet", nullptr, "draw no progress", PACKING, Set<&PackCommand::quiet>},
    {'v', "verbose", nullptr, "one line per entry: kept, encoded, stored, dropped", PACKING,
     SetRunFlag<&qrn::PackSettings::verbose>},
    {'h', "help", nullptr, "show this text and exit", INFORMING, Set<&PackCommand::help>},
    {'V', "version", nullptr, "show the version and exit", INFORMING, Set<&PackCommand::version>},
};

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const PackOptionSpec> PackOptionTable() { return OPTIONS; }

// Never prints or exits: a mistake comes back as USAGE_ERROR with its text, and main decides what
// to show and which code to return.
PackCommand ReadPackCommand(const std::vector<std::string>& words) {
  PackCommand command;
  std::vector<const PackOptionSpec*> given;
  std::vector<std::string> paths;
  // Returns a copy of the command, which still holds the options applied before the mistake.
  auto fail = [&](const std::string& error) {
    command.action = PackCommand::Action::USAGE_ERROR;
    command.error = error;
    return command;
  };
  std::string error;
  // Runs first, so a mistake it reports wins even when --help is among the words.
  if (!ApplyOptionWords<PackCommand>(OPTIONS, words, OtherWords::PATHS, &command, &given, &paths,
                                     &error)) {
    return fail(error);
  }
  // Help and version take any other option and need no path.
  if (command.help) {
    command.action = PackCommand::Action::HELP;
    return command;
  }
  // Asked after help, so "--help --version" shows the help.
  if (command.version) {
    command.action = PackCommand::Action::VERSION;
    return command;
  }
  // Exactly two paths are needed. None and one get their own messages, and with more the third is
  // named, as the first that is too many.
  if (paths.size() < 2) return fail(paths.empty() ? "no FOLDER and ARCHIVE given" : "no ARCHIVE given");
  if (paths.size() > 2) return fail(TooManyPathsError(paths[2], "a FOLDER and an ARCHIVE"));
  // Order alone tells the paths apart: the folder comes first, then the archive. The action is
  // still PACK, its initial value.
  command.folder = paths[0];
  command.archive = paths[1];
  return command;
}

// Only the option lines come from the table. The text around them is fixed and has to be kept in
// step by hand, such as the exit codes with what main returns.
std::string PackHelpText() {
  return "Usage: qrnpack [OPTIONS] FOLDER ARCHIVE\n"
         "Packs FOLDER into the QRNXMP3PACK archive ARCHIVE: every subfolder, every\n"
         "regular file as an entry. WAV files (PCM, 8 or 16 bits, 1 or 2 channels,\n"
         "8000 to 48000 Hz) are encoded as MP3 with their header; everything else is\n"
         "stored as it is. Links are not followed and special files not read.\n"
         "\n" +
         OptionHelpLines<PackCommand>(OPTIONS, HelpLayout{20, 2}) +
         "\n"
         "ARCHIVE is written under a temporary name beside it and put in place only\n"
         "when it is whole.\n"
         "\n"
         "Exit status: 0 every file packed; 1 the archive was written, but something\n"
         "was left out (named on stderr); 2 no archive was written; 255 a bad\n"
         "command line, or the run was stopped.\n";
}
