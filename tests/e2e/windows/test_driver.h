// A small Win32 driver for qrndec's end-to-end tests: starts the program,
// finds its dialog and message boxes by process id, reads their controls,
// presses buttons, waits with generous limits, and grabs the screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Generous limits: Wine on Xvfb on a busy two-core machine is slow to start.
constexpr DWORD kStartTimeoutMs = 60000;
constexpr DWORD kStepTimeoutMs = 30000;

// True when the tests run under Wine rather than on Windows.
bool RunningUnderWine();

// Polls `done` every few milliseconds until it holds or `timeoutMs` passed.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs);

// A path of the build machine as a Wine program sees it ("Z:\..."); a path
// that already has a drive is only given backslashes.
std::string WinePath(const std::string& hostPath);

// One run of a program. The destructor ends a run that is still going, so a
// failed test never leaves it behind.
class Program {
 public:
  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // commandLine is the whole command line, program name included. With an
  // outputFile, the program's standard output and error both go there.
  bool Start(const std::string& commandLine, const std::string& outputFile = "");
  DWORD Pid() const { return info_.dwProcessId; }
  bool Running() const;
  // The exit code, or nullopt when the program is still running after timeoutMs.
  std::optional<DWORD> WaitForExit(DWORD timeoutMs);
  // How many processes ran in the run's job so far: the program and every
  // process it started (they join its job); 0 when the job cannot tell.
  DWORD ProcessesStarted() const;
  // Waits until no process of the run's job is left: the program and
  // those it started, such as an uninstaller's copy of itself that goes on
  // after the program ended. False after the timeout.
  bool WaitForJob(DWORD timeoutMs) const;
  void Kill();

 private:
  PROCESS_INFORMATION info_ = {};
  HANDLE job_ = nullptr;
};

std::string ClassOf(HWND window);
std::string TextOf(HWND window);
// Top-level windows that belong to the process, visible or not.
std::vector<HWND> TopWindowsOf(DWORD pid);
// Direct children of a window with the given control id.
std::vector<HWND> ChildrenWithId(HWND parent, int id);

// The progress dialog: a visible dialog-class window of the process that
// holds the file bar (id 1002). Null when there is none.
HWND FindProgressDialog(DWORD pid);
// A visible message box of the process with this caption. Null when none.
HWND FindMessageBox(DWORD pid, const std::string& caption);
// Waits for a window found by `find`; null after the timeout, or as soon as
// the program has ended.
HWND WaitForWindow(const Program& program, const std::function<HWND()>& find,
                   DWORD timeoutMs = kStepTimeoutMs);

// The message text of a message box.
std::string MessageBoxText(HWND box);
// Answers a box or dialog as a click on its button with this id would.
void PressButton(HWND box, int id);
// A progress bar's position; -1 when the bar does not answer.
int BarPos(HWND dialog, int barId);
// One of the program's common item dialogs (the Open dialog, the folder
// picker) other than `previous`: a visible dialog with an edit control for
// the name and an OK button. Null when there is none.
HWND FindItemDialog(DWORD pid, HWND previous);
// The first visible control of a class anywhere in a dialog, with this text
// when one is given.
HWND FindControl(HWND dialog, const std::string& className, const std::string& text = "");
// Types a path into the dialog's name field and presses OK, as a user
// would; true when the dialog has gone.
bool Choose(HWND dialog, const std::wstring& path);
bool Choose(HWND dialog, const std::string& path);  // ASCII paths

// A window's rectangle in the client coordinates of `dialog`.
RECT RectInClient(HWND window, HWND dialog);

// 24-bit pixels, top row first, red-green-blue order.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool operator==(const Image& other) const = default;
};
// What the screen shows inside `area` (screen coordinates).
Image CaptureScreen(const RECT& area);
// Number of distinct colours in an image (stops counting at `limit`).
int CountColours(const Image& image, int limit = 64);
bool WritePng(const std::string& path, const Image& image);

}  // namespace e2e
