// The manual page's OPTIONS section against the option table: the same
// options in the same order, each with its value, and each naming the modes
// besides extracting that it goes with ("Also with --list and --test.").
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "support/manual_page.h"

namespace {

using qrn_test::ManualOption;

std::vector<ManualOption> ManualOptions() { return qrn_test::ManualOptions(QRN_MANUAL_PAGE); }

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
