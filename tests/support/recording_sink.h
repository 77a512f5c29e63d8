// The one fake sink of the tests: records every call the core makes, in
// order, and answers errors as the test chooses (OK unless told otherwise).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "progress/progress_sink.h"

namespace qrn_test {

class RecordingSink : public ProgressSink {
 public:
  void SetStatusText(const char* text) override { calls.push_back("status " + std::string(text)); }
  bool ReportError(const char* text) override {
    errors.emplace_back(text);
    calls.push_back("error " + std::string(text));
    return answer ? answer(text) : true;
  }
  void BeginFile(int64_t size) override { calls.push_back("file " + std::to_string(size)); }
  void BeginAll(int64_t size) override {
    total = size;
    calls.push_back("all " + std::to_string(size));
    if (onBegin) onBegin();
  }
  void Advance(int64_t count, bool updateTotal) override {
    advances.push_back(count);
    allUpdateTotal = allUpdateTotal && updateTotal;
    calls.push_back("advance " + std::to_string(count) + (updateTotal ? " total" : ""));
    if (onAdvance) onAdvance(advances.size());
  }

  int64_t AdvancedBytes() const {
    int64_t sum = 0;
    for (int64_t a : advances) sum += a;
    return sum;
  }
  // Calls other than the per-block advances of decoding, for order checks.
  std::vector<std::string> CallsWithoutAdvances() const {
    std::vector<std::string> result;
    for (const std::string& call : calls)
      if (call.rfind("advance ", 0) != 0) result.push_back(call);
    return result;
  }
  bool Began() const { return total >= 0; }

  std::vector<std::string> calls;
  std::vector<std::string> errors;
  std::vector<int64_t> advances;
  bool allUpdateTotal = true;
  int64_t total = -1;  // the last BeginAll's size; -1 before any
  // Called when the run begins (BeginAll).
  std::function<void()> onBegin;
  // Called after each Advance with the number of Advance calls so far.
  std::function<void(size_t)> onAdvance;
  // The answer to an error box: true is OK, false is Cancel.
  std::function<bool(const std::string&)> answer;
};

}  // namespace qrn_test
