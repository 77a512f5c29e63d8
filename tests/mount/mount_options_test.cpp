// qrnmount's command line, and its manual page held to its option table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mount/mount_options.h"
#include "support/manual_page.h"

namespace {

using Action = MountCommand::Action;

// One command line and what must come of it. errorPart is looked at only when action is
// USAGE_ERROR, so the other rows leave it empty.
struct CommandCase {
  std::vector<std::string> words;
  Action action;
  std::string errorPart;
};

TEST(MountOptions, CommandLines) {
  // An unknown option wins over help: '-h --frobnicate' is an error although -h comes first. Too
  // many paths do not win over -V: '-V a b c' still gives VERSION, where the three paths alone are
  // an error.
  const CommandCase cases[] = {
      {{"a.qrn", "mnt"}, Action::MOUNT, ""},
      {{"-h"}, Action::HELP, ""},
      {{"a.qrn", "--help"}, Action::HELP, ""},
      {{"-V"}, Action::VERSION, ""},
      {{}, Action::USAGE_ERROR, "no ARCHIVE and MOUNTPOINT given"},
      {{"a.qrn"}, Action::USAGE_ERROR, "no MOUNTPOINT given"},
      {{"a", "b", "c"}, Action::USAGE_ERROR, "too many paths: 'c' (give an ARCHIVE and a MOUNTPOINT)"},
      {{"", "mnt"}, Action::USAGE_ERROR, "an empty argument is not a path"},
      {{"--frobnicate", "a", "b"}, Action::USAGE_ERROR, "unknown option '--frobnicate'"},
      {{"-wz", "a", "b"}, Action::USAGE_ERROR, "unknown option '-z'"},
      {{"--cache", "0", "a", "b"}, Action::USAGE_ERROR, "--cache needs a size in MiB from 1 to 1048576, not '0'"},
      {{"--cache=lots", "a", "b"}, Action::USAGE_ERROR, "--cache needs"},
      {{"--threads", "65", "a", "b"}, Action::USAGE_ERROR, "--threads needs a number from 1 to 64, not '65'"},
      {{"a", "b", "-o"}, Action::USAGE_ERROR, "option -o needs a value"},
      {{"-o", "", "a", "b"}, Action::USAGE_ERROR, "-o needs a mount option"},
      {{"--o", "x", "a", "b"}, Action::USAGE_ERROR, "unknown option '--o'"},
      {{"--write=yes", "a", "b"}, Action::USAGE_ERROR, "option --write takes no value"},
      {{"-h", "--frobnicate"}, Action::USAGE_ERROR, "unknown option '--frobnicate'"},
      {{"-V", "a", "b", "c"}, Action::VERSION, ""},
  };
  for (const CommandCase& c : cases) {
    const MountCommand command = ReadMountCommand(c.words);
    std::string shown;
    // Brackets keep the words apart in a failure's text and make an empty one visible: an empty
    // word and mnt show as [][mnt].
    for (const std::string& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(command.action, c.action) << shown << ": " << command.error;
    if (c.action == Action::USAGE_ERROR) {
      // A part is enough, so a row may give just the start of a message, as '--cache needs' does
      // for the value 'lots'.
      EXPECT_NE(command.error.find(c.errorPart), std::string::npos) << shown << ": " << command.error;
    }
  }
}

TEST(MountOptions, ValuesReachTheMount) {
  // Values come in three ways: after '=' (--cache=64), as the next word (--threads 3) and joined
  // to the short option (-oauto_unmount). -wf is two short options in one word, and options may
  // stand between and after the two paths.
  MountCommand command = ReadMountCommand({"game.qrn", "-wf", "--exact-length", "--cache=64",
                                           "--threads", "3", "-o", "allow_other,ro", "-oauto_unmount",
                                           "mnt", "--keep-mp3"});
  ASSERT_EQ(command.action, Action::MOUNT) << command.error;
  EXPECT_EQ(command.archive, "game.qrn");
  EXPECT_EQ(command.mountPoint, "mnt");
  EXPECT_TRUE(command.write);
  EXPECT_TRUE(command.foreground);
  EXPECT_TRUE(command.exactLength);
  EXPECT_TRUE(command.keepMp3);
  EXPECT_EQ(command.cacheMiB, 64);
  EXPECT_EQ(command.threads, 3);
  // Each -o adds one string, in the order given; 'allow_other,ro' stays whole and is not split at
  // its comma.
  EXPECT_EQ(command.fuseOptions, (std::vector<std::string>{"allow_other,ro", "auto_unmount"}));

  command = ReadMountCommand({"a.qrn", "mnt"});
  ASSERT_EQ(command.action, Action::MOUNT) << command.error;
  EXPECT_FALSE(command.write || command.foreground || command.exactLength || command.keepMp3);
  // The defaults. 0 threads lies outside the 1 to 64 that --threads takes, so it cannot be
  // mistaken for a number the user gave.
  EXPECT_EQ(command.cacheMiB, 256);
  EXPECT_EQ(command.threads, 0);
  EXPECT_TRUE(command.fuseOptions.empty());
}

TEST(MountManualPage, ListsTheOptionsOfTheTable) {
  std::vector<qrn_test::ManualOption> manual = qrn_test::ManualOptions(QRN_MANUAL_PAGE);
  // A '--' in the manual has no row in the table to match, so it is dropped before the two lists
  // are compared.
  std::erase_if(manual, [](const qrn_test::ManualOption& o) { return o.head == "--"; });
  std::vector<std::string> manualHeads, tableHeads;
  for (const qrn_test::ManualOption& o : manual) manualHeads.push_back(o.head);
  for (const MountOptionSpec& o : MountOptionTable()) tableHeads.push_back(OptionHead(o));
  // Vectors compare in order, so an option listed in another place fails here just as a missing
  // one does.
  EXPECT_EQ(manualHeads, tableHeads);
}

TEST(MountHelpText, ShowsEveryOptionWithItsText) {
  const std::string text = MountHelpText();
  for (const MountOptionSpec& o : MountOptionTable()) {
    SCOPED_TRACE(OptionHead(o));
    // The two blanks end the head, so a longer head that begins the same way is not taken for it.
    const size_t at = text.find(OptionHead(o) + "  ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string help = o.help;
    // Searches from the option's head on, for the first line of its help only; without a line
    // break, find gives npos and substr takes the whole text.
    EXPECT_NE(text.find(help.substr(0, help.find('\n')), at), std::string::npos) << text;
  }
}

}  // namespace
