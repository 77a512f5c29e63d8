#include "win32/startup.h"

#include <cstdlib>
#include <new>
#include <string>

#include "app/chosen_destination.h"
#include "app/decoder_switch.h"
#include "app/dialog_progress_sink.h"
#include "app/exit_codes.h"
#include "app/extract_settings.h"
#include "app/modes.h"
#include "app/printable_name.h"
#include "app/process_end.h"
#include "app/run_progress.h"
#include "qrn/qrn.hpp"
#include "res/resource.h"
#include "win32/app_state.h"
#include "win32/command_line.h"
#include "win32/console_output.h"
#include "win32/dialog_view.h"
#include "win32/open_dialogs.h"
#include "win32/progress_window.h"

namespace {

constexpr int LOAD_STRING_SIZE = 100;
constexpr size_t DESTINATION_BUFFER_SIZE = 1000;

char g_title[LOAD_STRING_SIZE];
// --stdout: where the entries go.
FILE* g_toStream = nullptr;
char g_className[LOAD_STRING_SIZE];
// The run's settings, made before the worker starts.
qrn::ExtractSettings g_settings;

// Text for the user outside the dialog: on the console or redirected
// streams when there are any, else in a box.
void Tell(const std::string& text, bool isError) {
  if (!text.empty() && !WriteToConsole(text, isError)) {
    MessageBoxA(nullptr, text.c_str(), isError ? ERROR_CAPTION : CLOSE_CONFIRMATION_CAPTION,
                MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
  }
}

// Reads the command line into g_options and g_launchArgs, and serves the
// modes that need no window: help, version, list and test. Ends the process
// after a usage error or one of those modes.
void ReadCommandLine(const char* argumentText) {
  std::string error;
  if (!ParseCommandLine(argumentText, &g_launchArgs, &g_options, &error)) {
    Tell("qrndec: " + error + "\n" + UsageText(), true);
    EndProcess(EXIT_QUIT);
  }
  if (g_options.help) {
    Tell(UsageText(), false);
    EndProcess(EXIT_ALL_DONE);
  }
  if (g_options.version) {
    Tell(VersionText(), false);
    EndProcess(EXIT_ALL_DONE);
  }
  if (g_options.toStdout) {
    // The entries' bytes go where the caller sent standard output; a
    // console is no place for them.
    g_toStream = RedirectedBinaryOutput();
    if (g_toStream == nullptr) {
      Tell("qrndec: standard output is not redirected; --stdout writes the entries' bytes there "
           "(redirect it to a file or a program)\n", true);
      EndProcess(EXIT_QUIT);
    }
  }
  if (!g_options.list && !g_options.test) return;
  const ModeOutput result =
      g_options.list ? RunListMode(g_launchArgs.archivePath, ExtractSettingsFrom(g_options))
                     : RunTestMode(g_launchArgs.archivePath, ExtractSettingsFrom(g_options), [](const std::string& problem) {
                         WriteToConsole("qrndec: " + problem + "\n", true);
                       });
  WriteToConsole(result.out, false);
  Tell(result.err, true);
  EndProcess(result.exitCode);
}

// A bare start: the archive and the destination come from the system's
// dialogs, the options are the defaults. Ends the process after Cancel or
// when no run can start.
void AskForRunPaths() {
  const int exitCode = ChooseRunPaths(nullptr, &g_launchArgs);
  if (exitCode != EXIT_ALL_DONE) EndProcess(exitCode);
}

// --here, --named-folder and --ask (the verbs of the archive's menu in
// Explorer): the destination comes from the archive's path or from the
// folder picker opened in its folder. A destination that cannot take a file
// ends the process with a box and 2, before anything is written.
void ChooseDestinationFromArchive() {
  switch (g_options.destination) {
    case DestinationChoice::GIVEN:
      return;
    case DestinationChoice::ASK: {
      const int exitCode = ChooseDestination(nullptr, &g_launchArgs);
      if (exitCode != EXIT_ALL_DONE) EndProcess(exitCode);
      return;
    }
    case DestinationChoice::HERE:
    case DestinationChoice::NAMED_FOLDER:
      break;
  }
  std::string destination, problem;
  if (!PrepareChosenDestination(g_options.destination, g_launchArgs.archivePath,
                                PathStyle{"\\/", '\\', true}, &destination, &problem)) {
    MessageBoxA(nullptr, PrintableName(problem).c_str(), ERROR_CAPTION, MB_OK | MB_ICONERROR);
    EndProcess(EXIT_UNUSABLE);
  }
  char* copy = new char[destination.size() + 1];
  destination.copy(copy, destination.size());
  copy[destination.size()] = '\0';
  g_launchArgs.destinationFolder = copy;
}

}  // namespace

void RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = nullptr;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszMenuName = MAKEINTRESOURCEA(IDC_QRNDEC);
  windowClass.lpszClassName = g_className;
  windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_QRNDEC));
  RegisterClassExA(&windowClass);
}

bool CreateMainWindows(HINSTANCE instance, int /*showCommand*/) {
  g_instance = instance;
  HWND window = CreateWindowExA(0, g_className, g_title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return false;
  g_mainWindow = window;
  InitCommonControls();
  g_dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), window,
                                ProgressDialogProc, 0);
  return g_dialog != nullptr;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI WorkerMain(LPVOID /*parameter*/) {
  // The sink is checked too: without it the run would have nowhere to report.
  if (g_run == nullptr || g_sink == nullptr || g_run->IsBusy() ||
      g_mainWindow == nullptr || g_dialog == nullptr || g_launchArgs.archivePath == nullptr) {
    EndProcess(EXIT_QUIT);
  }
  if (g_launchArgs.destinationFolder == nullptr) {
    char* buffer = new (std::nothrow) char[DESTINATION_BUFFER_SIZE];
    if (buffer == nullptr || !FindDefaultDestination(buffer, DESTINATION_BUFFER_SIZE)) {
      EndProcess(EXIT_QUIT);
    }
    g_launchArgs.destinationFolder = buffer;
  }
  if (!g_options.quiet) {
    ShowWindow(g_dialog, SW_SHOW);
    StartAnimation(g_dialog);
  }
  ViewProgress progress(g_sink, g_run);
  g_run->SetBusy(true);
  const qrn::Report report =
      qrn::Extract(g_launchArgs.archivePath, g_launchArgs.destinationFolder, g_settings, &progress);
  g_run->SetBusy(false);
  EndDialog(g_dialog, 0);

  const int exitCode = ProcessExitCode(report.exitCode);
  if (exitCode == EXIT_UNUSABLE) {
    // The one failure that gets a box of its own: nothing was extracted.
    MessageBoxA(nullptr, PrintableName(report.problem).c_str(), ERROR_CAPTION,
                MB_OK | MB_ICONERROR);
  } else {
    // Entries that failed without a box stay silent in the window; a caller
    // with a console or a redirected error stream reads them there.
    WriteToConsole(report.closingLines, true);
  }
  EndProcess(exitCode);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR argumentText,
                   int showCommand) {
  // Started again as a decoder for a run of this program, it does only that.
  if (IsDecoderSwitch(argumentText != nullptr ? argumentText : "")) {
    std::string program = "qrndec";
    std::string decoderSwitch = DECODER_PROCESS_SWITCH;
    char* arguments[] = {program.data(), decoderSwitch.data(), nullptr};
    ExitProcess(static_cast<UINT>(qrn::ServeAsWorker(2, arguments)));
  }
  if (IsBareStart(argumentText)) {
    AskForRunPaths();
  } else {
    ReadCommandLine(argumentText);
    ChooseDestinationFromArchive();
  }
  LoadStringA(instance, IDS_APP_TITLE, g_title, LOAD_STRING_SIZE);
  LoadStringA(instance, IDC_QRNDEC, g_className, LOAD_STRING_SIZE);
  RegisterMainWindowClass(instance);
  // Without its windows no run can start.
  if (!CreateMainWindows(instance, showCommand)) return EXIT_QUIT;

  g_view = new DialogView(g_dialog, g_options.keepGoing);
  g_sink = new DialogProgressSink(g_view);
  g_run = new RunStop;
  g_settings = ExtractSettingsFrom(g_options);
  g_settings.toStream = g_toStream;
  g_settings.stop = g_run->Handle();

  HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDC_QRNDEC));
  // Without a worker nothing would ever be shown or end the process.
  if (CreateThread(nullptr, 0, WorkerMain, nullptr, 0, nullptr) == nullptr) EndProcess(EXIT_QUIT);

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0)) {
    if (!TranslateAcceleratorA(message.hwnd, accelerators, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // The quit message's code ends the process here rather than through the
  // return, so that it cannot race the worker's own end.
  EndProcess(static_cast<int>(message.wParam));
}
