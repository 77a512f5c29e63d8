/*
 * Turns a RunReport into an exit code and message texts, leaving the report unchanged. The text
 * functions return an empty string when they have nothing to say, and ClosingLines relies on that
 * to drop lines. The one-line texts carry entry names and reasons raw; ClosingLines masks them
 * with PrintableName and adds the prefix, so a caller showing one directly has to mask it itself.
 */
#include "extract/run_outcome.h"

#include "progress/exit_codes.h"
#include "extract/printable_name.h"
#include "extract/extractor.h"

int ExitCodeFor(const RunReport& report) {
  using End = RunReport::End;
  switch (report.end) {
    case End::NOT_RUN:
    case End::STOPPED:
      return EXIT_QUIT;
    case End::ARCHIVE_UNUSABLE:
      return EXIT_UNUSABLE;
    case End::WALK_ENDED:
      return EXIT_INCOMPLETE;
    case End::FINISHED:
      break;
  }
  // Reaching the end is not enough: with no failed entry, a single unmatched pattern still gives
  // EXIT_INCOMPLETE. Skipped entries do not affect the code.
  return report.failedCount > 0 || report.entryListDamaged || !report.unusedPatterns.empty()
             ? EXIT_INCOMPLETE
             : EXIT_ALL_DONE;
}

std::string UnusableArchiveText(const RunReport& report) {
  return report.end == RunReport::End::ARCHIVE_UNUSABLE ? report.problem : std::string();
}

std::string NotExtractedSummary(const RunReport& report, SummaryOf run) {
  std::string text;
  if (report.failedCount > 0) {
    const bool one = report.failedCount == 1;
    text = std::to_string(report.failedCount) + (one ? " entry" : " entries");
    switch (run) {
      case SummaryOf::EXTRACTION:
        text += one ? " was not extracted: " : " were not extracted: ";
        break;
      case SummaryOf::TEST:
        text += " failed the test: ";
        break;
      case SummaryOf::LISTING:
        text += " cannot be extracted: ";
        break;
    }
    for (size_t i = 0; i < report.failedNames.size(); ++i) {
      if (i > 0) text += ", ";
      text += report.failedNames[i];
      // The bounds check lets failedReasons be shorter than failedNames; a name without a reason
      // gets no brackets.
      if (i < report.failedReasons.size() && !report.failedReasons[i].empty()) {
        text += " (" + report.failedReasons[i] + ")";
      }
    }
    // The names are capped but the count is not: 13 failures with 10 names end in "and 3 more".
    const int64_t unnamed = report.failedCount - static_cast<int64_t>(report.failedNames.size());
    if (unnamed > 0) text += " and " + std::to_string(unnamed) + " more";
  }
  if (report.entryListDamaged) {
    text += text.empty() ? "" : "; ";
    text += report.damage.empty() ? "the entry list is damaged" : report.damage;
  }
  // Added only after other text, because "there" points back to the failure or damage just named.
  if (report.end == RunReport::End::WALK_ENDED && !text.empty()) {
    text += "; the run stopped there, later entries were not reached";
  }
  return text;
}

std::string NotesText(const RunReport& report) {
  std::string lines;
  for (const std::string& note : report.notes) lines += "qrndec: " + PrintableName(note) + "\n";
  return lines;
}

std::string SkippedSummary(const RunReport& report) {
  std::string text;
  if (report.skippedCount > 0) {
    text = std::to_string(report.skippedCount) +
           (report.skippedCount == 1 ? " entry was" : " entries were") +
           " left alone, their files were there already: ";
    for (size_t i = 0; i < report.skippedNames.size(); ++i) {
      if (i > 0) text += ", ";
      text += report.skippedNames[i];
    }
    const int64_t unnamed = report.skippedCount - static_cast<int64_t>(report.skippedNames.size());
    if (unnamed > 0) text += " and " + std::to_string(unnamed) + " more";
  }
  return text;
}

std::string UnusedPatternsText(const RunReport& report) {
  std::string text;
  for (const std::string& pattern : report.unusedPatterns) {
    // Patterns a and b give: no entry matches 'a', 'b'.
    text += (text.empty() ? "no entry matches " : ", ") + ("'" + pattern + "'");
  }
  return text;
}

std::string StoppedText(const RunReport& report) {
  if (report.end != RunReport::End::STOPPED) return std::string();
  std::string text = "stopped";
  // The kept name wins; without one, only the unfinished file is mentioned, and with neither the
  // text is just "stopped".
  if (!report.stoppedKeptAs.empty()) {
    text += "; " + report.stoppedIn + " was not finished, what was written is in " +
            report.stoppedKeptAs;
  } else if (!report.stoppedIn.empty()) {
    text += "; " + report.stoppedIn + " was not finished";
  }
  return text;
}

std::string ClosingLines(const RunReport& report) {
  std::string lines;
  const std::string stopped = StoppedText(report);
  if (!stopped.empty()) lines += "qrndec: " + PrintableName(stopped) + "\n";
  // Appended as it is: these lines already have prefix and masking, and a second PrintableName
  // would turn their line feeds into '?'.
  lines += NotesText(report);
  for (const std::string& line :
       {UnusedPatternsText(report), SkippedSummary(report), NotExtractedSummary(report)}) {
    if (!line.empty()) lines += "qrndec: " + PrintableName(line) + "\n";
  }
  return lines;
}
