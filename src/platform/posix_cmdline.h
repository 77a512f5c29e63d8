// The command line of the POSIX build: main() has argc/argv, while the
// program reads a Windows-style command line (GetCommandLineA and the argument
// text handed to WinMain). This puts one together from the other.
#pragma once

#include <string>

// argumentText: every argument after the program's name in double quotes,
// separated by one blank. fullCommandLine: the program's name (argv[0], its
// last '/' shown as '\', the separator Windows puts in front of the file
// name) in double quotes, then a blank and the argument text when
// there is one. False, and both outputs untouched, when an argument or the
// program's name holds a double quote: such a command line cannot be written
// in the Windows form, and the program must not start.
bool ComposePosixCommandLine(int argc, char** argv, std::string* argumentText,
                             std::string* fullCommandLine);
