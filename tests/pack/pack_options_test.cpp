/*
 * Lists of command line words, without the program's name, go through ReadPackCommand, and the
 * PackCommand that comes back is checked. The first test looks at the action chosen and, for a
 * usage error, at part of its message. The others follow option values into command.options and
 * pin the defaults. No program is started and no path needs to exist.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/pack_options.h"

namespace {

using Action = PackCommand::Action;

struct CommandCase {
  std::vector<std::string> words;
  Action action;
  std::string errorPart;
};

TEST(PackOptions, CommandLines) {
  // Errorneous values are given with an otherwise complete command line where possible, so that
  // the message can only be about the option. The last row shows "--" ending the options: "-odd
  // folder" is then the FOLDER.
  const CommandCase cases[] = {
      {{"tree", "out.qrn"}, Action::PACK, ""},
      {{"-h"}, Action::HELP, ""},
      {{"tree", "--help"}, Action::HELP, ""},
      {{"--version"}, Action::VERSION, ""},
      {{}, Action::USAGE_ERROR, "needs a FOLDER and an ARCHIVE"},
      {{"tree"}, Action::USAGE_ERROR, "needs a FOLDER and an ARCHIVE"},
      {{"a", "b", "c"}, Action::USAGE_ERROR, "one FOLDER and one ARCHIVE"},
      {{"", "b"}, Action::USAGE_ERROR, "empty path"},
      {{"--frobnicate", "a", "b"}, Action::USAGE_ERROR, "unknown option --frobnicate"},
      {{"-b", "0", "a", "b"}, Action::USAGE_ERROR, "bitrate"},
      {{"-b", "321", "a", "b"}, Action::USAGE_ERROR, "bitrate"},
      {{"-b", "12x", "a", "b"}, Action::USAGE_ERROR, "bitrate"},
      {{"a", "b", "-b"}, Action::USAGE_ERROR, "bitrate"},
      {{"--vbr", "10", "a", "b"}, Action::USAGE_ERROR, "quality"},
      {{"-b", "96", "--vbr", "2", "a", "b"}, Action::USAGE_ERROR, "one of -b and --vbr"},
      {{"--threads", "0", "a", "b"}, Action::USAGE_ERROR, "--threads"},
      {{"--base", "", "a", "b"}, Action::USAGE_ERROR, "--base"},
      {{"--store=yes", "a", "b"}, Action::USAGE_ERROR, "takes no value"},
      {{"--", "-odd folder", "b"}, Action::PACK, ""},
  };
  for (const CommandCase& c : cases) {
    const PackCommand command = ReadPackCommand(c.words);
    std::string shown;
    // Brackets keep an empty word visible in a failure: {"", "b"} is shown as [][b].
    for (const std::string& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(command.action, c.action) << shown << ": " << command.error;
    if (c.action == Action::USAGE_ERROR) {
      EXPECT_NE(command.error.find(c.errorPart), std::string::npos) << shown << ": " << command.error;
    }
  }
}

TEST(PackOptions, ValuesReachTheRun) {
  // Values are given here both as a separate word and after an equals sign; the second command
  // below adds the form joined to a short option.
  PackCommand command = ReadPackCommand(
      {"-q", "-v", "--base=orig.qrn", "--drop-missing", "--vbr", "2", "--threads=3", "tree", "new.qrn"});
  ASSERT_EQ(command.action, Action::PACK) << command.error;
  EXPECT_TRUE(command.quiet);
  EXPECT_TRUE(command.options.verbose);
  EXPECT_EQ(command.options.base, "orig.qrn");
  EXPECT_TRUE(command.options.dropMissing);
  EXPECT_TRUE(command.options.settingsGiven);
  EXPECT_EQ(command.options.settings.mode, Mp3Settings::Mode::VBR);
  EXPECT_EQ(command.options.settings.vbrQuality, 2);
  EXPECT_EQ(command.options.threads, 3);
  EXPECT_EQ(command.options.folder, "tree");
  EXPECT_EQ(command.options.archive, "new.qrn");

  command = ReadPackCommand({"-b160", "--store", "tree", "new.qrn"});
  ASSERT_EQ(command.action, Action::PACK) << command.error;
  EXPECT_EQ(command.options.settings.mode, Mp3Settings::Mode::CBR);
  EXPECT_EQ(command.options.settings.kbps, 160);
  EXPECT_TRUE(command.options.store);
  // The first command had set this, so it also shows that nothing carries over from one call to
  // the next.
  EXPECT_FALSE(command.options.dropMissing);
}

TEST(PackOptions, DefaultIsLamesOwnConstantBitrate) {
  const PackCommand command = ReadPackCommand({"tree", "new.qrn"});
  // The flag tells a default of 128 from a 128 that was asked for; without it an update could not
  // know whether to follow the stream it replaces.
  EXPECT_FALSE(command.options.settingsGiven);
  EXPECT_EQ(command.options.settings.mode, Mp3Settings::Mode::CBR);
  EXPECT_EQ(command.options.settings.kbps, 128);
  // The help text states the default in words of its own, so a change of the default must be made
  // there as well.
  EXPECT_NE(PackHelpText().find("default: 128"), std::string::npos);
}

}  // namespace
