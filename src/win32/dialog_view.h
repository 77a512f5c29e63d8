// The progress dialog as the run's view: the status control, the two bars
// and the message boxes owned by the dialog.
#pragma once

#include "app/progress_view.h"
#include "platform/win32.h"

class DialogView : public ProgressView {
 public:
  // keepGoing: every error is answered OK without a box; its text goes to
  // standard error or the console, if there is one.
  DialogView(HWND dialog, bool keepGoing) : dialog(dialog), keepGoing(keepGoing) {}

  void ShowStatus(const char* text) override;
  void ShowFileBar(int position) override;
  void ShowTotalBar(int position) override;
  bool AskToGoOn(const char* text) override;
  bool ConfirmClose() override;

 private:
  HWND dialog;
  bool keepGoing;
};
