// The boxes of the terminal front end: the error box and the close question.
// A box asks on the controlling terminal (/dev/tty): it shows the caption,
// the text and its two buttons, and reads one key with the terminal set to
// hand over single keys. The first letter of a button chooses it, Enter
// chooses the first (default) button; Escape, Ctrl-C, Ctrl-D and the end of
// input close the box, which answers with the second button (Cancel, No).
// Without a terminal the caption and the text go to standard error and the
// box closes at once.
#pragma once

#include <functional>
#include <string>

struct Box {
  std::string caption;
  // Shown with its own line feeds; any other control character shows as '?'.
  std::string text;
  // The first is the default button, the second the answer of a closed box.
  const char* buttons[2];
};

// Something else a thread waiting in a box must look after: when `fd` is
// readable, `serve` is called and the wait goes on.
struct BoxInterrupt {
  int fd = -1;
  std::function<void()> serve;
};

// Asks on `inFd` (keys) and `outFd` (the question): a terminal, or pipes.
// True for the first button. When `inFd` is a terminal its settings are
// changed while the box asks and restored afterwards (or at exit).
bool AskOnTerminal(int inFd, int outFd, const Box& box, const BoxInterrupt& interrupt = {});

// The form used without a terminal: "caption: text" and a line feed.
void TellWithoutTerminal(int fd, const Box& box);

// Asks on the controlling terminal, one box at a time: a box waits until the
// one asking has been answered (serving `interrupt` meanwhile).
// `stepAside` runs once the box has its turn, `comeBack` once it is
// answered. Without a controlling terminal: TellWithoutTerminal on `errFd`
// and false.
bool AskUser(const Box& box, int errFd, const BoxInterrupt& interrupt,
             const std::function<void()>& stepAside, const std::function<void()>& comeBack);

// Puts back terminal settings that an open box has changed; for the exit of
// the process. Safe to call when no box is open.
void RestoreTerminalAfterBox();
