#include "app/modes.h"

#include "app/exit_codes.h"
#include "app/printable_name.h"

namespace {

// The progress of a test run: no bars, and every problem is answered OK
// after it has been told, with the name of the entry it belongs to.
class ProblemProgress : public qrn::Progress {
 public:
  explicit ProblemProgress(const std::function<void(const std::string&)>& problem) : problem(problem) {}
  void Entry(const std::string& name, int64_t /*bytes*/) override {
    if (!name.empty()) current = PrintableName(NameAsShown(name));
  }
  bool Problem(const std::string& text) override {
    problem(PrintableName(current + ": " + text));
    return true;
  }

 private:
  const std::function<void(const std::string&)>& problem;
  std::string current;
};

}  // namespace

ModeOutput RunListMode(const char* archivePath, const qrn::ExtractSettings& settings) {
  const qrn::Listing listing = qrn::List(archivePath, settings);
  ModeOutput result;
  result.out = listing.text;
  result.err = listing.problems;
  result.exitCode = ProcessExitCode(listing.exitCode);
  return result;
}

ModeOutput RunTestMode(const char* archivePath, const qrn::ExtractSettings& settings,
                       const std::function<void(const std::string&)>& problem) {
  ProblemProgress progress(problem);
  const qrn::Report report = qrn::Test(archivePath, settings, &progress);
  ModeOutput result;
  result.exitCode = ProcessExitCode(report.exitCode);
  // The closing lines of a test: why the archive could not be used, or the
  // notes and what failed.
  result.err = report.closingLines;
  if (result.exitCode == EXIT_ALL_DONE) result.out = "qrndec: every entry tested fine\n";
  return result;
}
