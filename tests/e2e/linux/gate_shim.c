/* A test-only preload library that lets an end-to-end test hold the program
 * at a known point of its run. When the program opens a file whose name (the
 * last component of the path) begins with "gate" for writing, the open waits:
 * it first creates "<QRN_GATE_DIR>/<name>.arrived", then waits until
 * "<QRN_GATE_DIR>/<name>.go" exists, and only then opens the file. A test
 * waits for the first file (the run is busy and stays so), does what it needs
 * and creates the second. Without QRN_GATE_DIR nothing is held.
 *
 * Outputs are opened through fopen today and may be opened through openat
 * from a folder's descriptor tomorrow: every way in is hooked, and only the
 * name's last component is looked at. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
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

static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }

static const char* last_component(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

static void hold_at_gate(const char* path, int writing) {
  const char* dir = getenv("QRN_GATE_DIR");
  if (path == NULL || dir == NULL || !writing) return;
  const char* name = last_component(path);
  if (strncmp(name, "gate", 4) != 0) return;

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
