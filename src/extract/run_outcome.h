// How a finished run is told to the caller: the exit code, and the texts
// that name what could not be used or was not extracted.
#pragma once

#include <string>

struct RunReport;

// The exit code for a run that has ended (Extractor::LastReport).
int ExitCodeFor(const RunReport& report);

// Why the archive could not be used ("" when it could).
std::string UnusableArchiveText(const RunReport& report);
// What a summary of failed entries is about: an extraction, a test run, or
// a listing (which names the entries an extraction would not write whole).
enum class SummaryOf { EXTRACTION, TEST, LISTING };
// One line naming the entries that were not extracted (failed the test,
// cannot be extracted), and damage to the entry list, or "" when there are
// none.
std::string NotExtractedSummary(const RunReport& report, SummaryOf run = SummaryOf::EXTRACTION);
// The notes on entries that were written all the same, a line each.
std::string NotesText(const RunReport& report);
// One line naming the entries left alone because their files were there.
std::string SkippedSummary(const RunReport& report);
// One line naming the name patterns that matched no entry.
std::string UnusedPatternsText(const RunReport& report);
// What a finished run leaves on standard error: the patterns that matched
// nothing, the entries left alone, the entries not extracted; a line each,
// "" when there is nothing to say.
std::string ClosingLines(const RunReport& report);
