/* A test-only preload library that lets an end-to-end test hold the program
 * at a known point of its run. When the program opens a file whose name (the
 * last component of the path) begins with "gate" for writing, the open waits:
 * it first creates "<QRN_GATE_DIR>/<name>.arrived", then waits until
 * "<QRN_GATE_DIR>/<name>.go" exists, and only then opens the file. A test
 * waits for the first file (the run is busy and stays so), does what it needs
 * and creates the second. Making a folder named gate* is held the same way.
 * Without QRN_GATE_DIR nothing is held.
 *
 * Outputs are opened through fopen or through openat from a folder's
 * descriptor: every way in is hooked, and only the name's last component is
 * looked at. An output is written under a temporary name first
 * ("gate.bin.qrndec-4711-1.part"): its gate is the name before ".qrndec-".
 *
 * It also breaks the program's decoder processes on purpose, at a chosen
 * byte of what they send the run (their standard output): with
 * QRN_DECODER_FAULT=KIND:OFFSET in a process started with --decoder-process,
 * the write that reaches byte OFFSET first creates
 * "<QRN_GATE_DIR>/fault.<pid>", then: "kill" ends the process with SIGKILL
 * (as the kernel's OOM killer would), "stop" stops it with SIGSTOP, and
 * "garble" changes that byte and goes on. QRN_ENCODER_FAULT does the same in
 * a process started with --encoder-process (qrnpack's encoders).
 *
 * And it breaks reads of the archive: with QRN_READ_FAULT=KIND:OFFSET, a
 * pread of a file whose name begins with "faulty" that reaches byte OFFSET
 * of it: "eio" fails there with EIO (the bytes before it are read; reads
 * that begin past it are served), "shrink"
 * first cuts the file to OFFSET bytes, as a file that gets shorter while it
 * is read, and then reads. Decoder processes inherit the fault. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef FILE* (*fopen_fn)(const char*, const char*);
typedef int (*mkdir_fn)(const char*, mode_t);
typedef int (*mkdirat_fn)(int, const char*, mode_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }

static const char* last_component(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

static void hold_at_gate(const char* path, int writing) {
  const char* dir = getenv("QRN_GATE_DIR");
  if (path == NULL || dir == NULL || !writing) return;
  const char* component = last_component(path);
  if (strncmp(component, "gate", 4) != 0) return;
  char name[1024];
  const char* mark = strstr(component, ".qrndec-");
  const size_t length = mark != NULL ? (size_t)(mark - component) : strlen(component);
  if (length >= sizeof name) return;
  memcpy(name, component, length);
  name[length] = '\0';

  char arrived[4096];
  char go[4096];
  if (snprintf(arrived, sizeof arrived, "%s/%s.arrived", dir, name) >= (int)sizeof arrived) return;
  if (snprintf(go, sizeof go, "%s/%s.go", dir, name) >= (int)sizeof go) return;
  open_fn real_open = (open_fn)next_symbol("open");
  if (real_open == NULL) return;
  int fd = real_open(arrived, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  struct stat st;
  while (stat(go, &st) != 0) {
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, NULL);
  }
}

static int writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

static mode_t mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  hold_at_gate(path, writes(flags));
  return ((open_fn)next_symbol("open"))(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  hold_at_gate(path, writes(flags));
  return ((open_fn)next_symbol("open64"))(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  hold_at_gate(path, writes(flags));
  return ((openat_fn)next_symbol("openat"))(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  hold_at_gate(path, writes(flags));
  return ((openat_fn)next_symbol("openat64"))(dirfd, path, flags, mode);
}

static int mode_writes(const char* mode) {
  return mode != NULL && (strchr(mode, 'w') != NULL || strchr(mode, 'a') != NULL ||
                          strchr(mode, '+') != NULL);
}

FILE* fopen(const char* path, const char* mode) {
  hold_at_gate(path, mode_writes(mode));
  return ((fopen_fn)next_symbol("fopen"))(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  hold_at_gate(path, mode_writes(mode));
  return ((fopen_fn)next_symbol("fopen64"))(path, mode);
}

/* A folder named gate* is held the same way, before it is made. */
int mkdir(const char* path, mode_t mode) {
  hold_at_gate(path, 1);
  return ((mkdir_fn)next_symbol("mkdir"))(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  hold_at_gate(path, 1);
  return ((mkdirat_fn)next_symbol("mkdirat"))(dirfd, path, mode);
}

/* --- decoder faults --------------------------------------------------------- */

enum fault_kind { FAULT_NONE, FAULT_KILL, FAULT_STOP, FAULT_GARBLE };

static pthread_once_t fault_once = PTHREAD_ONCE_INIT;
static enum fault_kind fault_kind = FAULT_NONE;
static long long fault_offset = -1;
static long long sent = 0; /* bytes written to standard output so far */

static int started_with(const char* word) {
  char args[8192];
  int fd = ((open_fn)next_symbol("open"))("/proc/self/cmdline", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  ssize_t n = ((read_fn)next_symbol("read"))(fd, args, sizeof args - 1);
  close(fd);
  if (n <= 0) return 0;
  args[n] = '\0';
  for (ssize_t at = 0; at < n; at += (ssize_t)strlen(args + at) + 1) {
    if (strcmp(args + at, word) == 0) return 1;
  }
  return 0;
}

static void load_fault(void) {
  const char* asked = NULL;
  if (started_with("--decoder-process")) asked = getenv("QRN_DECODER_FAULT");
  if (started_with("--encoder-process")) asked = getenv("QRN_ENCODER_FAULT");
  if (asked == NULL) return;
  const char* colon = strchr(asked, ':');
  if (colon == NULL) return;
  if (strncmp(asked, "kill:", 5) == 0) fault_kind = FAULT_KILL;
  if (strncmp(asked, "stop:", 5) == 0) fault_kind = FAULT_STOP;
  if (strncmp(asked, "garble:", 7) == 0) fault_kind = FAULT_GARBLE;
  fault_offset = atoll(colon + 1);
}

static void leave_fault_mark(void) {
  const char* dir = getenv("QRN_GATE_DIR");
  char mark[4096];
  if (dir == NULL || snprintf(mark, sizeof mark, "%s/fault.%d", dir, (int)getpid()) >= (int)sizeof mark) {
    return;
  }
  int fd = ((open_fn)next_symbol("open"))(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  write_fn real_write = (write_fn)next_symbol("write");
  pthread_once(&fault_once, load_fault);
  if (fd != 1 || fault_kind == FAULT_NONE || count == 0) return real_write(fd, buffer, count);
  if (sent + (long long)count <= fault_offset) {
    ssize_t n = real_write(fd, buffer, count);
    if (n > 0) sent += n;
    return n;
  }
  if (sent < fault_offset) {
    /* Up to the fault; the caller writes the rest again. */
    ssize_t n = real_write(fd, buffer, (size_t)(fault_offset - sent));
    if (n > 0) sent += n;
    return n;
  }
  enum fault_kind kind = fault_kind;
  fault_kind = FAULT_NONE;
  leave_fault_mark();
  if (kind == FAULT_KILL) kill(getpid(), SIGKILL);
  if (kind == FAULT_STOP) {
    raise(SIGSTOP);
    for (;;) pause();
  }
  unsigned char first = *(const unsigned char*)buffer ^ 0x55u;
  ssize_t n = real_write(fd, &first, 1);
  if (n > 0) sent += n;
  return n;
}

/* --- read faults ------------------------------------------------------------ */

enum read_fault_kind { READ_FAULT_NONE, READ_FAULT_EIO, READ_FAULT_SHRINK };

static pthread_once_t read_fault_once = PTHREAD_ONCE_INIT;
static enum read_fault_kind read_fault_kind = READ_FAULT_NONE;
static long long read_fault_offset = -1;

static void load_read_fault(void) {
  const char* asked = getenv("QRN_READ_FAULT");
  if (asked == NULL) return;
  const char* colon = strchr(asked, ':');
  if (colon == NULL) return;
  if (strncmp(asked, "eio:", 4) == 0) read_fault_kind = READ_FAULT_EIO;
  if (strncmp(asked, "shrink:", 7) == 0) read_fault_kind = READ_FAULT_SHRINK;
  read_fault_offset = atoll(colon + 1);
}

/* The path of an open descriptor when its name begins with "faulty". */
static int faulty_path(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strncmp(last_component(path), "faulty", 6) == 0;
}

static ssize_t faulty_pread(const char* name, int fd, void* buffer, size_t count, long long offset) {
  pread_fn real_pread = (pread_fn)next_symbol(name);
  pthread_once(&read_fault_once, load_read_fault);
  char path[4096];
  if (read_fault_kind == READ_FAULT_NONE || count == 0 ||
      offset + (long long)count <= read_fault_offset || !faulty_path(fd, path, sizeof path)) {
    return real_pread(fd, buffer, count, (off_t)offset);
  }
  if (read_fault_kind == READ_FAULT_SHRINK) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > read_fault_offset) {
      if (truncate(path, (off_t)read_fault_offset) != 0) abort();
    }
    return real_pread(fd, buffer, count, (off_t)offset);
  }
  /* One bad byte: reads that pass it by are served. */
  if (offset > read_fault_offset) return real_pread(fd, buffer, count, (off_t)offset);
  if (offset < read_fault_offset) {
    return real_pread(fd, buffer, (size_t)(read_fault_offset - offset), (off_t)offset);
  }
  errno = EIO;
  return -1;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return faulty_pread("pread", fd, buffer, count, (long long)offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return faulty_pread("pread64", fd, buffer, count, (long long)offset);
}
