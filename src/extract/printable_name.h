// Names from an archive as they may be shown to the user.
#pragma once

#include <string>

// Replaces control characters (line feeds too) with '?': a name must not be
// able to fake lines or move the cursor where it is shown.
std::string PrintableName(const std::string& name);
