// Reads the OPTIONS section of a manual page, for the tests that hold a
// program's page to its option table.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace qrn_test {

struct ManualOption {
  std::string head;  // "-i, --include PATTERN"
  std::string body;  // the paragraph, escapes resolved
};

// Drops the font changes and resolves the escapes the page uses.
inline std::string PlainText(const std::string& roff) {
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
inline std::string MacroText(const std::string& line) {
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

// The OPTIONS section of a manual page: each .TP paragraph, its head and text.
inline std::vector<ManualOption> ManualOptions(const char* path) {
  std::ifstream page(path);
  EXPECT_TRUE(page.good()) << path;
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

}  // namespace qrn_test
