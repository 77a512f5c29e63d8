// Whether a file of the tree is, byte for byte, what qrndec writes for an
// entry of the base archive: by default, with --exact-length, or (one-piece
// audio) with --keep-mp3. Compressed pieces are restored by the same
// restorer qrndec uses, into a scratch file beside the new archive, from
// blocks a decoder process decodes, or here under one lock (LAME's decoder
// cannot run in two threads of a process).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "decoders/decoder_process.h"
#include "pack/base_archive.h"
#include "platform/in_file.h"
#include "platform/read_ahead_file.h"
#include "wav/wave_encoder.h"

// UNRESTORABLE: the entry's audio does not restore whole (its restorer
// fails, as qrndec's would): no file can be what qrndec writes for it, and
// whatever stands in its place is no change to it.
enum class Match { SAME, DIFFERENT, UNRESTORABLE, FAILED };

class EntryMatcher {
 public:
  // `decoders`: how to start a decoder process, or null to decode here.
  // `decodeLock` guards every decode done in this process.
  EntryMatcher(const BaseArchive* base, const std::string& scratchPath,
               const DecoderLauncher* decoders, std::mutex* decodeLock);
  ~EntryMatcher();
  EntryMatcher(const EntryMatcher&) = delete;
  EntryMatcher& operator=(const EntryMatcher&) = delete;

  // `file` against the entry as qrndec restores it. FAILED: the comparison
  // itself failed (*why), which is no answer.
  Match SameAsRestored(const BaseEntry& entry, const InFile& file, int64_t fileSize, std::string* why);
  // `file` against the entry's stream as --keep-mp3 writes it.
  Match SameAsStream(const BaseEntry& entry, const InFile& file, int64_t fileSize, std::string* why);
  // After SameAsRestored of one-piece audio that restored: up to `count`
  // of the first sample bytes it restored, and their format.
  bool RestoredAudio(size_t count, PcmFormat* format, std::vector<unsigned char>* samples);

 private:
  bool OpenScratch(std::string* why);
  // Restores one compressed piece into the scratch file at `at`; its bytes.
  // UNRESTORABLE when its audio does not restore, FAILED when the scratch
  // file fails (*why).
  Match RestorePiece(const EntryPiece& piece, int64_t at, int64_t* bytes, std::string* why);
  // Compares `count` bytes of the scratch file from `scratchAt` with the
  // file from `fileAt`.
  Match CompareScratch(int64_t scratchAt, const InFile& file, int64_t fileAt, int64_t count,
                       std::string* why);

  const BaseArchive* base;
  std::string scratchPath;
  FILE* scratch = nullptr;
  ReadAheadFile archive;
  std::unique_ptr<DecoderProcess> decoder;
  bool decoderFailed = false;
  std::mutex* decodeLock;
  int64_t restoredBytes = -1;  // the last one-piece entry restored into the scratch file
};
