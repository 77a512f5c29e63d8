// Pieces of the POSIX window layer shared between its files (windows and
// messages, terminal view, message boxes) and with its tests. Not part of
// the Win32 surface the program uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_types.h"
#include "platform/posix_window.h"

namespace qrn::platform {

using Clock = std::chrono::steady_clock;

// Fixed geometry, so that layout and centring are the same on every machine.
// Dialog units map to pixels with fixed base units of 7 x 16 pixels (a
// horizontal base unit is 4 dialog units, a vertical one 8), close to what
// Windows measures for the dialog's 10-point "MS Sans Serif" at 96 dpi.
// Windows have no frames: a window's client area is its whole rectangle.
constexpr int kDialogBaseUnitX = 7;
constexpr int kDialogBaseUnitY = 16;
constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
// Position and size a top-level window gets for CW_USEDEFAULT.
constexpr int kDefaultWindowX = 0;
constexpr int kDefaultWindowY = 0;
constexpr int kDefaultWindowWidth = 768;
constexpr int kDefaultWindowHeight = 576;

// Win32's MulDiv: a * b / c in 64 bits, rounded to nearest (halves away from
// zero); -1 when c is 0.
int MulDiv(int a, int b, int c);

// The frame an animation shows `elapsedUs` microseconds after ACM_PLAY with
// these arguments (`to` already resolved to a frame number, `repeat` -1 for
// ever). `playing` tells whether it still runs at that time.
struct AnimationFrame {
  int frame = 0;
  bool playing = false;
};
AnimationFrame AnimationFrameAt(int from, int to, int repeat, std::int64_t elapsedUs,
                                std::uint32_t microsecondsPerFrame);

// What an animation control holds, for tests and the terminal view.
struct AnimationInfo {
  bool open = false;
  bool playing = false;
  std::uint32_t frames = 0;
  std::uint32_t microsecondsPerFrame = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t compression = 0;
  int frame = 0;  // the frame shown now
};
bool GetAnimationInfo(HWND animation, AnimationInfo* info);

// The size and depth of an icon loaded with LoadIconA from the program.
bool GetIconImageInfo(HICON icon, int* width, int* height, int* bitCount);

// The contents of the visible dialog as the terminal view shows them.
struct ViewBar {
  std::string label;
  int min = 0;
  int max = 100;
  int pos = 0;
};
struct ViewState {
  bool animating = false;
  int frame = 0;                   // the animation's current frame
  std::vector<std::string> texts;  // visible static texts, top to bottom, left to right
  std::vector<ViewBar> bars;       // visible progress bars, top to bottom
};
// Renders the view into lines for a terminal `columns` wide; no line holds
// more than columns - 1 characters, so none wraps. Pure.
std::vector<std::string> RenderView(const ViewState& state, int columns);
// Makes text safe to print on a terminal: control characters (C0, DEL, C1)
// and invalid UTF-8 become '?'; line feeds stay when `keepLineFeeds`.
std::string SanitizeForTerminal(std::string_view text, bool keepLineFeeds);
// Cuts sanitized UTF-8 text to at most `columns` characters.
std::string CutToColumns(std::string_view text, int columns);

// Window-layer services for the view and the boxes.
// Fills `state` from the first visible top-level dialog that the calling
// thread owns; false when there is none. `untilNextFrame` gets the time
// until the animation's next frame (zero when not animating).
bool SnapshotOwnDialog(ViewState* state, Clock::time_point now, Clock::duration* untilNextFrame);
// True when some top-level dialog is visible (any thread's).
bool AnyDialogVisible();
// Wakes the threads owning visible dialogs, so their views catch up.
void WakeDialogOwners();
// The calling thread's wake-up descriptor: readable when a message has been
// sent or posted to the thread. Used by waits that poll other descriptors.
int CurrentThreadWakeFd();
// Runs the window procedures for the messages other threads have sent to
// the calling thread (and consumes the wake-up); posted messages stay queued.
void ServeSentMessages();

// Terminal view (posix_terminal.cpp).
// Draws or clears the view as due; called by the thread owning the dialog
// from its message wait. Returns the longest time the caller may wait before
// calling again, or a negative duration for no limit.
Clock::duration TerminalViewTick(Clock::time_point now);
// Notes that a window changed, so the next tick looks at the dialog again.
// Only sets a flag: safe under the window table's lock. True when nothing
// was pending before, i.e. the owner may be asleep with nothing to look at.
bool TerminalViewMarkDirty();
// Clears the view at once if no dialog is visible any more (any thread).
void TerminalViewClearIfGone();
// A message box takes the terminal: the view clears and stays away until
// the matching resume.
void TerminalViewSuspend();
void TerminalViewResume();
// Remembers terminal settings a message box changed, so that the exit
// handler can restore them if the process ends while the box asks.
void TerminalRememberSettings(int fd, const void* termiosSettings);
void TerminalForgetSettings();
// Registers the exit handler that clears the view and restores the terminal.
void TerminalEnsureExitHandler();

// Writes all of `text` to a descriptor, going on after interruptions; gives up
// quietly on an error (a terminal that went away).
void WriteAll(int fd, const std::string& text);

// Message boxes (posix_msgbox.cpp).
// Asks the box's question on `inFd`/`outFd` (a terminal, or pipes in tests),
// serving messages sent to the calling thread while it waits. Returns the
// button's id; end of input, Escape or Ctrl-C give the box's close answer.
int AskOnTerminal(int inFd, int outFd, const char* text, const char* caption, UINT type);
// The answer a box of this type gives when it is closed without a choice.
int MessageBoxCloseAnswer(UINT type);

}  // namespace qrn::platform
