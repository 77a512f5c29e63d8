// A decoder process: a child of the run (ChildProcess), its standard input
// the requests, its standard output the results, and the archive the run
// has open handed over to it, which it reads only at explicit offsets.
#include "decoders/decoder_process.h"

#include <cstring>

#include "platform/read_ahead_file.h"

using decoder_wire::GREETING;
using decoder_wire::Hello;

DecoderProcess::DecoderProcess(const DecoderLauncher& launcher, const InFile* archive)
    : launcher(launcher), archive(archive) {}

DecoderProcess::~DecoderProcess() { Stop(); }

bool DecoderProcess::Start() {
  if (running) return true;
  // Without the archive to hand over, no decoder: the walk decodes every
  // piece itself.
  if (archive == nullptr || archive->NativeHandle() == -1) return false;
  // Room for two batches, where the system allows it (Linux allows
  // 1 MiB to anyone by default).
  if (!child.Start(launcher.program, launcher.arguments, archive->NativeHandle(),
                   2 * decoder_wire::PIPE_BATCH)) {
    return false;
  }
  running = true;
  results = std::make_unique<decoder_wire::RecordReader>(child.Output());

  Hello hello;
  hello.parentId = CurrentProcessId();
  hello.archive = child.HandedOver();
  char greeting[sizeof GREETING] = {};
  if (!WriteAll(child.Input(), &hello, sizeof hello) || !results->Get(greeting, sizeof greeting) ||
      std::memcmp(greeting, GREETING, sizeof greeting) != 0 || !child.Answered()) {
    // Not a decoder (or killed meanwhile): the pieces are decoded in their
    // turn.
    Stop();
    return false;
  }
  return true;
}

bool DecoderProcess::Ask(const PieceInfo& piece) {
  return running && WriteAll(child.Input(), &piece, sizeof piece);
}

void DecoderProcess::Kill() { child.Kill(); }

void DecoderProcess::Stop() {
  child.Stop();
  running = false;
  results.reset();
}

int ServeAsDecoder(decoder_wire::DecoderTap* tap) {
  TieToParent();
  const Channel requests = FromParent();
  const Channel answers = ToParent();
  Hello hello;
  Hello expected;
  if (!ReadAll(requests, &hello, sizeof hello) ||
      std::memcmp(hello.magic, expected.magic, sizeof hello.magic) != 0) {
    return 1;
  }
  const intptr_t handed = HandedOverFile(hello.archive);
  // The run ended before this was tied to it: nobody will end this.
  if (handed == -1 || !ParentIs(hello.parentId)) return 1;
  // Read at offsets of its own: the descriptor's offset, shared with the
  // run on POSIX systems, is never used.
  ReadAheadFile archiveFile;
  ReadAheadFile* archive = &archiveFile;
  if (!archive->Adopt(handed) || !archive->File().IsRegular()) return 1;
  if (WriteAll(answers, GREETING, sizeof GREETING)) {
    decoder_wire::RecordWriter out(answers);
    decoder_wire::ServePieces(archive, requests, &out, tap);
  }
  return 0;
}
