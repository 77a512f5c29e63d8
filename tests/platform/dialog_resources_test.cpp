// The program's resources as the POSIX layer reads them: dialog 129 and the
// windows built from it, the strings, accelerators, menu, icon and clip, and
// the controls' own behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix_resources.h"
#include "platform/posix_window_internal.h"
#include "platform/win32.h"
#include "progress_dialog_expectations.h"
#include "res/resource.h"

namespace {

using namespace qrn::platform;
using qrn::test::kProgressDialogControls;

// Window class names do not depend on case, so the class text read from the template is compared
// this way and not with ==.
bool SameNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// EXPECT_TRUE is used because the fatal ASSERT form needs a function that returns void. After a
// failed parse the caller still gets the template as far as it was filled in, so its own checks go
// on to run.
DialogTemplate ProgressTemplate() {
  DialogTemplate dialog;
  Bytes data = FindProgramResource(ResourceName::Number(kTypeDialog), ResourceName::Number(IDD_PROGRESS));
  EXPECT_TRUE(ParseDialogTemplate(data, &dialog));
  return dialog;
}

TEST(ProgressDialogTemplate, HeaderAsDesigned) {
  DialogTemplate dialog = ProgressTemplate();
  EXPECT_TRUE(dialog.extended);
  EXPECT_EQ(dialog.style, qrn::test::kProgressDialogStyle);
  EXPECT_EQ(dialog.exStyle, 0u);
  EXPECT_EQ(dialog.x, 0);
  EXPECT_EQ(dialog.y, 0);
  EXPECT_EQ(dialog.cx, 199);
  EXPECT_EQ(dialog.cy, 55);
  EXPECT_EQ(dialog.title, "");
  // A resource name is either text or a number, so a dialog without a menu needs both to be empty.
  // The window class below is checked in the same way.
  EXPECT_TRUE(dialog.menu.text.empty());
  EXPECT_EQ(dialog.menu.number, 0);
  EXPECT_TRUE(dialog.windowClass.text.empty());
  EXPECT_EQ(dialog.windowClass.number, 0);
  EXPECT_TRUE(dialog.hasFont);
  EXPECT_EQ(dialog.typeface, "MS Sans Serif");
  EXPECT_EQ(dialog.pointSize, 10);
  EXPECT_EQ(dialog.weight, 0);
  EXPECT_FALSE(dialog.italic);
  EXPECT_EQ(dialog.charset, 1);
}

TEST(ProgressDialogTemplate, ControlsInTemplateOrder) {
  DialogTemplate dialog = ProgressTemplate();
  // Fatal, because the loop takes its bound from the parsed items and indexes the expected table
  // with it. A longer parse would read past the end of that table.
  ASSERT_EQ(dialog.items.size(), std::size(kProgressDialogControls));
  for (std::size_t i = 0; i < dialog.items.size(); ++i) {
    const auto& want = kProgressDialogControls[i];
    const DialogItemTemplate& got = dialog.items[i];
    SCOPED_TRACE("control " + std::to_string(want.id));
    EXPECT_EQ(got.id, want.id);
    EXPECT_TRUE(SameNoCase(got.className, want.className)) << got.className;
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.style, want.style);
    EXPECT_EQ(got.exStyle, want.exStyle);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
  }
}

TEST(ProgressDialogTemplate, TruncatedTemplatesAreRefused) {
  Bytes data = FindProgramResource(ResourceName::Number(kTypeDialog), ResourceName::Number(IDD_PROGRESS));
  ASSERT_FALSE(data.empty());
  // Every cut inside the header or an item must fail cleanly; only the
  // final padding of the last item may be missing.
  DialogTemplate dialog;
  // The longest prefix tried is five bytes short of the whole: with 100 bytes, size ends at 95.
  // The 4 is added on the left because subtracting it from an unsigned size could wrap.
  for (std::size_t size = 0; size + 4 < data.size(); ++size) {
    EXPECT_FALSE(ParseDialogTemplate(data.first(size), &dialog)) << size;
  }
}

// --- the dialog as windows ----------------------------------------------------

INT_PTR CALLBACK CentringDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  // FALSE leaves the message to the default dialog handling.
  if (message != WM_INITDIALOG) return FALSE;
  RECT own, desktop;
  GetWindowRect(dialog, &own);
  GetWindowRect(GetDesktopWindow(), &desktop);
  // The desktop starts at 0, so right is its width, and own.left - own.right is minus the dialog's
  // width. For 1024 and 348 this gives 338; for the heights 768 and 110 the next line gives 329.
  int x = (desktop.right + own.left - own.right) / 2;
  int y = (desktop.bottom + own.top - own.bottom) / 2;
  // SWP_NOSIZE makes the two zeros for width and height count for nothing; without it the dialog
  // would shrink to no size.
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE);
  return TRUE;
}

struct PixelRect {
  int id;
  RECT client;  // in the dialog's client area, 7 x 16 pixels per 4 x 8 units
};
// The window test pairs these rows with kProgressDialogControls by index, not by id, so both
// tables must keep the same order. The sums spell out left + width and top + height. Horizontal
// units are multiplied by 7/4 and vertical ones by 2.
const PixelRect kControlPixels[] = {
    {IDC_STATUS, {63, 64, 63 + 278, 64 + 18}},
    {IDC_TOTAL_BAR, {5, 96, 5 + 338, 96 + 14}},
    {IDC_FILE_BAR, {5, 82, 5 + 338, 82 + 12}},
    {-1, {5, 64, 5 + 53, 64 + 18}},
    {IDC_ANIMATION, {56, 0, 56 + 243, 0 + 44}},
};

class ProgressDialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // WM_INITDIALOG reaches the dialog procedure before this call returns, so the tests find the
    // dialog already centred. It is modeless, so no message loop has to run.
    dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                 CentringDialogProc, 0);
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override { DestroyWindow(dialog_); }
  HWND dialog_ = nullptr;
};

// Checks the numbers that the control positions rest on: the desktop size, the unit conversion and
// the centring done by CentringDialogProc.
TEST_F(ProgressDialogWindow, IsHiddenCentredAndSizedByFixedBaseUnits) {
  EXPECT_FALSE(IsWindowVisible(dialog_));
  RECT desktop;
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
  EXPECT_EQ(desktop.right, 1024);
  EXPECT_EQ(desktop.bottom, 768);
  RECT r;
  ASSERT_TRUE(GetWindowRect(dialog_, &r));
  // 199 * 7 / 4 is 348.25, which becomes 348; the height is 55 * 16 / 8 = 110 exactly.
  EXPECT_EQ(r.right - r.left, 348);  // 199 units
  EXPECT_EQ(r.bottom - r.top, 110);  // 55 units
  EXPECT_EQ(r.left, (1024 - 348) / 2);
  EXPECT_EQ(r.top, (768 - 110) / 2);
  // GetWindowLongA returns a signed value, while a style may have its top bit set, so it is cast
  // before the comparison with the unsigned constant.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(dialog_, GWL_STYLE)), qrn::test::kProgressDialogStyle);
  char name[32];
  GetClassNameA(dialog_, name, sizeof name);
  // The class name that Windows gives to standard dialog boxes.
  EXPECT_STREQ(name, "#32770");
}

TEST_F(ProgressDialogWindow, ControlsMatchTheTemplate) {
  RECT dialogRect;
  GetWindowRect(dialog_, &dialogRect);
  for (std::size_t i = 0; i < std::size(kProgressDialogControls); ++i) {
    const auto& want = kProgressDialogControls[i];
    SCOPED_TRACE("control " + std::to_string(want.id));
    HWND control = GetDlgItem(dialog_, want.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetDlgCtrlID(control), want.id);
    EXPECT_EQ(GetParent(control), dialog_);
    char text[64], cls[64];
    GetWindowTextA(control, text, sizeof text);
    GetClassNameA(control, cls, sizeof cls);
    // Text and style of a live control are compared through LiveText and LiveStyle, not with the
    // raw template values that the template test uses.
    EXPECT_STREQ(text, qrn::test::LiveText(want));
    EXPECT_STREQ(cls, want.className);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE)), qrn::test::LiveStyle(want));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(control, GWL_EXSTYLE)), want.exStyle);
    RECT screen;
    ASSERT_TRUE(GetWindowRect(control, &screen));
    // GetWindowRect gives screen coordinates, while kControlPixels holds client ones.
    // ScreenToClient rewrites the point in place, so the screen rectangle stays usable for the
    // size checks below.
    POINT topLeft{screen.left, screen.top};
    ScreenToClient(dialog_, &topLeft);
    const RECT& px = kControlPixels[i].client;
    EXPECT_EQ(topLeft.x, px.left);
    EXPECT_EQ(topLeft.y, px.top);
    // Holds only while the client area begins at the window's left edge; a border on that side
    // would shift the controls.
    EXPECT_EQ(screen.left, dialogRect.left + px.left);
    EXPECT_EQ(screen.right - screen.left, px.right - px.left);
    EXPECT_EQ(screen.bottom - screen.top, px.bottom - px.top);
  }
  // An id that no control of the dialog has must give null, not some other control.
  EXPECT_EQ(GetDlgItem(dialog_, 4242), nullptr);
}

TEST_F(ProgressDialogWindow, MovedBarKeepsItsPlaceInClientCoordinates) {
  // What the worker does to the total bar when the run starts.
  HWND bar = GetDlgItem(dialog_, IDC_TOTAL_BAR);
  RECT r;
  GetWindowRect(bar, &r);
  POINT p{r.left, r.top};
  ScreenToClient(dialog_, &p);
  // For a child window SetWindowPos takes the parent's client coordinates. Passing r.left and
  // r.top unconverted would shift the bar by the dialog's own screen position. Only the height is
  // meant to change, to 6.
  SetWindowPos(bar, nullptr, p.x, p.y, r.right - r.left, 6, SWP_FRAMECHANGED | SWP_NOZORDER);
  RECT after;
  GetWindowRect(bar, &after);
  EXPECT_EQ(after.left, r.left);
  EXPECT_EQ(after.top, r.top);
  EXPECT_EQ(after.right, r.right);
  EXPECT_EQ(after.bottom - after.top, 6);
  // The way back from client to screen must undo the conversion above, without loss.
  POINT back{p.x, p.y};
  ClientToScreen(dialog_, &back);
  EXPECT_EQ(back.x, r.left);
  EXPECT_EQ(back.y, r.top);
}

TEST_F(ProgressDialogWindow, ProgressBarClampsToItsDefaultRange) {
  HWND bar = GetDlgItem(dialog_, IDC_FILE_BAR);
  struct Case {
    int set;
    LRESULT previous;
    LRESULT now;
  };
  // The rows share one bar and build on each other: PBM_SETPOS returns the position before it, so
  // each previous equals the now of the row above. Setting 150 after 100 returns 100 and stays at
  // 100; setting -5 then returns 100 and leaves 0. Reordering the rows breaks the expectations.
  const Case cases[] = {{50, 0, 50}, {100, 50, 100}, {150, 100, 100}, {-5, 100, 0}, {0, 0, 0}, {99, 0, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // The cast turns -5 into a huge unsigned value, so the control has to read it back as a signed
    // int to clamp it to 0 and not to 100.
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(c.set), 0), c.previous);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), c.now);
  }
}

TEST_F(ProgressDialogWindow, AnimationControlOpensAndPlaysTheClip) {
  // This control gets the same id as the one already made from the template, which the last check
  // of the test relies on.
  HWND animation = CreateWindowExA(0, ANIMATE_CLASSA, nullptr, WS_CHILD | ACS_TRANSPARENT, 0, 0, 0, 0,
                                   dialog_, reinterpret_cast<HMENU>(IDC_ANIMATION),
                                   GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(animation, nullptr);
  // Playing fails while no clip is open, and the failed open of resource 999 on the next line must
  // not change that. The repeat count -1 means endless; in the second argument the low word is the
  // first frame and the high word the last, with 0xFFFF for the end of the clip.
  EXPECT_FALSE(SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF)));
  EXPECT_FALSE(SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(999))));
  ASSERT_TRUE(SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDR_ANIMATION))));
  AnimationInfo info;
  ASSERT_TRUE(GetAnimationInfo(animation, &info));
  EXPECT_TRUE(info.open);
  EXPECT_FALSE(info.playing);
  EXPECT_EQ(info.frames, 34u);
  EXPECT_EQ(info.microsecondsPerFrame, 100000u);
  // Frames count from 0, so 34 frames end at 33 and a last frame of 34 is refused.
  EXPECT_FALSE(SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 34)));
  EXPECT_TRUE(SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF)));
  ASSERT_TRUE(GetAnimationInfo(animation, &info));
  EXPECT_TRUE(info.playing);
  // The frame follows the clock, so just its range can be checked here; AnimationFrameAt is tested
  // with exact times below.
  EXPECT_LT(info.frame, 34);
  // The placeholder from the template is found first by its id.
  EXPECT_NE(GetDlgItem(dialog_, IDC_ANIMATION), animation);
}

TEST(AnimationFrames, FollowElapsedTimeAtTheClipsRate) {
  struct Case {
    int from, to, repeat;
    long long elapsedUs;
    int frame;
    bool playing;
  };
  // The frame is from plus the whole frame times elapsed, modulo the length of the range. 34500000
  // us is 345 frames, and 345 mod 34 is 5. For 5 to 7 the length is 3, so 250000 us gives 7 and
  // 300000 us wraps to 5. With one repeat the clip stops on frame 33 at 3400000 us; with two, the
  // second pass starts there at 0. A negative time counts as the start.
  const Case cases[] = {
      {0, 33, -1, 0, 0, true},           {0, 33, -1, 99999, 0, true},
      {0, 33, -1, 100000, 1, true},      {0, 33, -1, 3399999, 33, true},
      {0, 33, -1, 3400000, 0, true},     {0, 33, -1, 34000000 + 500000, 5, true},
      {0, 33, 1, 3300000, 33, true},     {0, 33, 1, 3400000, 33, false},
      {0, 33, 2, 3400000, 0, true},      {5, 7, -1, 250000, 7, true},
      {5, 7, -1, 300000, 5, true},       {5, 7, -1, -10, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsedUs);
    AnimationFrame f = AnimationFrameAt(c.from, c.to, c.repeat, c.elapsedUs, 100000);
    EXPECT_EQ(f.frame, c.frame);
    EXPECT_EQ(f.playing, c.playing);
  }
}

// --- other resources --------------------------------------------------------------

TEST(ProgramResources, Strings) {
  struct Case {
    UINT id;
    int size;
    const char* text;
    int length;
  };
  // The size includes the terminating zero, while the returned length does not: size 4 leaves room
  // for "QRN" and returns 3, size 1 for the terminator alone. An id without a string gives an
  // empty text and 0.
  const Case cases[] = {
      {IDS_APP_TITLE, 100, "QRNDec", 6}, {IDC_QRNDEC, 100, "QRNDEC", 6},
      {IDS_APP_TITLE, 4, "QRN", 3},      {IDS_APP_TITLE, 1, "", 0},
      {110, 100, "", 0},                 {5000, 100, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    char buffer[100];
    // Filled with 'x' so that a terminator that was not written shows up, instead of a zero that
    // happened to be in the buffer.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), c.id, buffer, c.size), c.length);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(ProgramResources, AcceleratorsAreAltCharacterKeysForAbout) {
  std::vector<Accelerator> table;
  ASSERT_TRUE(ParseAccelerators(
      FindProgramResource(ResourceName::Number(kTypeAccelerator), ResourceName::Number(IDC_QRNDEC)), &table));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].key, '?');
  EXPECT_EQ(table[1].key, '/');
  for (const Accelerator& a : table) {
    EXPECT_EQ(a.flags, kAccelAlt);  // a character, not a virtual key
    EXPECT_EQ(a.command, IDM_ABOUT);
  }
}

UINT g_command = 0;
LRESULT CALLBACK CommandProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The low word of wParam is the command id; for an accelerator the high word carries a 1, which
  // must not get into the comparison.
  if (message == WM_COMMAND) g_command = LOWORD(wParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

// TranslateAcceleratorA sends WM_COMMAND straight to the window procedure, so g_command is set by
// the time it returns and no message loop is needed.
TEST(ProgramResources, TranslateAcceleratorSendsTheCommand) {
  WNDCLASSEXA c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = CommandProc;
  c.lpszClassName = "QrnCommandSink";
  RegisterClassExA(&c);
  HWND window = CreateWindowExA(0, "QrnCommandSink", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HACCEL table = LoadAcceleratorsA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDC_QRNDEC));
  ASSERT_NE(table, nullptr);
  struct Case {
    UINT message;
    WPARAM key;
    int translated;
  };
  // WM_SYSCHAR is a character typed with Alt held. The same '?' as WM_CHAR lacks Alt, and as
  // WM_KEYDOWN it is a virtual key code, so neither matches the table.
  const Case cases[] = {{WM_SYSCHAR, '?', 1}, {WM_SYSCHAR, '/', 1}, {WM_CHAR, '?', 0},
                        {WM_SYSCHAR, 'x', 0}, {WM_KEYDOWN, '?', 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    // Cleared for each case, or the command of an earlier hit would make a later miss look
    // translated.
    g_command = 0;
    MSG msg{window, k.message, k.key, 0, 0, {}};
    EXPECT_EQ(TranslateAcceleratorA(window, table, &msg), k.translated);
    EXPECT_EQ(g_command, k.translated ? static_cast<UINT>(IDM_ABOUT) : 0u);
  }
  DestroyWindow(window);
}

TEST(ProgramResources, MenuHasFileExitAndHelpAbout) {
  std::vector<MenuItem> menu;
  ASSERT_TRUE(ParseMenu(FindProgramResource(ResourceName::Number(kTypeMenu), ResourceName::Number(IDC_QRNDEC)),
                        &menu));
  // The sizes are checked fatally before the entries are indexed. The texts keep their '&', which
  // marks the mnemonic letter.
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].text, "&File");
  ASSERT_EQ(menu[0].items.size(), 1u);
  EXPECT_EQ(menu[0].items[0].text, "E&xit");
  EXPECT_EQ(menu[0].items[0].id, IDM_EXIT);
  EXPECT_EQ(menu[1].text, "&Help");
  ASSERT_EQ(menu[1].items.size(), 1u);
  EXPECT_EQ(menu[1].items[0].text, "&About ...");
  EXPECT_EQ(menu[1].items[0].id, IDM_ABOUT);
}

TEST(ProgramResources, IconIs32By32With16Colours) {
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_QRNDEC));
  ASSERT_NE(icon, nullptr);
  int width = 0, height = 0, bits = 0;
  ASSERT_TRUE(GetIconImageInfo(icon, &width, &height, &bits));
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  // Bits per pixel: 4 bits give the 16 colours.
  EXPECT_EQ(bits, 4);
  // Loading the same icon again returns the same handle, not a second copy.
  EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_QRNDEC)), icon);
  EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(999)), nullptr);
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
}

// Decodes one BI_RLE8 frame and counts its rows; -1 when a row is not
// exactly `width` pixels or an index is outside the palette.
int DecodedRows(Bytes frame, int width, int colours) {
  // RLE8 is read in byte pairs. A count above 0 repeats value that many times; a count of 0 makes
  // value a code: 0 ends the row, 1 ends the picture, 2 is a delta, and 3 or more is that many
  // literal pixels. A row of 272 may be runs of 255 and 17 followed by 0, 0.
  int rows = 0, x = 0;
  for (std::size_t i = 0; i + 1 < frame.size();) {
    int count = frame[i], value = frame[i + 1];
    i += 2;
    if (count > 0) {
      if (value >= colours) return -1;
      x += count;
    } else if (value == 0 || value == 1) {
      // The end of the picture also closes the last row, so it must follow that row's pixels
      // directly. After a separate end of row x would be 0 and the frame would be refused.
      if (x != width) return -1;
      ++rows;
      x = 0;
      if (value == 1) return rows;
    } else if (value == 2) {
      return -1;  // no deltas in our clip
    } else {
      // Checked before the literal pixels are read, as the loop condition covers just the two
      // bytes of the pair.
      if (i + value > frame.size()) return -1;
      for (int k = 0; k < value; ++k) {
        if (frame[i + k] >= colours) return -1;
      }
      x += value;
      // Literal runs are padded to an even length: 3 pixels take 4 bytes.
      i += value + (value % 2);
    }
  }
  // The data ran out before an end-of-picture code.
  return -1;
}

TEST(ProgramResources, ClipIsASimpleRle8AviThatDecodes) {
  Bytes data = FindProgramResource(ResourceName::Text("AVI"), ResourceName::Number(IDR_ANIMATION));
  AviClip clip;
  ASSERT_TRUE(ParseAviClip(data, &clip));
  EXPECT_EQ(clip.frames, 34u);
  EXPECT_EQ(clip.width, 272u);
  EXPECT_EQ(clip.height, 60u);
  EXPECT_EQ(clip.microsecondsPerFrame, 100000u);
  EXPECT_EQ(clip.compression, 1u);  // BI_RLE8
  EXPECT_EQ(clip.bitCount, 8);
  EXPECT_EQ(clip.paletteColours, 16u);
  EXPECT_EQ(clip.indexEntries, 34u);

  // Every frame chunk of the 'movi' list decodes to 60 rows of 272 palette
  // indices.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::size_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | data[at + 3] << 24);
  };
  std::size_t movi = 0;
  // The first chunk follows the 12 bytes of 'RIFF', size and form type. A step is the 8-byte chunk
  // header, the data, and a pad byte if the size is odd. Since offsets start at 12, a movi of 0
  // can stand for not found.
  for (std::size_t i = 12; i + 12 <= data.size(); i += 8 + u32(i + 4) + (u32(i + 4) % 2)) {
    if (std::memcmp(&data[i], "LIST", 4) == 0 && std::memcmp(&data[i + 8], "movi", 4) == 0) movi = i;
  }
  ASSERT_NE(movi, 0u);
  std::size_t end = movi + 8 + u32(movi + 4);
  ASSERT_LE(end, data.size());
  int frames = 0;
  // Skips 'LIST', its size and 'movi', 12 bytes in all, to reach the first frame chunk.
  for (std::size_t i = movi + 12; i + 8 <= end;) {
    std::size_t size = u32(i + 4);
    // Fatal, because subspan below must not be asked for bytes beyond the list.
    ASSERT_LE(i + 8 + size, end);
    EXPECT_EQ(std::memcmp(&data[i], "00dc", 4), 0);
    EXPECT_EQ(DecodedRows(data.subspan(i + 8, size), 272, 16), 60) << "frame " << frames;
    ++frames;
    i += 8 + size + (size % 2);
  }
  EXPECT_EQ(frames, 34);
}

TEST(ProgramResources, MalformedClipsAreRefused) {
  Bytes data = FindProgramResource(ResourceName::Text("AVI"), ResourceName::Number(IDR_ANIMATION));
  // Makes sure that the offsets and cut lengths used below lie inside the clip, so that each cut
  // really shortens it.
  ASSERT_GT(data.size(), 400u);
  std::vector<std::uint8_t> copy(data.begin(), data.end());
  AviClip clip;
  struct Case {
    std::size_t offset;
    std::uint8_t value;
  };
  // 'RIFF' spoilt; a RIFF size beyond the data; a second declared stream.
  const Case cases[] = {{0, 'X'}, {7, 0x7F}, {0x38, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<std::uint8_t> spoilt = copy;
    spoilt[c.offset] = c.value;
    EXPECT_FALSE(ParseAviClip(Bytes(spoilt), &clip));
  }
  // 11 and 12 lie on either side of the complete 12-byte RIFF header; the larger sizes cut the
  // clip further in.
  for (std::size_t size : {0u, 11u, 12u, 100u, 300u}) {
    EXPECT_FALSE(ParseAviClip(Bytes(copy).first(size), &clip)) << size;
  }
}

}  // namespace
