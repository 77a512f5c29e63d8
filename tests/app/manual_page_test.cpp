// The manual page's OPTIONS section against the option table: the same
// options in the same order, each with its value, and each naming the modes
// besides extracting that it goes with ("Also with --list and --test.").
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"

namespace {

struct ManualOption {
  std::string head;  // "-i, --include PATTERN"
  std::string body;  // the paragraph, escapes resolved
};

// Drops the font changes and resolves the escapes the page uses.
std::string PlainText(const std::string& roff) {
  std::string text;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 >= roff.size()) {
      text += roff[i];
      continue;
    }
    const char next = roff[++i];
    if (next == 'f' && i + 1 < roff.size()) {
      ++i;  // \fB, \fI, \fR, \fP
    } else if (next == '-') {
      text += '-';
    } else if (next == 'e') {
      text += '\\';
    } else {
      text += next;
    }
  }
  return text;
}

// A macro line such as `.BR \-i ", " \-\-include " \fIPATTERN\fR"`: its
// arguments run together, as the alternating fonts show them.
std::string MacroText(const std::string& line) {
  if (line.empty() || line[0] != '.') return PlainText(line);
  const size_t space = line.find(' ');
  if (space == std::string::npos) return "";
  std::string joined;
  const std::string args = line.substr(space + 1);
  for (size_t i = 0; i < args.size();) {
    if (args[i] == ' ') {
      ++i;
    } else if (args[i] == '"') {
      const size_t close = args.find('"', i + 1);
      joined += args.substr(i + 1, close - i - 1);
      i = close == std::string::npos ? args.size() : close + 1;
    } else {
      const size_t end = args.find(' ', i);
      joined += args.substr(i, end - i);
      i = end == std::string::npos ? args.size() : end;
    }
  }
  return PlainText(joined);
}

std::vector<ManualOption> ManualOptions() {
  std::ifstream page(QRN_MANUAL_PAGE);
  EXPECT_TRUE(page.good()) << QRN_MANUAL_PAGE;
  std::vector<ManualOption> options;
  bool inSection = false;
  bool headNext = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = line == ".SH OPTIONS";
      continue;
    }
    if (!inSection) continue;
    if (line == ".TP") {
      headNext = true;
    } else if (headNext) {
      options.push_back({MacroText(line), ""});
      headNext = false;
    } else if (line.rfind(".PP", 0) == 0) {
      break;
    } else if (!options.empty()) {
      options.back().body += MacroText(line) + "\n";
    }
  }
  return options;
}

TEST(ManualPage, ListsTheOptionsOfTheTable) {
  std::vector<ManualOption> manual = ManualOptions();
  // "--" ends the options; it is the parser's, not an option of the table.
  std::erase_if(manual, [](const ManualOption& o) { return o.head == "--"; });
  std::vector<std::string> manualHeads, tableHeads;
  for (const ManualOption& o : manual) manualHeads.push_back(o.head);
  for (const OptionSpec& o : OptionTable()) tableHeads.push_back(OptionHead(o));
  EXPECT_EQ(manualHeads, tableHeads);
}

TEST(ManualPage, NamesTheModesEachOptionGoesWith) {
  const std::vector<ManualOption> manual = ManualOptions();
  for (const OptionSpec& o : OptionTable()) {
    // The options that choose a mode say what they do instead.
    if ((o.modes & ModeBit(RunMode::EXTRACT)) == 0) continue;
    SCOPED_TRACE(o.longName);
    std::string also;
    for (const ManualOption& m : manual) {
      if (m.head != OptionHead(o)) continue;
      std::istringstream lines(m.body);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Also with ", 0) == 0) also = line;
      }
    }
    EXPECT_EQ(also.find("--list") != std::string::npos, (o.modes & ModeBit(RunMode::LIST)) != 0)
        << also;
    EXPECT_EQ(also.find("--test") != std::string::npos, (o.modes & ModeBit(RunMode::TEST)) != 0)
        << also;
  }
}

}  // namespace
