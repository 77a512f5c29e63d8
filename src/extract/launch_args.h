// The two paths of the one run: the archive and the destination folder.
#pragma once

struct LaunchArgs {
  char* archivePath = nullptr;
  char* destinationFolder = nullptr;
};
