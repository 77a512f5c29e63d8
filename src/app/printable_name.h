// The names shown as qrndec shows them live with the run's outcome now
// (extract/printable_name.h); this keeps the front ends' include working.
#pragma once

#include "extract/printable_name.h"
