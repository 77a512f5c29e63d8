// qrnpack's manual page against its option table: the same options in the
// same order, each with its value; and --help shows each with its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qrnpack/pack_options.h"
#include "support/manual_page.h"

namespace {

TEST(PackManualPage, ListsTheOptionsOfTheTable) {
  std::vector<qrn_test::ManualOption> manual = qrn_test::ManualOptions(QRN_MANUAL_PAGE);
  // "--" ends the options; it is the parser's, not an option of the table.
  std::erase_if(manual, [](const qrn_test::ManualOption& o) { return o.head == "--"; });
  std::vector<std::string> manualHeads, tableHeads;
  for (const qrn_test::ManualOption& o : manual) manualHeads.push_back(o.head);
  for (const PackOptionSpec& o : PackOptionTable()) tableHeads.push_back(OptionHead(o));
  EXPECT_EQ(manualHeads, tableHeads);
}

TEST(PackHelpText, ShowsEveryOptionWithItsText) {
  const std::string text = PackHelpText();
  for (const PackOptionSpec& o : PackOptionTable()) {
    SCOPED_TRACE(o.longName);
    const size_t at = text.find(OptionHead(o) + "  ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string help = o.help;
    EXPECT_NE(text.find(help.substr(0, help.find('\n')), at), std::string::npos) << text;
  }
}

}  // namespace
