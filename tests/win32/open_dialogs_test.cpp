// A bare start: which command lines count as one, and the paths the dialogs
// give turned into the program's own (the folder the picker opens in, the
// folder named after the archive, the system code page).
#include "win32/open_dialogs.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/command_line.h"

namespace {

TEST(IsBareStartTest, OnlyNothingButBlanksAsksWithTheDialogs) {
  struct Case {
    const char* text;
    bool bare;
  };
  const Case cases[] = {
      {nullptr, true},         {"", true},           {" \t\r\n", true},
      {"-q", false},           {"\"a.qrn\"", false}, {" \"\"", false},
      {"--help", false},       {"x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(IsBareStart(c.text), c.bare);
  }
}

TEST(FolderOfPathTest, TheFolderThePickerOpensIn) {
  struct Case {
    std::wstring path, folder;
  };
  const Case cases[] = {
      {L"C:\\music\\game.qrn", L"C:\\music"},
      {L"C:\\game.qrn", L"C:\\"},
      {L"\\\\server\\share\\a.qrn", L"\\\\server\\share"},
      {L"Z:\\a b\\c.d\\e", L"Z:\\a b\\c.d"},
      {L"game.qrn", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderOfPath(c.path), c.folder) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(ArchiveStemTest, TheNameWithoutItsLastExtension) {
  struct Case {
    std::wstring archive, stem;
  };
  const Case cases[] = {
      {L"C:\\music\\game.qrn", L"game"},
      {L"C:\\music\\game.v2.qrn", L"game.v2"},
      {L"C:\\music.d\\game", L"game"},  // a dot in a folder's name is no extension
      {L"C:\\music\\.qrn", L".qrn"},    // nothing would be left of the name
      {L"C:\\music\\my game.QRN", L"my game"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveStem(c.archive), c.stem) << std::string(c.archive.begin(), c.archive.end());
  }
}

TEST(ToSystemCodePageTest, PathsTheCodePageHoldsComeThroughUnchanged) {
  std::string narrow = "left over";
  ASSERT_TRUE(ToSystemCodePage(L"C:\\music\\my game.qrn", &narrow));
  EXPECT_EQ(narrow, "C:\\music\\my game.qrn");
  ASSERT_TRUE(ToSystemCodePage(L"", &narrow));
  EXPECT_EQ(narrow, "");
}

// A character the code page lacks would come back as '?' or as a look-alike
// (best fit): either names another file.
TEST(ToSystemCodePageTest, RefusesWhatTheCodePageCannotHold) {
  wchar_t missing = 0;
  for (wchar_t c : {L'\x03A9', L'\x4E2D', L'\x2603'}) {
    const wchar_t text[2] = {c, 0};
    BOOL lost = FALSE;
    char narrow[8] = {};
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow, sizeof narrow, nullptr,
                        &lost);
    if (lost) {
      missing = c;
      break;
    }
  }
  if (missing == 0) GTEST_SKIP() << "the code page holds every character tried";
  std::string narrow;
  EXPECT_FALSE(ToSystemCodePage(std::wstring(L"C:\\music\\") + missing + L".qrn", &narrow));
  // U+0100 has a best fit ('A') in the Western code pages.
  if (GetACP() == 1252) {
    EXPECT_FALSE(ToSystemCodePage(L"C:\\\x0100.qrn", &narrow));
  }
}

}  // namespace
