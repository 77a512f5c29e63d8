/*
 * qrn: reading, extracting, testing and packing QRNXMP3PACK archives from C
 * and from any language that calls C (C#, Rust, Go, ...).
 *
 * This is the C interface of the shared library (libqrn.so.0 on Linux,
 * qrn.dll with its import library libqrn.dll.a on Windows). It wraps the
 * C++ interface (qrn/qrn.hpp) and gives the same bytes and outcomes as the
 * programs qrndec and qrnpack.
 *
 * Conventions that hold for every function below:
 *
 *  - Handles are opaque pointers (qrn_archive, qrn_reader, qrn_report,
 *    qrn_pack_report). The library makes them; the caller gives each back
 *    with its own close or free function, once. Passing NULL to a close or
 *    free function does nothing.
 *
 *  - Each function returns a qrn_status (apart from qrn_version,
 *    qrn_lame_version, qrn_last_error, qrn_last_system_error and
 *    qrn_status_text, which return what they are named for). QRN_OK is 0.
 *    Results come back through pointers the caller passes; on a failure the
 *    library leaves output handles NULL and other outputs untouched.
 *
 *  - A NULL where a pointer is required, an index out of range, or an option
 *    out of range gives QRN_INVALID_ARGUMENT; the library never crashes on
 *    them and never lets a C++ exception out (a lack of memory is
 *    QRN_NO_MEMORY).
 *
 *  - After every call, qrn_last_error() gives the message for that call on
 *    the calling thread ("" after a success). It is kept per thread.
 *
 *  - Strings given by the library are NUL-terminated, owned by the library,
 *    and valid for as long as the function that gives them says (most: until
 *    the handle they came from is closed or freed). Names use '/' as the
 *    separator, as qrndec writes them on Linux.
 *
 *  - Paths are passed as the programs take them: bytes on Linux, the system
 *    code page on Windows.
 *
 *  - Thread safety: the functions that only look at an archive
 *    (qrn_archive_*, qrn_folder_*, qrn_entry_*) may be called from several
 *    threads at once on one archive, and several readers of one archive may
 *    read at once, each on its own thread. One reader, report or archive
 *    must not be closed while another thread still uses it.
 *
 *  - Worker processes: extraction, testing, packing and readers decode and
 *    encode ahead in worker processes started from the worker program
 *    qrn-worker, which is installed beside the library and found there
 *    without configuration (or from the program named in an options
 *    struct). Without one, all the work is done on the calling thread, with
 *    the same output.
 *
 * The header is C89 and compiles as C and as C++.
 */
#ifndef QRN_QRN_H
#define QRN_QRN_H

#include <stddef.h>

/* QRN_API marks the library's exported functions. Define QRN_STATIC when
 * the library is linked statically (never needed with the shipped library).
 */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(QRN_BUILDING_LIBRARY)
#    define QRN_API __declspec(dllexport)
#  elif defined(QRN_STATIC)
#    define QRN_API
#  else
#    define QRN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4 && defined(QRN_BUILDING_LIBRARY)
#  define QRN_API __attribute__((visibility("default")))
#else
#  define QRN_API
#endif

/* A signed 64-bit count (sizes, positions, frames). */
#if defined(__cplusplus) || defined(_MSC_VER) || \
    (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  include <stdint.h>
typedef int64_t qrn_int64;
#elif defined(__GNUC__)
__extension__ typedef long long qrn_int64;
#else
typedef long long qrn_int64;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------- statuses */

/* What a call came to. The first seven are those of the C++ interface
 * (qrn::Status::Code); the rest are the C interface's own. */
typedef enum qrn_status {
  QRN_OK = 0,
  /* The file is not an archive of this format, or its header or folder
   * list cannot be used (also: a FIFO, a device or a folder at the path). */
  QRN_NOT_AN_ARCHIVE = 1,
  /* An entry cannot be given whole: its data is cut or damaged. */
  QRN_DAMAGED = 2,
  /* The system failed on a path or a read; qrn_last_system_error() gives
   * the errno value (ENOENT, EACCES, EIO, ...) where one is known. */
  QRN_SYSTEM = 3,
  /* A progress callback asked for a stop. */
  QRN_STOPPED = 4,
  /* A NULL pointer, an index out of range, an option out of range. */
  QRN_INVALID_ARGUMENT = 5,
  /* Memory ran out. */
  QRN_NO_MEMORY = 6,
  /* qrn_entry_find: the archive holds no entry of that name. */
  QRN_NOT_FOUND = 7,
  /* A whole run ended, but at least one entry was not written (extracted,
   * tested, packed) or is incomplete: exit code 1. The report says which. */
  QRN_INCOMPLETE = 8,
  /* A whole run could not be done: the archive, the folder or the
   * destination could not be used (exit code 2). The report's problem and
   * qrn_last_error() say why. */
  QRN_FAILED = 9,
  /* A failure inside the library that fits none of the above. */
  QRN_INTERNAL = 10
} qrn_status;

/* A short constant English name of a status ("not an archive", ...), for
 * any value (unknown values give "unknown status"). Never NULL; static. */
QRN_API const char* qrn_status_text(qrn_status status);

/* The message of the calling thread's last call into the library: "" when
 * it succeeded, else the words qrndec would print (without "qrndec: ").
 * Never NULL. Valid until the calling thread's next call into the library
 * (qrn_last_error and qrn_last_system_error themselves leave it alone). */
QRN_API const char* qrn_last_error(void);

/* The errno value (Windows: the mapped errno value) of the calling thread's
 * last call that failed with QRN_SYSTEM, else 0. */
QRN_API int qrn_last_system_error(void);

/* ------------------------------------------------------------- versions */

/* The library's version, such as "1.3.0". Static; never NULL. */
QRN_API const char* qrn_version(void);

/* The version of the LAME library the audio is decoded and encoded with.
 * Static; never NULL. */
QRN_API const char* qrn_lame_version(void);

/* -------------------------------------------------------------- archives */

typedef struct qrn_archive qrn_archive;

/* Opens the archive at `path`, walks its entries once (reading no entry
 * data) and keeps it open. On success *archive is a handle to give back
 * with qrn_archive_close. Failures: QRN_SYSTEM (missing, unreadable: see
 * qrn_last_system_error), QRN_NOT_AN_ARCHIVE, QRN_INVALID_ARGUMENT (NULL
 * path or archive), QRN_NO_MEMORY. Damage at the end of the walk does not
 * fail the open: qrn_archive_damage tells it. */
QRN_API qrn_status qrn_archive_open(const char* path, qrn_archive** archive);

/* Closes an archive handle. Every string the handle gave becomes invalid.
 * Readers opened on it stay usable until they are closed themselves (the
 * archive's file is released with the last of them). NULL: nothing. Always
 * QRN_OK. */
QRN_API qrn_status qrn_archive_close(qrn_archive* archive);

/* The path the archive was opened with. Valid until qrn_archive_close. */
QRN_API qrn_status qrn_archive_path(const qrn_archive* archive, const char** path);

/* The damage the walk met at the end of the entries, as qrndec reports it,
 * or "" when there is none. Valid until qrn_archive_close. */
QRN_API qrn_status qrn_archive_damage(const qrn_archive* archive, const char** damage);

/* The number of folder records, and the name (with '/') of record `index`
 * (0 .. count-1) in the order the archive keeps them. Names are valid until
 * qrn_archive_close. */
QRN_API qrn_status qrn_folder_count(const qrn_archive* archive, size_t* count);
QRN_API qrn_status qrn_folder_name(const qrn_archive* archive, size_t index, const char** name);

/* ---------------------------------------------------------------- entries */

/* What an entry holds. */
typedef enum qrn_entry_kind {
  QRN_KIND_PLAIN = 0,    /* plain data in one or more plain segments */
  QRN_KIND_AUDIO = 1,    /* one-piece audio: an MP3 stream restored to WAV */
  QRN_KIND_SEGMENTS = 2  /* a chain of segments with audio among them */
} qrn_entry_kind;

/* The facts of one entry. The caller sets struct_size to
 * sizeof(qrn_entry_info) before the call (later versions of the library
 * only add fields at the end, and fill no more than struct_size bytes). */
typedef struct qrn_entry_info {
  size_t struct_size;
  /* The name with '/', as qrndec writes it on Linux, and as the archive
   * stores it (with '\'). Valid until qrn_archive_close. */
  const char* name;
  const char* stored_name;
  qrn_entry_kind kind;
  int segments;      /* how many segments the entry has (one-piece audio: 0) */
  qrn_int64 size;    /* the entry size the archive stores */
  /* QRN_KIND_AUDIO: 1 and the stored WAV format; else 0 and zeros. */
  int has_audio;
  unsigned long audio_rate;  /* samples per second */
  int audio_channels;
  int audio_bits;
  qrn_int64 audio_frames;    /* the sample frames the stored header describes */
  /* Where the entry begins in the archive. */
  qrn_int64 position;
} qrn_entry_info;

/* The number of entries, in archive order. */
QRN_API qrn_status qrn_entry_count(const qrn_archive* archive, size_t* count);

/* Fills *info (whose struct_size the caller has set) with the facts of
 * entry `index`. QRN_INVALID_ARGUMENT for an index out of range or a
 * struct_size smaller than the first version of the struct. */
QRN_API qrn_status qrn_entry_info_get(const qrn_archive* archive, size_t index,
                                      qrn_entry_info* info);

/* The index of the entry named `name` ('/' or '\' as separators).
 * QRN_NOT_FOUND when the archive holds none (*index untouched). */
QRN_API qrn_status qrn_entry_find(const qrn_archive* archive, const char* name, size_t* index);

/* ---------------------------------------------------------------- readers */

/* Output forms (flags of qrn_reader_open). Without either: the restored WAV
 * of an audio entry, the plain bytes of any other. */
#define QRN_EXACT_LENGTH 0x1u /* one-piece audio: the WAV at the original's length */
#define QRN_KEEP_MP3 0x2u     /* one-piece audio: its MPEG stream */

typedef struct qrn_reader qrn_reader;

/* Opens a sequential reader of entry `index` of `archive`: it gives exactly
 * the bytes qrndec writes for that entry with the same options. The reader
 * reads the archive on its own; it may outlive the archive handle. Unknown
 * flag bits give QRN_INVALID_ARGUMENT. */
QRN_API qrn_status qrn_reader_open(const qrn_archive* archive, size_t index, unsigned flags,
                                   qrn_reader** reader);

/* Reads up to `size` bytes into `buffer` and sets *got to the count given.
 * QRN_OK with *got 0 (for a size above 0) is the end of the entry. A
 * failure (QRN_DAMAGED for an entry that cannot be given whole, after the
 * bytes that could be; QRN_SYSTEM for a read the system refused) sets *got
 * to 0, and every later read gives the same failure. `buffer` may be NULL
 * only when size is 0. One thread at a time per reader. */
QRN_API qrn_status qrn_read(qrn_reader* reader, void* buffer, size_t size, size_t* got);

/* Closes a reader. NULL: nothing. Always QRN_OK. */
QRN_API qrn_status qrn_reader_close(qrn_reader* reader);

/* ------------------------------------------------------------ whole runs */

/* Progress of a run and its stop. Called on the thread that started the
 * run: when it starts an entry and as work is done. `name` is the current
 * entry ('/' as separator; valid only during the call), `done` the bytes of
 * work done in the whole run so far, `total` the run's bytes of work (done
 * never decreases and never passes total). Return
 * 0 to go on; any other value stops the run at its next check (at most
 * about 1 MiB of work later), and the run ends with QRN_STOPPED and exit
 * code 255. What was written stays, as with qrndec. */
typedef int (*qrn_progress_fn)(const char* name, qrn_int64 done, qrn_int64 total,
                               void* user_data);

/* The options of qrn_extract and qrn_test_archive, as qrndec takes them.
 * Set every field to 0 (memset) and struct_size to
 * sizeof(qrn_extract_options) for qrndec's defaults; passing NULL for the
 * whole struct is the same. */
typedef struct qrn_extract_options {
  size_t struct_size;
  /* Name patterns (-i, -x): arrays of `*_count` strings, NULL for none. */
  const char* const* include;
  size_t include_count;
  const char* const* exclude;
  size_t exclude_count;
  int exact_length;   /* --exact-length */
  int keep_mp3;       /* --keep-mp3 */
  int skip_existing;  /* -n (qrn_extract only) */
  int threads;        /* --threads; 0: one per core; 1: no worker processes */
  /* The worker program; NULL: qrn-worker beside the library. */
  const char* worker_program;
  qrn_progress_fn progress;  /* NULL: none */
  void* progress_user_data;  /* handed to progress as it is */
} qrn_extract_options;

typedef struct qrn_report qrn_report;

/* What became of an entry in a run. */
typedef enum qrn_outcome {
  QRN_OUTCOME_WRITTEN = 0,  /* extracted (tested) whole */
  QRN_OUTCOME_FAILED = 1,   /* not extracted, or incomplete: the reason says why */
  QRN_OUTCOME_SKIPPED = 2   /* left out by choice (skip-existing) */
} qrn_outcome;

/* Extracts the archive at `archive` into the folder `destination` (made
 * with its parents when missing), as qrndec does with the same options.
 * The return value tells how the run ended: QRN_OK (exit code 0: every
 * chosen entry written whole), QRN_INCOMPLETE (1), QRN_FAILED (2),
 * QRN_STOPPED (255); with each of these *report is a report to free with
 * qrn_report_free. QRN_INVALID_ARGUMENT (*report NULL) for NULL paths or
 * options out of range, QRN_NO_MEMORY likewise. */
QRN_API qrn_status qrn_extract(const char* archive, const char* destination,
                               const qrn_extract_options* options, qrn_report** report);

/* As qrn_extract, writing nothing (qrndec -t). skip_existing is ignored. */
QRN_API qrn_status qrn_test_archive(const char* archive, const qrn_extract_options* options,
                                    qrn_report** report);

/* Frees a report and every string it gave. NULL: nothing. Always QRN_OK. */
QRN_API qrn_status qrn_report_free(qrn_report* report);

/* The exit code qrndec gives for the run: 0, 1, 2, or 255 for a stop. */
QRN_API qrn_status qrn_report_exit_code(const qrn_report* report, int* exit_code);

/* The number of chosen entries in the report (archive order), and how many
 * of them had `outcome`. */
QRN_API qrn_status qrn_report_entry_count(const qrn_report* report, size_t* count);
QRN_API qrn_status qrn_report_count(const qrn_report* report, qrn_outcome outcome,
                                    size_t* count);

/* Entry `index` of the report: its name ('/'), what became of it, and the
 * reason when it failed ("" otherwise). Any of name, outcome and reason may
 * be NULL when not wanted. Strings valid until qrn_report_free. */
QRN_API qrn_status qrn_report_entry(const qrn_report* report, size_t index, const char** name,
                                    qrn_outcome* outcome, const char** reason);

/* Texts of the run, "" when there is none; valid until qrn_report_free:
 * why the archive could not be used (exit code 2), the damage the walk
 * ended at, and the lines qrndec prints on standard error at the end. */
QRN_API qrn_status qrn_report_problem(const qrn_report* report, const char** text);
QRN_API qrn_status qrn_report_damage(const qrn_report* report, const char** text);
QRN_API qrn_status qrn_report_closing_lines(const qrn_report* report, const char** text);

/* ---------------------------------------------------------------- packing */

/* The options of qrn_pack, as qrnpack takes them. Set every field to 0
 * (memset) and struct_size to sizeof(qrn_pack_options) for qrnpack's
 * defaults; passing NULL for the whole struct is the same. */
typedef struct qrn_pack_options {
  size_t struct_size;
  /* --base ORIGINAL: update that archive (entries that did not change are
   * copied as they are). NULL: a new archive. */
  const char* base;
  int bitrate;        /* -b KBPS (constant bit rate); 0: qrnpack's default */
  int vbr;            /* non-zero: --vbr vbr_quality */
  int vbr_quality;    /* 0 (best) .. 9 */
  int store;          /* --store */
  int drop_missing;   /* --drop-missing */
  int threads;        /* --threads; 0: one per core; 1: no worker processes */
  const char* worker_program;  /* NULL: qrn-worker beside the library */
  qrn_progress_fn progress;
  void* progress_user_data;
} qrn_pack_options;

typedef struct qrn_pack_report qrn_pack_report;

/* Packs the tree under `folder` into the archive `archive` (written under a
 * temporary name and renamed at the end), as qrnpack does; with
 * options->base, updates that archive. The return value tells how the run
 * ended, as for qrn_extract, with qrnpack's exit codes; *report is a report
 * to free with qrn_pack_report_free. */
QRN_API qrn_status qrn_pack(const char* folder, const char* archive,
                            const qrn_pack_options* options, qrn_pack_report** report);

QRN_API qrn_status qrn_pack_report_free(qrn_pack_report* report);

/* qrnpack's exit code for the run. */
QRN_API qrn_status qrn_pack_report_exit_code(const qrn_pack_report* report, int* exit_code);

/* The counts of a pack run. */
typedef enum qrn_pack_count {
  QRN_PACK_KEPT = 0,     /* copied from the base as they were */
  QRN_PACK_ENCODED = 1,  /* WAV files encoded */
  QRN_PACK_STORED = 2,   /* files stored as plain data */
  QRN_PACK_ADDED = 3,    /* not in the base */
  QRN_PACK_DROPPED = 4,  /* in the base, dropped */
  QRN_PACK_ENTRIES = 5   /* entries in the archive written */
} qrn_pack_count;
QRN_API qrn_status qrn_pack_report_count(const qrn_pack_report* report, qrn_pack_count which,
                                         qrn_int64* count);

/* The files left out of the archive, and file `index` of them with the
 * reason. Strings valid until qrn_pack_report_free; name or reason may be
 * NULL when not wanted. */
QRN_API qrn_status qrn_pack_report_left_out_count(const qrn_pack_report* report, size_t* count);
QRN_API qrn_status qrn_pack_report_left_out(const qrn_pack_report* report, size_t index,
                                            const char** name, const char** reason);

/* Why no archive was written ("" when one was), and qrnpack's summary line. */
QRN_API qrn_status qrn_pack_report_problem(const qrn_pack_report* report, const char** text);
QRN_API qrn_status qrn_pack_report_summary(const qrn_pack_report* report, const char** text);

#ifdef __cplusplus
}
#endif

#endif /* QRN_QRN_H */
