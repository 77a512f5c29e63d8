/*
 * Checks how progress counts turn into bar positions and status texts. Counts enter through
 * BeginAll, BeginFile and Advance; the sink keeps a size and a done count for the file and for the
 * run, clamps them, and hands fractions to its own display methods, which BarPosition maps to 0 to
 * 100. ObservedSink overrides those methods and sees each call, while RecordingView stands behind
 * a plain DialogProgressSink and sees only bars that move. The last test runs an extraction
 * through the library, with ViewProgress passing its progress to the sink.
 */
#include "app/dialog_progress_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/progress_view.h"
#include "app/run_progress.h"
#include "qrn/qrn.hpp"
#include "support/archive_builder.h"
#include "support/audio/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

// What the bars are told: which bar ('F' file, 'T' total) and the position.
struct BarEvent {
  char bar;
  int position;
  bool operator==(const BarEvent& o) const { return bar == o.bar && position == o.position; }
};

// Lets a failed comparison print F25 instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BarEvent& e) { return out << e.bar << e.position; }

// The accounting is observed through the display operations it calls; no
// window exists in these tests.
class ObservedSink : public DialogProgressSink {
 public:
  // Stores whole positions rather than fractions, so the tables can compare exact integers.
  void SetFileFraction(float fraction) override { events.push_back({'F', BarPosition(fraction)}); }
  void SetTotalFraction(float fraction) override { events.push_back({'T', BarPosition(fraction)}); }
  void SetStatusText(const char* text) override { texts.emplace_back(text); }
  // The accounting has no reason to raise an error, so a call here fails the test; returning true
  // then lets it go on.
  bool ReportError(const char* text) override {
    ADD_FAILURE() << "unexpected error box: " << text;
    return true;
  }

  std::vector<BarEvent> events;
  std::vector<std::string> texts;
};

// One call on the sink, written as data so that a table row can list a whole sequence. Apply turns
// it back into the call.
struct Step {
  enum Op { ALL, FILE, ADVANCE } op;
  int64_t value;
  // Read for ADVANCE only. With false the total bar is not repainted, but the run's count still
  // grows.
  bool updateTotal = true;
};

void Apply(ProgressSink& sink, const Step& s) {
  switch (s.op) {
    case Step::ALL: sink.BeginAll(s.value); break;
    case Step::FILE: sink.BeginFile(s.value); break;
    case Step::ADVANCE: sink.Advance(s.value, s.updateTotal); break;
  }
}

struct Counters {
  // Sizes first, then counts, with the run before the file in the second pair as in the first:
  // {1000, 400, 600, 400} is a run at 600 of 1000 and a file at 400 of 400.
  int64_t totalSize, fileSize, totalDone, fileDone;
};

// `before` brings a new sink into a state, then `step` is the call under test. `shown` covers that
// one call, while `after` is the result of the whole sequence.
struct AccountingCase {
  const char* name;
  std::vector<Step> before;
  Step step;
  std::vector<BarEvent> shown;  // by `step`, in order
  Counters after;
};

class SinkAccounting : public testing::TestWithParam<AccountingCase> {};

TEST_P(SinkAccounting, CountsAndShows) {
  const AccountingCase& c = GetParam();
  ObservedSink sink;
  ProgressSink& asInterface = sink;  // callers only know the interface
  for (const Step& s : c.before) Apply(asInterface, s);
  // Drops what the preparing steps painted.
  sink.events.clear();
  Apply(asInterface, c.step);
  EXPECT_EQ(sink.events, c.shown);
  EXPECT_EQ(sink.TotalSizeForTest(), c.after.totalSize);
  EXPECT_EQ(sink.FileSizeForTest(), c.after.fileSize);
  EXPECT_EQ(sink.TotalDoneForTest(), c.after.totalDone);
  EXPECT_EQ(sink.FileDoneForTest(), c.after.fileDone);
}

// The largest count a caller can pass. Added to a file count of 400 it no longer fits in 64 bits,
// so adding first and clamping afterwards would overflow.
const int64_t kMax = std::numeric_limits<int64_t>::max();
const std::vector<Step> kStarted = {{Step::ALL, 1000}, {Step::FILE, 400}};
// 100 counted, which puts the file bar at 25 and the total bar at 10.
const std::vector<Step> kHalfway = {{Step::ALL, 1000}, {Step::FILE, 400}, {Step::ADVANCE, 100}};

// Positions are truncated: after "minus_two_is_a_count" 98 of 400 is 24.5 % and shows as 24, and
// 98 of 1000 shows as 9. File and run are clamped each to its own size, so 150 on a run of 100
// stops there while a file of 1000 goes on to 150. In "file_bar_only" the run's count reaches 5
// although only the file bar is painted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SinkAccounting,
    testing::Values(
        AccountingCase{"advance_shows_file_then_total", kStarted, {Step::ADVANCE, 100}, {{'F', 25}, {'T', 10}},
                       {1000, 400, 100, 100}},
        AccountingCase{"file_stops_at_its_size",
                       {{Step::ALL, 1000}, {Step::FILE, 400}, {Step::ADVANCE, 300}},
                       {Step::ADVANCE, 300},
                       {{'F', 100}, {'T', 60}},
                       {1000, 400, 600, 400}},
        AccountingCase{"total_stops_at_its_size", {{Step::ALL, 100}, {Step::FILE, 1000}}, {Step::ADVANCE, 150},
                       {{'F', 15}, {'T', 100}}, {100, 1000, 100, 150}},
        AccountingCase{"zero_repaints_both", kHalfway, {Step::ADVANCE, 0}, {{'F', 25}, {'T', 10}},
                       {1000, 400, 100, 100}},
        AccountingCase{"file_bar_only", kStarted, {Step::ADVANCE, 5, false}, {{'F', 1}}, {1000, 400, 5, 5}},
        AccountingCase{"negative_count_moves_back", kHalfway, {Step::ADVANCE, -30}, {{'F', 17}, {'T', 7}},
                       {1000, 400, 70, 70}},
        AccountingCase{"minus_two_is_a_count", kHalfway, {Step::ADVANCE, -2}, {{'F', 24}, {'T', 9}},
                       {1000, 400, 98, 98}},
        AccountingCase{"not_below_zero", kHalfway, {Step::ADVANCE, -500}, {{'F', 0}, {'T', 0}}, {1000, 400, 0, 0}},
        // -1 is a reset request, not a count. As BeginAll(0) it leaves fileDone.
        AccountingCase{"reset_run", kHalfway, {Step::ADVANCE, -1, true}, {{'F', 0}, {'T', 0}}, {0, 0, 0, 100}},
        AccountingCase{"reset_file", kHalfway, {Step::ADVANCE, -1, false}, {{'F', 0}}, {1000, 0, 100, 0}},
        // Sizes of 0: 0 / 0 is not a number and shows as an empty bar.
        AccountingCase{"before_any_begin", {}, {Step::ADVANCE, 10}, {{'F', 0}, {'T', 0}}, {0, 0, 0, 0}},
        AccountingCase{"after_reset_run", {{Step::ALL, 1000}, {Step::ADVANCE, -1}}, {Step::ADVANCE, 10},
                       {{'F', 0}, {'T', 0}}, {0, 0, 0, 0}},
        // 29 / 100 as a float lies just below 0.29; the position is truncated.
        AccountingCase{"float_rounding", {{Step::FILE, 100}}, {Step::ADVANCE, 29}, {{'F', 28}, {'T', 0}},
                       {0, 100, 0, 29}},
        AccountingCase{"begin_all", kHalfway, {Step::ALL, 500}, {{'F', 0}, {'T', 0}}, {500, 0, 0, 100}},
        AccountingCase{"begin_file", kHalfway, {Step::FILE, 300}, {{'F', 0}}, {1000, 300, 100, 0}},
        AccountingCase{"total_goes_on_across_files",
                       {{Step::ALL, 1000}, {Step::FILE, 400}, {Step::ADVANCE, 400}, {Step::FILE, 0}, {Step::FILE, 600}},
                       {Step::ADVANCE, 150},
                       {{'F', 25}, {'T', 55}},
                       {1000, 600, 550, 150}},
        // Huge counts saturate instead of wrapping round to an empty bar.
        AccountingCase{"huge_counts", {{Step::ALL, 1000}, {Step::FILE, 400}, {Step::ADVANCE, kMax}},
                       {Step::ADVANCE, kMax}, {{'F', 100}, {'T', 100}}, {1000, 400, 1000, 400}},
        AccountingCase{"huge_negative_counts",
                       kHalfway,
                       {Step::ADVANCE, std::numeric_limits<int64_t>::min()},
                       {{'F', 0}, {'T', 0}},
                       {1000, 400, 0, 0}}),
    [](const testing::TestParamInfo<AccountingCase>& info) { return std::string(info.param.name); });

// A count is held to its size, and a size is 0 until its Begin call. The first 10 is therefore
// dropped; after BeginFile(100) the file takes the 50, but the run stays at 0 because BeginAll was
// not called. For the total to move, BeginAll has to come before Advance.
TEST(SinkCounters, AdvanceBeforeAnyBeginClampsToZero) {
  ObservedSink sink;
  sink.Advance(10, true);
  sink.BeginFile(100);
  sink.Advance(50, true);
  EXPECT_EQ(sink.FileDoneForTest(), 50);
  EXPECT_EQ(sink.TotalDoneForTest(), 0) << "the run's size is still 0";
}

struct PositionCase {
  float fraction;
  int position;
};

class BarPositionTest : public testing::TestWithParam<PositionCase> {};

TEST_P(BarPositionTest, TruncatesTowardZero) {
  EXPECT_EQ(BarPosition(GetParam().fraction), GetParam().position) << GetParam().fraction;
}

// The rows for 0.29 and 0.01 need the product in more than float precision. 0.29f is about
// 0.28999999, and 100 times that is 28.999999, truncated to 28; rounded to a float the product
// would be 29. NaN and the infinities must be handled before the conversion, since turning them
// into an int is undefined.
INSTANTIATE_TEST_SUITE_P(Cases, BarPositionTest,
                         testing::Values(PositionCase{0.0f, 0}, PositionCase{0.999f, 99}, PositionCase{1.0f, 100},
                                         PositionCase{0.5f, 50}, PositionCase{0.29f, 28},
                                         // 0.01 as a float is just below 0.01.
                                         PositionCase{0.01f, 0}, PositionCase{0.0099f, 0},
                                         PositionCase{std::nanf(""), 0},
                                         // Out of range: kept on the bar.
                                         PositionCase{-0.5f, 0}, PositionCase{1.5f, 100},
                                         PositionCase{std::numeric_limits<float>::infinity(), 100},
                                         PositionCase{-std::numeric_limits<float>::infinity(), 0}));

// The number passed along has no effect on the text, whether zero, negative or positive, and an
// empty text is passed on like any other.
TEST(SinkStatus, RelayShowsTheTextThroughSetStatusText) {
  ObservedSink sink;
  sink.Relay("a\\b.wav", 0);
  sink.Relay("second", -12345);
  sink.Relay("", 7);
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"a\\b.wav", "second", ""}));
}

// A sink without a view must accept each of these calls and still keep its counts.
TEST(SinkDisplay, DoesNothingWithoutAView) {
  DialogProgressSink sink;
  EXPECT_FALSE(sink.ReportError("Copy error!")) << "without a view an error counts as Cancel";
  sink.SetStatusText("name");
  sink.Relay("name", 1);
  sink.SetFileFraction(0.5f);
  // Not a number is what 0 / 0 gives while a size is still 0, so it can reach this method in
  // ordinary use.
  sink.SetTotalFraction(std::nanf(""));
  sink.BeginAll(1000);
  sink.BeginFile(400);
  sink.Advance(100, true);
  EXPECT_EQ(sink.TotalDoneForTest(), 100);
  EXPECT_EQ(sink.FileDoneForTest(), 100);
}

// Records what the sink asks the front end to show.
class RecordingView : public ProgressView {
 public:
  // Texts, bars and errors share one log, told apart by their prefix, so a test can check the
  // order between them.
  void ShowStatus(const char* text) override { log.push_back(std::string("S:") + text); }
  void ShowFileBar(int position) override { Bar('F', position); }
  void ShowTotalBar(int position) override { Bar('T', position); }
  bool AskToGoOn(const char* text) override {
    log.push_back(std::string("E:") + text);
    return true;
  }
  // Built by appending: GCC 12 warns (-Wrestrict, wrongly) about "F" + a
  // temporary string.
  void Bar(char which, int position) {
    std::string entry(1, which);
    entry += std::to_string(position);
    log.push_back(entry);
  }
  bool ConfirmClose() override { return false; }
  std::vector<std::string> log;
};

// A position equal to the last one sent for that bar is held back. At 65 bytes the file stands at
// 25.4 % and the run at 6.3 %, which truncate to the 25 and 6 already shown. The first 0 of each
// bar is sent, so a new sink does not take its bars to be at 0 already.
TEST(SinkDisplay, ShowsTextsAndOnlyBarsThatMove) {
  RecordingView view;
  DialogProgressSink sink(&view);
  sink.BeginAll(1024);       // both bars to 0
  sink.SetStatusText("a.wav");
  sink.BeginFile(256);       // the file bar already stands at 0
  sink.Advance(64, true);    // file 25 %, total 6 %
  sink.Advance(1, true);     // neither moves
  sink.Advance(191, true);   // file full, total 25 %
  EXPECT_TRUE(sink.ReportError("Copy error!"));  // OK goes on
  EXPECT_EQ(view.log, (std::vector<std::string>{"F0", "T0", "S:a.wav", "F25", "T6", "F100", "T25",
                                                "E:Copy error!"}));
}

}  // namespace

namespace {

// A run through the library shows what the core shows: each entry's name,
// and after an audio entry no name and an empty entry bar until the next.
TEST(SinkThroughTheLibrary, AnAudioEntryLeavesNoNameBehind) {
  qrn_test::TempDir dir;
  qrn_test::ArchiveBuilder b;
  b.Header();
  const auto mp3 = audio_fixtures::Mp3("stereo_44100");
  // Bytes of one second of sound: 44100 samples, 2 channels, 2 bytes each, 176400 in all. The
  // entry's size adds the 44 bytes of the wave header.
  const uint32_t second = 44100 * 2 * 2;
  b.CompressedEntry("a.wav", second + 44, qrn_test::MakeWaveHeader(44100, 2, 16, second),
                    qrn_test::ByteVector(mp3.begin(), mp3.end()));
  // A second entry, to show that the next name appears after the blank one.
  b.PlainEntry("b.txt", qrn_test::Text("hello"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "a.qrn"));

  RecordingView view;
  DialogProgressSink sink(&view);
  // Joins the two sides: the library reports to `progress`, which drives the sink, which calls the
  // view.
  ViewProgress progress(&sink, nullptr);
  qrn::ExtractSettings settings;
  // The texts are compared in exact order below, which relies on the entries being reported one
  // after the other.
  settings.threads = 1;
  const qrn::Report report = qrn::Extract(dir.FilePath("a.qrn"), dir.FilePath("out"), settings, &progress);
  // Stops here on failure, as the log of a broken run would only add misleading errors.
  ASSERT_EQ(report.exitCode, 0) << report.closingLines;
  std::vector<std::string> shown;
  for (const std::string& line : view.log) {
    if (line.rfind("S:", 0) == 0) shown.push_back(line);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"S:a.wav", "S:", "S:b.txt"}));
  // The entry bar went back to its start as the name went.
  const auto blank = std::find(view.log.begin(), view.log.end(), "S:");
  // Needed before stepping back by one. It also catches an empty log, where begin and end are the
  // same.
  ASSERT_NE(blank, view.log.begin());
  EXPECT_EQ(*(blank - 1), "F0");
}

}  // namespace
