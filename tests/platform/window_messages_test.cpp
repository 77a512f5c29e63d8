// Messages between threads, the quit message, closing and destroying
// windows, and Ctrl-C as a close request, in the POSIX window layer.
#include <gtest/gtest.h>

#include <csignal>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "res/resource.h"

namespace {

// Private messages start at WM_USER. RecordingProc answers this one with twice wParam and notes
// the thread it ran on.
constexpr UINT kAsk = WM_USER + 5;
// Ends the loop of the thread that owns the window; wParam becomes the code RunLoop returns.
constexpr UINT kQuit = WM_USER + 6;
constexpr UINT kRelay = WM_USER + 7;

// Filled by the window procedures on whichever thread runs them, without a lock. Tests must
// therefore order the threads themselves, by a waiting send or a join, before both touch it.
struct Record {
  std::vector<std::pair<HWND, UINT>> messages;
  std::thread::id procThread;
  // Starts as true so that a test expecting false passes only if kAsk really reached a procedure.
  bool senderHadReturned = true;
  HWND relayTarget = nullptr;
};
Record g_record;
// Atomic because the sending thread sets it while the owner's thread may be reading it.
std::atomic<bool> g_sendReturned{false};

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_record.messages.emplace_back(window, message);
  switch (message) {
    case kAsk:
      g_record.procThread = std::this_thread::get_id();
      g_record.senderHadReturned = g_sendReturned.load();
      return static_cast<LRESULT>(wParam * 2);
    case kQuit:
      // The quit message goes to the thread running this procedure, so kQuit has to be handled on
      // the thread whose loop should end.
      PostQuitMessage(static_cast<int>(wParam));
      return 0;
    case kRelay:
      // Sends on to a window of the thread that is waiting for this one.
      return SendMessageA(g_record.relayTarget, kAsk, wParam + 1, 0) + 1;
    // Posts no quit message, unlike ProgramLikeDialogProc, so destroying one of these windows
    // leaves nothing behind for the next loop.
    case WM_DESTROY:
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// A second registration of the same class name would fail, so the static runs it once per process
// and keeps the outcome for later tests.
void RegisterOnce() {
  static bool done = [] {
    WNDCLASSEXA c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = RecordingProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "QrnRecording";
    return RegisterClassExA(&c) != 0;
  }();
  ASSERT_TRUE(done);
}

// The window belongs to the thread that calls this, and its messages are dispatched by that
// thread's loop.
HWND MakeWindow(HWND owner = nullptr) {
  return CreateWindowExA(0, "QrnRecording", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                         0, owner, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Runs the calling thread's loop until the quit message; returns its code.
int RunLoop() {
  // GetMessageA returns 0 on WM_QUIT but still fills in the message, so after the loop wParam
  // holds the exit code.
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
  return static_cast<int>(msg.wParam);
}

class WindowMessages : public ::testing::Test {
 protected:
  // The thread's message queue is not emptied here. A test that causes a quit message must take it
  // out with RunLoop, or the first loop of a later test would end too early.
  void SetUp() override {
    RegisterOnce();
    g_record = Record{};
    g_sendReturned = false;
  }
};

// The worker is blocked in SendMessageA until RunLoop on this thread dispatches the message. Only
// then can it post kQuit, which ends the loop with code 3.
TEST_F(WindowMessages, SendFromAnotherThreadWaitsForTheOwnersLoop) {
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  LRESULT result = 0;
  std::thread worker([&] {
    result = SendMessageA(window, kAsk, 21, 0);
    // Set only after the send has returned. The procedure reading false thus shows that the sender
    // was still waiting while the message was handled.
    g_sendReturned = true;
    PostMessageA(window, kQuit, 3, 0);
  });
  EXPECT_EQ(RunLoop(), 3);
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_record.procThread, std::this_thread::get_id());
  EXPECT_FALSE(g_record.senderHadReturned);
  DestroyWindow(window);
}

// Each thread owns one window. While the worker waits for kRelay, this thread sends kAsk back to
// it, so the worker must serve that message inside its own wait; otherwise both would wait
// forever.
TEST_F(WindowMessages, WaitingSenderServesMessagesSentBackToIt) {
  HWND mine = MakeWindow();
  LRESULT result = 0;
  std::thread worker([&] {
    HWND theirs = MakeWindow();
    g_record.relayTarget = theirs;
    // The owner of `mine` sends back to `theirs` while this thread waits.
    result = SendMessageA(mine, kRelay, 1, 0);
    // Destroyed before the quit is posted: its WM_DESTROY is recorded here,
    // and the record must not be written by both threads at once.
    DestroyWindow(theirs);
    PostMessageA(mine, kQuit, 0, 0);
  });
  RunLoop();
  worker.join();
  EXPECT_EQ(result, 5);  // (1 + 1) * 2 + 1
  DestroyWindow(mine);
}

// No loop runs here: a message that was queued instead of passed straight to the procedure would
// get no answer.
TEST_F(WindowMessages, SameThreadSendCallsTheProcedureDirectly) {
  HWND window = MakeWindow();
  EXPECT_EQ(SendMessageA(window, kAsk, 4, 0), 8);
  EXPECT_EQ(g_record.procThread, std::this_thread::get_id());
  DestroyWindow(window);
}

TEST_F(WindowMessages, WindowsOfAnEndedThreadAreGoneAndSendsDoNotWait) {
  HWND window = nullptr;
  // The join ends the owning thread before the checks. The handle value is still there, but no
  // thread is left to answer a send, so the send has to return 0 at once.
  std::thread([&] { window = MakeWindow(); }).join();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(SendMessageA(window, kAsk, 1, 0), 0);
  EXPECT_FALSE(PostMessageA(window, kAsk, 1, 0));
}

// The quit request is made between two posts yet arrives after both, because it is delivered only
// when no posted message is left. Messages are fetched without being dispatched, so the procedure
// plays no part in the order.
TEST_F(WindowMessages, QuitMessageComesAfterPostedMessagesWithItsCode) {
  HWND window = MakeWindow();
  PostMessageA(window, WM_USER + 1, 0, 0);
  PostQuitMessage(7);
  PostMessageA(window, WM_USER + 2, 0, 0);
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(msg.hwnd, window);
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  DestroyWindow(window);
}

TEST_F(WindowMessages, DefaultCloseDestroysAndDestroyArrives) {
  HWND window = MakeWindow();
  // RecordingProc has no case for WM_CLOSE, so it reaches DefWindowProcA, which destroys the
  // window before the send returns.
  SendMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  ASSERT_FALSE(g_record.messages.empty());
  // WM_DESTROY has to be the last message, so this also fails if the window hears anything after
  // it.
  EXPECT_EQ(g_record.messages.back(), std::make_pair(window, static_cast<UINT>(WM_DESTROY)));
}

TEST_F(WindowMessages, OnlyTheOwningThreadDestroys) {
  HWND window = MakeWindow();
  // Starts as TRUE so that the FALSE checked below must come from the call.
  BOOL destroyed = TRUE;
  std::thread([&] { destroyed = DestroyWindow(window); }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(DestroyWindow(window));
}

// --- dialogs -----------------------------------------------------------------

std::vector<UINT> g_dialogMessages;
// Chooses what ProgramLikeDialogProc does with WM_CLOSE. SetUp does not reset it, so a test that
// depends on it sets it first.
bool g_closeDestroys = false;

// Messages are recorded twice: in g_dialogMessages to ask whether one arrived, and in g_record to
// compare its place among those of ordinary windows. The return value only says whether the
// message was handled.
INT_PTR CALLBACK ProgramLikeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  g_dialogMessages.push_back(message);
  g_record.messages.emplace_back(dialog, message);
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case kAsk:
      g_record.procThread = std::this_thread::get_id();
      g_record.senderHadReturned = g_sendReturned.load();
      return TRUE;
    case WM_CLOSE:
      if (!g_closeDestroys) return FALSE;
      // DefWindowProcA destroys the dialog, so this procedure is entered again with WM_DESTROY
      // before the call returns.
      return DefWindowProcA(dialog, message, wParam, lParam);
    case WM_DESTROY:
      // Each destroyed dialog leaves a quit message behind, which is why the tests call RunLoop
      // after destroying one.
      PostQuitMessage(0);
      return TRUE;
    default:
      return FALSE;
  }
}

HWND MakeDialog(HWND owner = nullptr) {
  // Cleared before creation, so the list also holds what arrives while the dialog is being built,
  // such as WM_INITDIALOG.
  g_dialogMessages.clear();
  return CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS), owner,
                            ProgramLikeDialogProc, 0);
}

bool Contains(const std::vector<UINT>& messages, UINT message) {
  for (UINT m : messages) {
    if (m == message) return true;
  }
  return false;
}

TEST_F(WindowMessages, UnhandledCloseDoesNotDestroyADialog) {
  g_closeDestroys = false;
  HWND dialog = MakeDialog();
  ASSERT_NE(dialog, nullptr);
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(dialog));
  // The request turns into the Cancel command, which nobody handles here.
  PostQuitMessage(0);
  // The quit message comes after those already posted, so the loop first dispatches what the close
  // request left in the queue and then ends.
  RunLoop();
  EXPECT_TRUE(Contains(g_dialogMessages, WM_COMMAND));
  EXPECT_TRUE(IsWindow(dialog));
  g_closeDestroys = true;
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(Contains(g_dialogMessages, WM_DESTROY));
  RunLoop();  // the quit message posted by WM_DESTROY
}

TEST_F(WindowMessages, DestroyingAnOwnerDestroysItsDialogFirst) {
  HWND main = MakeWindow();
  HWND dialog = MakeDialog(main);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetParent(dialog), main);
  // Drops the messages from creation, leaving only the order of destruction to compare.
  g_record.messages.clear();
  DestroyWindow(main);
  EXPECT_FALSE(IsWindow(dialog));
  // The whole list must match: the owned dialog goes first, and neither window may hear anything
  // else.
  const std::vector<std::pair<HWND, UINT>> expected = {{dialog, WM_DESTROY}, {main, WM_DESTROY}};
  EXPECT_EQ(g_record.messages, expected);
  RunLoop();
}

TEST_F(WindowMessages, WorkerUpdatesTheDialogThroughTheOwnersLoop) {
  HWND dialog = MakeDialog();
  ASSERT_NE(dialog, nullptr);
  LRESULT previous = -1;
  BOOL textSet = FALSE;
  // The dialog's procedure ignores kQuit, so a window with RecordingProc is needed to end the
  // loop.
  HWND helper = MakeWindow();
  std::thread worker([&] {
    ShowWindow(dialog, SW_SHOW);
    textSet = SetDlgItemTextA(dialog, IDC_STATUS, "folder\\track.wav");
    // PBM_SETPOS returns the position before the change, here the initial 0.
    previous = SendMessageA(GetDlgItem(dialog, IDC_FILE_BAR), PBM_SETPOS, 40, 0);
    EndDialog(dialog, 0);
    PostMessageA(helper, kQuit, 0, 0);
  });
  RunLoop();
  worker.join();
  char text[64];
  GetDlgItemTextA(dialog, IDC_STATUS, text, sizeof text);
  EXPECT_TRUE(textSet);
  EXPECT_STREQ(text, "folder\\track.wav");
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(SendMessageA(GetDlgItem(dialog, IDC_FILE_BAR), PBM_GETPOS, 0, 0), 40);
  // Ending a modeless dialog hides it; it is not destroyed.
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_FALSE(Contains(g_dialogMessages, WM_DESTROY));
  DestroyWindow(helper);
  DestroyWindow(dialog);
  RunLoop();
}

TEST_F(WindowMessages, ControlsAnswerAnotherThreadWithoutTheOwnersLoop) {
  // The owner runs no loop while the worker sets the controls: their data
  // messages must be answered in the worker, with the owner's results.
  HWND dialog = MakeDialog();
  ASSERT_NE(dialog, nullptr);
  HWND bar = GetDlgItem(dialog, IDC_FILE_BAR);
  HWND status = GetDlgItem(dialog, IDC_STATUS);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(status, nullptr);
  // Each field starts with a value other than the one expected, so a call that did nothing shows
  // up. The worker only collects; the checks run on the owner after the join.
  struct Seen {
    BOOL textSet = FALSE;
    char text[64] = {};
    LRESULT textLength = 0;
    LRESULT gotText = 0;
    char sentText[64] = {};
    LRESULT firstPrevious = -1, secondPrevious = -1, thirdPrevious = -1, deltaPrevious = -1;
    LRESULT posAfterClamp = -1, posAfterRange = -1, posAfterDelta = -1;
    LRESULT oldRange = -1, rangeMin = -1, rangeMax = -1;
  } seen;
  std::thread worker([&] {
    seen.textSet = SetDlgItemTextA(dialog, IDC_STATUS, "folder\\track.wav");
    GetWindowTextA(status, seen.text, sizeof seen.text);
    seen.textLength = SendMessageA(status, WM_GETTEXTLENGTH, 0, 0);
    // The size of 7 includes the closing zero, so six characters are copied: "folder".
    seen.gotText = SendMessageA(status, WM_GETTEXT, 7, reinterpret_cast<LPARAM>(seen.sentText));
    // The position goes 0, 40, then 100 (150 clamped to the range 0 to 100), 50 when the range
    // becomes 10 to 50, 10 (5 clamped), and 17 after the step of 7.
    seen.firstPrevious = SendMessageA(bar, PBM_SETPOS, 40, 0);
    seen.secondPrevious = SendMessageA(bar, PBM_SETPOS, 150, 0);  // past the end: clamped
    seen.posAfterClamp = SendMessageA(bar, PBM_GETPOS, 0, 0);
    // The old limits come back in one value, the lower in the low word and the upper in the high
    // word.
    seen.oldRange = SendMessageA(bar, PBM_SETRANGE32, 10, 50);
    seen.posAfterRange = SendMessageA(bar, PBM_GETPOS, 0, 0);
    // TRUE asks for the lower limit, FALSE for the upper one.
    seen.rangeMin = SendMessageA(bar, PBM_GETRANGE, TRUE, 0);
    seen.rangeMax = SendMessageA(bar, PBM_GETRANGE, FALSE, 0);
    seen.thirdPrevious = SendMessageA(bar, PBM_SETPOS, 5, 0);  // before the start: clamped
    seen.deltaPrevious = SendMessageA(bar, PBM_DELTAPOS, 7, 0);
    seen.posAfterDelta = SendMessageA(bar, PBM_GETPOS, 0, 0);
  });
  // Joined without a loop on purpose: a send that needed the owner would keep the worker, and this
  // join, waiting forever.
  worker.join();
  EXPECT_TRUE(seen.textSet);
  EXPECT_STREQ(seen.text, "folder\\track.wav");
  EXPECT_EQ(seen.textLength, 16);
  EXPECT_EQ(seen.gotText, 6);
  EXPECT_STREQ(seen.sentText, "folder");
  EXPECT_EQ(seen.firstPrevious, 0);
  EXPECT_EQ(seen.secondPrevious, 40);
  EXPECT_EQ(seen.posAfterClamp, 100);
  EXPECT_EQ(seen.oldRange, MAKELONG(0, 100));
  EXPECT_EQ(seen.posAfterRange, 50);
  EXPECT_EQ(seen.rangeMin, 10);
  EXPECT_EQ(seen.rangeMax, 50);
  EXPECT_EQ(seen.thirdPrevious, 50);
  EXPECT_EQ(seen.deltaPrevious, 10);
  EXPECT_EQ(seen.posAfterDelta, 17);
  // The owner sees the same state, and its dialog procedure heard nothing.
  char text[64];
  GetDlgItemTextA(dialog, IDC_STATUS, text, sizeof text);
  EXPECT_STREQ(text, "folder\\track.wav");
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 17);
  EXPECT_FALSE(Contains(g_dialogMessages, WM_SETTEXT));
  g_closeDestroys = true;
  DestroyWindow(dialog);
  RunLoop();
}

TEST_F(WindowMessages, SendsToADestroyedControlFromAnotherThreadReturnZero) {
  HWND dialog = MakeDialog();
  ASSERT_NE(dialog, nullptr);
  HWND bar = GetDlgItem(dialog, IDC_FILE_BAR);
  HWND status = GetDlgItem(dialog, IDC_STATUS);
  // Leaves a position other than zero, so an answer taken from the dead control's old state would
  // be 30 and not 0.
  SendMessageA(bar, PBM_SETPOS, 30, 0);
  DestroyWindow(dialog);
  RunLoop();
  LRESULT previous = -1;
  LRESULT textSet = -1;
  std::thread([&] {
    previous = SendMessageA(bar, PBM_SETPOS, 40, 0);
    textSet = SendMessageA(status, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x"));
  }).join();
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(textSet, 0);
}

// The counterpart of the control tests: a message to the dialog itself must run its procedure on
// the owner's thread, with the sender waiting until it is done.
TEST_F(WindowMessages, SendToADialogFromAnotherThreadStillRunsOnTheOwner) {
  HWND dialog = MakeDialog();
  ASSERT_NE(dialog, nullptr);
  HWND helper = MakeWindow();
  std::thread worker([&] {
    SendMessageA(dialog, kAsk, 0, 0);
    g_sendReturned = true;
    PostMessageA(helper, kQuit, 0, 0);
  });
  RunLoop();
  worker.join();
  EXPECT_TRUE(Contains(g_dialogMessages, kAsk));
  EXPECT_EQ(g_record.procThread, std::this_thread::get_id());
  EXPECT_FALSE(g_record.senderHadReturned);
  DestroyWindow(helper);
  g_closeDestroys = true;
  DestroyWindow(dialog);
  RunLoop();
}

TEST_F(WindowMessages, InterruptIsACloseRequestForTheVisibleDialog) {
  g_closeDestroys = false;
  HWND dialog = MakeDialog();
  ASSERT_NE(dialog, nullptr);
  ShowWindow(dialog, SW_SHOW);
  // raise returns only after the signal handler has run, so the handler is finished before
  // GetMessageA starts to wait. Without a handler SIGINT would end the test program.
  std::raise(SIGINT);
  MSG msg;
  // The message is fetched but not dispatched, so the dialog does not act on the close request.
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.hwnd, dialog);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_CLOSE));
  ShowWindow(dialog, SW_HIDE);
  g_closeDestroys = true;
  DestroyWindow(dialog);
  RunLoop();
}

}  // namespace
