// Text for the user outside the dialog (help, version, listings, test
// results, messages of --keep-going): to standard output or error when they
// are redirected, else to the console of the program that started qrndec.
#pragma once

#include <cstdio>
#include <string>

// False when there is neither a redirected stream nor a console to attach to.
bool WriteToConsole(const std::string& text, bool toError);

// Standard output as a binary stream, when the caller redirected it to a
// file or a pipe; null when it is a console or not there at all.
FILE* RedirectedBinaryOutput();
