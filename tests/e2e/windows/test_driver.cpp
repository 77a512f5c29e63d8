/*
 * Runs a program under test and works its windows from outside through Win32 handles and messages.
 * Program holds the process and a job object around it, and the window searches take the process
 * id it gives. The searches list top-level windows afresh at every call, so callers repeat them
 * through WaitForWindow or WaitUntil until a window shows. Found handles then go to the functions
 * that read controls, post button clicks or fill in a path. Separately, CaptureScreen copies
 * screen pixels into an Image, which CountColours can judge and WritePng can save without an image
 * library.
 */
#include "test_driver.h"

#include <commctrl.h>

#include <array>
#include <cstdio>
#include <set>

namespace e2e {

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Wine's ntdll exports this extra function and the one in Windows does not, so finding the name
  // is enough and it is not called.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The condition is tested before the clock, so a timeout of 0 still gives one test, and a
// condition met during the last sleep still counts. A slow `done` can stretch the wait beyond
// timeoutMs.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(20);
  }
}

std::string WinePath(const std::string& hostPath) {
  std::string path = hostPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // "C:/out/a.png" becomes "C:\out\a.png" and stops here, while "/tmp/a.png" goes on to become
  // "Z:\tmp\a.png".
  if (path.size() >= 2 && path[1] == ':') return path;
  return "Z:" + path;
}

Program::~Program() { Kill(); }

// Call this on a new object or after Kill, because it overwrites info_ and job_ without closing
// what they held.
bool Program::Start(const std::string& commandLine, const std::string& outputFile) {
  std::string buffer = commandLine;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (!outputFile.empty()) {
    // TRUE marks the handle as inheritable. The program gets it only because CreateProcessA is
    // also told to inherit handles when there is an output file.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  // Started suspended, the program cannot run an instruction, or start a child outside the job,
  // before the job is set up below.
  const BOOL started =
      CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                     CREATE_SUSPENDED, nullptr, nullptr, &startup, &info_);
  // The program holds its own copy of the handle.
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (!started) {
    info_ = {};
    return false;
  }
  // In a job that ends with this process: even a test that crashes or is
  // killed on its timeout leaves no program behind.
  job_ = CreateJobObjectA(nullptr, nullptr);
  // Without a job the program still runs, but ProcessesStarted then gives 0 and WaitForJob gives
  // false.
  if (job_ != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job_, info_.hProcess);
  }
  ResumeThread(info_.hThread);
  return true;
}

bool Program::Running() const {
  return info_.hProcess != nullptr && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

// A run that was never started, or was already cleared by Kill, also gives nullopt, so read the
// exit code before Kill.
std::optional<DWORD> Program::WaitForExit(DWORD timeoutMs) {
  if (info_.hProcess == nullptr) return std::nullopt;
  if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(info_.hProcess, &code)) return std::nullopt;
  return code;
}

// TotalProcesses also counts processes that have ended, so the number does not fall while the job
// lives.
DWORD Program::ProcessesStarted() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (job_ == nullptr || !QueryInformationJobObject(job_, JobObjectBasicAccountingInformation,
                                                    &accounting, sizeof accounting, nullptr)) {
    return 0;
  }
  return accounting.TotalProcesses;
}

// Resetting the handles makes a second call harmless, which matters because the destructor calls
// this again after an explicit Kill. Exit code 99 is given only to a program that was still
// running.
void Program::Kill() {
  if (info_.hProcess != nullptr) {
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 99);
      // TerminateProcess only asks for the end and returns, so wait until the process is really
      // gone.
      WaitForSingleObject(info_.hProcess, kStepTimeoutMs);
    }
    CloseHandle(info_.hProcess);
  }
  if (info_.hThread != nullptr) CloseHandle(info_.hThread);
  info_ = {};
  // Closing the job's handle also ends children that outlived the program, through the
  // kill-on-close limit set in Start.
  if (job_ != nullptr) CloseHandle(job_);
  job_ = nullptr;
}

std::string ClassOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string TextOf(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

namespace {

struct WindowSearch {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid) search->found.push_back(window);
  return TRUE;
}

struct ChildSearch {
  HWND parent;
  int id;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<ChildSearch*>(param);
  // EnumChildWindows visits grandchildren too, so the parent check keeps direct children only.
  if (GetParent(window) == search->parent && GetDlgCtrlID(window) == search->id) {
    search->found.push_back(window);
  }
  return TRUE;
}

bool IsVisibleDialog(HWND window) {
  // "#32770" is the system's window class for dialogs. Message boxes have it too, so the callers
  // use control 1002 to tell the two apart.
  return IsWindowVisible(window) && ClassOf(window) == "#32770";
}

}  // namespace

std::vector<HWND> TopWindowsOf(DWORD pid) {
  WindowSearch search{pid, {}};
  EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> ChildrenWithId(HWND parent, int id) {
  ChildSearch search{parent, id, {}};
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindProgressDialog(DWORD pid) {
  for (HWND window : TopWindowsOf(pid)) {
    if (IsVisibleDialog(window) && GetDlgItem(window, 1002) != nullptr) return window;
  }
  return nullptr;
}

HWND FindMessageBox(DWORD pid, const std::string& caption) {
  for (HWND window : TopWindowsOf(pid)) {
    if (IsVisibleDialog(window) && GetDlgItem(window, 1002) == nullptr &&
        TextOf(window) == caption) {
      return window;
    }
  }
  return nullptr;
}

HWND WaitForWindow(const Program& program, const std::function<HWND()>& find,
                   DWORD timeoutMs) {
  HWND window = nullptr;
  WaitUntil(
      [&] {
        // The search comes before the check on the program, so a window found in this poll is
        // returned whatever the program's state.
        window = find();
        return window != nullptr || !program.Running();
      },
      timeoutMs);
  return window;
}

std::string MessageBoxText(HWND box) {
  // The box's text is the static control with id 0xFFFF.
  HWND text = GetDlgItem(box, 0xFFFF);
  return text != nullptr ? TextOf(text) : std::string();
}

// Posting returns at once, even if the click opens another modal dialog. The effect comes later,
// so callers have to wait for it.
void PressButton(HWND box, int id) {
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

int BarPos(HWND dialog, int barId) {
  HWND bar = GetDlgItem(dialog, barId);
  DWORD_PTR result = 0;
  // The timeout keeps a hung program from blocking the test. The position comes back in `result`,
  // since the return value only tells whether the bar answered.
  if (bar == nullptr ||
      !SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, kStepTimeoutMs, &result)) {
    return -1;
  }
  return static_cast<int>(result);
}

RECT RectInClient(HWND window, HWND dialog) {
  RECT rect = {};
  GetWindowRect(window, &rect);
  // A RECT is laid out as two POINTs, so both corners are converted from screen to client
  // coordinates in one call.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// One of the program's common item dialogs other than `previous`: a visible
// dialog with an edit control for the name and an OK button.
HWND FindItemDialog(DWORD pid, HWND previous) {
  for (HWND window : TopWindowsOf(pid)) {
    if (window == previous || !IsWindowVisible(window) || ClassOf(window) != "#32770" ||
        GetDlgItem(window, IDOK) == nullptr || FindProgressDialog(pid) == window) {
      continue;
    }
    return window;
  }
  return nullptr;
}

// The first visible control of a class anywhere in a dialog, with this text
// when one is given.
HWND FindControl(HWND dialog, const std::string& className, const std::string& text) {
  struct Search {
    std::string className, text;
    HWND found;
  } search{className, text, nullptr};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        // Class names are compared without regard to case, but the text must match exactly. An
        // empty text matches every control.
        if (!IsWindowVisible(child) || _stricmp(ClassOf(child).c_str(), s->className.c_str()) != 0 ||
            (!s->text.empty() && TextOf(child) != s->text)) {
          return TRUE;
        }
        s->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Types a path into the dialog's name field and presses OK, as a user
// would; true when the dialog has gone.
bool Choose(HWND dialog, const std::wstring& path) {
  HWND edit = FindControl(dialog, "Edit");
  if (edit == nullptr) return false;
  // This send returns only after the edit has taken the text, so the path is in place before OK is
  // posted.
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PressButton(dialog, IDOK);
  return WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); },
                        kStepTimeoutMs);
}
bool Choose(HWND dialog, const std::string& path) {
  return Choose(dialog, std::wstring(path.begin(), path.end()));  // the test's paths are ASCII
}


// A failed query counts as not finished yet. Kill drops the job, so calling this afterwards gives
// false at once.
bool Program::WaitForJob(DWORD timeoutMs) const {
  if (job_ == nullptr) return false;
  return WaitUntil(
      [&] {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        return QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr) &&
               accounting.ActiveProcesses == 0;
      },
      timeoutMs);
}

Image CaptureScreen(const RECT& area) {
  Image image;
  image.width = area.right - area.left;
  image.height = area.bottom - area.top;
  if (image.width <= 0 || image.height <= 0) return Image{};

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = image.width;
  info.bmiHeader.biHeight = -image.height;  // top row first
  info.bmiHeader.biPlanes = 1;
  // Four bytes a pixel leave no padding between rows, so pixel i lies at byte 4 * i. Rows of
  // 24-bit pixels would be padded to a multiple of four bytes.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, image.width, image.height, screen, area.left, area.top, SRCCOPY);
    // GDI may batch drawing calls, so the copy must be flushed before the bitmap's memory is read
    // directly.
    GdiFlush();
    const auto* pixels = static_cast<const uint8_t*>(bits);  // blue, green, red, unused
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i) {
      image.rgb[3 * i] = pixels[4 * i + 2];
      image.rgb[3 * i + 1] = pixels[4 * i + 1];
      image.rgb[3 * i + 2] = pixels[4 * i];
    }
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  } else {
    image = Image{};
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

int CountColours(const Image& image, int limit) {
  std::set<uint32_t> colours;
  // Writing the bound as i + 2 avoids subtracting from an unsigned size, which would wrap for an
  // empty image.
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    colours.insert(image.rgb[i] << 16 | image.rgb[i + 1] << 8 | image.rgb[i + 2]);
    if (static_cast<int>(colours.size()) >= limit) break;
  }
  return static_cast<int>(colours.size());
}

namespace {

// Table-driven CRC-32 as PNG uses it, low bit first. An earlier result passed as `crc` continues
// the sum, because the inversion on entry undoes the one on return.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers type and data, so `start` is taken
// after the length is written. `type` must have at least four characters.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBig32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

// A plain PNG: 8-bit RGB, no filtering, deflate's stored blocks.
bool WritePng(const std::string& path, const Image& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  std::vector<uint8_t> raw;
  const size_t row = static_cast<size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);  // filter type: none
    raw.insert(raw.end(), image.rgb.begin() + y * row, image.rgb.begin() + (y + 1) * row);
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  // A stored block's length has 16 bits, so the data is split at 65535 bytes. For 70000 bytes the
  // first block has flag 0 and 65535 bytes, the second flag 1 and 4465 bytes. Each length is
  // followed by its complement, both low byte first: 4465 is 0x1171, written 71 11 8E EE.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t size = std::min<size_t>(65535, raw.size() - at);
    const bool final = at + size == raw.size();
    zlib.push_back(final ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(size));
    zlib.push_back(static_cast<uint8_t>(size >> 8));
    zlib.push_back(static_cast<uint8_t>(~size));
    zlib.push_back(static_cast<uint8_t>(~size >> 8));
    zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + size);
    at += size;
    if (final) break;
  }
  // Adler-32 over the unpacked bytes, filter bytes included, which ends a zlib stream. A single
  // byte 0 gives a = 1 and b = 1, stored as 00 01 00 01.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(zlib, b << 16 | a);

  std::vector<uint8_t> header;
  PutBig32(header, static_cast<uint32_t>(image.width));
  PutBig32(header, static_cast<uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});

  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(png.data(), 1, png.size(), file) == png.size();
  // fclose comes first so that the file is closed even after a short write. It can also fail
  // itself, when buffered bytes do not reach the disk.
  return fclose(file) == 0 && written;
}

}  // namespace e2e
