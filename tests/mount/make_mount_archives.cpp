// Makes the archives the mount's tests and its bench mount, from text and
// tones of our own.
//
//   make_mount_archives mixed ARCHIVE
//       audio mono and stereo, 8 and 16 bits, at three rates, one entry of
//       several MiB; a segmented
//       entry of plain and compressed pieces; plain and empty files; nested
//       folders, names with blanks, an empty folder and a folder only an
//       entry's name makes
//   make_mount_archives cut ARCHIVE
//       a plain entry, then an audio entry whose stream the end of the
//       archive cuts
//   make_mount_archives many ARCHIVE COUNT
//       COUNT entries in 100 folders, every second one audio (a short
//       tone), the others small text files
//   make_mount_archives long ARCHIVE COUNT SECONDS
//       COUNT audio entries of a stereo 44100 Hz tone of SECONDS seconds
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/archive_builder.h"
#include "support/tone_encoder.h"

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::Tone;
using qrn_test::ToneSpec;

namespace {

struct Piece {
  ByteVector header;
  ByteVector mp3;
  uint32_t originalSize;
};

Piece Compress(const ToneSpec& spec, int bitsPerSample) {
  ByteVector wave = qrn_test::ToneWaveFile(spec, bitsPerSample);
  return Piece{ByteVector(wave.begin(), wave.begin() + 44), qrn_test::EncodeTone(spec),
               static_cast<uint32_t>(wave.size())};
}

long Number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1) {
    std::fprintf(stderr, "make_mount_archives: not a positive number: %s\n", text);
    std::exit(2);
  }
  return value;
}

int Written(const ArchiveBuilder& b, const char* path) {
  if (!b.WriteTo(path)) {
    std::fprintf(stderr, "make_mount_archives: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

int Mixed(const char* path) {
  const Piece stereo = Compress(Tone(44100, 2, 1.3, 440.0), 16);
  const Piece mono = Compress(Tone(22050, 1, 0.7, 660.0, 64), 16);
  const Piece mono8 = Compress(Tone(11025, 1, 0.5, 300.0, 32), 8);
  const Piece blip = Compress(Tone(22050, 2, 0.2, 880.0, 96), 16);
  // Several of the mount's cache blocks long.
  const Piece longer = Compress(Tone(44100, 2, 20.0, 350.0, 96), 16);
  const ByteVector head = qrn_test::Pattern(3000, 7);
  const ByteVector tail = qrn_test::Text("the tail of a file of pieces\n");
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("read me.txt", qrn_test::Text("a plain file at the top\n"));
  b.PlainEntry("empty.dat", ByteVector{});
  b.CompressedEntry("music\\stereo tone.wav", stereo.originalSize, stereo.header, stereo.mp3);
  b.CompressedEntry("music\\deep\\er\\mono.wav", mono.originalSize, mono.header, mono.mp3);
  b.CompressedEntry("music\\deep\\eight bit.wav", mono8.originalSize, mono8.header, mono8.mp3);
  b.CompressedEntry("music\\long tone.wav", longer.originalSize, longer.header, longer.mp3);
  b.SegmentedEntry("data\\pieces.pak",
                   static_cast<int64_t>(head.size() + blip.originalSize + tail.size()))
      .Plain(head)
      .Compressed(blip.header, blip.mp3, blip.originalSize)
      .Plain(tail)
      .End();
  b.SegmentedEntry("data\\plain pieces.bin", 200000)
      .Plain(qrn_test::Pattern(120000, 3))
      .Plain(qrn_test::Pattern(80000, 5))
      .End();
  // Extraction leaves out an entry whose folder has no record.
  b.PlainEntry("no record\\inner.txt", qrn_test::Text("its folder has no record\n"));
  b.Folders({"music\\deep\\er", "music\\deep", "music", "data", "empty folder"});
  return Written(b, path);
}

int Cut(const char* path) {
  const Piece tone = Compress(Tone(44100, 2, 3.0, 500.0), 16);
  ArchiveBuilder b;
  b.Header();
  b.PlainEntry("whole.txt", qrn_test::Text("this entry is whole\n"));
  b.CompressedEntry("cut.wav", tone.originalSize, tone.header, tone.mp3);
  // No folder list: the entries end at the end of the file, which cuts the
  // stream at half of its bytes.
  b.TruncateTo(b.Position() - tone.mp3.size() / 2);
  return Written(b, path);
}

int Many(const char* path, long count) {
  const Piece tone = Compress(Tone(22050, 1, 0.3, 440.0, 64), 16);
  ArchiveBuilder b;
  b.Header();
  std::vector<std::string> folders;
  for (int f = 0; f < 100; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "folder%02d", f);
    folders.emplace_back(name);
  }
  for (long i = 0; i < count; ++i) {
    char name[64];
    const std::string& folder = folders[static_cast<size_t>(i % 100)];
    if (i % 2 == 1) {
      std::snprintf(name, sizeof name, "%s\\tone%05ld.wav", folder.c_str(), i);
      b.CompressedEntry(name, tone.originalSize, tone.header, tone.mp3);
    } else {
      std::snprintf(name, sizeof name, "%s\\text%05ld.txt", folder.c_str(), i);
      b.PlainEntry(name, qrn_test::Pattern(100 + static_cast<size_t>(i % 4000), static_cast<uint8_t>(i)));
    }
  }
  b.Folders(folders);
  return Written(b, path);
}

int Long(const char* path, long count, long seconds) {
  ToneSpec spec = Tone(44100, 2, static_cast<double>(seconds), 330.0, 128);
  const Piece tone = Compress(spec, 16);
  ArchiveBuilder b;
  b.Header();
  for (long i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "long%03ld.wav", i);
    b.CompressedEntry(name, tone.originalSize, tone.header, tone.mp3);
  }
  return Written(b, path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mixed" && argc == 3) return Mixed(argv[2]);
  if (mode == "cut" && argc == 3) return Cut(argv[2]);
  if (mode == "many" && argc == 4) return Many(argv[2], Number(argv[3]));
  if (mode == "long" && argc == 5) return Long(argv[2], Number(argv[3]), Number(argv[4]));
  std::fprintf(stderr,
               "usage: make_mount_archives mixed ARCHIVE | cut ARCHIVE | many ARCHIVE COUNT | "
               "long ARCHIVE COUNT SECONDS\n");
  return 2;
}
