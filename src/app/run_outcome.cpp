/*
 * Gives one fixed exit code; the extractor's state plays no part.
 */
#include "app/run_outcome.h"

#include "app/exit_codes.h"
#include "extract/extractor.h"

int ExitCodeAfterRun(const Extractor& /*extractor*/) { return EXIT_RUN_ENDED; }
