#include <gtest/gtest.h>

#include <string>

#include "pack/pack_names.h"

namespace {

struct NameCase {
  std::string name;
  bool stored;
  std::string reasonPart;  // a part of the reason when refused
};

TEST(PackNames, RefusesWhatQrndecCouldNotWriteOnOneOfItsSystems) {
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
      EXPECT_EQ(reason, "") << c.name;
    } else {
      EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
    }
  }
}

TEST(PackNames, ABackslashInsideAFileNameWouldSplitIt) {
  // A Linux file name may hold a backslash; the archive would read two names.
  EXPECT_NE(RefusedComponent("a\\b").find("backslash"), std::string::npos);
  EXPECT_EQ(RefusedComponent("a b"), "");
}

}  // namespace
