// Windows, dialogs, controls and messages of the POSIX build.
//
// A window is an entry in one table, named by a handle that is never reused.
// The thread that creates a window owns it. Every thread that takes part in
// messaging gets a queue with posted messages, messages sent to it by other
// threads, and a pipe that wakes it. SendMessageA on the owner's thread calls
// the window procedure directly; from another thread it queues the message
// for the owner and waits until the owner's GetMessageA (or a message box's
// wait) has run the procedure, serving messages sent to the waiting thread
// meanwhile, as Win32 does. The lock is never held while a procedure runs.
//
// All state is allocated once and never freed: the process ends with exit()
// from any thread while the others may still be inside these calls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_resources.h"
#include "platform/posix_window_internal.h"
#include "platform/win32.h"

namespace qrn::platform {

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  std::int64_t p = static_cast<std::int64_t>(a) * b;
  std::int64_t half = (c > 0 ? c : -c) / 2;
  bool negative = (p < 0) != (c < 0);
  std::int64_t q = ((p < 0 ? -p : p) + half) / (c < 0 ? -c : c);
  return static_cast<int>(negative ? -q : q);
}

AnimationFrame AnimationFrameAt(int from, int to, int repeat, std::int64_t elapsedUs,
                                std::uint32_t microsecondsPerFrame) {
  AnimationFrame result;
  if (microsecondsPerFrame == 0 || to < from) return AnimationFrame{from, false};
  std::int64_t span = static_cast<std::int64_t>(to) - from + 1;
  std::int64_t step = elapsedUs < 0 ? 0 : elapsedUs / microsecondsPerFrame;
  if (repeat < 0) {
    result.frame = static_cast<int>(from + step % span);
    result.playing = true;
    return result;
  }
  std::int64_t total = span * std::max(repeat, 1);
  if (step >= total) return AnimationFrame{to, false};
  result.frame = static_cast<int>(from + step % span);
  result.playing = true;
  return result;
}

namespace {

enum class Kind { Desktop, User, Dialog, Static, Progress, Animate };

struct ThreadQueue;

struct Window {
  std::uintptr_t handle = 0;
  Kind kind = Kind::User;
  std::string className;
  WNDPROC proc = nullptr;
  DLGPROC dialogProc = nullptr;
  std::thread::id owner;
  std::uintptr_t parent = 0;       // children: the parent window
  std::uintptr_t ownerWindow = 0;  // top-level windows: the owner window
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  std::string text;
  RECT rect{};  // children: in the parent's client area; others: on the screen
  bool visible = false;
  // Progress bars.
  int rangeMin = 0;
  int rangeMax = 100;
  int position = 0;
  // Animation controls.
  bool clipOpen = false;
  AviClip clip;
  bool playing = false;
  int playFrom = 0;
  int playTo = 0;
  int playRepeat = -1;
  Clock::time_point playStart;
  int stoppedFrame = 0;
  // Dialogs.
  bool ended = false;
  INT_PTR endResult = 0;
};

struct SentMessage {
  std::uintptr_t window = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct ThreadQueue {
  std::thread::id thread;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  int wakeRead = -1;
  int wakeWrite = -1;
  bool wakePending = false;
};

struct RegisteredClass {
  std::string name;
  WNDPROC proc = nullptr;
  std::string menuName;
  HICON icon = nullptr;
  HICON smallIcon = nullptr;
};

struct State {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<Window>> windows;  // in creation order
  std::uintptr_t nextHandle = 0x10002;
  std::map<std::thread::id, std::shared_ptr<ThreadQueue>> queues;
  std::vector<RegisteredClass> classes;
  ATOM nextAtom = 0xC000;
};

constexpr std::uintptr_t kDesktopHandle = 0x10000;

State& Global() {
  static State* state = [] {
    auto* s = new State;
    auto desktop = std::make_shared<Window>();
    desktop->handle = kDesktopHandle;
    desktop->kind = Kind::Desktop;
    desktop->className = "#32769";
    desktop->rect = RECT{0, 0, kDesktopWidth, kDesktopHeight};
    desktop->visible = true;
    s->windows[kDesktopHandle] = desktop;
    return s;
  }();
  return *state;
}

HWND ToHandle(std::uintptr_t h) { return reinterpret_cast<HWND>(h); }
std::uintptr_t FromHandle(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

bool EqualNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// --- lookups (lock held) ---------------------------------------------------

Window* Find(State& s, std::uintptr_t h) {
  auto it = s.windows.find(h);
  return it == s.windows.end() ? nullptr : it->second.get();
}

// The window's client origin on the screen.
POINT ClientOrigin(State& s, const Window& w) {
  POINT p{w.rect.left, w.rect.top};
  if (w.style & WS_CHILD) {
    if (Window* parent = Find(s, w.parent)) {
      POINT o = ClientOrigin(s, *parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

bool VisibleWithAncestors(State& s, const Window& w) {
  const Window* cur = &w;
  while (cur) {
    if (!cur->visible) return false;
    if (!(cur->style & WS_CHILD)) return true;
    cur = Find(s, cur->parent);
  }
  return false;
}

// The top-level window of a window (itself when it is one).
Window* TopLevel(State& s, Window* w) {
  while (w && (w->style & WS_CHILD)) w = Find(s, w->parent);
  return w;
}

// --- queues ----------------------------------------------------------------

void Wake(ThreadQueue& q) {
  if (q.wakePending) return;
  q.wakePending = true;
  char byte = 1;
  ssize_t n = write(q.wakeWrite, &byte, 1);
  (void)n;
}

// Consumes the wake-up (lock held); the caller then looks at the queue and,
// finding nothing, waits on the pipe.
void ResetWake(ThreadQueue& q) {
  q.wakePending = false;
  char buffer[64];
  while (read(q.wakeRead, buffer, sizeof buffer) > 0) {
  }
}

void WindowsOfThreadGone(State& s, std::thread::id thread);

// Owns the calling thread's queue; when the thread ends, its queue goes, its
// windows are removed and whoever waits on a message sent to it gets 0.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    State& s = Global();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queues.erase(queue->thread);
    for (auto& m : queue->sent) {
      m->done = true;
      m->result = 0;
      if (m->sender) Wake(*m->sender);
    }
    queue->sent.clear();
    WindowsOfThreadGone(s, queue->thread);
    // The pipe is left open: a sender may still hold the queue and write.
  }
};
thread_local QueueHolder t_queue;

std::shared_ptr<ThreadQueue> MyQueue() {
  if (!t_queue.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->thread = std::this_thread::get_id();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      q->wakeRead = fds[0];
      q->wakeWrite = fds[1];
    }
    State& s = Global();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queues[q->thread] = q;
    t_queue.queue = q;
  }
  return t_queue.queue;
}

ThreadQueue* QueueOf(State& s, std::thread::id thread) {
  auto it = s.queues.find(thread);
  return it == s.queues.end() ? nullptr : it->second.get();
}

// Wakes the thread that draws the dialog holding `w` (lock held), so the
// terminal view follows changes made from other threads.
void NotifyView(State& s, Window* w) {
  TerminalViewMarkDirty();
  Window* top = TopLevel(s, w);
  if (!top || top->kind != Kind::Dialog) return;
  if (ThreadQueue* q = QueueOf(s, top->owner)) Wake(*q);
}

// The same for a change made by a thread that does not own the dialog and
// does not wait for it: the owner is woken only when the view had nothing
// pending, since a view that is already due to look will see this change
// too. Keeps a busy worker from waking the owner at every update.
void NotifyViewFromOtherThread(State& s, Window* w) {
  if (!TerminalViewMarkDirty()) return;
  Window* top = TopLevel(s, w);
  if (!top || top->kind != Kind::Dialog) return;
  if (ThreadQueue* q = QueueOf(s, top->owner)) Wake(*q);
}

// --- window procedures -------------------------------------------------------

LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Messages that static and progress controls handle as plain data: they
// read or change the control's own entry and call nothing else. Runs one
// such message on `w` (lock held) and puts the control's answer in
// *result; false, with nothing done, for any other message or window.
// `changed` tells whether the control's state was written.
bool ControlDataMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                        bool* changed) {
  *changed = false;
  if (w->kind != Kind::Static && w->kind != Kind::Progress) return false;
  switch (message) {
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      w->text = text ? text : "";
      *changed = true;
      *result = TRUE;
      return true;
    }
    case WM_GETTEXT: {
      char* buffer = reinterpret_cast<char*>(lParam);
      *result = 0;
      if (!buffer || wParam == 0) return true;
      std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
      std::memcpy(buffer, w->text.data(), n);
      buffer[n] = '\0';
      *result = static_cast<LRESULT>(n);
      return true;
    }
    case WM_GETTEXTLENGTH:
      *result = static_cast<LRESULT>(w->text.size());
      return true;
    default:
      break;
  }
  if (w->kind != Kind::Progress) return false;
  auto clamp = [w](int p) { return std::clamp(p, w->rangeMin, std::max(w->rangeMin, w->rangeMax)); };
  switch (message) {
    case PBM_SETPOS:
      *result = w->position;
      w->position = clamp(static_cast<int>(wParam));
      *changed = true;
      return true;
    case PBM_DELTAPOS:
      *result = w->position;
      w->position = clamp(w->position + static_cast<int>(wParam));
      *changed = true;
      return true;
    case PBM_GETPOS:
      *result = w->position;
      return true;
    case PBM_SETRANGE:
    case PBM_SETRANGE32:
      *result = MAKELONG(w->rangeMin, w->rangeMax);
      if (message == PBM_SETRANGE) {
        w->rangeMin = LOWORD(lParam);
        w->rangeMax = HIWORD(lParam);
      } else {
        w->rangeMin = static_cast<int>(wParam);
        w->rangeMax = static_cast<int>(lParam);
      }
      w->position = clamp(w->position);
      *changed = true;
      return true;
    case PBM_GETRANGE:
      *result = wParam ? w->rangeMin : w->rangeMax;
      return true;
    default:
      return false;
  }
}

LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = Global();
  std::unique_lock<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(hwnd));
  if (!w) return 0;
  LRESULT result = 0;
  bool changed = false;
  if (ControlDataMessage(w, message, wParam, lParam, &result, &changed)) {
    if (changed) NotifyView(s, w);
    return result;
  }
  lock.unlock();
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT AnimateProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = Global();
  std::unique_lock<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(hwnd));
  if (!w) return 0;
  switch (message) {
    case ACM_OPENA: {
      w->clipOpen = false;
      w->playing = false;
      w->stoppedFrame = 0;
      NotifyView(s, w);
      const char* name = reinterpret_cast<const char*>(lParam);
      if (!name) return TRUE;  // closes the clip
      // Clips come from the program's resources (type "AVI"); wParam names
      // the module, and only the program itself (or null) has resources.
      HINSTANCE module = reinterpret_cast<HINSTANCE>(wParam);
      if (module && module != GetModuleHandleA(nullptr)) return FALSE;
      Bytes data = FindProgramResource(ResourceName::Text("AVI"), ResourceName::FromArgument(name));
      AviClip clip;
      if (data.empty() || !ParseAviClip(data, &clip)) return FALSE;
      w->clip = clip;
      w->clipOpen = true;
      if (w->style & ACS_AUTOPLAY) {
        w->playing = true;
        w->playFrom = 0;
        w->playTo = static_cast<int>(clip.frames) - 1;
        w->playRepeat = -1;
        w->playStart = Clock::now();
      }
      return TRUE;
    }
    case ACM_PLAY: {
      if (!w->clipOpen) return FALSE;
      int frames = static_cast<int>(w->clip.frames);
      int from = LOWORD(lParam);
      int to = HIWORD(lParam) == 0xFFFF ? frames - 1 : HIWORD(lParam);
      if (from >= frames || to >= frames || from > to) return FALSE;
      w->playFrom = from;
      w->playTo = to;
      w->playRepeat = static_cast<int>(static_cast<INT_PTR>(wParam));
      w->playStart = Clock::now();
      w->playing = true;
      NotifyView(s, w);
      return TRUE;
    }
    case ACM_STOP: {
      if (w->playing) {
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - w->playStart);
        w->stoppedFrame = AnimationFrameAt(w->playFrom, w->playTo, w->playRepeat, elapsed.count(),
                                           w->clip.microsecondsPerFrame).frame;
      }
      w->playing = false;
      NotifyView(s, w);
      return TRUE;
    }
    default:
      break;
  }
  lock.unlock();
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The dialog manager: the window procedure of every dialog. It offers each
// message to the dialog procedure; what that leaves (returns FALSE for) gets
// the default dialog handling. A handled message's result is 0 (there is no
// DWLP_MSGRESULT to set), except for WM_INITDIALOG whose result is the
// procedure's own.
LRESULT DialogManagerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DLGPROC proc) {
  INT_PTR handled = proc ? proc(hwnd, message, wParam, lParam) : FALSE;
  if (message == WM_INITDIALOG) return handled;
  if (handled) return 0;
  switch (message) {
    case WM_CLOSE:
      // A dialog is not destroyed by a close request: the request becomes
      // the Cancel command, which only the dialog procedure may act on.
      PostMessageA(hwnd, WM_COMMAND, MAKELONG(IDCANCEL, 0), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      return 0;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      return DefWindowProcA(hwnd, message, wParam, lParam);
    default:
      return 0;
  }
}

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = Global();
  Kind kind;
  WNDPROC proc;
  DLGPROC dialogProc;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Window* w = Find(s, FromHandle(hwnd));
    if (!w) return 0;
    kind = w->kind;
    proc = w->proc;
    dialogProc = w->dialogProc;
  }
  switch (kind) {
    case Kind::User:
      return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
    case Kind::Dialog:
      return DialogManagerProc(hwnd, message, wParam, lParam, dialogProc);
    case Kind::Progress:
      return ProgressProc(hwnd, message, wParam, lParam);
    case Kind::Animate:
      return AnimateProc(hwnd, message, wParam, lParam);
    case Kind::Static:
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case Kind::Desktop:
      return 0;
  }
  return 0;
}

// Runs one message sent by another thread, if any (the calling thread's
// queue). True when one was run.
bool ServeOneSent(State& s, const std::shared_ptr<ThreadQueue>& q) {
  std::shared_ptr<SentMessage> m;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (q->sent.empty()) return false;
    m = q->sent.front();
    q->sent.pop_front();
  }
  LRESULT result = CallProcedure(ToHandle(m->window), m->message, m->wParam, m->lParam);
  std::lock_guard<std::mutex> lock(s.mutex);
  m->result = result;
  m->done = true;
  if (m->sender) Wake(*m->sender);
  return true;
}

void WaitOnWake(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, timeoutMs) < 0 && errno == EINTR) {
  }
}

LRESULT SendToOtherThread(State& s, std::uintptr_t h, std::thread::id owner, UINT message,
                          WPARAM wParam, LPARAM lParam) {
  auto me = MyQueue();
  auto m = std::make_shared<SentMessage>();
  m->window = h;
  m->message = message;
  m->wParam = wParam;
  m->lParam = lParam;
  m->sender = me;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ThreadQueue* target = QueueOf(s, owner);
    if (!target) return 0;  // the owner has no message queue: nobody would ever answer
    target->sent.push_back(m);
    Wake(*target);
  }
  for (;;) {
    while (ServeOneSent(s, me)) {
    }
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (m->done) return m->result;
      if (!me->sent.empty()) continue;
      ResetWake(*me);
      if (m->done) return m->result;
    }
    WaitOnWake(me->wakeRead, -1);
  }
}

// --- Ctrl-C ------------------------------------------------------------------

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_interruptRead{-1};
std::atomic<int> g_interruptWrite{-1};
std::once_flag g_interruptOnce;

void OnInterrupt(int) {
  int saved = errno;
  g_interrupted.store(true);
  char byte = 1;
  ssize_t n = write(g_interruptWrite.load(), &byte, 1);
  (void)n;
  errno = saved;
}

// Ctrl-C is the close button of the visible dialog. The handler only notes
// the request; a thread waiting in GetMessageA turns it into WM_CLOSE.
void InstallInterruptHandler() {
  std::call_once(g_interruptOnce, [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_interruptRead.store(fds[0]);
    g_interruptWrite.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
  });
}

void HandleInterrupt(State& s) {
  char buffer[64];
  if (int fd = g_interruptRead.load(); fd >= 0) {
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  if (!g_interrupted.exchange(false)) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [h, w] : s.windows) {
      if (w->kind == Kind::Dialog && w->visible && !(w->style & WS_CHILD)) {
        if (ThreadQueue* q = QueueOf(s, w->owner)) {
          q->posted.push_back(MSG{ToHandle(h), WM_CLOSE, 0, 0, 0, {}});
          Wake(*q);
          return;
        }
      }
    }
  }
  // No window to close: Ctrl-C keeps its ordinary meaning.
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
}

// --- creation and destruction ------------------------------------------------

RegisteredClass* FindClass(State& s, const char* name) {
  for (auto& c : s.classes) {
    if (EqualNoCase(c.name, name)) return &c;
  }
  return nullptr;
}

struct BuiltIn {
  const char* name;
  Kind kind;
};
constexpr BuiltIn kBuiltInClasses[] = {
    {"Static", Kind::Static},
    {PROGRESS_CLASSA, Kind::Progress},
    {ANIMATE_CLASSA, Kind::Animate},
};

// Makes the table entry; no message is sent. Null when the class is unknown
// or a child has no parent.
std::uintptr_t AddWindow(State& s, DWORD exStyle, const char* className, const char* text,
                         DWORD style, int x, int y, int width, int height, HWND parent, int id,
                         Kind forcedKind, DLGPROC dialogProc, WNDPROC* userProc) {
  auto w = std::make_shared<Window>();
  w->owner = std::this_thread::get_id();
  w->style = style;
  w->exStyle = exStyle;
  w->text = text ? text : "";
  if (forcedKind == Kind::Dialog) {
    w->kind = Kind::Dialog;
    w->className = "#32770";
    w->dialogProc = dialogProc;
  } else {
    if (!className || IS_INTRESOURCE(className)) return 0;
    bool found = false;
    for (const BuiltIn& b : kBuiltInClasses) {
      if (EqualNoCase(std::string(className), b.name)) {
        w->kind = b.kind;
        w->className = b.name;
        found = true;
      }
    }
    if (!found) {
      RegisteredClass* c = FindClass(s, className);
      if (!c) return 0;
      w->kind = Kind::User;
      w->className = c->name;
      w->proc = c->proc;
      *userProc = c->proc;
    }
  }
  if (style & WS_CHILD) {
    Window* p = Find(s, FromHandle(parent));
    if (!p || p->kind == Kind::Desktop) return 0;
    w->parent = FromHandle(parent);
    w->id = id;
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
  } else {
    if (parent) {
      Window* p = Find(s, FromHandle(parent));
      if (!p) return 0;
      Window* top = TopLevel(s, p);
      w->ownerWindow = (top && top->kind != Kind::Desktop) ? top->handle : 0;
    }
    if (x == CW_USEDEFAULT) {
      x = kDefaultWindowX;
      y = kDefaultWindowY;
    }
    if (width == CW_USEDEFAULT) {
      width = kDefaultWindowWidth;
      height = kDefaultWindowHeight;
    }
  }
  // As on Windows: a progress bar draws its own border rather than keeping
  // WS_BORDER, and an animation control takes its creation text as the name
  // of a clip to open (CreateWindowExA does that) and keeps no text.
  if (w->kind == Kind::Progress) w->style &= ~static_cast<DWORD>(WS_BORDER);
  if (w->kind == Kind::Animate) w->text.clear();
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w->handle = s.nextHandle;
  s.nextHandle += 2;
  s.windows[w->handle] = w;
  return w->handle;
}

// Removes a window and its children from the table (lock held) and answers
// messages still waiting for them.
void RemoveTree(State& s, std::uintptr_t h) {
  std::vector<std::uintptr_t> children;
  for (auto& [ch, w] : s.windows) {
    if ((w->style & WS_CHILD) && w->parent == h) children.push_back(ch);
  }
  for (std::uintptr_t c : children) RemoveTree(s, c);
  s.windows.erase(h);
}

void WindowsOfThreadGone(State& s, std::thread::id thread) {
  std::vector<std::uintptr_t> gone;
  for (auto& [h, w] : s.windows) {
    if (w->kind != Kind::Desktop && w->owner == thread) gone.push_back(h);
  }
  for (std::uintptr_t h : gone) {
    if (Window* w = Find(s, h)) {
      NotifyView(s, w);
      RemoveTree(s, h);
    }
  }
}

}  // namespace

// --- services for the view and the boxes -------------------------------------

bool GetAnimationInfo(HWND animation, AnimationInfo* info) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(animation));
  if (!w || w->kind != Kind::Animate) return false;
  *info = AnimationInfo{};
  info->open = w->clipOpen;
  info->frames = w->clip.frames;
  info->microsecondsPerFrame = w->clip.microsecondsPerFrame;
  info->width = w->clip.width;
  info->height = w->clip.height;
  info->compression = w->clip.compression;
  info->frame = w->stoppedFrame;
  if (w->playing) {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - w->playStart);
    AnimationFrame f = AnimationFrameAt(w->playFrom, w->playTo, w->playRepeat, elapsed.count(),
                                        w->clip.microsecondsPerFrame);
    info->frame = f.frame;
    info->playing = f.playing;
  }
  return true;
}

bool SnapshotOwnDialog(ViewState* state, Clock::time_point now, Clock::duration* untilNextFrame) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  *state = ViewState{};
  *untilNextFrame = Clock::duration::zero();
  Window* dialog = nullptr;
  for (auto& [h, w] : s.windows) {
    if (w->kind == Kind::Dialog && !(w->style & WS_CHILD) && w->visible &&
        w->owner == std::this_thread::get_id()) {
      dialog = w.get();
      break;
    }
  }
  if (!dialog) return false;
  std::vector<const Window*> statics;
  std::vector<const Window*> bars;
  for (auto& [h, w] : s.windows) {
    if (!(w->style & WS_CHILD) || w->parent != dialog->handle || !w->visible) continue;
    if (w->kind == Kind::Static) statics.push_back(w.get());
    if (w->kind == Kind::Progress) bars.push_back(w.get());
    if (w->kind == Kind::Animate && w->playing && !state->animating) {
      auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - w->playStart);
      AnimationFrame f = AnimationFrameAt(w->playFrom, w->playTo, w->playRepeat, elapsed.count(),
                                          w->clip.microsecondsPerFrame);
      if (f.playing) {
        state->animating = true;
        state->frame = f.frame;
        std::int64_t per = w->clip.microsecondsPerFrame;
        *untilNextFrame = std::chrono::microseconds(per - elapsed.count() % per);
      }
    }
  }
  auto byPlace = [](const Window* a, const Window* b) {
    return std::pair(a->rect.top, a->rect.left) < std::pair(b->rect.top, b->rect.left);
  };
  std::stable_sort(statics.begin(), statics.end(), byPlace);
  std::stable_sort(bars.begin(), bars.end(), byPlace);
  for (const Window* w : statics) state->texts.push_back(w->text);
  for (const Window* w : bars) {
    ViewBar bar;
    bar.label = w->id == 1002 ? "file" : w->id == 1001 ? "total" : "";
    bar.min = w->rangeMin;
    bar.max = w->rangeMax;
    bar.pos = w->position;
    state->bars.push_back(bar);
  }
  return true;
}

void WakeDialogOwners() {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& [h, w] : s.windows) {
    if (w->kind == Kind::Dialog && !(w->style & WS_CHILD) && w->visible) {
      if (ThreadQueue* q = QueueOf(s, w->owner)) Wake(*q);
    }
  }
}

bool AnyDialogVisible() {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& [h, w] : s.windows) {
    if (w->kind == Kind::Dialog && !(w->style & WS_CHILD) && w->visible) return true;
  }
  return false;
}

int CurrentThreadWakeFd() { return MyQueue()->wakeRead; }

void ServeSentMessages() {
  State& s = Global();
  auto q = MyQueue();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ResetWake(*q);
  }
  while (ServeOneSent(s, q)) {
  }
}

}  // namespace qrn::platform

using namespace qrn::platform;

// --- Win32 calls ---------------------------------------------------------------

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  // Only the program itself is a module here; its handle is a constant.
  if (moduleName) return nullptr;
  return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));
}

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXA) || !windowClass->lpfnWndProc ||
      !windowClass->lpszClassName || IS_INTRESOURCE(windowClass->lpszClassName) ||
      !windowClass->lpszClassName[0]) {
    return 0;
  }
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (FindClass(s, windowClass->lpszClassName)) return 0;
  for (const auto& b : qrn::platform::kBuiltInClasses) {
    if (EqualNoCase(std::string(windowClass->lpszClassName), b.name)) return 0;
  }
  RegisteredClass c;
  c.name = windowClass->lpszClassName;
  c.proc = windowClass->lpfnWndProc;
  if (windowClass->lpszMenuName) {
    c.menuName = IS_INTRESOURCE(windowClass->lpszMenuName)
                     ? "#" + std::to_string(reinterpret_cast<std::uintptr_t>(windowClass->lpszMenuName))
                     : windowClass->lpszMenuName;
  }
  c.icon = windowClass->hIcon;
  c.smallIcon = windowClass->hIconSm;
  s.classes.push_back(c);
  return s.nextAtom++;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE, LPVOID param) {
  State& s = Global();
  MyQueue();  // the creating thread owns the window and needs a queue
  WNDPROC userProc = nullptr;
  std::uintptr_t h;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    h = AddWindow(s, exStyle, className, windowName, style, x, y, width, height, parent,
                  static_cast<int>(reinterpret_cast<std::intptr_t>(menu)), Kind::User, nullptr,
                  &userProc);
    if (!h) return nullptr;
  }
  HWND window = ToHandle(h);
  if (className && !IS_INTRESOURCE(className) && EqualNoCase(std::string(className), ANIMATE_CLASSA) &&
      windowName && windowName[0]) {
    SendMessageA(window, ACM_OPENA, 0, reinterpret_cast<LPARAM>(windowName));
  }
  if (userProc) {
    CREATESTRUCTA create{};
    create.lpCreateParams = param;
    create.hInstance = GetModuleHandleA(nullptr);
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cy = height;
    create.cx = width;
    create.y = y;
    create.x = x;
    create.style = static_cast<LONG>(style);
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    if (userProc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
      DestroyWindow(window);
      return nullptr;
    }
  }
  if (style & WS_VISIBLE) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (Window* w = Find(s, h)) {
      w->visible = true;
      NotifyView(s, w);
    }
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  State& s = Global();
  std::uintptr_t h = FromHandle(window);
  std::vector<std::uintptr_t> owned;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Window* w = Find(s, h);
    // Only the owning thread may destroy a window, and never the desktop.
    if (!w || w->kind == Kind::Desktop || w->owner != std::this_thread::get_id()) return FALSE;
    w->visible = false;
    NotifyView(s, w);
    for (auto& [oh, ow] : s.windows) {
      if (!(ow->style & WS_CHILD) && ow->ownerWindow == h) owned.push_back(oh);
    }
  }
  // Windows it owns go first, then the window gets WM_DESTROY, then its
  // children get theirs (those of this thread; built-in controls have no
  // procedure of their own to tell).
  for (std::uintptr_t o : owned) DestroyWindow(ToHandle(o));
  CallProcedure(window, WM_DESTROY, 0, 0);
  std::vector<std::uintptr_t> children;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [ch, cw] : s.windows) {
      if ((cw->style & WS_CHILD) && cw->parent == h && cw->owner == std::this_thread::get_id() &&
          (cw->kind == Kind::User || cw->kind == Kind::Dialog)) {
        children.push_back(ch);
      }
    }
  }
  for (std::uintptr_t c : children) CallProcedure(ToHandle(c), WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    RemoveTree(s, h);
  }
  TerminalViewClearIfGone();
  return TRUE;
}

BOOL IsWindow(HWND window) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Find(s, FromHandle(window)) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(window));
  return w && VisibleWithAncestors(s, *w) ? TRUE : FALSE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = Global();
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> lock(s.mutex);
      Window* w = Find(s, FromHandle(window));
      if (!w) return FALSE;
      const char* text = reinterpret_cast<const char*>(lParam);
      w->text = text ? text : "";
      NotifyView(s, w);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> lock(s.mutex);
      Window* w = Find(s, FromHandle(window));
      char* buffer = reinterpret_cast<char*>(lParam);
      if (!w || !buffer || wParam == 0) return 0;
      std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
      std::memcpy(buffer, w->text.data(), n);
      buffer[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(s.mutex);
      Window* w = Find(s, FromHandle(window));
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    default:
      return 0;
  }
}

BOOL ShowWindow(HWND window, int command) {
  State& s = Global();
  bool wasVisible;
  bool showsDialog = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Window* w = Find(s, FromHandle(window));
    if (!w || w->kind == Kind::Desktop) return FALSE;
    wasVisible = w->visible;
    w->visible = command != SW_HIDE;
    showsDialog = w->visible && w->kind == Kind::Dialog && !(w->style & WS_CHILD);
    NotifyView(s, w);
  }
  if (showsDialog) {
    InstallInterruptHandler();
  } else if (command == SW_HIDE) {
    TerminalViewClearIfGone();
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
  State& s = Global();
  bool hidden = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Window* w = Find(s, FromHandle(window));
    if (!w || w->kind == Kind::Desktop) return FALSE;
    if (!(flags & SWP_NOMOVE)) {
      LONG width = w->rect.right - w->rect.left;
      LONG height = w->rect.bottom - w->rect.top;
      w->rect = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
      w->rect.right = w->rect.left + std::max(cx, 0);
      w->rect.bottom = w->rect.top + std::max(cy, 0);
    }
    // The z-order is not kept: nothing here overlaps on screen.
    if (flags & SWP_SHOWWINDOW) w->visible = true;
    if (flags & SWP_HIDEWINDOW) {
      w->visible = false;
      hidden = true;
    }
    NotifyView(s, w);
  }
  if (hidden) TerminalViewClearIfGone();
  return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(window));
  if (!w || !rect) return FALSE;
  POINT origin = ClientOrigin(s, *w);
  *rect = RECT{origin.x, origin.y, origin.x + (w->rect.right - w->rect.left),
               origin.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(window));
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

HWND GetDesktopWindow() {
  Global();
  return ToHandle(kDesktopHandle);
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(window));
  if (!w || !point) return FALSE;
  POINT origin = ClientOrigin(s, *w);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(window));
  if (!w || !point) return FALSE;
  POINT origin = ClientOrigin(s, *w);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

LONG GetWindowLongA(HWND window, int index) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(window));
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE: {
      DWORD style = w->style;
      style = w->visible ? (style | WS_VISIBLE) : (style & ~static_cast<DWORD>(WS_VISIBLE));
      return static_cast<LONG>(style);
    }
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    case GWL_ID:
      return (w->style & WS_CHILD) ? w->id : 0;
    default:
      return 0;
  }
}

HWND GetParent(HWND window) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(window));
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return ToHandle(w->parent);
  if (w->style & WS_POPUP) return ToHandle(w->ownerWindow);
  return nullptr;
}

int GetWindowTextA(HWND window, LPSTR text, int maxCount) {
  // Read straight from the table, so reading another thread's window never
  // waits for that thread.
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!text || maxCount <= 0) return 0;
  text[0] = '\0';
  Window* w = Find(s, FromHandle(window));
  if (!w) return 0;
  std::size_t n = std::min<std::size_t>(w->text.size(), static_cast<std::size_t>(maxCount - 1));
  std::memcpy(text, w->text.data(), n);
  text[n] = '\0';
  return static_cast<int>(n);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (!IsWindow(window)) return FALSE;
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetClassNameA(HWND window, LPSTR className, int maxCount) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!className || maxCount <= 0) return 0;
  className[0] = '\0';
  Window* w = Find(s, FromHandle(window));
  if (!w) return 0;
  std::size_t n = std::min<std::size_t>(w->className.size(), static_cast<std::size_t>(maxCount - 1));
  std::memcpy(className, w->className.data(), n);
  className[n] = '\0';
  return static_cast<int>(n);
}

// --- dialogs ---------------------------------------------------------------------

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC dialogProc,
                        LPARAM initParam) {
  if (instance && instance != GetModuleHandleA(nullptr)) return nullptr;
  if (!templateName) return nullptr;
  DialogTemplate dialog;
  Bytes data = FindProgramResource(ResourceName::Number(kTypeDialog), ResourceName::FromArgument(templateName));
  if (data.empty() || !ParseDialogTemplate(data, &dialog)) return nullptr;
  if (!dialog.windowClass.text.empty() || dialog.windowClass.number != 0) return nullptr;  // own dialog classes are not supported

  auto px = [](int units) { return MulDiv(units, kDialogBaseUnitX, 4); };
  auto py = [](int units) { return MulDiv(units, kDialogBaseUnitY, 8); };

  State& s = Global();
  MyQueue();
  std::uintptr_t h;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    int x = px(dialog.x);
    int y = py(dialog.y);
    // A dialog's position is relative to its owner's client area unless
    // DS_ABSALIGN asks for screen coordinates.
    constexpr DWORD kAbsAlign = 0x01;
    if (parent && !(dialog.style & kAbsAlign) && !(dialog.style & WS_CHILD)) {
      if (Window* p = Find(s, FromHandle(parent))) {
        POINT o = ClientOrigin(s, *p);
        x += o.x;
        y += o.y;
      }
    }
    WNDPROC unused = nullptr;
    h = AddWindow(s, dialog.exStyle, nullptr, dialog.title.c_str(),
                  dialog.style & ~static_cast<DWORD>(WS_VISIBLE), x, y, px(dialog.cx), py(dialog.cy),
                  parent, 0, Kind::Dialog, dialogProc, &unused);
    if (!h) return nullptr;
  }
  HWND window = ToHandle(h);
  HWND firstStop = nullptr;
  for (const DialogItemTemplate& item : dialog.items) {
    // Controls of classes this layer does not have are left out.
    HWND control = CreateWindowExA(item.exStyle, item.className.c_str(), item.text.c_str(),
                                   item.style | WS_CHILD, px(item.x), py(item.y), px(item.cx), py(item.cy),
                                   window, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(item.id)),
                                   instance, nullptr);
    if (control && !firstStop && (item.style & WS_TABSTOP)) firstStop = control;
  }
  CallProcedure(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstStop), initParam);
  if (!IsWindow(window)) return nullptr;
  if (dialog.style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
  return window;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  // A modeless dialog is only hidden and marked as ended, as in Win32; it is
  // not destroyed, so its procedure gets no WM_DESTROY from here. (Ending the
  // program's dialog on the worker thread must not make the interface thread
  // post a quit message and race the worker's own exit.)
  State& s = Global();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Window* w = Find(s, FromHandle(dialog));
    if (!w || w->kind != Kind::Dialog) return FALSE;
    w->ended = true;
    w->endResult = result;
    w->visible = false;
    NotifyView(s, w);
  }
  TerminalViewClearIfGone();
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  State& s = Global();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::uintptr_t h = FromHandle(dialog);
  if (!Find(s, h)) return nullptr;
  for (auto& [ch, w] : s.windows) {
    if ((w->style & WS_CHILD) && w->parent == h && w->id == id) return ToHandle(ch);
  }
  return nullptr;
}

int GetDlgCtrlID(HWND control) { return static_cast<int>(GetWindowLongA(control, GWL_ID)); }

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    if (text && maxCount > 0) text[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(control, text, maxCount));
}

// --- messages --------------------------------------------------------------------

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = Global();
  std::uintptr_t h = FromHandle(window);
  std::thread::id owner;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Window* w = Find(s, h);
    if (!w || w->kind == Kind::Desktop) return 0;
    owner = w->owner;
    // A static or progress control answers its data messages the same on
    // any thread, so another thread's send is run here rather than waiting
    // a round trip through the owner's loop (the worker's status text and
    // bars would otherwise cost two thread switches each). The owner is
    // woken only to redraw, and only once until its view has looked.
    LRESULT result = 0;
    bool changed = false;
    if (owner != std::this_thread::get_id() &&
        ControlDataMessage(w, message, wParam, lParam, &result, &changed)) {
      if (changed) NotifyViewFromOtherThread(s, w);
      return result;
    }
  }
  if (owner == std::this_thread::get_id()) return CallProcedure(window, message, wParam, lParam);
  return SendToOtherThread(s, h, owner, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = Global();
  if (!window) {
    auto q = MyQueue();
    std::lock_guard<std::mutex> lock(s.mutex);
    q->posted.push_back(MSG{nullptr, message, wParam, lParam, 0, {}});
    Wake(*q);
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  Window* w = Find(s, FromHandle(window));
  if (!w || w->kind == Kind::Desktop) return FALSE;
  ThreadQueue* q = QueueOf(s, w->owner);
  if (!q) return FALSE;
  q->posted.push_back(MSG{window, message, wParam, lParam, 0, {}});
  Wake(*q);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  State& s = Global();
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(s.mutex);
  q->quit = true;
  q->quitCode = exitCode;
  Wake(*q);
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  State& s = Global();
  auto q = MyQueue();
  auto matches = [&](const MSG& m) {
    if (window && m.hwnd != window) return false;
    if ((filterMin || filterMax) && (m.message < filterMin || m.message > filterMax)) return false;
    return true;
  };
  for (;;) {
    while (ServeOneSent(s, q)) {
    }
    if (g_interrupted.load()) HandleInterrupt(s);
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!q->sent.empty()) continue;
      for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (matches(*it)) {
          *msg = *it;
          q->posted.erase(it);
          msg->time = static_cast<DWORD>(
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
          return msg->message == WM_QUIT ? FALSE : TRUE;
        }
      }
      if (q->quit) {
        // The quit message comes once the posted messages are all taken.
        q->quit = false;
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, 0, {}};
        return FALSE;
      }
      ResetWake(*q);
      if (!q->sent.empty() || !q->posted.empty() || q->quit) continue;
    }
    // The terminal view's timer lives in this wait.
    Clock::duration limit = TerminalViewTick(Clock::now());
    int timeoutMs = -1;
    if (limit >= Clock::duration::zero()) {
      timeoutMs = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(limit).count());
    }
    int interruptFd = g_interruptRead.load();
    pollfd fds[2] = {{q->wakeRead, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    int count = interruptFd >= 0 ? 2 : 1;
    if (q->wakeRead < 0 && (timeoutMs < 0 || timeoutMs > 10)) timeoutMs = 10;  // no pipe: look again soon
    if (poll(fds, count, timeoutMs) < 0 && errno != EINTR) {
      // Never hand the caller an error result: the usual loop would take it
      // for a message. Wait a little and look again.
      pollfd none{-1, 0, 0};
      poll(&none, 1, 10);
    }
  }
}

BOOL TranslateMessage(const MSG*) {
  // No key messages come from a terminal here, so there is nothing to
  // translate into characters.
  return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  State& s = Global();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Window* w = Find(s, FromHandle(msg->hwnd));
    if (!w || w->owner != std::this_thread::get_id()) return 0;
  }
  return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// --- resources -------------------------------------------------------------------

namespace {

struct AcceleratorTable {
  std::uint16_t id;
  std::vector<Accelerator> entries;
};
struct IconHandle {
  std::string name;
  IconImage image;
};

std::mutex& ResourceMutex() {
  static auto* m = new std::mutex;
  return *m;
}

bool IsProgram(HINSTANCE instance) {
  return !instance || instance == GetModuleHandleA(nullptr);
}

HICON StockHandle(int which) {
  static char stock[4];
  return reinterpret_cast<HICON>(&stock[which]);
}

}  // namespace

HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR tableName) {
  if (!IsProgram(instance) || !tableName) return nullptr;
  ResourceName name = ResourceName::FromArgument(tableName);
  std::vector<Accelerator> entries;
  Bytes data = FindProgramResource(ResourceName::Number(kTypeAccelerator), name);
  if (data.empty() || !ParseAccelerators(data, &entries)) return nullptr;
  // Tables are kept for the life of the process; loading one twice gives
  // the same handle.
  static auto* tables = new std::vector<std::unique_ptr<AcceleratorTable>>;
  std::lock_guard<std::mutex> lock(ResourceMutex());
  for (auto& t : *tables) {
    if (t->entries.size() == entries.size() &&
        std::equal(t->entries.begin(), t->entries.end(), entries.begin(), [](auto& a, auto& b) {
          return a.flags == b.flags && a.key == b.key && a.command == b.command;
        }) &&
        t->id == name.number) {
      return reinterpret_cast<HACCEL>(t.get());
    }
  }
  tables->push_back(std::make_unique<AcceleratorTable>(AcceleratorTable{name.number, entries}));
  return reinterpret_cast<HACCEL>(tables->back().get());
}

int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG msg) {
  // Character accelerators match WM_CHAR (no Alt) and WM_SYSCHAR (with Alt);
  // virtual-key ones match WM_KEYDOWN without modifiers, since the terminal
  // tells no key state. The view reads no keys, so this seldom fires.
  if (!window || !table || !msg) return 0;
  auto* t = reinterpret_cast<const AcceleratorTable*>(table);
  for (const Accelerator& a : t->entries) {
    bool match = false;
    if (!(a.flags & kAccelVirtualKey)) {
      bool alt = msg->message == WM_SYSCHAR;
      match = (msg->message == WM_CHAR || alt) && a.key == (msg->wParam & 0xFFFF) &&
              ((a.flags & kAccelAlt) != 0) == alt;
    } else {
      match = msg->message == WM_KEYDOWN && a.key == (msg->wParam & 0xFFFF) &&
              !(a.flags & (kAccelAlt | kAccelControl | kAccelShift));
    }
    if (match) {
      SendMessageA(window, WM_COMMAND, MAKELONG(a.command, 1), 0);
      return 1;
    }
  }
  return 0;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) return 0;
  buffer[0] = '\0';
  std::string text;
  if (!IsProgram(instance) || !LoadProgramString(id, &text)) return 0;
  std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(bufferMax - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR iconName) {
  if (!iconName) return nullptr;
  if (!instance) return IS_INTRESOURCE(iconName) ? StockHandle(0) : nullptr;  // system icons
  if (!IsProgram(instance)) return nullptr;
  ResourceName name = ResourceName::FromArgument(iconName);
  IconImage image;
  if (!LoadProgramIcon(name, &image)) return nullptr;
  static auto* icons = new std::vector<std::unique_ptr<IconHandle>>;
  std::string key = name.text.empty() ? "#" + std::to_string(name.number) : name.text;
  std::lock_guard<std::mutex> lock(ResourceMutex());
  for (auto& i : *icons) {
    if (i->name == key) return reinterpret_cast<HICON>(i.get());
  }
  icons->push_back(std::make_unique<IconHandle>(IconHandle{key, image}));
  return reinterpret_cast<HICON>(icons->back().get());
}

bool qrn::platform::GetIconImageInfo(HICON icon, int* width, int* height, int* bitCount) {
  if (!icon || icon == StockHandle(0)) return false;
  auto* i = reinterpret_cast<const IconHandle*>(icon);
  *width = i->image.width;
  *height = i->image.height;
  *bitCount = i->image.bitCount;
  return true;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
  // The program has no cursors of its own; the system's are stock handles.
  if (instance || !cursorName) return nullptr;
  return IS_INTRESOURCE(cursorName) ? StockHandle(1) : nullptr;
}

void InitCommonControls() {
  // The progress bar and the animation control are always available.
}
