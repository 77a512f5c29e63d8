/*
 * Tables of names and paths go through the pack library's naming helpers, and each row says what
 * must come back. An empty reason from RefusedName or RefusedComponent means the name is accepted;
 * otherwise the text must hold the part the row gives. FindCaseTwins is judged by the pairs it
 * names and by what LeavesOut says of folder contents. RunFilePath and IsRunFileName are checked
 * as a pair, so that a path made by the one is recognised by the other and gives back its process
 * number.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pack/pack_files.h"
#include "pack/pack_names.h"

namespace {

struct NameCase {
  std::string name;
  bool stored;
  std::string reasonPart;  // a part of the reason when refused
};

TEST(PackNames, RefusesWhatQrndecCouldNotWriteOnOneOfItsSystems) {
  // Accepted rows stand beside refused ones to pin the bounds: COM0 and CONSOLE pass while CON and
  // Lpt9 do not, and a component of 255 bytes passes while 256 is refused.
  const NameCase cases[] = {
      {"a.txt", true, ""},
      {"sound\\voice 01.wav", true, ""},
      {"music\\.hidden", true, ""},
      {"..", false, "'..'"},
      {"a\\..\\b", false, "'..'"},
      {".", false, "'.'"},
      {"a\\\\b", false, "empty component"},
      {"\\abs", false, "empty component"},
      {"trailing.", false, "ends in a dot"},
      {"dir.\\x", false, "ends in a dot"},
      {"trailing ", false, "ends in a blank"},
      {"CON", false, "device name"},
      {"con.txt", false, "device name"},
      {"sub\\Lpt9.wav", false, "device name"},
      {"COM0", true, ""},
      {"CONSOLE", true, ""},
      {"a:b", false, "':'"},
      {"what?", false, "'?'"},
      {"star*", false, "'*'"},
      {"pipe|", false, "'|'"},
      {"quote\"", false, "'\"'"},
      {"line\nfeed", false, "control character"},
      {"tab\there", false, "control character"},
      {std::string(255, 'x'), true, ""},
      {std::string(256, 'x'), false, "256 bytes long"},
      {"", false, "empty"},
  };
  for (const NameCase& c : cases) {
    const std::string reason = RefusedName(c.name);
    if (c.stored) {
      // An accepted name is compared whole, since searching for its empty reasonPart would succeed
      // in whatever text came back.
      EXPECT_EQ(reason, "") << c.name;
    } else {
      EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
    }
  }
}

TEST(PackNames, ABackslashInsideAFileNameWouldSplitIt) {
  // A Linux file name may hold a backslash; the archive would read two names.
  EXPECT_NE(RefusedComponent("a\\b").find("backslash"), std::string::npos);
  // A blank inside a component is allowed; the table above refuses it only at the end.
  EXPECT_EQ(RefusedComponent("a b"), "");
}

TEST(PackNames, OfNamesWindowsTakesForOneTheFirstIsKept) {
  struct TwinCase {
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> named;  // left out, kept
    std::vector<std::string> leftOutWith;                    // left out with a folder, unnamed
  };
  // The kept twin is the first in byte order, not in the list: "A.TXT" stands second, but 'A'
  // (0x41) sorts before 'a' (0x61), so "a.txt" is left out.
  const TwinCase cases[] = {
      {{"a.txt", "b.txt"}, {}, {}},
      {{"a.txt", "A.TXT"}, {{"a.txt", "A.TXT"}}, {}},
      {{"d", "d\\y", "D", "D\\x"}, {{"d", "D"}}, {"d\\y"}},
      // Twins inside a folder left out are not named again.
      {{"D", "d", "d\\a", "d\\A"}, {{"d", "D"}}, {"d\\a", "d\\A"}},
      // Only letters fold: "\xC4" and "\xE4" stay two names.
      {{"\xC4.txt", "\xE4.txt", "x\\Readme", "x\\README", "x"}, {{"x\\Readme", "x\\README"}}, {}},
  };
  for (const TwinCase& c : cases) {
    const CaseTwins twins = FindCaseTwins(c.names);
    SCOPED_TRACE(c.names.front());
    EXPECT_EQ(twins.named, c.named) << c.names.front();
    for (const auto& [name, kept] : c.named) {
      EXPECT_TRUE(twins.LeavesOut(name)) << name;
      EXPECT_FALSE(twins.LeavesOut(kept)) << kept;
    }
    for (const std::string& name : c.leftOutWith) EXPECT_TRUE(twins.LeavesOut(name)) << name;
  }
  // An update keeps its base's names: a preferred name wins over the first
  // in byte order, and a folder's fate comes before its contents'.
  CaseTwins twins = FindCaseTwins({"A.TXT", "a.txt"}, {"a.txt"});
  EXPECT_EQ(twins.named, (std::vector<std::pair<std::string, std::string>>{{"A.TXT", "a.txt"}}));
  // Preferring "d" drops the folder "D", and "D\\a" goes with it without a pair of its own, so
  // named holds one pair.
  twins = FindCaseTwins({"D", "D\\a", "d", "d\\A"}, {"d", "d\\A"});
  EXPECT_EQ(twins.named, (std::vector<std::pair<std::string, std::string>>{{"D", "d"}}));
  EXPECT_TRUE(twins.LeavesOut("D\\a"));
  EXPECT_FALSE(twins.LeavesOut("d\\A"));
}

TEST(PackRunFiles, AreShortAndKnownByTheirName) {
  // The archive's own name while it is short; a hash of it when long.
  EXPECT_EQ(RunFilePath("game.qrn", 42, "tmp"), "game.qrn.42.qrnpack-tmp");
  const std::string longName(250, 'n');
  const std::string path = RunFilePath("out/" + longName, 4194303, "scratch");
  EXPECT_EQ(path.rfind("out/qrnpack-", 0), 0u) << path;
  // The 4 taken off is the length of "out/", so the limit of 64 holds for the file name alone.
  EXPECT_LE(path.size() - 4, 64u) << path;
  // The two names differ only after 250 equal bytes, so a shortened name must depend on the whole
  // of the long one.
  EXPECT_NE(RunFilePath(longName, 1, "tmp"), RunFilePath(longName + "x", 1, "tmp"));

  struct NameCase {
    std::string name;
    bool ours;
    unsigned long process;
  };
  // The number must fit 32 bits: 4294967295 is read and 4294967296 is refused. Something must also
  // stand before the number, so "42.qrnpack-tmp" is not a run file.
  const NameCase cases[] = {
      {"game.qrn.42.qrnpack-tmp", true, 42},
      {"qrnpack-00ff.7.qrnpack-scratch3", true, 7},
      {"a.b.c.4294967295.qrnpack-tmp", true, 4294967295ul},
      {"game.qrn.4294967296.qrnpack-tmp", false, 0},
      {"game.qrn.42.qrnpack-tmpx", false, 0},
      {"game.qrn.42.qrnpack-scratch", false, 0},
      {"game.qrn.4x2.qrnpack-tmp", false, 0},
      {"game.qrn..qrnpack-tmp", false, 0},
      {".42.qrnpack-tmp", false, 0},
      {"42.qrnpack-tmp", false, 0},
      {"game.qrn", false, 0},
  };
  for (const NameCase& c : cases) {
    unsigned long process = 0;
    EXPECT_EQ(IsRunFileName(c.name, &process), c.ours) << c.name;
    if (c.ours) {
      EXPECT_EQ(process, c.process) << c.name;
    }
  }
  unsigned long process = 0;
  // Recognition must cover the hashed form too, not only names that still show the archive's own.
  EXPECT_TRUE(IsRunFileName(RunFilePath(longName, 99, "tmp"), &process));
  EXPECT_EQ(process, 99u);
}

}  // namespace
