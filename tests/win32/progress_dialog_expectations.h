// What dialog 129 of the program's resources must hold, in template order.
// Shared by the POSIX layer's tests and the Windows check, so both builds are
// held to the same table.
#pragma once

#include "platform/win32.h"
#include "res/resource.h"

namespace qrn::test {

struct ExpectedControl {
  int id;
  const char* className;  // compared without regard to case
  const char* text;
  DWORD style;
  DWORD exStyle;
  int x, y, cx, cy;  // dialog units
};

inline constexpr DWORD kProgressDialogStyle = 0x800002C6;  // popup, modal frame, set font, 3D, foreground, system modal

inline constexpr ExpectedControl kProgressDialogControls[] = {
    {IDC_STATUS, "Static", "", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFTNOWORDWRAP, 0, 36, 32, 159, 9},
    {IDC_TOTAL_BAR, "msctls_progress32", "Progress1", WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH, 0,
     3, 48, 193, 7},
    {IDC_FILE_BAR, "msctls_progress32", "Progress1", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 3, 41, 193, 6},
    {-1, "Static", "Extracting", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER, 0, 3, 32, 30, 9},
    {IDC_ANIMATION, "SysAnimate32", "Animate1", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ACS_AUTOPLAY,
     WS_EX_TRANSPARENT, 32, 0, 139, 22},
};

// What a live control reports for a template entry. The controls change two
// things the template gives them: an animation control takes its creation
// text as the name of a clip to open and keeps no text, and a progress bar
// draws its own border instead of keeping WS_BORDER.
inline bool SameClass(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}
inline const char* LiveText(const ExpectedControl& c) {
  return SameClass(c.className, ANIMATE_CLASSA) ? "" : c.text;
}
inline DWORD LiveStyle(const ExpectedControl& c) {
  return SameClass(c.className, PROGRESS_CLASSA) ? c.style & ~static_cast<DWORD>(WS_BORDER) : c.style;
}

}  // namespace qrn::test
