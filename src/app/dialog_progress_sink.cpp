/*
 * Turns byte counts into bar positions and passes them, with status and error texts, to a
 * ProgressView. BeginAll has to come before BeginFile, since it also zeroes the file size that
 * Advance measures against. Without a view the counters still move and nothing is shown.
 */
#include "app/dialog_progress_sink.h"

#include <cmath>
#include <cstdlib>

#include "extract/printable_name.h"
#include "app/progress_view.h"

namespace {

// Brings a counter back within 0 and its size after a move.
int64_t Clamp(int64_t value, int64_t size) {
  if (value < 0) value = 0;
  if (value > size) value = size;
  return value;
}

// An absurd count must neither overflow nor wrap round: a positive count
// never lowers a counter.
int64_t SaturatingAdd(int64_t value, int64_t count) {
  if (count > 0 && value > INT64_MAX - count) return INT64_MAX;
  if (count < 0 && value < INT64_MIN - count) return INT64_MIN;
  return value + count;
}

float Fraction(int64_t done, int64_t size) {
  return static_cast<float>(static_cast<double>(done) / static_cast<double>(size));
}

}  // namespace

int BarPosition(float fraction) {
  double position = static_cast<double>(fraction) * 100.0;
  // NaN and values outside 0 to 100 are caught before the cast, because converting a NaN or a too
  // large double to int is undefined.
  if (std::isnan(position) || position <= 0.0) return 0;
  if (position >= 100.0) return 100;
  return static_cast<int>(position);
}

void DialogProgressSink::SetFileFraction(float fraction) {
  const int position = BarPosition(fraction);
  // Steps too small to move the bar end here: 0.751 and 0.759 both give 75.
  if (view == nullptr || position == fileBarShown) return;
  fileBarShown = position;
  view->ShowFileBar(position);
}

void DialogProgressSink::SetTotalFraction(float fraction) {
  const int position = BarPosition(fraction);
  if (view == nullptr || position == totalBarShown) return;
  totalBarShown = position;
  view->ShowTotalBar(position);
}

void DialogProgressSink::Relay(const char* text, int32_t /*extra*/) { SetStatusText(text); }

void DialogProgressSink::SetStatusText(const char* text) {
  if (view != nullptr) view->ShowStatus(PrintableName(text != nullptr ? text : "").c_str());
}

bool DialogProgressSink::ReportError(const char* text) {
  return view != nullptr && view->AskToGoOn(PrintableName(text != nullptr ? text : "").c_str());
}

void DialogProgressSink::BeginFile(int64_t size) {
  fileSize = size;
  fileDone = 0;
  SetFileFraction(0.0f);
}

void DialogProgressSink::BeginAll(int64_t size) {
  totalSize = size;
  fileSize = 0;
  totalDone = 0;
  SetFileFraction(0.0f);
  SetTotalFraction(0.0f);
}

void DialogProgressSink::Advance(int64_t count, bool updateTotal) {
  // A count of -1 is a reset and not a step back by one byte; other negative counts do move the
  // counters back.
  if (count == -1) {
    if (updateTotal) {
      BeginAll(0);
    } else {
      BeginFile(0);
    }
    return;
  }
  // The run's counter moves even when updateTotal is false; only its bar is left alone.
  totalDone = Clamp(SaturatingAdd(totalDone, count), totalSize);
  fileDone = Clamp(SaturatingAdd(fileDone, count), fileSize);
  // With size 0 the clamp leaves 0, and 0/0 gives a NaN that BarPosition turns into 0.
  SetFileFraction(Fraction(fileDone, fileSize));
  if (updateTotal) SetTotalFraction(Fraction(totalDone, totalSize));
}
