/*
 * Runs argument lists through ReadPackCommand and checks the PackCommand that comes back, with no
 * archive touched. A table of command lines covers which action is chosen and how usage errors are
 * worded. The later tests follow accepted command lines into the settings, the folder and the
 * archive, and tie the help text to the default bitrate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qrnpack/pack_options.h"

namespace {

using Action = PackCommand::Action;

// errorPart is searched for as a substring of the error, and only when action is USAGE_ERROR, so
// the other rows leave it empty.
struct CommandCase {
  std::vector<std::string> words;
  Action action;
  std::string errorPart;
};

TEST(PackOptions, CommandLines) {
  // Some rows pin down precedence: -h wins over a surplus of paths, but an unknown option after it
  // is still an error. In a bundle the error names the single letter, so "-qz" reports '-z'. The b
  // of "-qb" looks for its value in the next word and fails as there is none.
  const CommandCase cases[] = {
      {{"tree", "out.qrn"}, Action::PACK, ""},
      {{"-h"}, Action::HELP, ""},
      {{"tree", "--help"}, Action::HELP, ""},
      {{"--version"}, Action::VERSION, ""},
      {{}, Action::USAGE_ERROR, "no FOLDER and ARCHIVE given"},
      {{"tree"}, Action::USAGE_ERROR, "no ARCHIVE given"},
      {{"a", "b", "c"}, Action::USAGE_ERROR, "too many paths: 'c' (give a FOLDER and an ARCHIVE)"},
      {{"", "b"}, Action::USAGE_ERROR, "an empty argument is not a path"},
      {{"--frobnicate", "a", "b"}, Action::USAGE_ERROR, "unknown option '--frobnicate'"},
      {{"-qz", "a", "b"}, Action::USAGE_ERROR, "unknown option '-z'"},
      {{"-b", "0", "a", "b"}, Action::USAGE_ERROR, "--bitrate needs a bitrate in kbit/s from 8 to 320, not '0'"},
      {{"-b", "321", "a", "b"}, Action::USAGE_ERROR, "bitrate"},
      {{"-b", "12x", "a", "b"}, Action::USAGE_ERROR, "bitrate"},
      {{"a", "b", "-b"}, Action::USAGE_ERROR, "option -b needs a value"},
      {{"a", "b", "-qb"}, Action::USAGE_ERROR, "option -b needs a value"},
      {{"--vbr", "10", "a", "b"}, Action::USAGE_ERROR, "quality"},
      {{"-b", "96", "--vbr", "2", "a", "b"}, Action::USAGE_ERROR, "one of -b and --vbr"},
      {{"--threads", "0", "a", "b"}, Action::USAGE_ERROR, "--threads needs a number from 1 to 64, not '0'"},
      {{"--base", "", "a", "b"}, Action::USAGE_ERROR, "--base needs the archive to update"},
      {{"--base=", "a", "b"}, Action::USAGE_ERROR, "--base needs the archive to update"},
      {{"--store=yes", "a", "b"}, Action::USAGE_ERROR, "option --store takes no value"},
      {{"--", "-odd folder", "b"}, Action::PACK, ""},
      {{"-qv", "a", "b"}, Action::PACK, ""},
      {{"a", "-Vq"}, Action::VERSION, ""},
      {{"-h", "a", "b", "c"}, Action::HELP, ""},
      {{"-h", "--frobnicate"}, Action::USAGE_ERROR, "unknown option '--frobnicate'"},
  };
  for (const CommandCase& c : cases) {
    const PackCommand command = ReadPackCommand(c.words);
    std::string shown;
    // Brackets keep empty words visible in a failure message: {"", "b"} shows as [][b].
    for (const std::string& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(command.action, c.action) << shown << ": " << command.error;
    if (c.action == Action::USAGE_ERROR) {
      EXPECT_NE(command.error.find(c.errorPart), std::string::npos) << shown << ": " << command.error;
    }
  }
}

TEST(PackOptions, ValuesReachTheRun) {
  PackCommand command = ReadPackCommand(
      {"-q", "-v", "--base=orig.qrn", "--drop-missing", "--vbr", "2", "--threads=3", "tree", "new.qrn"});
  ASSERT_EQ(command.action, Action::PACK) << command.error;
  EXPECT_TRUE(command.quiet);
  EXPECT_TRUE(command.settings.verbose);
  EXPECT_EQ(command.settings.base, "orig.qrn");
  EXPECT_TRUE(command.settings.dropMissing);
  // An option that was not given leaves its setting empty, which tests as false. Bitrate and vbr
  // exclude each other, so each needs a command line of its own.
  EXPECT_FALSE(command.settings.bitrate);
  EXPECT_EQ(command.settings.vbr, 2);
  EXPECT_EQ(command.settings.threads, 3);
  EXPECT_EQ(command.folder, "tree");
  EXPECT_EQ(command.archive, "new.qrn");

  // Bundled short options, the last taking the rest of the word.
  command = ReadPackCommand({"-qvb160", "--store", "tree", "new.qrn"});
  ASSERT_EQ(command.action, Action::PACK) << command.error;
  // The --vbr 2 of the previous command must not carry over into this result.
  EXPECT_FALSE(command.settings.vbr);
  EXPECT_EQ(command.settings.bitrate, 160);
  EXPECT_TRUE(command.settings.store);
  EXPECT_FALSE(command.settings.dropMissing);
  EXPECT_TRUE(command.quiet);
  EXPECT_TRUE(command.settings.verbose);

  // Options may stand between and after the paths; 96 and 2 are taken as values, so only two words
  // count as paths.
  command = ReadPackCommand({"tree", "--bitrate", "96", "new.qrn", "--threads", "2"});
  ASSERT_EQ(command.action, Action::PACK) << command.error;
  EXPECT_EQ(command.settings.bitrate, 96);
  EXPECT_EQ(command.settings.threads, 2);
  EXPECT_EQ(command.folder, "tree");
  EXPECT_EQ(command.archive, "new.qrn");
}

TEST(PackOptions, DefaultIsLamesOwnConstantBitrate) {
  const PackCommand command = ReadPackCommand({"tree", "new.qrn"});
  // Neither given: the packer's own default.
  EXPECT_FALSE(command.settings.bitrate);
  EXPECT_FALSE(command.settings.vbr);
  // The parsed settings hold no number here, so the 128 is checked in the help text.
  EXPECT_NE(PackHelpText().find("default: 128"), std::string::npos);
}

}  // namespace
