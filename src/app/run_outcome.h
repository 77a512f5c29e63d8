// The exit code that tells a caller how a run ended.
#pragma once

class Extractor;

// After Extractor::Run has returned.
int ExitCodeAfterRun(const Extractor& extractor);
