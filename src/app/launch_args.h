// The two paths of an extraction run, as the front ends read them from the
// command line or the system's dialogs. Made on the heap; they live as long
// as the process.
#pragma once

struct LaunchArgs {
  char* archivePath = nullptr;
  char* destinationFolder = nullptr;
};
