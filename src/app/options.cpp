#include "app/options.h"

#include <lame/lame.h>

#include <cstdlib>
#include <cstring>

#ifndef QRNDEC_VERSION
#define QRNDEC_VERSION "0.0.0"
#endif

namespace {

enum class Takes { NOTHING, VALUE };

struct OptionSpec {
  char shortName;  // 0: none
  const char* longName;
  Takes takes;
};

constexpr OptionSpec OPTIONS[] = {
    {'h', "help", Takes::NOTHING},          {'V', "version", Takes::NOTHING},
    {'l', "list", Takes::NOTHING},          {'t', "test", Takes::NOTHING},
    {'q', "quiet", Takes::NOTHING},         {'k', "keep-going", Takes::NOTHING},
    {'n', "skip-existing", Takes::NOTHING}, {0, "keep-mp3", Takes::NOTHING},
    {0, "exact-length", Takes::NOTHING},    {'i', "include", Takes::VALUE},
    {'x', "exclude", Takes::VALUE},         {0, "threads", Takes::VALUE},
};

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& o : OPTIONS) {
    if (o.shortName != 0 && o.shortName == name) return &o;
  }
  return nullptr;
}

const OptionSpec* FindLong(const std::string& name) {
  for (const OptionSpec& o : OPTIONS) {
    if (name == o.longName) return &o;
  }
  return nullptr;
}

bool Apply(const OptionSpec& o, const std::string& value, Options* options, std::string* error) {
  const std::string name = o.longName;
  if (name == "help") options->help = true;
  else if (name == "version") options->version = true;
  else if (name == "list") options->list = true;
  else if (name == "test") options->test = true;
  else if (name == "quiet") options->quiet = true;
  else if (name == "keep-going") options->keepGoing = true;
  else if (name == "skip-existing") options->skipExisting = true;
  else if (name == "keep-mp3") options->keepMp3 = true;
  else if (name == "exact-length") options->exactLength = true;
  else if (name == "include" || name == "exclude") {
    if (value.empty()) {
      *error = "--" + name + " needs a non-empty pattern";
      return false;
    }
    (name == "include" ? options->include : options->exclude).push_back(value);
  } else if (name == "threads") {
    char* end = nullptr;
    const long count = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || count < 1 || count > MAX_THREADS) {
      *error = "--threads needs a number from 1 to " + std::to_string(MAX_THREADS) + ", not '" +
               value + "'";
      return false;
    }
    options->threads = static_cast<int>(count);
  }
  return true;
}

// The option word at words[*index]; takes its value from the next word when
// it needs one, moving *index past it.
bool ParseOptionWord(const std::vector<std::string>& words, size_t* index, Options* options,
                     std::string* error) {
  const std::string& word = words[*index];
  auto nextValue = [&](const std::string& name, std::string* value) {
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
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasInlineValue = true;
    }
    const OptionSpec* o = FindLong(name);
    if (o == nullptr) {
      *error = "unknown option '" + word + "'";
      return false;
    }
    if (o->takes == Takes::NOTHING && hasInlineValue) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    if (o->takes == Takes::VALUE && !hasInlineValue && !nextValue("--" + name, &value)) {
      return false;
    }
    return Apply(*o, value, options, error);
  }

  // Short options may be bundled ("-qk"); one that takes a value ends the
  // bundle and takes the rest of the word, or the next word.
  for (size_t i = 1; i < word.size(); ++i) {
    const OptionSpec* o = FindShort(word[i]);
    if (o == nullptr) {
      *error = "unknown option '-" + std::string(1, word[i]) + "'";
      return false;
    }
    if (o->takes == Takes::NOTHING) {
      if (!Apply(*o, "", options, error)) return false;
      continue;
    }
    std::string value = word.substr(i + 1);
    if (value.empty() && !nextValue("-" + std::string(1, word[i]), &value)) return false;
    return Apply(*o, value, options, error);
  }
  return true;
}

bool IsOptionWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, ParsedArguments* parsed) {
  *parsed = ParsedArguments();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && IsOptionWord(word)) {
      if (!ParseOptionWord(args, &i, &parsed->options, &parsed->error)) return false;
    } else if (word.empty()) {
      parsed->error = "an empty argument is not a path";
      return false;
    } else {
      parsed->paths.push_back(word);
    }
  }
  if (parsed->options.help || parsed->options.version) return true;
  if (parsed->paths.empty()) {
    parsed->error = "no archive given";
    return false;
  }
  if (parsed->paths.size() > 2) {
    parsed->error = "too many paths: '" + parsed->paths[2] + "' (give an archive and a destination)";
    return false;
  }
  return true;
}

bool ParseOptionWords(const char* argumentText, Options* options, std::string* error) {
  *options = Options();
  if (argumentText == nullptr) return true;
  // The words outside quotes, in order; quoted strings are not words.
  std::vector<std::string> words;
  std::string word;
  bool inQuotes = false;
  for (const char* p = argumentText;; ++p) {
    const char c = *p;
    const bool blank = c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (c == '"' || (blank && !inQuotes)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (c == '"') inQuotes = !inQuotes;
      if (c == '\0') break;
      continue;
    }
    if (c == '\0') break;
    if (!inQuotes) word.push_back(c);
  }
  // Other unquoted text has never meant anything to the program and is
  // still passed over.
  for (size_t i = 0; i < words.size(); ++i) {
    if (IsOptionWord(words[i]) && !ParseOptionWord(words, &i, options, error)) return false;
  }
  return true;
}

std::string UsageText() {
  return "Usage: qrndec [OPTIONS] ARCHIVE [DEST]\n"
         "Extracts a QRNXMP3PACK archive into DEST (default: the current directory;\n"
         "on Windows: the program's folder; paths go in double quotes there),\n"
         "restoring compressed audio as PCM WAV files.\n"
         "\n"
         "Options:\n"
         "  -h, --help               show this text and exit\n"
         "  -V, --version            show qrndec's and LAME's versions and exit\n"
         "  -l, --list               list the folders and entries; write nothing\n"
         "  -t, --test               decode everything without writing a file\n"
         "  -q, --quiet              no progress view\n"
         "  -k, --keep-going         answer every error with OK, without asking\n"
         "  -i, --include PATTERN    only entries matching PATTERN (repeatable)\n"
         "  -x, --exclude PATTERN    leave out entries matching PATTERN (repeatable)\n"
         "  -n, --skip-existing      keep files that already exist\n"
         "      --keep-mp3           write one-piece audio entries as their MP3 stream\n"
         "      --exact-length       cut restored WAVs to their original length\n"
         "      --threads N          decode on N threads (default: one per core)\n"
         "  --                       end of options\n"
         "\n"
         "Exit codes: 0 all extracted; 1 some entries not extracted; 2 the archive\n"
         "could not be used; 255 (-1) bad command line, Cancel, or stopped by the user.\n";
}

std::string VersionText() {
  return std::string("qrndec ") + QRNDEC_VERSION + "\nLAME " + get_lame_version() + "\n";
}
