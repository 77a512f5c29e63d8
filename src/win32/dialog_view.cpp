#include "win32/dialog_view.h"

#include <string>

#include "res/resource.h"
#include "win32/console_output.h"

namespace {

void SetBar(HWND dialog, int barId, int position) {
  HWND bar = GetDlgItem(dialog, barId);
  if (bar != nullptr) SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

}  // namespace

void DialogView::ShowStatus(const char* text) {
  if (dialog != nullptr) SetDlgItemTextA(dialog, IDC_STATUS, text);
}

void DialogView::ShowFileBar(int position) {
  if (dialog != nullptr) SetBar(dialog, IDC_FILE_BAR, position);
}

void DialogView::ShowTotalBar(int position) {
  if (dialog != nullptr) SetBar(dialog, IDC_TOTAL_BAR, position);
}

bool DialogView::AskToGoOn(const char* text) {
  if (keepGoing) {
    WriteToConsole(std::string("qrndec: ") + text + "\n", true);
    return true;
  }
  // Without a window to own the box it is still shown: the user must see the
  // error and may still quit.
  return MessageBoxA(dialog, text, ERROR_CAPTION, MB_OKCANCEL) != IDCANCEL;
}

bool DialogView::ConfirmClose() {
  return MessageBoxA(dialog, CLOSE_CONFIRMATION, CLOSE_CONFIRMATION_CAPTION,
                     MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES;
}
