// qrnpack's front end over the library (qrn::Pack): the command line, the
// stop requests, the view, the outcome. The same on both platforms; the view
// knows which console it draws on.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/printable_name.h"
#include "platform/stop_request.h"
#include "qrn/qrn.hpp"
#include "qrnpack/pack_options.h"
#include "qrnpack/pack_view.h"

#ifndef QRNPACK_VERSION
#define QRNPACK_VERSION "0.0.0"
#endif

namespace {

std::atomic<bool> stopRequested{false};

// The run's progress onto the console view, and the user's stop into it.
class PackProgress : public qrn::Progress {
 public:
  explicit PackProgress(ConsolePackView* view) : view(view) {}
  void Begin(int64_t totalBytes) override { view->BeginAll(totalBytes); }
  void Entry(const std::string& name, int64_t bytes) override {
    view->SetStatusText(NameAsShown(name).c_str());
    view->BeginFile(bytes);
  }
  void Advance(int64_t bytes) override { view->Advance(bytes, true); }
  void Note(const std::string& line) override { view->Note(line.c_str()); }
  // The packer asks nothing; a problem would be shown as a note, answered OK.
  bool Problem(const std::string& text) override { return view->ReportError(text.c_str()); }
  bool StopRequested() override { return stopRequested.load(); }
  void End() override { view->End(); }

 private:
  ConsolePackView* view;
};

}  // namespace

int main(int argc, char** argv) {
  // Started by a run of this program as one of its workers, it does only that.
  const int served = qrn::ServeAsWorker(argc, argv);
  if (served >= 0) return served;

  std::vector<std::string> words(argv + 1, argv + argc);
  PackCommand command = ReadPackCommand(words);
  switch (command.action) {
    case PackCommand::Action::HELP:
      std::fputs(PackHelpText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case PackCommand::Action::VERSION:
      std::printf("qrnpack %s (LAME %s)\n", QRNPACK_VERSION, qrn::LameVersion().c_str());
      return std::fflush(stdout) == 0 ? 0 : 2;
    case PackCommand::Action::USAGE_ERROR:
      std::fprintf(stderr, "qrnpack: %s\nTry 'qrnpack --help'.\n", command.error.c_str());
      return 255;
    case PackCommand::Action::PACK:
      break;
  }
  StopRequest::RouteInto(&stopRequested);
  command.settings.workers = qrn::Workers::OwnProgram();
  // A stop is seen also while the run waits on its encoders.
  command.settings.stop = &stopRequested;

  ConsolePackView view(command.quiet);
  PackProgress progress(&view);
  const qrn::PackReport report = qrn::Pack(command.folder, command.archive, command.settings, &progress);
  view.ClearForExit();
  // Names from the tree and paths from the command line are shown as
  // qrndec shows names: a control character never reaches the terminal.
  for (const auto& [name, why] : report.leftOut) {
    std::fprintf(stderr, "qrnpack: left out %s\n", PrintableName(name + ": " + why).c_str());
  }
  if (!report.problem.empty()) std::fprintf(stderr, "qrnpack: %s\n", PrintableName(report.problem).c_str());
  if (!report.summary.empty()) std::fprintf(stderr, "qrnpack: %s\n", report.summary.c_str());
  return report.exitCode;
}
