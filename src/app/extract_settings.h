// What the command line's options ask of an extraction run, for both front
// ends.
#pragma once

#include "app/options.h"
#include "extract/extractor.h"

// `threads` 0 means one thread per core.
ExtractOptions ExtractOptionsFrom(const Options& options);
