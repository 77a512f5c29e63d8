// Writes the seed corpora of the fuzz targets, made with the test builder and
// the tone encoder, so that no binary seed needs to be kept:
//   DIR/archive/  archives with every kind of entry, segment and folder list
//                 (for fuzz_archive_reader and fuzz_extract)
//   DIR/mp3/      short MP3 streams, a selector byte in front (fuzz_mp3_restore)
//   DIR/tree/     tree descriptions in the form fuzz_pack_roundtrip reads
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/tone_encoder.h"

namespace fs = std::filesystem;
using namespace qrn_test;

namespace {

// Save and EncodedTone add to this instead of stopping, so one bad seed does not keep the rest
// from being written; main turns a count above zero into exit code 1.
int failures = 0;

void Save(const fs::path& dir, const std::string& name, const ByteVector& bytes) {
  if (!WriteFileBytes(dir / name, bytes)) {
    std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", (dir / name).c_str());
    ++failures;
  }
}

// An empty result from the encoder is counted but still returned, so the seeds built on it are
// written without their stream, and the exit code tells that the corpus is incomplete.
ByteVector EncodedTone(int rate, int channels, double seconds, int bitrate) {
  ByteVector mp3 = EncodeTone(qrn_test::Tone(rate, channels, seconds, 440.0, bitrate));
  if (mp3.empty()) {
    std::fprintf(stderr, "make_fuzz_seeds: the encoder refused %d Hz %d ch\n", rate, channels);
    ++failures;
  }
  return mp3;
}

ByteVector Concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An "AiD" block of the given total length in front of a stream.
ByteVector WithAid(const ByteVector& mp3, uint16_t blockLength) {
  // The length goes in low byte first: 40 is stored as 0x28, 0x00.
  ByteVector block = {0x41, 0x69, 0x44, 0x01,
                      static_cast<uint8_t>(blockLength & 0xFF), static_cast<uint8_t>(blockLength >> 8)};
  block.resize(blockLength + 2u, 0x20);
  return Concat({block, mp3});
}

// A tree description for fuzz_pack_roundtrip, item by item.
struct TreeSeed {
  // The settings byte comes first, then the items back to back; no item count is stored.
  ByteVector bytes;
  explicit TreeSeed(uint8_t settings) : bytes{settings} {}
  void Item(int kind, const std::vector<std::string>& components) {
    // The kind takes the two low bits and the number of components less one the bits above: a
    // plain file (1) with two components gives 1 + 4 = 5. The list must not be empty, or the
    // subtraction wraps.
    bytes.push_back(static_cast<uint8_t>(kind + 4 * (components.size() - 1)));
    for (const std::string& component : components) {
      bytes.push_back(static_cast<uint8_t>(component.size() - 1));
      // A character is stored as its index in this five-character alphabet, so "b.a" becomes 1, 2,
      // 0. One outside it is not found, and the cast turns npos into 0xFF.
      for (char c : component) bytes.push_back(static_cast<uint8_t>(std::string("ab. -").find(c)));
    }
  }
  TreeSeed& Folder(const std::vector<std::string>& components) {
    Item(0, components);
    return *this;
  }
  TreeSeed& Plain(const std::vector<std::string>& components, const std::string& piece, int repeat) {
    Item(1, components);
    // One byte holds the size, so a piece must stay within 255 bytes; a longer one would be
    // written whole behind a size that has wrapped.
    bytes.push_back(static_cast<uint8_t>(piece.size()));
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    // Stored less one, so that the byte covers 1 to 256 repeats; 16 is written as 15.
    bytes.push_back(static_cast<uint8_t>(repeat - 1));
    return *this;
  }
  // form: rate index (low 4 bits), 0x10 stereo, 0x20 16-bit.
  TreeSeed& Wave(bool changed, const std::vector<std::string>& components, uint8_t form, uint16_t frames,
                 const ByteVector& pattern, uint8_t at = 0, uint8_t flip = 0) {
    Item(changed ? 3 : 2, components);
    bytes.push_back(form);
    // Frames are also stored less one, low byte first: 1000 becomes 999, written as 0xE7, 0x03.
    bytes.push_back(static_cast<uint8_t>((frames - 1) & 0xFF));
    bytes.push_back(static_cast<uint8_t>((frames - 1) >> 8));
    bytes.push_back(static_cast<uint8_t>(pattern.size()));
    bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    // Kind 3 alone carries these two bytes; after kind 2 they would sit where the next item
    // begins.
    if (changed) {
      bytes.push_back(at);
      bytes.push_back(flip);
    }
    return *this;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path archives = root / "archive";
  const fs::path streams = root / "mp3";
  const fs::path trees = root / "tree";
  // Folders that already exist are fine here; one that cannot be made throws and ends the program
  // before a seed is written.
  fs::create_directories(archives);
  fs::create_directories(streams);
  fs::create_directories(trees);

  // Trees, in the form fuzz_pack_roundtrip.cpp reads them.
  Save(trees, "one_plain", TreeSeed(0x08).Plain({"a"}, "hello", 3).bytes);
  // The chained calls return the temporary seed itself, which lives until Save returns, so its
  // bytes can be passed on directly.
  Save(trees, "folders_and_files", TreeSeed(0x08)
                                       .Folder({"a -"})
                                       .Plain({"a -", "b.a"}, "xyz", 16)
                                       .Folder({"b", "a."})  // left out: a name ending in a dot
                                       .Plain({"-b"}, "", 1)
                                       .Folder({"a", "b", "ab"})
                                       .bytes);
  Save(trees, "stereo_wav_16bit", TreeSeed(0x08).Wave(false, {"a", "b"}, 0x37, 1000, {0x10, 0x20, 0xF0}).bytes);
  Save(trees, "mono_wav_8bit_vbr", TreeSeed(0x09).Wave(false, {"ab"}, 0x00, 400, {0x80, 0x90}).bytes);
  Save(trees, "wav_with_changed_header",
       TreeSeed(0x08).Wave(true, {"a b"}, 0x27, 100, {1, 2}, 34, 0x08).Plain({"b"}, "ab", 2).bytes);
  Save(trees, "only_an_empty_folder", TreeSeed(0x00).Folder({"b a"}).bytes);

  // Short streams: MPEG-1, MPEG-2 and MPEG-2.5, mono and stereo.
  const ByteVector mono8k = EncodedTone(8000, 1, 0.15, 8);
  const ByteVector stereo22k = EncodedTone(22050, 2, 0.1, 32);
  const ByteVector mono44k = EncodedTone(44100, 1, 0.08, 32);
  const ByteVector stereo44k = EncodedTone(44100, 2, 0.08, 64);

  // The selector byte in front picks the stored header of the target.
  Save(streams, "mono8k_16bit", Concat({{1}, mono8k}));
  Save(streams, "stereo22k_8bit", Concat({{3}, stereo22k}));
  Save(streams, "mono44k_8bit", Concat({{2}, mono44k}));
  Save(streams, "stereo44k_16bit", Concat({{0}, stereo44k}));
  Save(streams, "stereo44k_24bit", Concat({{4}, stereo44k}));
  Save(streams, "aid_block", Concat({{0}, WithAid(mono44k, 40)}));
  // 0xFF 0xFB is how an MPEG-1 Layer III frame header can start, so the junk holds a false sync
  // before the real stream.
  Save(streams, "junk_before_header", Concat({{1}, Text("junk\xFF\xFB junk"), mono8k}));
  Save(streams, "width12", Concat({{5}, mono8k}));

  const ByteVector wave16 = MakeWaveHeader(44100, 2, 16, 4000);
  const ByteVector wave8 = MakeWaveHeader(8000, 1, 8, 1200);

  {
    ArchiveBuilder b;
    b.Header().PlainEntry("a.txt", Text("hello"));
    Save(archives, "plain", b.Bytes());
  }
  {
    ArchiveBuilder b;
    b.Header().CompressedEntry("tone.wav", 4044, wave8, mono8k);
    Save(archives, "one_piece", b.Bytes());
  }
  {
    ArchiveBuilder b;
    b.Header();
    b.SegmentedEntry("mixed.bin", 5000)
        .Plain(Text("head"))
        .Compressed(wave8, mono8k, 1244)
        .Plain(Pattern(40))
        .End();
    Save(archives, "segmented", b.Bytes());
  }
  {
    ArchiveBuilder b;
    b.Header().PlainEntry("sub\\deeper\\a.txt", Text("in a folder"));
    b.CompressedEntry("sub\\b.wav", 8044, wave16, stereo44k);
    // The inner folder is listed before its parent because folders are made from the last record
    // to the first, and "sub" has to exist before the folder inside it.
    b.Folders({"sub\\deeper", "sub"});
    Save(archives, "folders_flag", b.Bytes());
  }
  {
    ArchiveBuilder b;
    b.Header().PlainEntry("x\\y.txt", Pattern(30));
    b.Folders({"x", "empty"}, FolderListEnding::TERMINATOR);
    Save(archives, "folders_terminator", b.Bytes());
  }
  {
    ArchiveBuilder b;
    b.Header();
    b.CompressedEntry("aid.wav", 2000, wave16, WithAid(stereo22k, 20));
    // The sizes of the two pieces add up to that of the entry: 1000 + 2000 = 3000.
    b.SegmentedEntry("two.wav", 3000)
        .Compressed(wave8, WithAid(mono8k, 8), 1000)
        .Compressed(wave16, stereo22k, 2000)
        .End();
    b.PlainEntry("z.txt", Text("end"));
    Save(archives, "aid_and_chains", b.Bytes());
  }
  {
    ArchiveBuilder b;
    b.Header();
    b.SegmentedEntry("empty_plain", 0).Plain(ByteVector{}).End();
    b.PlainEntry("b", Pattern(600));
    Save(archives, "empty_segment", b.Bytes());
  }
  {
    ArchiveBuilder b;
    b.Header();
    EntryFields fields;
    fields.name = "extra.bin";
    // The size counts the three bytes of "abc" only, not the extra bytes below.
    fields.entrySize = 3;
    fields.extra = Text("extra bytes");
    b.SegmentedEntry(fields).Plain(Text("abc")).End();
    Save(archives, "entry_extra", b.Bytes());
  }
  return failures == 0 ? 0 : 1;
}
