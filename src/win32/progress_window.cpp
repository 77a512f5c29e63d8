/*
 * Centres the progress dialog, answers its messages and puts a looping clip into it. The dialog
 * procedure asks g_run whether work is going on and g_view whether the user wants to stop it.
 * StartAnimation needs an existing dialog and g_instance already set, since the clip is loaded
 * from that instance.
 */
#include "win32/progress_window.h"

#include "win32/app_state.h"
#include "app/run_progress.h"
#include "win32/dialog_view.h"
#include "res/resource.h"

POINT CentredPosition(const RECT& desktop, const RECT& dialog) {
  POINT position;
  // Half of what the dialog's width leaves free: a right edge of 1920 and a dialog from 100 to 500
  // give (1920 + 100 - 500) / 2 = 760.
  position.x = (desktop.right + dialog.left - dialog.right) / 2;
  position.y = (desktop.bottom + dialog.top - dialog.bottom) / 2;
  return position;
}

namespace {

void CentreOnScreen(HWND dialog) {
  RECT dialogRect = {};
  RECT desktopRect = {};
  GetWindowRect(dialog, &dialogRect);
  GetWindowRect(GetDesktopWindow(), &desktopRect);
  POINT position = CentredPosition(desktopRect, dialogRect);
  SetWindowPos(dialog, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE);
}

// The top-left corner of a control in the dialog's client coordinates.
POINT ClientCorner(HWND dialog, HWND control, RECT* screenRect) {
  *screenRect = RECT{};
  GetWindowRect(control, screenRect);
  POINT corner = {screenRect->left, screenRect->top};
  ScreenToClient(dialog, &corner);
  return corner;
}

}  // namespace

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      CentreOnScreen(dialog);
      return 1;
    case WM_CLOSE:
      // With no work to interrupt, default handling destroys the dialog, and WM_DESTROY below then
      // ends the message loop.
      if (g_run == nullptr || !g_run->IsBusy()) {
        return DefWindowProcA(dialog, message, wParam, lParam);
      }
      // The run sees the stop at its next check.
      if (g_view != nullptr && g_view->ConfirmClose()) g_run->Cancel();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return 0;
  }
}

HWND StartAnimation(HWND dialog) {
  RECT placeholderRect;
  POINT clipCorner = ClientCorner(dialog, GetDlgItem(dialog, IDC_ANIMATION), &placeholderRect);

  // Created empty and without WS_VISIBLE, so nothing shows until it is placed and its clip opened.
  HWND animation = CreateWindowExA(0, "SysAnimate32", "", WS_CHILD | ACS_TRANSPARENT, 0, 0, 0, 0,
                                   dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_ANIMATION)),
                                   g_instance, nullptr);
  SetWindowPos(animation, nullptr, clipCorner.x, clipCorner.y, CLIP_WIDTH, CLIP_HEIGHT,
               SWP_FRAMECHANGED | SWP_NOZORDER);

  RECT barRect;
  HWND totalBar = GetDlgItem(dialog, IDC_TOTAL_BAR);
  POINT barCorner = ClientCorner(dialog, totalBar, &barRect);
  SetWindowPos(totalBar, nullptr, barCorner.x, barCorner.y, barRect.right - barRect.left,
               TOTAL_BAR_HEIGHT, SWP_FRAMECHANGED | SWP_NOZORDER);

  // wParam 0: the clip comes from the instance the control was created with.
  SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDR_ANIMATION)));
  ShowWindow(animation, SW_SHOW);
  // Count -1 repeats without end; the range runs from frame 0 to 0xFFFF, which means the last
  // frame.
  SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 0xFFFF));
  return animation;
}
