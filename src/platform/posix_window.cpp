// Window layer of the POSIX build. (Placeholder: every call reports that no
// window exists until the layer is written.)
#include "platform/win32.h"

ATOM RegisterClassExA(const WNDCLASSEXA*) { return 0; }
HWND CreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                     LPVOID) {
  return nullptr;
}
BOOL DestroyWindow(HWND) { return FALSE; }
BOOL IsWindow(HWND) { return FALSE; }
BOOL IsWindowVisible(HWND) { return FALSE; }
LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL ShowWindow(HWND, int) { return FALSE; }
BOOL SetWindowPos(HWND, HWND, int, int, int, int, UINT) { return FALSE; }
BOOL GetWindowRect(HWND, LPRECT) { return FALSE; }
BOOL GetClientRect(HWND, LPRECT) { return FALSE; }
HWND GetDesktopWindow() { return nullptr; }
BOOL ScreenToClient(HWND, LPPOINT) { return FALSE; }
BOOL ClientToScreen(HWND, LPPOINT) { return FALSE; }
LONG GetWindowLongA(HWND, int) { return 0; }
HWND GetParent(HWND) { return nullptr; }
int GetWindowTextA(HWND, LPSTR text, int maxCount) {
  if (text && maxCount > 0) text[0] = '\0';
  return 0;
}
BOOL SetWindowTextA(HWND, LPCSTR) { return FALSE; }
int GetClassNameA(HWND, LPSTR, int) { return 0; }
HWND CreateDialogParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM) { return nullptr; }
BOOL EndDialog(HWND, INT_PTR) { return FALSE; }
HWND GetDlgItem(HWND, int) { return nullptr; }
int GetDlgCtrlID(HWND) { return 0; }
BOOL SetDlgItemTextA(HWND, int, LPCSTR) { return FALSE; }
UINT GetDlgItemTextA(HWND, int, LPSTR text, int maxCount) {
  if (text && maxCount > 0) text[0] = '\0';
  return 0;
}
LRESULT SendMessageA(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL PostMessageA(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
void PostQuitMessage(int) {}
BOOL GetMessageA(LPMSG, HWND, UINT, UINT) { return FALSE; }
BOOL TranslateMessage(const MSG*) { return FALSE; }
LRESULT DispatchMessageA(const MSG*) { return 0; }
int TranslateAcceleratorA(HWND, HACCEL, LPMSG) { return 0; }
HACCEL LoadAcceleratorsA(HINSTANCE, LPCSTR) { return nullptr; }
int LoadStringA(HINSTANCE, UINT, LPSTR buffer, int bufferMax) {
  if (buffer && bufferMax > 0) buffer[0] = '\0';
  return 0;
}
HICON LoadIconA(HINSTANCE, LPCSTR) { return nullptr; }
HCURSOR LoadCursorA(HINSTANCE, LPCSTR) { return nullptr; }
HMODULE GetModuleHandleA(LPCSTR) { return nullptr; }
int MessageBoxA(HWND, LPCSTR, LPCSTR, UINT) { return IDCANCEL; }
void InitCommonControls() {}
