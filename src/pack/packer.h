// One qrnpack run: the tree walked, the base archive (if any) read, each
// entry planned, the work (comparing, encoding) done on every core, and the
// archive written in order under a temporary name, renamed into place only
// when it is whole. The front end reads the command line into PackOptions
// and shows what the run reports through its ProgressSink: BeginAll with the
// bytes of work of the whole run, then for each entry written SetStatusText
// with its shown name and BeginFile with its bytes of work, Advance(bytes,
// true) as that work is done, Note for a line to the user (a note, an
// entry's line under -v), and End once the run's reports are over. Called
// from the run's own thread; ReportError is never called.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decoders/decoder_launcher.h"
#include "encoders/encoder_process.h"
#include "progress/progress_sink.h"
#include "wav/wave_encoder.h"

struct PackOptions {
  std::string folder;
  std::string archive;
  std::string base;  // empty: a new archive
  bool store = false;
  bool settingsGiven = false;  // -b or --vbr
  Mp3Settings settings;
  bool dropMissing = false;
  // An update from a tree that holds only what changed (names with '/'):
  // base entries that are gone, base entries that stand under a new name
  // (old, new: copied as they are unless the tree has a file at the new
  // name, which is then a change to that entry), and base folder records
  // that are gone. A name the base does not have is refused.
  std::vector<std::string> removedEntries;
  std::vector<std::pair<std::string, std::string>> renamedEntries;
  std::vector<std::string> removedFolders;
  int threads = 0;  // 0: one per core
  bool verbose = false;
  // How worker processes are started (this program itself, with a switch);
  // empty programs and arguments: no worker processes, all work here.
  DecoderLauncher decoders;
  EncoderLauncher encoders;
  bool useProcesses = true;
};

struct PackCounts {
  int64_t kept = 0;
  int64_t encoded = 0;
  int64_t stored = 0;
  int64_t added = 0;
  int64_t dropped = 0;
};

struct PackResult {
  int exitCode = 0;
  PackCounts counts;
  int64_t entries = 0;
  std::vector<std::string> leftOut;  // "NAME: why"
  // The same, as (NAME, why).
  std::vector<std::pair<std::string, std::string>> leftOutParts;
  void LeaveOut(const std::string& name, const std::string& why) {
    leftOut.push_back(name + ": " + why);
    leftOutParts.emplace_back(name, why);
  }
  std::string problem;               // why no archive was written
};

// Runs the whole pack. `stop` may be set from any thread (a signal): the run
// ends, writes no archive, and exits with 255.
PackResult RunPack(const PackOptions& options, ProgressSink* sink, const std::atomic<bool>* stop);

// The summary line: "N entries: K kept, E encoded, S stored; A added, D dropped".
std::string SummaryLine(const PackResult& result);
