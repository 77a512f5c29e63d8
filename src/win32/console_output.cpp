/*
 * Sends text to standard output or error, falling back to the parent's console, and opens
 * redirected standard output as a binary stream. Text handles are chosen once, on first use, and
 * kept for the process. The binary stream looks its handle up separately and accepts only a disk
 * file or pipe.
 */
#include "win32/console_output.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <mutex>

#include "platform/win32.h"

namespace {

bool Usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// A Windows program gets no console of its own: its standard handles are
// only set when the caller redirected them. Otherwise the console of the
// program that started it, if any, is borrowed.
HANDLE OutputHandle(bool toError) {
  static HANDLE handles[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  static std::once_flag once;
  std::call_once(once, [] {
    handles[0] = GetStdHandle(STD_OUTPUT_HANDLE);
    handles[1] = GetStdHandle(STD_ERROR_HANDLE);
    if (Usable(handles[0]) && Usable(handles[1])) return;
    HANDLE console = INVALID_HANDLE_VALUE;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // Only an unusable handle is replaced: with output redirected and error missing, just error
    // goes to the console.
    for (HANDLE& handle : handles) {
      if (!Usable(handle)) handle = console;
    }
  });
  return handles[toError ? 1 : 0];
}

}  // namespace

bool WriteToConsole(const std::string& text, bool toError) {
  if (text.empty()) return true;
  HANDLE out = OutputHandle(toError);
  if (!Usable(out)) return false;
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    // Chunks of at most 1 MiB fit a DWORD; a partial write resumes at done.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    if (!WriteFile(out, text.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

FILE* RedirectedBinaryOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!Usable(out)) return nullptr;
  const DWORD type = GetFileType(out);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return nullptr;
  // The descriptor takes ownership of the handle: closing the returned stream closes standard
  // output too.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY | _O_BINARY);
  if (fd < 0) return nullptr;
  return _fdopen(fd, "wb");
}
