// The size of the file EntryWriter writes for an entry, told from the
// archive's records and the MPEG streams' frame headers, without decoding:
// the same walk over the entry's pieces, with each compressed piece
// measured (wav/stream_measure.h) instead of restored.
#pragma once

#include <cstdint>
#include <string>

#include "extract/entry_writer.h"

struct EntryOutputSize {
  // The file's size, or -1 when the writer cannot write the entry whole
  // (why says why, in the writer's words).
  int64_t bytes = -1;
  std::string why;
  // Some frame's count was taken on trust: the size may be larger than the
  // decode gives, never smaller.
  bool upperBound = false;
  // One-piece audio restored to WAV: the header's format.
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t width = 0;
};

// The entry whose header begins at `position`, written with the run's
// output forms (keepMp3, exactLength); only archive and opened are used of
// `run`. Safe on several threads at once over one open archive.
EntryOutputSize MeasureEntryOutput(const EntryWriting& run, int64_t position);
