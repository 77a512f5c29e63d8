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

  // The start-up takes the text before the name's last backslash as the
  // program's folder, and uses it as a path: only the separator in front of
  // the file name is shown as a backslash, so that the folder is the real one.
  std::string full = "\"";
  full += program;
  const size_t slash = full.find_last_of('/');
  if (slash != std::string::npos) full[slash] = '\\';
  full += '"';
  if (!arguments.empty()) {
    full += ' ';
    full += arguments;
  }
  *argumentText = std::move(arguments);
  *fullCommandLine = std::move(full);
  return true;
}
