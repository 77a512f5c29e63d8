// What a front end shows of a run: the status line, the two bars, the error
// box and the close question. The sink's accounting (DialogProgressSink)
// drives it; the Windows dialog and the terminal view implement it.
#pragma once

class ProgressView {
 public:
  virtual ~ProgressView() = default;

  // The name of the file being written ("" when none).
  virtual void ShowStatus(const char* text) = 0;
  // Bar positions from 0 to 100. Called only when a position changes.
  virtual void ShowFileBar(int position) = 0;
  virtual void ShowTotalBar(int position) = 0;
  // An error the user must see, with OK and Cancel: true to go on.
  virtual bool AskToGoOn(const char* text) = 0;
  // The question asked before a close request cancels a busy run: true for Yes.
  virtual bool ConfirmClose() = 0;
};

// The confirmation asked before a close request cancels a busy run.
inline constexpr const char* CLOSE_CONFIRMATION =
    "You should not close it before I finish my work!\nOr do you really have this enough?";
inline constexpr const char* CLOSE_CONFIRMATION_CAPTION = "QRNDec";
// The caption of every error box.
inline constexpr const char* ERROR_CAPTION = "Error!";
