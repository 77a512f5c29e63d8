// The Linux program: a terminal front end over the library (qrn.hpp). main reads
// the command line, starts the worker (worker.cpp) and then serves the
// user's side of the run on this thread: the terminal view, the close
// request (Ctrl-C on a terminal) and the signals.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/chosen_destination.h"
#include "app/exit_codes.h"
#include "app/extract_settings.h"
#include "app/modes.h"
#include "app/options.h"
#include "app/process_end.h"
#include "app/run_progress.h"
#include "qrn/qrn.hpp"
#include "terminal/launch.h"
#include "terminal/run_control.h"
#include "terminal/signals.h"
#include "terminal/stoppable_output.h"
#include "terminal/terminal_box.h"
#include "console/terminal_text.h"
#include "terminal/terminal_view.h"
#include "terminal/worker.h"

namespace {

TerminalView* g_view = nullptr;
// The run's paths, read by the worker until the process ends.
LaunchArgs g_launchArgs;

// A program started with a standard descriptor closed would hand that
// number to the first file it opens, and its messages would go there. The
// number is taken by the null device; standard output is taken for reading
// only, so that what is written there still fails as it would have
// (EBADF), as cat's output does: --stdout never writes nowhere with
// success.
void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int opened = open("/dev/null", fd <= 1 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool HasControllingTerminal() {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  close(tty);
  return true;
}

// The terminal is left as it was found: no box's settings, no view.
void RestoreTerminalAtExit() {
  RestoreTerminalAfterBox();
  if (g_view != nullptr) g_view->ClearForExit();
}

void ServeSignals(int signalFd, RunControl* control) {
  for (int number : TakeSignals(signalFd)) {
    // A second stop ends the process at once: the first one may be held
    // where no stop reaches, and so would the flush at exit.
    const bool again = control->StopRequested();
    std::optional<int> code = control->OnSignal(number);
    if (!code) continue;
    if (!again) EndProcess(*code);
    RestoreTerminalAtExit();
    EndProcessAtOnce(*code);
  }
}

[[noreturn]] void ServeUser(TerminalView* view, RunControl* control, int signalFd) {
  for (;;) {
    const auto wait = view->Tick(ViewClock::now());
    int timeoutMs = -1;
    if (wait >= ViewClock::duration::zero()) {
      timeoutMs = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    }
    pollfd fds[2] = {{view->WakeFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) view->DrainWake();
    if ((fds[1].revents & POLLIN) != 0) ServeSignals(signalFd, control);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Started by a run of this program as one of its workers, it does only
  // that.
  const int served = qrn::ServeAsWorker(argc, argv);
  if (served >= 0) return served;
  KeepStandardDescriptorsOpen();
  // A reader that went away is no reason to die: writes fail instead.
  signal(SIGPIPE, SIG_IGN);
  Options options;
  std::string error;
  if (!LaunchFromArguments(argc, argv, &options, &g_launchArgs, &error)) {
    WriteAll(STDERR_FILENO, "qrndec: " + SanitizeForTerminal(error, false) + "\n" + UsageText());
    return EXIT_QUIT;
  }
  if (options.help || options.version) {
    WriteAll(STDOUT_FILENO, options.help ? UsageText() : VersionText());
    return EXIT_ALL_DONE;
  }
  if (options.list || options.test) {
    const ModeOutput result =
        options.list ? RunListMode(g_launchArgs.archivePath, ExtractSettingsFrom(options))
                     : RunTestMode(g_launchArgs.archivePath, ExtractSettingsFrom(options), [](const std::string& problem) {
                         WriteAll(STDERR_FILENO,
                                  "qrndec: " + SanitizeForTerminal(problem, false) + "\n");
                       });
    WriteAll(STDOUT_FILENO, result.out);
    WriteAll(STDERR_FILENO, result.err);
    return result.exitCode;
  }

  // The entries' bytes are no text for a terminal.
  if (options.toStdout && isatty(STDOUT_FILENO) == 1) {
    WriteAll(STDERR_FILENO,
             "qrndec: standard output is a terminal; --stdout writes the entries' bytes there "
             "(redirect it to a file or a program)\n");
    return EXIT_QUIT;
  }

  // --here and --named-folder: the destination comes from the archive's
  // path, and one that cannot take a file ends the program before the run.
  if (options.destination != DestinationChoice::GIVEN) {
    std::string destination, problem;
    if (!PrepareChosenDestination(options.destination, g_launchArgs.archivePath,
                                  PathStyle{"/", '/', false}, &destination, &problem)) {
      WriteAll(STDERR_FILENO, "qrndec: " + SanitizeForTerminal(problem, false) + "\n");
      return EXIT_UNUSABLE;
    }
    delete[] g_launchArgs.destinationFolder;  // the "." a missing DEST stood for
    g_launchArgs.destinationFolder = new char[destination.size() + 1];
    destination.copy(g_launchArgs.destinationFolder, destination.size());
    g_launchArgs.destinationFolder[destination.size()] = '\0';
  }

  // Made once and never freed: the worker uses them until the process ends.
  const bool onTerminal = HasControllingTerminal();
  const int signalFd = InstallSignalPipe();
  TerminalView* view = new TerminalView(STDERR_FILENO, options.quiet);
  view->AnswerErrorsOk(options.keepGoing);
  RunSink* sink = new RunSink(view);
  RunStop* stop = new RunStop;
  RunJob* job = new RunJob;
  job->archive = g_launchArgs.archivePath;
  job->destination = g_launchArgs.destinationFolder;
  job->settings = ExtractSettingsFrom(options);
  job->settings.stop = stop->Handle();
  job->sink = sink;
  job->stop = stop;
  job->view = view;
  // Standard output as a stream that a stop can end while it waits on its
  // reader.
  StoppableOutput* output = nullptr;
  if (options.toStdout) {
    output = new StoppableOutput;
    job->settings.toStream = output->Open(STDOUT_FILENO);
    if (job->settings.toStream == nullptr) job->settings.toStream = stdout;
  }
  RunControl* control = new RunControl(stop, view, onTerminal);
  if (output != nullptr) control->WhenStopping([output] { output->Stop(); });
  sink->Watch(control);
  view->SetInterrupt(BoxInterrupt{signalFd, [=] { ServeSignals(signalFd, control); }});
  g_view = view;
  std::atexit(RestoreTerminalAtExit);

  if (!StartWorker(job)) EndProcess(EXIT_QUIT);
  ServeUser(view, control, signalFd);
}
