// What the command line's options ask of an extraction run, for both front
// ends.
#pragma once

#include "app/options.h"
#include "qrn/qrn.hpp"

// The run's settings; its workers are the program itself. `threads` 0 means
// one thread per core.
qrn::ExtractSettings ExtractSettingsFrom(const Options& options);
