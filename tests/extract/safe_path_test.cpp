/*
 * Checks the rules for turning a stored name into an output path: which relative names are
 * accepted, how a destination becomes a prefix ending in a backslash, and how prefix and name are
 * joined. The length tests feed the result of MakePrefix into JoinSafePath and probe both sides of
 * the buffer limit.
 */
#include "extract/safe_path.h"

#include <gtest/gtest.h>

#include <string>


namespace {

struct NameCase {
  const char* name;
  bool safe;
};

class SafeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTest, ClassifiesName) {
  EXPECT_EQ(IsSafeRelativeName(GetParam().name), GetParam().safe) << GetParam().name;
}

// Dots are judged per component, with either slash as separator: "a\..b\c" passes because "..b" is
// an ordinary name, while "sub/../a" fails even though it would stay inside the destination.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeNameTest,
    ::testing::Values(NameCase{"a.txt", true}, NameCase{"sub\\a.wav", true},
                      NameCase{"sub/deeper/a.wav", true}, NameCase{"..a", true},
                      NameCase{"a..", true}, NameCase{"a\\..b\\c", true},
                      NameCase{".\\a", true}, NameCase{"", true},
                      NameCase{"..", false}, NameCase{"..\\a", false},
                      NameCase{"../a", false}, NameCase{"sub\\..\\..\\a", false},
                      NameCase{"sub/../a", false}, NameCase{"sub\\..", false},
                      NameCase{"...\\a", false}, NameCase{".. \\a", false},
                      NameCase{"\\a", false}, NameCase{"/etc/passwd", false},
                      NameCase{"\\\\server\\share\\a", false}, NameCase{"C:\\a", false},
                      NameCase{"c:a", false}, NameCase{"C:", false}));

TEST(SafePath, NullNameIsRefused) { EXPECT_FALSE(IsSafeRelativeName(nullptr)); }

TEST(SafePath, PrefixGetsOneTrailingBackslash) {
  char prefix[PATH_BUFFER_SIZE];
  ASSERT_TRUE(MakePrefix("C:\\out", prefix));
  EXPECT_STREQ(prefix, "C:\\out\\");
  ASSERT_TRUE(MakePrefix("C:\\out\\", prefix));
  EXPECT_STREQ(prefix, "C:\\out\\");
  // An empty destination gets no backslash, since a lone one would point at the drive's root.
  ASSERT_TRUE(MakePrefix("", prefix));
  EXPECT_STREQ(prefix, "");
}

TEST(SafePath, PathsThatDoNotFitTheirBufferAreRefused) {
  char prefix[PATH_BUFFER_SIZE];
  char path[PATH_BUFFER_SIZE];
  // 998 characters, the backslash and the NUL fill the buffer exactly.
  std::string destination(998, 'd');
  ASSERT_TRUE(MakePrefix(destination.c_str(), prefix));
  EXPECT_EQ(std::string(prefix).size(), 999u);
  // 999 characters, the backslash and the NUL need 1001 bytes, one too many.
  EXPECT_FALSE(MakePrefix(std::string(999, 'd').c_str(), prefix));

  ASSERT_TRUE(MakePrefix("out", prefix));
  std::string name(995, 'n');  // "out\" + 995 = 999 characters
  ASSERT_TRUE(JoinSafePath(prefix, name.c_str(), path));
  EXPECT_EQ(std::string(path), "out\\" + name);
  // Now 4 + 996 = 1000 characters, leaving no room for the NUL.
  name.push_back('n');
  EXPECT_FALSE(JoinSafePath(prefix, name.c_str(), path));
}

TEST(AdjustTrailingBackslash, AddsOrStripsOneBackslash) {
  char path[16] = "a\\b";
  EXPECT_EQ(AdjustTrailingBackslash(path, true, true), nullptr);
  EXPECT_STREQ(path, "a\\b\\");
  EXPECT_EQ(AdjustTrailingBackslash(path, true, true), nullptr);
  EXPECT_STREQ(path, "a\\b\\");

  // With the last argument false, the result is a new array the caller must delete[], and path
  // stays unchanged.
  char* copy = AdjustTrailingBackslash(path, false, false);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "a\\b");
  EXPECT_STREQ(path, "a\\b\\");
  delete[] copy;

  EXPECT_EQ(AdjustTrailingBackslash(nullptr, true, true), nullptr);
}

}  // namespace
