/*
 * Turns the command line into a PackCommand in one pass over the words, then checks the paths that
 * remain. An option word is first split from a value given inside it; takeValue or flag then
 * settles whether a value is needed or forbidden. The first error ends the reading through fail.
 * Numbers are checked against their range by ReadNumber before they reach the options a run works
 * from.
 */
#include "pack/pack_options.h"

#include <cstdlib>

namespace {

// A whole number from `low` to `high`, or false.
bool ReadNumber(const std::string& text, int low, int high, int* value) {
  // Nine characters give at most 999999999, which fits an int and a 32-bit long, so neither strtol
  // nor the cast can overflow.
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  // The number must reach the end of the text: "128k" stops at the k and is refused. The caller's
  // value is then left as it was.
  if (*end != '\0' || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

PackCommand ReadPackCommand(const std::vector<std::string>& words) {
  PackCommand command;
  PackOptions& options = command.options;
  std::vector<std::string> paths;
  // Marks the command as an error and returns a copy of it, so a caller can leave with the result
  // in one step. Options read before the error stay set in it.
  auto fail = [&](const std::string& error) {
    command.action = PackCommand::Action::USAGE_ERROR;
    command.error = error;
    return command;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word = words[i];
    // A lone "-" counts as a path, and so does an empty word, which the check at the end refuses.
    // After "--" a folder named "-x" can be given.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      paths.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" and "-bVALUE" give the value in the same word.
    std::string value;
    bool inlineValue = false;
    // "--threads=4" becomes the word "--threads" and the value "4"; "-b192" becomes "-b" and
    // "192". Short flags cannot be joined: "-qv" is read as -q with the value "v" and refused.
    if (word.compare(0, 2, "--") == 0) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
        word.resize(equals);
        inlineValue = true;
      }
    } else if (word.size() > 2) {
      value = word.substr(2);
      word.resize(2);
      inlineValue = true;
    }
    // A value in the same word comes first, even an empty one; else the next word is used up,
    // whatever it starts with, and the loop goes on after it.
    auto takeValue = [&](std::string* out) {
      if (inlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= words.size()) return false;
      *out = words[++i];
      return true;
    };
    auto flag = [&](bool* target) {
      if (inlineValue) return false;
      *target = true;
      return true;
    };
    bool help = false;
    bool version = false;
    std::string text;
    // Help and version return at once, so later words are not looked at and the paths may be
    // missing.
    if (word == "-h" || word == "--help") {
      if (!flag(&help)) return fail(word + " takes no value");
      command.action = PackCommand::Action::HELP;
      return command;
    } else if (word == "-V" || word == "--version") {
      if (!flag(&version)) return fail(word + " takes no value");
      command.action = PackCommand::Action::VERSION;
      return command;
    } else if (word == "-q" || word == "--quiet") {
      if (!flag(&command.quiet)) return fail(word + " takes no value");
    } else if (word == "-v" || word == "--verbose") {
      if (!flag(&options.verbose)) return fail(word + " takes no value");
    } else if (word == "--store") {
      if (!flag(&options.store)) return fail(word + " takes no value");
    } else if (word == "--drop-missing") {
      if (!flag(&options.dropMissing)) return fail(word + " takes no value");
    } else if (word == "--base") {
      // "--base=" gives an empty value. It is refused here because Run::Go takes an empty base to
      // mean a new archive.
      if (!takeValue(&options.base) || options.base.empty()) return fail("--base needs the archive to update");
    } else if (word == "-b" || word == "--bitrate") {
      int kbps = 0;
      if (!takeValue(&text) || !ReadNumber(text, 8, 320, &kbps)) {
        return fail(word + " needs a bitrate in kbit/s from 8 to 320");
      }
      // Both options share this mark, so a second -b fails just as -b with --vbr does. The run
      // reads it too: while it is unset, a changed WAV of an update takes its settings from the
      // stream it replaces.
      if (options.settingsGiven) return fail("give one of -b and --vbr, once");
      options.settingsGiven = true;
      options.settings.mode = Mp3Settings::Mode::CBR;
      options.settings.kbps = kbps;
    } else if (word == "--vbr") {
      int quality = 0;
      if (!takeValue(&text) || !ReadNumber(text, 0, 9, &quality)) {
        return fail("--vbr needs a quality from 0 (best) to 9");
      }
      if (options.settingsGiven) return fail("give one of -b and --vbr, once");
      options.settingsGiven = true;
      options.settings.mode = Mp3Settings::Mode::VBR;
      options.settings.vbrQuality = quality;
    } else if (word == "--threads") {
      if (!takeValue(&text) || !ReadNumber(text, 1, 64, &options.threads)) {
        return fail("--threads needs a number from 1 to 64");
      }
    } else {
      return fail("unknown option " + word);
    }
  }
  if (paths.size() != 2) {
    return fail(paths.size() < 2 ? "needs a FOLDER and an ARCHIVE" : "takes one FOLDER and one ARCHIVE");
  }
  if (paths[0].empty() || paths[1].empty()) return fail("an empty path names nothing");
  options.folder = paths[0];
  options.archive = paths[1];
  return command;
}

std::string PackHelpText() {
  // The ranges told here are the ones ReadPackCommand enforces, such as 0 to 9 for --vbr; change
  // both together.
  return "Usage: qrnpack [OPTIONS] FOLDER ARCHIVE\n"
         "Packs FOLDER into the QRNXMP3PACK archive ARCHIVE: every subfolder, every\n"
         "regular file as an entry. WAV files (PCM, 8 or 16 bits, 1 or 2 channels,\n"
         "8000 to 48000 Hz) are encoded as MP3 with their header; everything else is\n"
         "stored as it is. Links are not followed and special files not read.\n"
         "\n"
         "  --base ORIGINAL   update ORIGINAL: keep its folders, order and fields;\n"
         "                    copy every entry whose file is unchanged (as qrndec\n"
         "                    wrote it, also with --exact-length or --keep-mp3)\n"
         "                    byte for byte; encode changed WAVs at no lower\n"
         "                    quality than the stream they replace; append new files.\n"
         "                    ARCHIVE may be ORIGINAL itself\n"
         "      --drop-missing  with --base: drop entries whose file is gone\n"
         "                    (by default they are kept)\n"
         "  -b, --bitrate KBPS  encode at a constant KBPS kbit/s (default: 128,\n"
         "                    LAME's own default, as most game audio is made)\n"
         "      --vbr Q       encode at variable bitrate, quality Q (0 best .. 9)\n"
         "      --store       store every file as it is, WAVs too\n"
         "      --threads N   work on N cores (default: all)\n"
         "  -q, --quiet       draw no progress\n"
         "  -v, --verbose     one line per entry: kept, encoded, stored, dropped\n"
         "  -h, --help        show this text and exit\n"
         "  -V, --version     show the version and exit\n"
         "\n"
         "ARCHIVE is written under a temporary name beside it and put in place only\n"
         "when it is whole.\n"
         "\n"
         "Exit status: 0 every file packed; 1 the archive was written, but something\n"
         "was left out (named on stderr); 2 no archive was written; 255 a bad\n"
         "command line, or the run was stopped.\n";
}
