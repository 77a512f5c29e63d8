// The Python module qrn (its compiled part, qrn._qrn): archives, their
// entries and whole runs, over the library's public C++ interface.
//
// The GIL is released while the library reads, decodes, extracts or packs;
// the progress hooks take it back to call the user's callback and to let
// Python see its signals (Ctrl-C). An exception raised there (or a
// KeyboardInterrupt) asks the run to stop at its next check and is raised
// again from the call once the run has ended; what was written stays.
#include <qrn/qrn.hpp>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// ------------------------------------------------------------ exceptions

// qrn.Error and its subclasses; made once at import, owned by the module.
PyObject* g_error = nullptr;
PyObject* g_not_an_archive = nullptr;
PyObject* g_damaged = nullptr;

// Paths and names cross into Python as the os module spells them: bytes
// that are not UTF-8 survive a round trip as surrogate escapes.
py::str FsDecode(const std::string& bytes) {
  // The decoder returns a new reference, which the steal below takes over without adding another.
  // With UTF-8 as the file system encoding on Linux, a stray byte 0xFF becomes the lone surrogate
  // U+DCFF, and FsEncode turns that back into 0xFF, so a name read from an entry can be used to
  // look it up again.
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(),
                                                    static_cast<Py_ssize_t>(bytes.size()));
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// A path argument: str, bytes or any os.PathLike, as the bytes the system sees.
std::string FsEncode(py::handle path) {
  // PyOS_FSPath gives str and bytes back as they are, calls __fspath__ on other objects, and sets
  // TypeError when there is none. The result is therefore either bytes, taken unchanged below, or
  // str, which still has to be encoded.
  PyObject* raw = PyOS_FSPath(path.ptr());
  if (!raw) throw py::error_already_set();
  py::object fspath = py::reinterpret_steal<py::object>(raw);
  if (PyBytes_Check(fspath.ptr())) {
    // The length is passed along with the pointer so that a zero byte inside the value does not
    // cut the string short.
    return std::string(PyBytes_AS_STRING(fspath.ptr()),
                       static_cast<size_t>(PyBytes_GET_SIZE(fspath.ptr())));
  }
  PyObject* encoded = PyUnicode_EncodeFSDefault(fspath.ptr());
  if (!encoded) throw py::error_already_set();
  py::bytes bytes = py::reinterpret_steal<py::bytes>(encoded);
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// A name for lookup: str or bytes, the archive's '\' or '/'.
std::string NameBytes(py::handle name) {
  // The type is checked before FsEncode because FsEncode alone would also accept an os.PathLike,
  // and an entry name is not a path on this system.
  if (PyBytes_Check(name.ptr()) || PyUnicode_Check(name.ptr())) return FsEncode(name);
  throw py::type_error("an entry name must be str or bytes");
}

// Raises the Python exception for a failed status (with the GIL held).
[[noreturn]] void Raise(const qrn::Status& status, const std::string& path = {}) {
  using Code = qrn::Status::Code;
  // The conditional yields a new std::string in either case, and binding it to the const reference
  // keeps it alive to the end of the function, so the c_str() calls below stay valid.
  const std::string& message = status.message.empty() ? std::string("failed") : status.message;
  switch (status.code) {
    case Code::NOT_AN_ARCHIVE:
      PyErr_SetString(g_not_an_archive, message.c_str());
      break;
    case Code::DAMAGED:
      PyErr_SetString(g_damaged, message.c_str());
      break;
    case Code::SYSTEM:
      // An errno of 0 means the library knew none. OSError picks its subclass from the errno, so
      // without one the failure is raised as a plain qrn.Error carrying only the words.
      if (status.systemError != 0) {
        // OSError(errno, text, path) becomes its subclass for that errno
        // (FileNotFoundError, PermissionError, ...).
        py::object exception = path.empty()
            ? py::reinterpret_borrow<py::object>(PyExc_OSError)(status.systemError, message)
            : py::reinterpret_borrow<py::object>(PyExc_OSError)(status.systemError, message,
                                                                 FsDecode(path));
        // The type is taken from the instance, not given as PyExc_OSError, because the call above
        // may have built a subclass: with ENOENT the instance is a FileNotFoundError, and type and
        // value have to agree.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
      } else {
        PyErr_SetString(g_error, message.c_str());
      }
      break;
    case Code::STOPPED:
      // When the stop came from a Python exception, the callers run RaisePending before they look
      // at the status, so the user sees that exception and not this one.
      PyErr_SetString(g_error, message.c_str());
      break;
    case Code::INVALID_ARGUMENT:
      PyErr_SetString(PyExc_ValueError, message.c_str());
      break;
    case Code::OK:
      // The function may not return, so a status that still says OK, although the operation gave
      // no result, must raise something too.
      PyErr_SetString(g_error, "internal error: a failure without a reason");
      break;
  }
  // error_already_set takes the exception just set out of the interpreter and carries it through
  // the C++ frames; pybind11 sets it again when the call returns to Python.
  throw py::error_already_set();
}

// ------------------------------------------------------------- progress

// The library's progress interface over a Python callable (name, done,
// total), and Python's own signals. Lives on the stack of the call that
// started the run; every hook runs on that thread, without the GIL.
class PyProgress final : public qrn::Progress {
 public:
  // The callback may be None. The hooks then do nothing but look at Python's signals, which is how
  // ReadWhole uses the class.
  explicit PyProgress(py::object callback) : callback_(std::move(callback)) {}
  // RaisePending hands the held exception on and clears the pointers, so something is left here
  // only when the call is left another way, for instance by a C++ exception out of the run.
  // Dropping the references needs the GIL, and acquiring it is also fine on a thread that already
  // holds it.
  ~PyProgress() override {
    if (pending_type_ || pending_value_ || pending_trace_) {
      py::gil_scoped_acquire gil;
      Py_XDECREF(pending_type_);
      Py_XDECREF(pending_value_);
      Py_XDECREF(pending_trace_);
    }
  }
  PyProgress(const PyProgress&) = delete;
  PyProgress& operator=(const PyProgress&) = delete;

  void Begin(int64_t totalBytes) override {
    // The total is only stored here. The callback hears of it with the first Entry or Advance,
    // when there is also a name to show or work to count.
    total_ = totalBytes;
  }
  void Entry(const std::string& name, int64_t bytes) override {
    (void)bytes;
    name_ = name;
    Call();
  }
  void Advance(int64_t bytes) override {
    // The count runs over the whole run and is not reset at an entry, so the callback's done and
    // total are on the same scale.
    done_ += bytes;
    Call();
  }
  bool Problem(const std::string& text) override {
    (void)text;
    // Once an exception is held, a problem also ends the run. Otherwise the run goes on, and the
    // failure is found later among the report's entries.
    return !failed_;  // the report names the entry; go on unless stopping
  }
  bool StopRequested() override {
    // With an exception already held, the answer needs neither the clock nor the GIL, so a run
    // that is winding down does not wait for busy Python threads.
    if (failed_) return true;
    // Python's signal handlers run only when the main thread asks for them;
    // at most every few tens of milliseconds, so that a run next to busy
    // Python threads does not wait for the GIL at every piece.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_signal_check_ >= std::chrono::milliseconds(40)) {
      last_signal_check_ = now;
      py::gil_scoped_acquire gil;
      // PyErr_CheckSignals runs the Python handlers that are due. A non-zero result means one of
      // them raised, as the default Ctrl-C handler does with KeyboardInterrupt; the exception is
      // kept, and the return below asks for the stop.
      if (PyErr_CheckSignals() != 0) Capture();
    }
    return failed_;
  }

  // After the run, with the GIL held: raises what the callback or a signal
  // raised, if anything did.
  void RaisePending() {
    if (!failed_) return;
    // PyErr_Restore takes over the three references. The pointers must be cleared afterwards, or
    // the destructor would release them a second time.
    PyErr_Restore(pending_type_, pending_value_, pending_trace_);
    pending_type_ = pending_value_ = pending_trace_ = nullptr;
    throw py::error_already_set();
  }
  // Also after the run: a signal that came in its last moments.
  void CheckSignalsNow() {
    // The check is skipped when an exception is already held: a second Capture would overwrite the
    // pointers, losing the first exception and leaking its references.
    if (!failed_ && PyErr_CheckSignals() != 0) Capture();
  }

 private:
  void Call() {
    // The library may still advance between the failure and its next stop check. Returning here
    // keeps the callback from being called again after it has raised.
    if (failed_) return;
    const auto now = std::chrono::steady_clock::now();
    // Without a callback, only Python's signals are looked at (throttled).
    if (callback_.is_none() && now - last_signal_check_ < std::chrono::milliseconds(40)) return;
    // With a callback the GIL is taken on every Entry and Advance, because the throttle above
    // applies only without one. The callback thus misses no step, at the price of waiting for the
    // GIL each time.
    py::gil_scoped_acquire gil;
    if (!callback_.is_none()) {
      PyObject* name = PyUnicode_DecodeFSDefaultAndSize(name_.data(), static_cast<Py_ssize_t>(name_.size()));
      // The run's total counts stored bytes, its advances the bytes written,
      // which for restored audio are a little more: done stops at the total.
      const int64_t done = total_ > 0 ? std::min(done_, total_) : done_;
      // The "N" format hands the reference to the name over to the call, so it is not released
      // here. If decoding the name failed, the result is null with that exception set, and the
      // branch below treats it like an exception from the callback. For the clamp above: with a
      // total of 1000 and 1044 bytes advanced, the callback gets 1000; with a total of 0 it gets
      // the raw count.
      PyObject* result = name ? PyObject_CallFunction(callback_.ptr(), "NLL", name,
                                                      static_cast<long long>(done),
                                                      static_cast<long long>(total_))
                              : nullptr;
      if (!result) {
        Capture();
        return;
      }
      // The callback's return value is dropped unread: returning False does not stop a run,
      // raising does.
      Py_DECREF(result);
    }
    // The time is noted here as well, so that StopRequested does not take the GIL again for a
    // signal check that has just been made.
    last_signal_check_ = now;
    if (PyErr_CheckSignals() != 0) Capture();
  }
  // Keeps the exception that is set (GIL held) and asks for the stop.
  void Capture() {
    // PyErr_Fetch moves the exception out of the interpreter and clears its error state. That
    // matters because the run goes on for a while, and later hooks must not enter Python with an
    // error still set. Type, value and trace are owned by this object from here on.
    PyErr_Fetch(&pending_type_, &pending_value_, &pending_trace_);
    failed_ = true;
  }

  py::object callback_;
  std::string name_;
  int64_t done_ = 0;
  int64_t total_ = 0;
  // A plain bool is enough, since the hooks and the checks after the run all happen on the thread
  // that made the call.
  bool failed_ = false;
  PyObject* pending_type_ = nullptr;
  PyObject* pending_value_ = nullptr;
  PyObject* pending_trace_ = nullptr;
  std::chrono::steady_clock::time_point last_signal_check_{};
};

// ------------------------------------------------------------- archives

// What a qrn.Archive and its entries share: the open archive, until close().
struct ArchiveState {
  // Null once close() has been called. Runs and streams hold copies of this pointer, so the
  // archive itself goes away only when the last of them lets go.
  std::shared_ptr<const qrn::Archive> archive;
  std::string path;
  // Copies of the facts, which stay readable after close().
  std::vector<qrn::EntryFacts> entries;
  std::vector<std::string> folders;
  std::string damage;
  // Returns a copy of the pointer, not a reference to the field. The callers release the GIL while
  // they work, and another thread may call close() meanwhile; their own copy keeps the archive
  // alive until they are done.
  std::shared_ptr<const qrn::Archive> Get() const {
    if (!archive) throw py::value_error("the archive is closed");
    return archive;
  }
};

struct PyAudioInfo {
  qrn::AudioInfo info;
};

// An entry holds the shared state, not the archive, so keeping entries around does not keep a
// closed archive's file open. Its facts stay readable then, while reading its bytes raises
// ValueError through Get().
struct PyEntry {
  std::shared_ptr<ArchiveState> state;
  size_t index = 0;
  // The index was checked when the entry was made, and the list is filled in _open before the
  // state is handed out and not changed afterwards, so no check is needed here.
  const qrn::EntryFacts& Facts() const { return state->entries[index]; }
};

const char* KindName(qrn::EntryKind kind) {
  switch (kind) {
    case qrn::EntryKind::PLAIN: return "plain";
    case qrn::EntryKind::AUDIO: return "audio";
    case qrn::EntryKind::SEGMENTS: return "segments";
  }
  // The switch covers all three kinds; this line gives a result for a value outside them.
  return "plain";
}

// The streaming reader under Entry.open(): a raw reader that
// io.BufferedReader wraps. Keeps the archive open while it lives.
class PyEntryStream {
 public:
  PyEntryStream(std::shared_ptr<const qrn::Archive> archive, std::unique_ptr<qrn::EntryReader> reader,
                std::string name)
      : archive_(std::move(archive)), reader_(std::move(reader)), name_(std::move(name)) {}

  // Fills as much of `buffer` as one read of the library gives: the count,
  // 0 at the end of the entry.
  Py_ssize_t ReadInto(py::buffer buffer) {
    if (!reader_) throw py::value_error("read of a closed entry stream");
    Py_buffer view;
    // The library writes through a bare pointer, so the buffer must be writable and in one
    // contiguous piece. Holding the view also pins the memory while the GIL is released: a
    // bytearray, for instance, refuses to be resized until the view is released.
    if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
      throw py::error_already_set();
    }
    int64_t got = 0;
    qrn::Status error;
    bool closed = false;
    {
      // The GIL is given up before the mutex is taken, and on leaving the block the mutex is freed
      // before the GIL is taken back. In the other order, one thread could hold the mutex while
      // waiting for the GIL and another hold the GIL while waiting for the mutex, and both would
      // hang.
      py::gil_scoped_release release;
      // One read at a time, and no close in the middle of one: threads that
      // share the raw stream take turns here.
      std::lock_guard<std::mutex> lock(mutex_);
      // Close may have run while this thread waited for the mutex, so the reader is looked at
      // again under it. The result goes into a flag because a Python exception must not be raised
      // without the GIL.
      if (!reader_) {
        closed = true;
      } else {
        got = reader_->Read(view.buf, static_cast<size_t>(view.len));
        // The status is copied while the mutex is still held, because the reference belongs to the
        // reader, which a Close on another thread may destroy as soon as the mutex is free.
        if (got < 0) error = reader_->Error();
      }
    }
    // The view is released here, with the GIL held again and before either throw below, so that
    // neither way out leaves the caller's buffer locked.
    PyBuffer_Release(&view);
    if (closed) throw py::value_error("read of a closed entry stream");
    if (got < 0) Raise(error);
    return static_cast<Py_ssize_t>(got);
  }
  // Waits on the mutex for a read that is under way, then takes the reader and the archive out of
  // the object. A second call finds both pointers null and does no harm.
  void Close() {
    std::unique_ptr<qrn::EntryReader> reader;
    std::shared_ptr<const qrn::Archive> archive;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      reader = std::move(reader_);
      archive = std::move(archive_);
      closed_ = true;
      // The reader is ended before the archive pointer is dropped, since it reads from that
      // archive. This happens without the GIL because ending a reader in mid-entry may have to
      // stop its writer and its worker.
      reader.reset();
    }
  }
  bool Closed() const { return closed_; }
  const std::string& Name() const { return name_; }

 private:
  std::mutex mutex_;
  // Atomic and outside the mutex's care, so that asking for .closed does not wait for a long read
  // on another thread.
  std::atomic<bool> closed_{false};
  // Declared before the reader on purpose: members are destroyed in reverse order, so a stream
  // dropped without Close still ends its reader while the archive is alive.
  std::shared_ptr<const qrn::Archive> archive_;
  std::unique_ptr<qrn::EntryReader> reader_;
  std::string name_;
};

// The whole entry as a bytes object, read straight into it: the reader
// fills the object's own buffer, which grows (rarely: it starts at the
// stored size and a little more) with the GIL held, as Python's allocator
// asks. Python's signals are looked at between reads.
py::bytes ReadWhole(const PyEntry& e, const qrn::ReadOptions& options) {
  auto archive = e.state->Get();
  // The stored size is used only as a first guess for the buffer of a plain entry; the length of
  // the result comes from what the reader gives.
  const int64_t stored = e.Facts().size;
  // Audio is decoded by the library straight into memory (no scratch file
  // between), with Python's signals looked at as it goes; one copy into
  // the bytes object follows.
  if (e.Facts().kind != qrn::EntryKind::PLAIN) {
    std::string bytes;
    qrn::Status status;
    PyProgress hooks{py::none()};
    {
      py::gil_scoped_release release;
      status = archive->ReadEntry(e.index, options, &bytes, &hooks);
    }
    // A held exception is raised before the status is looked at. After Ctrl-C the status is merely
    // that of a stopped read, and raising it first would hide the KeyboardInterrupt.
    hooks.CheckSignalsNow();
    hooks.RaisePending();
    if (!status.ok()) Raise(status);
    return py::bytes(bytes);
  }
  qrn::Status status;
  std::unique_ptr<qrn::EntryReader> reader;
  {
    py::gil_scoped_release release;
    reader = archive->OpenEntry(e.index, options, &status);
  }
  if (!reader) Raise(status);
  // A stored size of 6400 gives 65536 + 6400 + 100 = 72036 bytes. The spare room lets the closing
  // read, which returns 0, happen without growing the buffer. A size that is zero, negative or 1
  // TiB and more is not believed: the buffer then starts at 64 KiB and grows as data comes.
  Py_ssize_t capacity = 64 * 1024;
  if (stored > 0 && stored < (int64_t{1} << 40)) {
    capacity += static_cast<Py_ssize_t>(stored + stored / 64);
  }
  PyObject* raw = PyBytes_FromStringAndSize(nullptr, capacity);
  if (!raw) throw py::error_already_set();
  Py_ssize_t length = 0;
  for (;;) {
    // Growing before the read keeps the wanted count above zero, since a read of no bytes would
    // return 0 and look like the end of the entry. Each step adds half: 65536 becomes 98304. A
    // failed resize frees the object itself and clears the pointer, so nothing is released here.
    if (length == capacity) {
      capacity += capacity / 2;
      if (_PyBytes_Resize(&raw, capacity) != 0) throw py::error_already_set();
    }
    char* room = PyBytes_AS_STRING(raw) + length;
    const size_t want = static_cast<size_t>(capacity - length);
    int64_t got = 0;
    {
      py::gil_scoped_release release;
      // Writing into a bytes object without the GIL is allowed here because no other code has seen
      // it yet: this function holds its one reference, which _PyBytes_Resize also requires.
      got = reader->Read(room, want);
    }
    if (got < 0) {
      Py_DECREF(raw);
      Raise(reader->Error());
    }
    if (got == 0) break;
    length += static_cast<Py_ssize_t>(got);
    if (PyErr_CheckSignals() != 0) {
      Py_DECREF(raw);
      throw py::error_already_set();
    }
  }
  // Cuts the object down to the bytes read. It may be moved by this, so the pointer is handed to
  // Python only afterwards.
  if (_PyBytes_Resize(&raw, length) != 0) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(raw);
}

// Patterns: None, one str, or an iterable of str.
std::vector<std::string> Patterns(py::handle value, const char* what) {
  std::vector<std::string> patterns;
  if (value.is_none()) return patterns;
  // A str must be caught before the test for an iterable, because it is one itself: "*.wav" would
  // otherwise become the five patterns "*", ".", "w", "a" and "v".
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
    patterns.push_back(FsEncode(value));
    return patterns;
  }
  if (!py::isinstance<py::iterable>(value)) {
    throw py::type_error(std::string(what) + " must be None, a str or an iterable of str");
  }
  for (py::handle item : value) {
    if (!PyUnicode_Check(item.ptr()) && !PyBytes_Check(item.ptr())) {
      throw py::type_error(std::string(what) + " must hold only str");
    }
    patterns.push_back(FsEncode(item));
  }
  return patterns;
}

int Threads(const std::optional<int>& threads) {
  // None becomes 0, the library's own sign for one thread per core. A 0 from the caller is
  // refused, so that this meaning is reached through None alone.
  if (!threads) return 0;
  if (*threads < 1) throw py::value_error("threads must be at least 1 (None: one per core)");
  return *threads;
}

void CheckCallback(const py::object& progress) {
  // Checked before the run starts, so that a wrong argument raises TypeError at once and not in
  // the middle of an extraction, with files already written.
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be None or a callable (name, done, total)");
  }
}

// ------------------------------------------------------------- reports

struct PyReport {
  qrn::Report report;
};
struct PyPackReport {
  qrn::PackReport report;
};

py::list NamesOf(const qrn::Report& report, qrn::EntryOutcome::Kind kind) {
  py::list names;
  for (const auto& outcome : report.entries) {
    if (outcome.kind == kind) names.append(FsDecode(outcome.name));
  }
  return names;
}

// A run that could not start (the archive or the destination could not be
// used) raises qrn.Error, with the report as its .report.
template <typename ReportType>
void RaiseIfUnusable(int exitCode, const std::string& problem, ReportType&& report) {
  // Exit code 2 alone is not enough; without a problem text the report is returned as usual. Runs
  // in which single entries failed also return their report, and the caller finds the failures
  // there.
  if (exitCode != 2 || problem.empty()) return;
  py::object error = py::reinterpret_borrow<py::object>(g_error)(problem);
  // The callers pass an lvalue, so the cast makes a Python-owned copy of the report, which
  // outlives the C++ frame that the exception is about to unwind.
  error.attr("report") = py::cast(std::forward<ReportType>(report));
  PyErr_SetObject(g_error, error.ptr());
  throw py::error_already_set();
}

// The run reads the archive the object has open (never its path again).
PyReport RunExtract(std::shared_ptr<const qrn::Archive> archive,
                    const std::optional<std::string>& destination,
                    py::handle include, py::handle exclude, bool exactLength, bool keepMp3,
                    bool skipExisting, const std::optional<int>& threads, py::object progress) {
  // All arguments are checked and converted first, while the GIL is held. After the release below,
  // the run works on C++ values only, and Python is entered again just through the hooks.
  CheckCallback(progress);
  qrn::ExtractSettings settings;
  settings.include = Patterns(include, "include");
  settings.exclude = Patterns(exclude, "exclude");
  settings.exactLength = exactLength;
  settings.keepMp3 = keepMp3;
  settings.skipExisting = skipExisting;
  settings.threads = Threads(threads);
  // Made outside the block that releases the GIL, so that it is destroyed with the GIL held again:
  // it owns a reference to the callback.
  PyProgress hooks(std::move(progress));
  PyReport result;
  {
    py::gil_scoped_release release;
    // No destination means a test, which writes nothing. Settings not filled in above keep their
    // defaults; with the workers left empty, the library looks for its own worker program.
    result.report = destination ? archive->Extract(*destination, settings, &hooks)
                                : archive->Test(settings, &hooks);
  }
  // The order matters: a late signal is collected first, then whatever is held is raised, and only
  // then is the report judged. A run stopped by the user's exception therefore raises that
  // exception and does not return a report marked as stopped.
  hooks.CheckSignalsNow();
  hooks.RaisePending();
  RaiseIfUnusable(result.report.exitCode, result.report.problem, result);
  return result;
}

}  // namespace

PYBIND11_MODULE(_qrn, m) {
  m.doc() = "The compiled part of the qrn package: QRNXMP3PACK archives read, extracted, "
            "tested and packed by the qrn library. Use it through the qrn package.";

  // The exception classes, made here so that the C++ code can raise them.
  g_error = PyErr_NewExceptionWithDoc(
      "qrn.Error",
      "A failure of qrn: the archive, an entry or a run could not be used.\n\n"
      "A run (extract, test, pack) that could not start carries its report as .report.",
      PyExc_Exception, nullptr);
  g_not_an_archive = PyErr_NewExceptionWithDoc(
      "qrn.NotAnArchive",
      "The file is not a QRNXMP3PACK archive, or its header or folder list cannot be used "
      "(also: a FIFO, a device or a folder at the path).",
      g_error, nullptr);
  g_damaged = PyErr_NewExceptionWithDoc(
      "qrn.DamagedArchive",
      "An entry cannot be read whole: its data in the archive is cut or damaged.",
      g_error, nullptr);
  if (!g_error || !g_not_an_archive || !g_damaged) throw py::error_already_set();
  // A handle owns nothing, and setting the attribute adds the module's own reference. The
  // references in the globals are kept for good, so Raise still works if someone deletes the
  // attribute from the module.
  m.attr("Error") = py::handle(g_error);
  m.attr("NotAnArchive") = py::handle(g_not_an_archive);
  m.attr("DamagedArchive") = py::handle(g_damaged);

  m.def("version", &qrn::Version, "The library's version, as a str.");
  m.def(
      "workers_available", [] { return qrn::Workers::Available(qrn::Workers{}); },
      "True when the worker program qrn-worker is found beside the module, so that runs "
      "decode and encode ahead in worker processes (else every piece is done on the calling thread).");
  m.def("lame_version", &qrn::LameVersion, "The version of LAME the library decodes and encodes with.");

  py::class_<PyAudioInfo>(m, "AudioInfo",
                          "The stored WAV format of a one-piece audio entry.")
      .def_property_readonly("rate", [](const PyAudioInfo& a) { return a.info.rate; },
                             "Sample frames a second (Hz).")
      .def_property_readonly("channels", [](const PyAudioInfo& a) { return a.info.channels; },
                             "Channels: 1 (mono) or 2 (stereo).")
      .def_property_readonly("bits", [](const PyAudioInfo& a) { return a.info.bits; },
                             "Bits per sample: 8 or 16.")
      .def_property_readonly("frames", [](const PyAudioInfo& a) { return a.info.frames; },
                             "Sample frames the stored WAV header describes.")
      .def_property_readonly("duration", [](const PyAudioInfo& a) { return a.info.Duration(); },
                             "The length in seconds (frames / rate).")
      .def("__repr__", [](const PyAudioInfo& a) {
        return "qrn.AudioInfo(rate=" + std::to_string(a.info.rate) +
               ", channels=" + std::to_string(a.info.channels) +
               ", bits=" + std::to_string(a.info.bits) +
               ", frames=" + std::to_string(a.info.frames) + ")";
      });

  py::class_<PyReport>(m, "Report",
                       "What became of each chosen entry of an extraction or a test.")
      .def_property_readonly("ok", [](const PyReport& r) { return r.report.ok(); },
                             "True when every chosen entry was written (tested) whole.")
      .def_property_readonly("exit_code", [](const PyReport& r) { return r.report.exitCode; },
                             "The exit code qrndec gives for this run: 0, 1, 2, or 255 for a stop.")
      .def_property_readonly("written",
                             [](const PyReport& r) { return NamesOf(r.report, qrn::EntryOutcome::Kind::WRITTEN); },
                             "Names (with '/') of the entries written (tested) whole, in archive order.")
      .def_property_readonly(
          "failed",
          [](const PyReport& r) {
            py::list failed;
            for (const auto& outcome : r.report.entries) {
              if (outcome.kind == qrn::EntryOutcome::Kind::FAILED) {
                failed.append(py::make_tuple(FsDecode(outcome.name), FsDecode(outcome.reason)));
              }
            }
            return failed;
          },
          "(name, reason) of each entry that was not written, or is incomplete.")
      .def_property_readonly("skipped",
                             [](const PyReport& r) { return NamesOf(r.report, qrn::EntryOutcome::Kind::SKIPPED); },
                             "Names of the entries left out by skip_existing.")
      .def_property_readonly("stopped", [](const PyReport& r) { return r.report.stopped; },
                             "True when the run was stopped before its end.")
      .def_property_readonly(
          "damage",
          [](const PyReport& r) -> py::object {
            if (r.report.damage.empty()) return py::none();
            return FsDecode(r.report.damage);
          },
          "None, or the damage the walk met at the archive's end, as qrndec reports it.")
      .def_property_readonly(
          "problem",
          [](const PyReport& r) -> py::object {
            // A run that ended with exit code 2 and a problem raises qrn.Error, so a report with
            // that outcome is reached through the exception's .report.
            if (r.report.problem.empty()) return py::none();
            return FsDecode(r.report.problem);
          },
          "None, or why the archive or the destination could not be used.")
      .def_property_readonly("messages", [](const PyReport& r) { return FsDecode(r.report.closingLines); },
                             "What qrndec prints on standard error at the end of such a run.")
      .def("__bool__", [](const PyReport& r) { return r.report.ok(); }, "The same as .ok.")
      .def("__repr__", [](const PyReport& r) {
        size_t written = 0, failed = 0, skipped = 0;
        for (const auto& outcome : r.report.entries) {
          written += outcome.kind == qrn::EntryOutcome::Kind::WRITTEN;
          failed += outcome.kind == qrn::EntryOutcome::Kind::FAILED;
          skipped += outcome.kind == qrn::EntryOutcome::Kind::SKIPPED;
        }
        return "qrn.Report(exit_code=" + std::to_string(r.report.exitCode) +
               ", written=" + std::to_string(written) + ", failed=" + std::to_string(failed) +
               ", skipped=" + std::to_string(skipped) + ")";
      });

  py::class_<PyPackReport>(m, "PackReport", "What a pack or an update did with each file.")
      .def_property_readonly("ok", [](const PyPackReport& r) { return r.report.ok(); },
                             "True when the archive was written with every file in it.")
      .def_property_readonly("exit_code", [](const PyPackReport& r) { return r.report.exitCode; },
                             "The exit code qrnpack gives for this run.")
      .def_property_readonly("kept", [](const PyPackReport& r) { return r.report.kept; },
                             "Entries copied unchanged from the base archive.")
      .def_property_readonly("encoded", [](const PyPackReport& r) { return r.report.encoded; },
                             "WAV files encoded as MP3 audio entries.")
      .def_property_readonly("stored", [](const PyPackReport& r) { return r.report.stored; },
                             "Files stored as they are (plain entries).")
      .def_property_readonly("added", [](const PyPackReport& r) { return r.report.added; },
                             "Entries new to the base archive (all of them without a base).")
      .def_property_readonly("dropped", [](const PyPackReport& r) { return r.report.dropped; },
                             "Entries of the base archive left out because their file is gone.")
      .def_property_readonly("entries", [](const PyPackReport& r) { return r.report.entries; },
                             "Entries in the archive written.")
      .def_property_readonly(
          "left_out",
          [](const PyPackReport& r) {
            py::list left;
            for (const auto& [name, why] : r.report.leftOut) left.append(py::make_tuple(FsDecode(name), FsDecode(why)));
            return left;
          },
          "(name, reason) of each file or folder that was not packed.")
      .def_property_readonly(
          "problem",
          [](const PyPackReport& r) -> py::object {
            if (r.report.problem.empty()) return py::none();
            return FsDecode(r.report.problem);
          },
          "None, or why no archive was written.")
      .def_property_readonly("summary", [](const PyPackReport& r) { return FsDecode(r.report.summary); },
                             "qrnpack's summary line for this run.")
      .def("__bool__", [](const PyPackReport& r) { return r.report.ok(); }, "The same as .ok.")
      .def("__repr__", [](const PyPackReport& r) {
        const auto& p = r.report;
        return "qrn.PackReport(exit_code=" + std::to_string(p.exitCode) + ", kept=" + std::to_string(p.kept) +
               ", encoded=" + std::to_string(p.encoded) + ", stored=" + std::to_string(p.stored) +
               ", added=" + std::to_string(p.added) + ", dropped=" + std::to_string(p.dropped) +
               ", left_out=" + std::to_string(p.leftOut.size()) + ")";
      });

  py::class_<PyEntryStream>(m, "_EntryStream",
                            "The raw reader under Entry.open(); use Entry.open(), which buffers it.")
      .def("readinto", &PyEntryStream::ReadInto, py::arg("buffer"),
           "Reads into a writable buffer: the count of bytes, 0 at the end of the entry. "
           "Raises qrn.DamagedArchive when the entry cannot be given whole.")
      .def("close", &PyEntryStream::Close, "Ends the reader; its archive may then close.")
      .def_property_readonly("closed", &PyEntryStream::Closed, "True once closed.")
      .def_property_readonly("name", [](const PyEntryStream& s) { return FsDecode(s.Name()); },
                             "The entry's name, with '/'.");

  py::class_<PyEntry>(m, "Entry", "One entry of an archive: its facts, and its bytes as qrndec writes them.")
      .def_property_readonly("name", [](const PyEntry& e) { return FsDecode(e.Facts().name); },
                             "The entry's name with '/' between its components, as qrndec writes it on Linux.")
      .def_property_readonly("stored_name", [](const PyEntry& e) { return FsDecode(e.Facts().storedName); },
                             "The name as the archive stores it, with '\\'.")
      .def_property_readonly("kind", [](const PyEntry& e) { return KindName(e.Facts().kind); },
                             "'plain', 'audio' (one-piece audio) or 'segments', as qrndec -l names them.")
      .def_property_readonly("size", [](const PyEntry& e) { return e.Facts().size; },
                             "The entry size the archive stores.")
      .def_property_readonly("segments", [](const PyEntry& e) { return e.Facts().segments; },
                             "For a 'segments' entry, how many it has; else 0.")
      .def_property_readonly(
          "audio",
          [](const PyEntry& e) -> py::object {
            const auto& facts = e.Facts();
            if (!facts.audio) return py::none();
            // The facts are copied into the new object, so it does not depend on the entry or the
            // archive staying alive.
            return py::cast(PyAudioInfo{*facts.audio});
          },
          "None, or a qrn.AudioInfo for a one-piece audio entry.")
      .def(
          "output_name",
          [](const PyEntry& e, bool exactLength, bool keepMp3) {
            qrn::ReadOptions options;
            options.exactLength = exactLength;
            options.keepMp3 = keepMp3;
            // Unlike the stored facts, this asks the archive itself, so it raises ValueError after
            // close().
            return FsDecode(e.state->Get()->OutputName(e.index, options));
          },
          py::kw_only(), py::arg("exact_length") = false, py::arg("keep_mp3") = false,
          "The name extract() writes this entry to, with '/' ('.mp3' for audio with keep_mp3).")
      .def(
          "read",
          [](const PyEntry& e, bool exactLength, bool keepMp3) {
            qrn::ReadOptions options;
            options.exactLength = exactLength;
            options.keepMp3 = keepMp3;
            return ReadWhole(e, options);
          },
          py::kw_only(), py::arg("exact_length") = false, py::arg("keep_mp3") = false,
          "The entry's bytes: exactly the file qrndec writes for it with the same options.\n\n"
          "exact_length: a one-piece audio entry as a WAV of the original's length.\n"
          "keep_mp3: a one-piece audio entry as its MP3 stream.\n"
          "Raises qrn.DamagedArchive when the entry cannot be read whole.")
      .def(
          "_stream",
          [](const PyEntry& e, bool exactLength, bool keepMp3) {
            auto archive = e.state->Get();
            qrn::ReadOptions options;
            options.exactLength = exactLength;
            options.keepMp3 = keepMp3;
            qrn::Status status;
            std::unique_ptr<qrn::EntryReader> reader;
            {
              py::gil_scoped_release release;
              // The options name no workers, so audio read through this stream is decoded in this
              // process, one decode at a time. The GIL is released for that reason too: other
              // Python threads go on in the meantime.
              reader = archive->OpenEntry(e.index, options, &status);
            }
            if (!reader) Raise(status);
            // The stream gets its own pointer to the archive, which is what lets it read on after
            // the archive object has been closed.
            return std::make_unique<PyEntryStream>(archive, std::move(reader), e.Facts().name);
          },
          py::kw_only(), py::arg("exact_length") = false, py::arg("keep_mp3") = false,
          "The raw reader under Entry.open().")
      .def_property_readonly("_index", [](const PyEntry& e) { return e.index; }, "The entry's place in the archive.")
      .def("__repr__", [](const PyEntry& e) {
        const auto& facts = e.Facts();
        // Going through Python's repr escapes lone surrogates in a name that is not UTF-8. The
        // plain text could not be converted to a std::string, which pybind11 does as UTF-8.
        return "<qrn.Entry " + py::repr(FsDecode(facts.name)).cast<std::string>() + " " + KindName(facts.kind) +
               " size=" + std::to_string(facts.size) + ">";
      });

  // Held by shared_ptr so that the entry method can receive that same pointer and put it into each
  // PyEntry; the state then lives as long as the archive object or one of its entries does.
  py::class_<ArchiveState, std::shared_ptr<ArchiveState>>(m, "_Archive",
                                                          "The open archive under qrn.Archive.")
      .def_property_readonly("path", [](const ArchiveState& s) { return FsDecode(s.path); },
                             "The path the archive was opened with.")
      .def_property_readonly("closed", [](const ArchiveState& s) { return !s.archive; },
                             "True once closed.")
      .def_property_readonly(
          "folders",
          [](const ArchiveState& s) {
            py::list folders;
            for (const auto& folder : s.folders) folders.append(FsDecode(folder));
            return folders;
          },
          "The folder records, with '/', in the archive's order.")
      .def_property_readonly(
          "damage",
          [](const ArchiveState& s) -> py::object {
            if (s.damage.empty()) return py::none();
            return FsDecode(s.damage);
          },
          "None, or the damage the walk met at its end, as qrndec reports it.")
      .def("__len__", [](const ArchiveState& s) { return s.entries.size(); }, "The number of entries.")
      .def(
          "entry",
          [](const std::shared_ptr<ArchiveState>& s, size_t index) {
            // The index is unsigned, so pybind11 refuses a negative one before this line, and one
            // comparison is enough. Python's counting from the end has to be done by the caller.
            if (index >= s->entries.size()) throw py::index_error("entry index out of range");
            return PyEntry{s, index};
          },
          py::arg("index"), "The entry at that place in archive order.")
      .def(
          "find",
          [](const ArchiveState& s, py::handle name) -> int64_t {
            return s.Get()->Find(NameBytes(name));
          },
          py::arg("name"), "The place of the entry of that name ('/' or '\\'), or -1.")
      .def(
          "extract",
          [](const ArchiveState& s, py::handle dest, py::handle include, py::handle exclude, bool exactLength,
             bool keepMp3, bool skipExisting, std::optional<int> threads, py::object progress) {
            return RunExtract(s.Get(), FsEncode(dest), include, exclude, exactLength, keepMp3, skipExisting,
                              threads, std::move(progress));
          },
          py::arg("dest"), py::kw_only(), py::arg("include") = py::none(), py::arg("exclude") = py::none(),
          py::arg("exact_length") = false, py::arg("keep_mp3") = false, py::arg("skip_existing") = false,
          py::arg("threads") = py::none(), py::arg("progress") = py::none(), "See qrn.Archive.extract.")
      .def(
          "test",
          [](const ArchiveState& s, py::handle include, py::handle exclude, std::optional<int> threads,
             py::object progress) {
            return RunExtract(s.Get(), std::nullopt, include, exclude, false, false, false, threads,
                              std::move(progress));
          },
          py::kw_only(), py::arg("include") = py::none(), py::arg("exclude") = py::none(),
          py::arg("threads") = py::none(), py::arg("progress") = py::none(), "See qrn.Archive.test.")
      .def("close", [](ArchiveState& s) { s.archive.reset(); },
           "Closes the archive; streams opened from it keep it open until they close.");

  m.def(
      "_open",
      [](py::handle path) {
        auto state = std::make_shared<ArchiveState>();
        // The path is converted while the GIL is held, since it may call the object's __fspath__.
        // The new state is known to this call alone until it is returned, so its path can be read
        // below without the GIL.
        state->path = FsEncode(path);
        qrn::Status status;
        std::unique_ptr<qrn::Archive> archive;
        {
          py::gil_scoped_release release;
          archive = qrn::Archive::Open(state->path, &status);
        }
        // The path is passed along so that a system failure names the file, as Python's own open
        // does: a missing file gives FileNotFoundError with its filename set.
        if (!archive) Raise(status, state->path);
        // The facts are copied before the archive is moved into the state, because the move leaves
        // the local pointer null.
        state->entries = archive->Entries();
        state->folders = archive->Folders();
        state->damage = archive->Damage();
        state->archive = std::move(archive);
        return state;
      },
      py::arg("path"), "Opens an archive; see qrn.open.");

  m.def(
      "pack",
      [](py::handle folder, py::handle archive, py::handle base, std::optional<int> bitrate,
         std::optional<int> vbr, bool store, bool dropMissing, std::optional<int> threads, py::object progress) {
        CheckCallback(progress);
        qrn::PackSettings settings;
        // None leaves the base empty, which makes a new archive; with a base the same call is an
        // update of it.
        if (!base.is_none()) settings.base = FsEncode(base);
        // Bitrate and quality go on as given, None included; their ranges are not checked here but
        // left to the library.
        settings.bitrate = bitrate;
        settings.vbr = vbr;
        settings.store = store;
        settings.dropMissing = dropMissing;
        settings.threads = Threads(threads);
        // Both paths are turned into C++ strings before the GIL is released, since reading the
        // Python objects afterwards would not be allowed.
        const std::string folderPath = FsEncode(folder);
        const std::string archivePath = FsEncode(archive);
        PyProgress hooks(std::move(progress));
        PyPackReport result;
        {
          py::gil_scoped_release release;
          result.report = qrn::Pack(folderPath, archivePath, settings, &hooks);
        }
        hooks.CheckSignalsNow();
        hooks.RaisePending();
        // Reached only when no exception is held. A pack that could not write its archive raises
        // with the report attached, while files merely left out show in the returned report's
        // left_out.
        RaiseIfUnusable(result.report.exitCode, result.report.problem, result);
        return result;
      },
      py::arg("folder"), py::arg("archive"), py::kw_only(), py::arg("base") = py::none(),
      py::arg("bitrate") = py::none(), py::arg("vbr") = py::none(), py::arg("store") = false,
      py::arg("drop_missing") = false, py::arg("threads") = py::none(), py::arg("progress") = py::none(),
      "See qrn.pack.");
}
