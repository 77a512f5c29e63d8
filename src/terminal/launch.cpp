#include "terminal/launch.h"

#include <new>
#include <string>

#include "app/command_line.h"
#include "platform/posix_cmdline.h"
#include "platform/win32.h"

namespace {

constexpr size_t DESTINATION_BUFFER_SIZE = 1000;

}  // namespace

bool LaunchFromArguments(int argc, char** argv, LaunchArgs* launchArgs) {
  std::string argumentText;
  std::string commandLine;
  if (!ComposePosixCommandLine(argc, argv, &argumentText, &commandLine)) return false;
  SetCommandLineForPosix(commandLine.c_str());
  if (!ParseCommandLine(argumentText.c_str(), launchArgs)) return false;
  if (launchArgs->destinationFolder == nullptr) {
    char* buffer = new (std::nothrow) char[DESTINATION_BUFFER_SIZE];
    if (buffer == nullptr || !FindDefaultDestination(buffer, DESTINATION_BUFFER_SIZE)) {
      delete[] buffer;
      return false;
    }
    launchArgs->destinationFolder = buffer;
  }
  return true;
}
