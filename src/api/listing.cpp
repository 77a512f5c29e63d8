// qrndec -l over the library: the listing and the names an extraction of
// the listed entries would refuse, by the rules of a test run; and a
// folder made by the rules of an extraction.
#include "archive/shown_name.h"
#include "extract/archive_listing.h"
#include "extract/destination.h"
#include "progress/exit_codes.h"
#include "extract/extractor.h"
#include "extract/printable_name.h"
#include "extract/run_outcome.h"
#include "qrn/qrn.hpp"

namespace qrn {
namespace {

// A folder that could not be made ends the check, as it ends an extraction.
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

Listing List(const std::string& archive, const ExtractSettings& settings) {
  Listing result;
  ArchiveListing listing;
  RunReport report;
  if (!ListArchive(archive.c_str(), settings.include, settings.exclude, &listing, &report)) {
    result.problems = "qrndec: " + ::PrintableName(UnusableArchiveText(report)) + "\n";
    result.exitCode = EXIT_UNUSABLE;
    return result;
  }
  // What is listed is shown as it is; the names an extraction would refuse
  // are told, and the exit code is not that of a sound archive.
  CheckListedNames(listing, &report);
  for (ListedEntry& entry : listing.entries) entry.name = ::PrintableName(ShownName(entry.name));
  for (std::string& folder : listing.folders) folder = ::PrintableName(ShownName(folder));
  result.text = FormatListing(listing);
  // What a listing found wrong is told after its entries, in its own words.
  for (const std::string& line : {UnusableArchiveText(report), UnusedPatternsText(report),
                                  NotExtractedSummary(report, SummaryOf::LISTING)}) {
    if (!line.empty()) result.problems += "qrndec: " + ::PrintableName(line) + "\n";
  }
  result.exitCode = ExitCodeFor(report) & 0xFF;
  return result;
}

Status MakeFolder(const std::string& destination, const std::string& name) {
  Destination folder(destination.c_str(), FileIdentity());
  if (folder.IsUsable() && !name.empty() && folder.CreateFolder(name.c_str())) return Status::Ok();
  Status status;
  status.code = Status::Code::SYSTEM;
  status.message = folder.IsUsable() ? folder.WhyNoFolder(name.c_str()) : "the path is too long";
  return status;
}

}  // namespace qrn
