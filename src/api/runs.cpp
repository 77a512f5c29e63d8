// Whole runs over an archive (extract, test) and over a folder (pack,
// update): the library's settings turned into the core's options, and the
// core's report into the library's.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "api/archive_state.h"
#include "api/names.h"
#include "api/progress_adapters.h"
#include "api/runs.h"
#include "api/workers.h"
#include "progress/exit_codes.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "extract/printable_name.h"
#include "extract/run_outcome.h"
#include "pack/packer.h"
#include "qrn/qrn.hpp"

namespace qrn {

// What a handle shares with the run it stops.
struct StopHandle::State {
  // Read by the run's checks without the lock: the lock is held while the
  // extractor is told, which may take the extractor's own locks.
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  // Guarded by mutex. RunExtraction sets it before the run and empties it after, since it refers
  // to an extractor that lives only that long.
  std::function<void()> cancel;  // the running extractor's, while it runs
};

namespace {

using qrn_api::Slashed;

std::string Line(const std::string& text) { return "qrndec: " + PrintableName(text) + "\n"; }

// What qrndec prints on standard error at the end of the run.
std::string ClosingText(const RunReport& report, bool testOnly) {
  const int code = ExitCodeFor(report);
  // An unusable archive is told in this one line; notes and summaries are left out for extraction
  // and test alike.
  if (code == EXIT_UNUSABLE) return Line(UnusableArchiveText(report));
  if (!testOnly) return ClosingLines(report);
  std::string text = NotesText(report);
  if (code != EXIT_ALL_DONE) {
    for (const std::string& line :
         {UnusedPatternsText(report), NotExtractedSummary(report, SummaryOf::TEST)}) {
      if (!line.empty()) text += Line(line);
    }
  }
  return text;
}

Report ReportOf(const RunReport& run, bool testOnly) {
  Report report;
  // Only the low byte is kept, the range of a process's exit status on POSIX: -1 would become 255.
  report.exitCode = ExitCodeFor(run) & 0xFF;
  report.stopped = run.end == RunReport::End::STOPPED;
  for (const RunReport::EntryRecord& record : run.entries) {
    EntryOutcome outcome;
    outcome.name = Slashed(record.name);
    outcome.reason = record.reason;
    switch (record.kind) {
      case RunReport::EntryRecord::Kind::WRITTEN:
        outcome.kind = EntryOutcome::Kind::WRITTEN;
        break;
      case RunReport::EntryRecord::Kind::FAILED:
        outcome.kind = EntryOutcome::Kind::FAILED;
        break;
      case RunReport::EntryRecord::Kind::SKIPPED:
        outcome.kind = EntryOutcome::Kind::SKIPPED;
        break;
    }
    report.entries.push_back(std::move(outcome));
  }
  report.problem = UnusableArchiveText(run);
  // The stock text stands in when the run gave no detail, so damage is not empty when the list is
  // damaged.
  if (run.entryListDamaged) report.damage = run.damage.empty() ? "the entry list is damaged" : run.damage;
  report.notes = run.notes;
  report.unusedPatterns = run.unusedPatterns;
  report.closingLines = ClosingText(run, testOnly);
  return report;
}

}  // namespace

Report RunExtraction(const std::string& archive, const InFile* opened,
                     const std::string& destination, const ExtractSettings& settings,
                     Progress* progress, bool testOnly) {
  // Refused before progress is told of anything. A test needs no destination, and a missing
  // archive is named first when both are empty.
  if (archive.empty() || (!testOnly && destination.empty())) {
    Report report;
    report.exitCode = EXIT_QUIT & 0xFF;
    report.problem = archive.empty() ? "no archive was named" : "no destination was named";
    report.closingLines = Line(report.problem);
    return report;
  }
  ExtractOptions options;
  options.testOnly = testOnly;
  options.include = settings.include;
  options.exclude = settings.exclude;
  options.exactLength = settings.exactLength;
  options.keepMp3 = settings.keepMp3;
  options.skipExisting = settings.skipExisting && !testOnly;
  options.toStream = testOnly ? nullptr : settings.toStream;
  const qrn_api::WorkerLaunchers launchers = qrn_api::LaunchersFor(settings.workers);
  options.decoders = launchers.decoders;
  // Without a decoder launcher the run gets one thread, whatever settings.threads asks; otherwise
  // 0 becomes the core count.
  options.threads = launchers.decoders ? qrn_api::ThreadsFor(settings.threads) : 1;
  options.openedArchive = opened;

  // The sink must exist before the extractor that takes it, yet its stop callback needs that
  // extractor. The callback therefore captures this pointer by reference, and it is filled in once
  // the extractor is built.
  Extractor* running = nullptr;
  qrn_api::ProgressToSink sink(progress, [&running] {
    if (running != nullptr) running->Cancel();
  });
  Extractor extractor(&sink);
  running = &extractor;
  // A stop from another thread reaches the extractor at once while it runs;
  // one asked before it was under way is seen at the run's first check.
  StopHandle::State* handle = settings.stop != nullptr ? settings.stop->state() : nullptr;
  if (handle != nullptr) {
    // Polled by the sink's checks, so a Stop made before cancel is registered below still ends the
    // run.
    sink.AlsoStopWhen([handle] { return handle->stopped.load(); });
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->cancel = [&extractor] { extractor.Cancel(); };
  }
  extractor.SetOptions(options);
  // LaunchArgs is given plain pointers into these copies, so they must live until Run returns.
  std::string archivePath = archive;
  // A test writes nothing; the path is only joined.
  std::string destinationPath = testOnly ? std::string(".") : destination;
  LaunchArgs args;
  args.archivePath = archivePath.data();
  args.destinationFolder = destinationPath.data();
  {
    // Created unlocked and handed to LockDecoder. The block closes right after Run, so a lock
    // taken here is released before handle->mutex is locked again.
    std::unique_lock<std::mutex> lock(qrn_api::DecoderMutex(), std::defer_lock);
    qrn_api::LockDecoder(&lock);
    extractor.Run(&args);
  }
  if (handle != nullptr) {
    // Waits for a Stop that is inside cancel on another thread. Without this the callback could
    // reach an extractor already destroyed, since it captures a local by reference.
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->cancel = nullptr;
  }
  if (progress != nullptr) progress->End();
  return ReportOf(extractor.LastReport(), testOnly);
}

StopHandle::StopHandle() : shared(std::make_unique<State>()) {}
StopHandle::~StopHandle() = default;

void StopHandle::Stop() {
  // The flag goes first, then the lock: a run that has registered cancel is told by the call
  // below, and one that has not yet finds the flag at its check. Nothing here clears the flag, so
  // a run started later with this handle stops too.
  shared->stopped.store(true);
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->cancel) shared->cancel();
}

bool StopHandle::Stopped() const {
  return shared->stopped.load();
}

// The leading :: picks the global function; without it this one would call itself without end.
std::string PrintableName(const std::string& text) { return ::PrintableName(text); }

Report Extract(const std::string& archive, const std::string& destination,
               const ExtractSettings& settings, Progress* progress) {
  return RunExtraction(archive, nullptr, destination, settings, progress, false);
}

Report Test(const std::string& archive, const ExtractSettings& settings, Progress* progress) {
  return RunExtraction(archive, nullptr, std::string(), settings, progress, true);
}

PackReport Pack(const std::string& folder, const std::string& archive,
                const PackSettings& settings, Progress* progress) {
  PackReport report;
  auto refuse = [&report](const std::string& why) {
    report.exitCode = 255;
    report.problem = why;
    return report;
  };
  if (folder.empty() || archive.empty()) return refuse("a folder and an archive must be named");
  PackOptions options;
  options.folder = folder;
  options.archive = archive;
  options.base = settings.base;
  options.store = settings.store;
  // Presence is tested, not value: a bitrate of 0 counts as given and is refused by the range
  // check below, while a quality of 0 is valid.
  if (settings.bitrate && settings.vbr) return refuse("give one of -b and --vbr, once");
  if (settings.bitrate) {
    if (*settings.bitrate < 8 || *settings.bitrate > 320) {
      return refuse("-b needs a bitrate in kbit/s from 8 to 320");
    }
    options.settingsGiven = true;
    options.settings.mode = Mp3Settings::Mode::CBR;
    options.settings.kbps = *settings.bitrate;
  }
  if (settings.vbr) {
    if (*settings.vbr < 0 || *settings.vbr > 9) return refuse("--vbr needs a quality from 0 (best) to 9");
    options.settingsGiven = true;
    options.settings.mode = Mp3Settings::Mode::VBR;
    options.settings.vbrQuality = *settings.vbr;
  }
  options.dropMissing = settings.dropMissing;
  if (settings.base.empty() &&
      (!settings.removedEntries.empty() || !settings.renamedEntries.empty() || !settings.removedFolders.empty())) {
    return refuse("removed and renamed entries and removed folders need a base archive");
  }
  options.removedEntries = settings.removedEntries;
  options.renamedEntries = settings.renamedEntries;
  options.removedFolders = settings.removedFolders;
  options.verbose = settings.verbose;
  const qrn_api::WorkerLaunchers launchers = qrn_api::LaunchersFor(settings.workers);
  // Processes are used only when both kinds can be started. With just one of them the pack run
  // gets a single thread and settings.threads is ignored.
  options.useProcesses = launchers.decoders.has_value() && launchers.encoders.has_value();
  if (options.useProcesses) {
    options.decoders = *launchers.decoders;
    options.encoders = *launchers.encoders;
    options.threads = settings.threads;
  } else {
    options.threads = 1;
  }

  std::atomic<bool> ownStop{false};
  // RunPack and the view's callback share one flag, so a stop asked through progress and one set
  // by the caller's own flag reach the run the same way. ownStop serves when the caller gave none.
  std::atomic<bool>* stop = settings.stop != nullptr ? settings.stop : &ownStop;
  qrn_api::ProgressToSink view(progress, [stop] { stop->store(true); });
  PackResult result;
  {
    std::unique_lock<std::mutex> lock(qrn_api::DecoderMutex(), std::defer_lock);
    qrn_api::LockDecoder(&lock);
    result = RunPack(options, &view, stop);
  }
  report.exitCode = result.exitCode & 0xFF;
  report.kept = result.counts.kept;
  report.encoded = result.counts.encoded;
  report.stored = result.counts.stored;
  report.added = result.counts.added;
  report.dropped = result.counts.dropped;
  report.entries = result.entries;
  report.leftOut = result.leftOutParts;
  report.problem = result.problem;
  // Any other exit code leaves summary empty. The code is tested before masking, so the low byte
  // alone does not decide.
  if (result.exitCode == 0 || result.exitCode == 1) report.summary = SummaryLine(result);
  return report;
}

// Packs against a base archive. settings is a copy, so base replaces the one it held without
// touching the caller's; an empty base makes this a plain Pack.
PackReport Update(const std::string& folder, const std::string& archive, const std::string& base,
                  PackSettings settings, Progress* progress) {
  settings.base = base;
  return Pack(folder, archive, settings, progress);
}

}  // namespace qrn
