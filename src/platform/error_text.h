// A short description of a system error code (GetLastError), for messages
// that tell the user why an archive or a folder could not be used.
#pragma once

#include <string>

#include "platform/win32.h"

std::string ErrorText(DWORD code);
