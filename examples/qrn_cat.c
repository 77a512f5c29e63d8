/*
 * qrn_cat: writes one entry of an archive to standard output, with the C
 * interface of libqrn.
 *
 *   qrn_cat [--exact-length | --keep-mp3] ARCHIVE ENTRY
 *
 * The bytes are those qrndec writes for the entry with the same option.
 * Exit codes: 0 the entry was written whole; 1 it could not be read whole,
 * or standard output failed; 2 a bad command line, an archive that cannot
 * be used, or no entry of that name.
 *
 * Build: cc qrn_cat.c -lqrn (or with libqrn.dll.a on Windows).
 */
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <qrn/qrn.h>

static int Usage(void) {
  fputs("usage: qrn_cat [--exact-length | --keep-mp3] ARCHIVE ENTRY\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  unsigned flags = 0;
  int first = 1;
  qrn_archive* archive = NULL;
  qrn_reader* reader = NULL;
  size_t index = 0;
  qrn_status status;
  int exit_code = 0;
  static char buffer[64 * 1024];

  while (first < argc && strncmp(argv[first], "--", 2) == 0) {
    if (strcmp(argv[first], "--exact-length") == 0) {
      flags |= QRN_EXACT_LENGTH;
    } else if (strcmp(argv[first], "--keep-mp3") == 0) {
      flags |= QRN_KEEP_MP3;
    } else if (strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      return Usage();
    }
    ++first;
  }
  if (argc - first != 2) return Usage();

#ifdef _WIN32
  /* Entries are bytes: no newline translation on the way out. */
  _setmode(_fileno(stdout), _O_BINARY);
#endif

  status = qrn_archive_open(argv[first], &archive);
  if (status != QRN_OK) {
    fprintf(stderr, "qrn_cat: %s\n", qrn_last_error());
    return 2;
  }
  status = qrn_entry_find(archive, argv[first + 1], &index);
  if (status == QRN_OK) status = qrn_reader_open(archive, index, flags, &reader);
  if (status != QRN_OK) {
    fprintf(stderr, "qrn_cat: %s\n", qrn_last_error());
    qrn_archive_close(archive);
    return status == QRN_NOT_FOUND ? 2 : 1;
  }

  for (;;) {
    size_t got = 0;
    status = qrn_read(reader, buffer, sizeof buffer, &got);
    if (status != QRN_OK) {
      fprintf(stderr, "qrn_cat: %s: %s\n", argv[first + 1], qrn_last_error());
      exit_code = 1;
      break;
    }
    if (got == 0) break; /* the end of the entry */
    if (fwrite(buffer, 1, got, stdout) != got) {
      perror("qrn_cat: standard output");
      exit_code = 1;
      break;
    }
  }
  if (fflush(stdout) != 0 && exit_code == 0) {
    perror("qrn_cat: standard output");
    exit_code = 1;
  }
  qrn_reader_close(reader);
  qrn_archive_close(archive);
  return exit_code;
}
