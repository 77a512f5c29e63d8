// Entry point of the POSIX build: hands the arguments to WinMain as the
// argument text a Windows program would get.
#include <cstdlib>
#include <string>

#include "win32/startup.h"
#include "platform/posix_cmdline.h"

int main(int argc, char** argv) {
  std::string argumentText;
  std::string commandLine;
  // An argument holding a double quote cannot be expressed on the command
  // line the program reads.
  if (!ComposePosixCommandLine(argc, argv, &argumentText, &commandLine)) return -1;
  SetCommandLineForPosix(commandLine.c_str());
  int code = WinMain(GetModuleHandleA(nullptr), nullptr, argumentText.data(), SW_SHOWNORMAL);
  exit(code);
}
