// Makes the demo archive in examples/: folders, plain files, a segmented
// file, and compressed WAV files of both sample widths, all from text and
// tones of our own.
//
//   make_demo_archive examples/demo.qrn
#include <cstdio>
#include <string>

#include "support/archive_builder.h"
#include "support/tone_encoder.h"

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::Tone;
using qrn_test::ToneSpec;

namespace {

// A compressed piece: the stored header of the original WAV file and its
// MPEG stream. The original file's size is what extraction will write.
struct Piece {
  ByteVector header;
  ByteVector mp3;
  // Counts the header as well as the samples, not the MP3 bytes.
  uint32_t originalSize;
};

// Makes the WAV file only for its header and size; the MPEG stream is encoded from the same spec,
// so both describe one tone.
Piece Compress(const ToneSpec& spec, int bitsPerSample) {
  ByteVector wave = qrn_test::ToneWaveFile(spec, bitsPerSample);
  // The first 44 bytes are the WAV header in front of the samples. The wave must be at least that
  // long.
  return Piece{ByteVector(wave.begin(), wave.begin() + 44), qrn_test::EncodeTone(spec),
               static_cast<uint32_t>(wave.size())};
}

// The paths and formats named here repeat what main puts into the archive, so a change in one
// place needs the other.
const char* const README =
    "qrndec demo archive\r\n"
    "===================\r\n"
    "\r\n"
    "This archive holds a few folders, plain text files, a file stored in\r\n"
    "several segments, and tones that were WAV files before they were\r\n"
    "compressed to MP3. qrndec restores them as PCM WAV files again:\r\n"
    "\r\n"
    "  music\\chord.wav          16-bit stereo, 44100 Hz\r\n"
    "  music\\loops\\beep8.wav    8-bit mono, 22050 Hz\r\n"
    "  sounds.pak               plain and compressed segments in one file\r\n";

}  // namespace

// Returns 2 for a wrong call, 1 when encoding or writing fails and 0 on success.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_demo_archive OUTPUT\n");
    return 2;
  }

  const Piece chord = Compress(Tone(44100, 2, 4.0, 261.63, 128), 16);
  const Piece beep = Compress(Tone(22050, 1, 2.0, 880.0, 48), 8);
  const Piece blip = Compress(Tone(32000, 1, 1.5, 523.25, 64), 16);
  const Piece click = Compress(Tone(22050, 1, 1.0, 1318.5, 48), 8);
  // An empty stream is how a failed encoding shows. All four are checked before building starts,
  // so no output is written with a tone missing.
  if (chord.mp3.empty() || beep.mp3.empty() || blip.mp3.empty() || click.mp3.empty()) {
    fprintf(stderr, "make_demo_archive: the MP3 encoder refused a tone\n");
    return 1;
  }

  const ByteVector pakHead = qrn_test::Text("PAK1 two sounds follow\n");
  const ByteVector pakMiddle = qrn_test::Text("\n-- second sound --\n");
  const ByteVector pakTail = qrn_test::Text("\nEND\n");
  // The size of the restored file, so the sounds count with their WAV size and not their MP3 size.
  // The three texts add 23 + 20 + 5 = 48 bytes. The sum must cover the same five parts that are
  // chained for sounds.pak below.
  const int64_t pakSize = static_cast<int64_t>(pakHead.size() + blip.originalSize +
                                               pakMiddle.size() + click.originalSize +
                                               pakTail.size());

  const ByteVector notes1 = qrn_test::Text("Notes, part one: stored as the first segment.\n");
  const ByteVector notes2 = qrn_test::Text("Part two: a second plain segment.\n");
  const ByteVector notes3 = qrn_test::Text("Part three: the last segment of the chain.\n");

  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("docs\\readme.txt", qrn_test::Text(README));
  // The size of a segmented entry is stated before its segments, hence the sum over all three
  // notes.
  b.SegmentedEntry("docs\\notes.txt",
                   static_cast<int64_t>(notes1.size() + notes2.size() + notes3.size()))
      .Plain(notes1)
      .Plain(notes2)
      .Plain(notes3)
      .End();
  b.CompressedEntry("music\\chord.wav", chord.originalSize, chord.header, chord.mp3);
  b.CompressedEntry("music\\loops\\beep8.wav", beep.originalSize, beep.header, beep.mp3);
  // Plain and compressed segments alternate in the order the restored file has them; each
  // compressed one carries its own header and original size.
  b.SegmentedEntry("sounds.pak", pakSize)
      .Plain(pakHead)
      .Compressed(blip.header, blip.mp3, blip.originalSize)
      .Plain(pakMiddle)
      .Compressed(click.header, click.mp3, click.originalSize)
      .Plain(pakTail)
      .End();
  // Subfolders stand before their parents.
  b.Folders({"docs", "music\\loops", "music"});

  // Nothing reaches the disk before this call; until then the archive is only being put together
  // in the builder.
  if (!b.WriteTo(argv[1])) {
    fprintf(stderr, "make_demo_archive: cannot write %s\n", argv[1]);
    return 1;
  }
  printf("%s: %zu bytes\n", argv[1], b.Bytes().size());
  return 0;
}
