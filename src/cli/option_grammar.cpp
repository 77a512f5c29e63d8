#include "cli/option_grammar.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

// CLI11's name list for an option: "-i,--include", or "--keep-mp3".
std::string Cli11Names(const OptionWords& o) {
  if (o.longName == nullptr) return std::string("-") + o.shortName;
  std::string names = o.shortName != 0 ? std::string("-") + o.shortName + "," : "";
  return names + "--" + o.longName;
}

// The option word that a missing value belongs to: CLI11 gathers a value
// from the next word whatever it holds, so only an option at the very end
// can lack one ("-i", "--include", or the last letter of "-qi").
std::string NameOfLastWord(const std::string& word) {
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  return word.size() >= 2 ? std::string{'-', word.back()} : word;
}

// A word that the user meant as an option, but that CLI11 takes for a path:
// a dash and then a character no option name begins with.
bool IsOddOptionWord(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word[1] != '-') return !CLI::detail::valid_first_char(word[1]);
  return word.size() > 2 && !CLI::detail::valid_first_char(word[2]);
}

}  // namespace

bool ReadOptionWords(std::span<const OptionWords> options, const std::vector<std::string>& words,
                     OtherWords others, WordsRead* read) {
  *read = WordsRead();
  CLI::App app;
  app.set_help_flag();  // --help is an option of the table, as any other
  app.allow_extras();   // unknown options are found below, to be worded here
  std::map<const CLI::Option*, size_t> indexOf;
  for (size_t i = 0; i < options.size(); ++i) {
    const OptionWords& o = options[i];
    CLI::Option* option = o.takesValue ? app.add_option(Cli11Names(o))->expected(1) : app.add_flag(Cli11Names(o));
    // Every occurrence counts (-i and -x repeat); the programs decide what
    // a repeated value means.
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    indexOf[option] = i;
  }
  // The other words, gathered in order; their results are read raw, so an
  // empty one stays an empty word.
  CLI::Option* rest = app.add_option("words")->expected(0, CLI::detail::expected_max_vector_size)->allow_extra_args();
  rest->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  // "--name=" gives the option an empty value, never the next word. A word
  // that begins with a dash but that CLI11 would take for a path ("-!",
  // "---x") goes in under a name of its own, so that it is an unknown
  // option, or the value of the option before it, as any other.
  std::vector<std::string> prepared;
  std::map<std::string, std::string> odd;  // the stand-in -> the word
  auto original = [&](const std::string& word) {
    const auto found = odd.find(word);
    return found != odd.end() ? found->second : word;
  };
  bool optionsEnded = false;
  for (const std::string& word : words) {
    optionsEnded = optionsEnded || word == "--";
    if (!optionsEnded && IsOddOptionWord(word)) {
      const std::string standIn = "--\x01" + std::to_string(odd.size());
      odd[standIn] = word;
      prepared.push_back(standIn);
      continue;
    }
    const size_t equals = word.find('=');
    if (!optionsEnded && word.rfind("--", 0) == 0 && equals + 1 == word.size() &&
        std::any_of(options.begin(), options.end(), [&](const OptionWords& o) {
          return o.takesValue && o.longName != nullptr &&
                 word.compare(2, equals - 2, o.longName) == 0 &&
                 equals - 2 == std::char_traits<char>::length(o.longName);
        })) {
      prepared.push_back(word.substr(0, equals));
      prepared.emplace_back();
      continue;
    }
    prepared.push_back(word);
  }
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(prepared.rbegin(), prepared.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch&) {
    read->error = "option " + NameOfLastWord(words.empty() ? "" : words.back()) + " needs a value";
    return false;
  } catch (const CLI::Error& e) {
    read->error = std::string("cannot read the command line: ") + e.what();
    return false;
  }
  for (const std::string& word : app.remaining()) {
    if (word == "--") continue;  // CLI11 keeps the end of the options here
    // A bundle of short options is unknown from its first unknown letter.
    const bool isShort = word.size() > 1 && word[0] == '-' && word[1] != '-';
    const std::string shown = original(word);
    read->error = "unknown option '" + (isShort && shown == word ? word.substr(0, 2) : shown) + "'";
    return false;
  }

  // Each entry of the parse order is one result of its option, in the
  // order of the command line.
  std::map<const CLI::Option*, size_t> taken;
  for (const CLI::Option* option : app.parse_order()) {
    const std::string value = original(option->results()[taken[option]++]);
    if (option == rest) {
      if (others == OtherWords::PASSED_OVER) continue;
      if (value.empty()) {
        read->error = "an empty argument is not a path";
        return false;
      }
      read->paths.push_back(value);
      continue;
    }
    const size_t index = indexOf.at(option);
    if (!options[index].takesValue) {
      // A flag's result is "true", or the value given as "--list=yes".
      if (value != "true") {
        read->error = "option " + OptionName(options[index].shortName, options[index].longName) +
                      " takes no value";
        return false;
      }
      read->given.push_back({index, ""});
      continue;
    }
    read->given.push_back({index, value});
  }
  return true;
}

std::string LongOptionName(const char* longName) { return std::string("--") + longName; }

std::string OptionName(char shortName, const char* longName) {
  return longName != nullptr ? LongOptionName(longName) : std::string("-") + shortName;
}

std::string OptionHead(char shortName, const char* longName, const char* argument) {
  if (longName == nullptr) return std::string("-") + shortName + (argument != nullptr ? std::string(" ") + argument : "");
  std::string head = shortName != 0 ? std::string("-") + shortName + ", " : "";
  head += LongOptionName(longName);
  if (argument != nullptr) head += std::string(" ") + argument;
  return head;
}

std::string TooManyPathsError(const std::string& extra, const char* whatToGive) {
  return "too many paths: '" + extra + "' (give " + whatToGive + ")";
}

std::string NotWithModeError(const char* longName, const std::string& mode) {
  return LongOptionName(longName) + " cannot be used with " + mode;
}

bool ReadNumberValue(const std::string& value, int low, int high, const char* what, int* number,
                     std::string* error) {
  char* end = nullptr;
  const long long read = value.size() > 18 ? 0 : std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || value.size() > 18 || *end != '\0' || read < low || read > high) {
    *error = std::string("needs ") + what + ", not '" + value + "'";
    return false;
  }
  *number = static_cast<int>(read);
  return true;
}

std::string OptionHelpLine(char shortName, const char* longName, const char* argument,
                           const char* help, HelpLayout layout) {
  std::string line = (shortName != 0 ? "  " : "      ") + OptionHead(shortName, longName, argument);
  line.resize(std::max(line.size() + layout.gap, layout.column), ' ');
  for (const char* c = help; *c != '\0'; ++c) {
    line += *c;
    if (*c == '\n') line.append(layout.column, ' ');
  }
  return line + "\n";
}
