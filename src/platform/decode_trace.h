// A diagnostic for tests: when the environment variable QRN_DECODE_TRACE
// names a file, each start of decoding one audio stream appends the line
// "decode PID" to it (opened for appending, so that the processes of a run
// may share it). Without the variable it does nothing.
#pragma once

void TraceDecodeStart();
