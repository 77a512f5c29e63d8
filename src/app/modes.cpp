#include "app/modes.h"

#include "app/decoder_switch.h"
#include "app/dialog_progress_sink.h"
#include "extract/exit_codes.h"
#include "extract/printable_name.h"
#include "archive/shown_name.h"
#include "app/progress_view.h"
#include "extract/run_outcome.h"
#include "extract/archive_listing.h"
#include "extract/destination.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"

namespace {

// The view of a test run: no bars, and every error is answered OK after it
// has been told, with the name of the entry it belongs to.
class ProblemView : public ProgressView {
 public:
  explicit ProblemView(const std::function<void(const std::string&)>& problem) : problem(problem) {}
  void ShowStatus(const char* text) override {
    if (text != nullptr && *text != '\0') current = text;
  }
  void ShowFileBar(int) override {}
  void ShowTotalBar(int) override {}
  bool AskToGoOn(const char* text) override {
    problem(PrintableName(current + ": " + text));
    return true;
  }
  bool ConfirmClose() override { return false; }

 private:
  const std::function<void(const std::string&)>& problem;
  std::string current;
};

// The names an extraction of the listed entries would refuse, by its own
// rules (those of a test), noted in the report: a folder that could not be
// made ends the check, as it ends an extraction.
void CheckListedNames(const ArchiveListing& listing, RunReport* report) {
  Destination names(".", FileIdentity{}, false);
  // Folders are made last record first.
  for (auto folder = listing.folders.rbegin(); folder != listing.folders.rend(); ++folder) {
    if (!names.CreateFolder(folder->c_str())) {
      report->end = RunReport::End::ARCHIVE_UNUSABLE;
      report->problem = "cannot create the folder '" + ShownName(*folder) +
                        "': " + names.WhyNoFolder(folder->c_str());
      return;
    }
  }
  for (const ListedEntry& entry : listing.entries) {
    if (!names.CheckOutput(entry.name.c_str())) {
      report->AddFailed(entry.name.c_str(), names.WhyNoOutput(entry.name.c_str()));
    }
  }
}

}  // namespace

ModeOutput RunListMode(const char* archivePath, const ExtractOptions& options) {
  ModeOutput result;
  ArchiveListing listing;
  RunReport report;
  if (!ListArchive(archivePath, options.include, options.exclude, &listing, &report)) {
    result.err = "qrndec: " + PrintableName(UnusableArchiveText(report)) + "\n";
    result.exitCode = EXIT_UNUSABLE;
    return result;
  }
  // What is listed is shown as it is; the names an extraction would refuse
  // are told, and the exit code is not that of a sound archive.
  CheckListedNames(listing, &report);
  for (ListedEntry& entry : listing.entries) entry.name = PrintableName(ShownName(entry.name));
  for (std::string& folder : listing.folders) folder = PrintableName(ShownName(folder));
  result.out = FormatListing(listing);
  // What a listing found wrong is told after its entries, in its own words.
  for (const std::string& line : {UnusableArchiveText(report), UnusedPatternsText(report),
                                  NotExtractedSummary(report, SummaryOf::LISTING)}) {
    if (!line.empty()) result.err += "qrndec: " + PrintableName(line) + "\n";
  }
  result.exitCode = ExitCodeFor(report);
  return result;
}

ModeOutput RunTestMode(const char* archivePath, const ExtractOptions& runOptions,
                       const std::function<void(const std::string&)>& problem) {
  ProblemView view(problem);
  DialogProgressSink sink(&view);
  Extractor extractor(&sink);
  ExtractOptions options = runOptions;
  options.testOnly = true;
  options.skipExisting = false;
  options.decoders = OwnDecoderLauncher();
  extractor.SetOptions(options);

  std::string archive = archivePath;
  std::string nowhere = ".";  // nothing is written; the path is only joined
  LaunchArgs args;
  args.archivePath = archive.data();
  args.destinationFolder = nowhere.data();
  extractor.Run(&args);

  const RunReport& report = extractor.LastReport();
  ModeOutput result;
  result.exitCode = ExitCodeFor(report);
  if (result.exitCode == EXIT_UNUSABLE) {
    result.err = "qrndec: " + PrintableName(UnusableArchiveText(report)) + "\n";
    return result;
  }
  result.err = NotesText(report);
  if (result.exitCode == EXIT_ALL_DONE) {
    result.out = "qrndec: every entry tested fine\n";
  } else {
    for (const std::string& line : {UnusedPatternsText(report), NotExtractedSummary(report, SummaryOf::TEST)}) {
      if (!line.empty()) result.err += "qrndec: " + PrintableName(line) + "\n";
    }
  }
  return result;
}
