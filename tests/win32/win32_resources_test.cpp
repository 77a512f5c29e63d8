// The program's resources as Windows itself reads them from the linked
// resource script: the dialog manager builds dialog 129 and must produce the
// same controls as the POSIX layer's table; the strings, accelerators, menu
// and icon load through the ordinary calls; and the animation control must
// accept the clip. Built only for Windows (run under Wine).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/win32.h"
#include "progress_dialog_expectations.h"
#include "res/resource.h"

namespace {

using qrn::test::kProgressDialogControls;

// Checks one dialog from two sides against one table: a cursor walks the raw template bytes field
// by field, then the dialog manager builds the real window and its controls are asked for class,
// text, styles and place. The remaining tests load resources by id from the running module, whose
// handle the fixture fetches before each test. The dialogs made here share a procedure that
// answers TRUE to WM_INITDIALOG and leaves other messages to the default handling.
INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG;
}

class WindowsResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the progress bar and animation classes. A dialog naming an unregistered class is
    // not created, and CreateDialogParamA returns null.
    InitCommonControls();
    instance_ = GetModuleHandleA(nullptr);
  }
  HINSTANCE instance_ = nullptr;
};

// Reads the raw DLGTEMPLATEEX, independently of the POSIX layer's reader.
struct RawTemplate {
  const unsigned char* bytes;
  std::size_t offset = 0;
  // Builds a little-endian word and moves on two bytes: C6 02 gives 0x02C6. The int result keeps
  // 0xFFFF as 65535, so it compares equal to the literal.
  int U16() {
    int v = bytes[offset] | bytes[offset + 1] << 8;
    offset += 2;
    return v;
  }
  DWORD U32() {
    // The low word is read in its own statement because the operands of | have no fixed order of
    // evaluation, and each read moves the offset.
    DWORD lo = static_cast<DWORD>(U16());
    return lo | static_cast<DWORD>(U16()) << 16;
  }
  // A first word of 0xFFFF means a number follows, returned as "#" and its decimal digits;
  // otherwise the words are characters up to a zero. An empty name uses up just that zero word.
  // Characters keep only their low byte, enough for the ASCII text in the table.
  std::string NameOrNumber() {
    int first = U16();
    std::string text;
    if (first == 0xFFFF) {
      text = "#";
      text += std::to_string(U16());
      return text;
    }
    for (int c = first; c != 0; c = U16()) text.push_back(static_cast<char>(c));
    return text;
  }
};

TEST_F(WindowsResources, DialogTemplateMatchesTheTable) {
  HRSRC found = FindResourceA(instance_, MAKEINTRESOURCEA(IDD_PROGRESS), MAKEINTRESOURCEA(5));  // RT_DIALOG
  ASSERT_NE(found, nullptr);
  RawTemplate t{static_cast<const unsigned char*>(LockResource(LoadResource(instance_, found)))};
  ASSERT_NE(t.bytes, nullptr);
  EXPECT_EQ(t.U16(), 1);  // extended template
  EXPECT_EQ(t.U16(), 0xFFFF);
  t.U32();                // help id
  EXPECT_EQ(t.U32(), 0u);  // extended style
  EXPECT_EQ(t.U32(), qrn::test::kProgressDialogStyle);
  // Stops here on a mismatch, since the loop below reads as many controls as the table has and
  // would run past a shorter template.
  ASSERT_EQ(t.U16(), static_cast<int>(std::size(kProgressDialogControls)));
  EXPECT_EQ(t.U16(), 0);
  EXPECT_EQ(t.U16(), 0);
  EXPECT_EQ(t.U16(), 199);
  EXPECT_EQ(t.U16(), 55);
  EXPECT_EQ(t.NameOrNumber(), "");  // menu
  EXPECT_EQ(t.NameOrNumber(), "");  // class
  EXPECT_EQ(t.NameOrNumber(), "");  // title
  EXPECT_EQ(t.U16(), 10);           // points
  EXPECT_EQ(t.U16(), 0);            // weight
  // One read covers two single-byte fields: the low byte is italic, the high byte the character
  // set.
  EXPECT_EQ(t.U16(), 0x0100);       // not italic, character set 1
  EXPECT_EQ(t.NameOrNumber(), "MS Sans Serif");
  for (const auto& want : kProgressDialogControls) {
    SCOPED_TRACE("control " + std::to_string(want.id));
    // Each control starts on a four-byte boundary. The header checked above ends at offset 66, so
    // the first control is read from 68; an offset already aligned stays put.
    t.offset = (t.offset + 3) & ~static_cast<std::size_t>(3);
    t.U32();  // help id
    EXPECT_EQ(t.U32(), want.exStyle);
    EXPECT_EQ(t.U32(), want.style);
    EXPECT_EQ(t.U16(), want.x);
    EXPECT_EQ(t.U16(), want.y);
    EXPECT_EQ(t.U16(), want.cx);
    EXPECT_EQ(t.U16(), want.cy);
    // The id is 32 bits wide in an extended template, so 0xFFFFFFFF becomes the table's -1.
    EXPECT_EQ(static_cast<int>(t.U32()), want.id);
    EXPECT_TRUE(qrn::test::SameClass(t.NameOrNumber().c_str(), want.className));
    EXPECT_EQ(t.NameOrNumber(), want.text);
    EXPECT_EQ(t.U16(), 0);  // no creation data
  }
}

TEST_F(WindowsResources, DialogControlsMatchTheTable) {
  HWND dialog = CreateDialogParamA(instance_, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, QuietDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowVisible(dialog));
  for (const auto& want : kProgressDialogControls) {
    SCOPED_TRACE("control " + std::to_string(want.id));
    HWND control = GetDlgItem(dialog, want.id);
    ASSERT_NE(control, nullptr);
    char text[64] = {}, cls[64] = {};
    GetWindowTextA(control, text, sizeof text);
    GetClassNameA(control, cls, sizeof cls);
    EXPECT_TRUE(qrn::test::SameClass(cls, want.className)) << cls;
    EXPECT_STREQ(text, qrn::test::LiveText(want));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE)), qrn::test::LiveStyle(want));
    // The dialog manager adds WS_EX_NOPARENTNOTIFY to every control.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(control, GWL_EXSTYLE)) & ~static_cast<DWORD>(WS_EX_NOPARENTNOTIFY),
              want.exStyle);
    // A RECT holds corners, not sizes: the status line's 36, 32, 159, 9 becomes 36, 32, 195, 41.
    // MapDialogRect then turns dialog units into pixels by the dialog's own font.
    RECT units{want.x, want.y, want.x + want.cx, want.y + want.cy};
    ASSERT_TRUE(MapDialogRect(dialog, &units));
    RECT placed;
    GetWindowRect(control, &placed);
    // GetWindowRect answers in screen coordinates; both corners are moved into the dialog's client
    // area to compare with the mapped units.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, units.left);
    EXPECT_EQ(placed.top, units.top);
    EXPECT_EQ(placed.right - placed.left, units.right - units.left);
    EXPECT_EQ(placed.bottom - placed.top, units.bottom - units.top);
  }
  DestroyWindow(dialog);
}

TEST_F(WindowsResources, StringsAcceleratorsMenuAndIcon) {
  char text[100];
  EXPECT_EQ(LoadStringA(instance_, IDS_APP_TITLE, text, sizeof text), 6);
  EXPECT_STREQ(text, "QRNDec");
  EXPECT_EQ(LoadStringA(instance_, IDC_QRNDEC, text, sizeof text), 6);
  EXPECT_STREQ(text, "QRNDEC");

  HACCEL table = LoadAcceleratorsA(instance_, MAKEINTRESOURCEA(IDC_QRNDEC));
  ASSERT_NE(table, nullptr);
  ACCEL entries[4] = {};
  // Room for four entries lets a table with one too many return 3 instead of being cut to the
  // expected 2.
  ASSERT_EQ(CopyAcceleratorTableA(table, entries, 4), 2);
  const WORD keys[] = {'?', '/'};
  for (int i = 0; i < 2; ++i) {
    // Equality with FALT alone also rules out FVIRTKEY, Ctrl and Shift, so the key field is a
    // character code.
    EXPECT_EQ(entries[i].fVirt & ~FNOINVERT, FALT);  // a character key with Alt
    EXPECT_EQ(entries[i].key, keys[i]);
    EXPECT_EQ(entries[i].cmd, IDM_ABOUT);
  }

  HMENU menu = LoadMenuA(instance_, MAKEINTRESOURCEA(IDC_QRNDEC));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  struct Item {
    const char* popup;
    const char* item;
    UINT id;
  };
  const Item items[] = {{"&File", "E&xit", IDM_EXIT}, {"&Help", "&About ...", IDM_ABOUT}};
  for (int i = 0; i < 2; ++i) {
    GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, items[i].popup);
    HMENU sub = GetSubMenu(menu, i);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(GetMenuItemID(sub, 0), items[i].id);
    GetMenuStringA(sub, 0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, items[i].item);
  }
  DestroyMenu(menu);

  // The group icon lists one 32 x 32 image of 4 bits per pixel.
  HRSRC group = FindResourceA(instance_, MAKEINTRESOURCEA(IDI_QRNDEC), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  // A six-byte header with the image count at offset 4 comes first, then the image's entry: size
  // at 6 and 7, bit depth at 12.
  const auto* dir = static_cast<const unsigned char*>(LockResource(LoadResource(instance_, group)));
  EXPECT_EQ(dir[4], 1);   // one image
  EXPECT_EQ(dir[6], 32);  // width
  EXPECT_EQ(dir[7], 32);  // height
  EXPECT_EQ(dir[12], 4);  // bits per pixel
  EXPECT_NE(LoadIconA(instance_, MAKEINTRESOURCEA(IDI_QRNDEC)), nullptr);
}

TEST_F(WindowsResources, AnimationControlPlaysTheClip) {
  HWND dialog = CreateDialogParamA(instance_, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, QuietDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  // Created without text, so that no clip is opened until ACM_OPENA asks for one.
  HWND animation = CreateWindowExA(0, ANIMATE_CLASSA, nullptr, WS_CHILD | ACS_TRANSPARENT, 0, 0, 0, 0, dialog,
                                   reinterpret_cast<HMENU>(IDC_ANIMATION), instance_, nullptr);
  ASSERT_NE(animation, nullptr);
  // With no module in wParam, the control looks the clip up in the instance it was created with.
  EXPECT_TRUE(SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDR_ANIMATION))));
  // Repeats without end, from frame 0 to the last (0xFFFF), until ACM_STOP.
  EXPECT_TRUE(SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF)));
  SendMessageA(animation, ACM_STOP, 0, 0);
  // Destroys the animation control too, as a child of the dialog.
  DestroyWindow(dialog);
}

}  // namespace
