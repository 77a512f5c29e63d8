// Builds the Windows-form command line from main()'s arguments.
#include "platform/posix_cmdline.h"

#include <cstring>
#include <utility>

bool ComposePosixCommandLine(int argc, char** argv, std::string* argumentText,
                             std::string* fullCommandLine) {
  if (argumentText == nullptr || fullCommandLine == nullptr) return false;
  const char* program = (argc > 0 && argv != nullptr && argv[0] != nullptr) ? argv[0] : "";
  if (std::strchr(program, '"') != nullptr) return false;

  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    if (std::strchr(argument, '"') != nullptr) return false;
    if (i > 1) arguments += ' ';
    arguments += '"';
    arguments += argument;
    arguments += '"';
  }

  std::string full = "\"";
  for (const char* p = program; *p != '\0'; ++p) full += (*p == '/') ? '\\' : *p;
  full += '"';
  if (!arguments.empty()) {
    full += ' ';
    full += arguments;
  }
  *argumentText = std::move(arguments);
  *fullCommandLine = std::move(full);
  return true;
}
