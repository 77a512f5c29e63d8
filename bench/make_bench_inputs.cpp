// Makes the inputs of bench/run.sh: archives and the same data in the form
// the reference tools take (an MP3 file for `lame --decode`, a payload file
// for `cp`, a folder of small files for `tar`).
//
//   make_bench_inputs audio ARCHIVE MP3 SECONDS
//       one-piece compressed entry "tone.wav": a stereo 44100 Hz tone of
//       SECONDS seconds as a LAME-tagged 192 kbit/s MP3; the same stream is
//       written to MP3
//   make_bench_inputs plain ARCHIVE PAYLOAD ENTRIES SEGMENTS
//       the bytes of PAYLOAD stored in ENTRIES entries ("part000.bin", ...)
//       of SEGMENTS plain segments each; the payload is streamed, never held
//       in memory as a whole
//   make_bench_inputs many ARCHIVE FOLDER COUNT
//       COUNT small plain entries "files\\f00000.txt", ... (100 to 4095 bytes),
//       also written as files under FOLDER/files
//   make_bench_inputs tones ARCHIVE FOLDER COUNT
//       COUNT one-piece audio entries of 10-25 s stereo tones, each MP3 also
//       written to FOLDER
//   make_bench_inputs wavs FOLDER COUNT
//       COUNT WAV files (16-bit stereo 44100 Hz, 2 to 4 s of tones, tones
//       with noise, or noise) for qrnpack, in 12 folders two levels deep
//       under FOLDER, numbered across the tree ("music/loops/0007.wav")
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/tone_encoder.h"

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;

namespace {

int Fail(const std::string& what) {
  fprintf(stderr, "make_bench_inputs: %s\n", what.c_str());
  return 1;
}

long Number(const char* text) {
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1) {
    fprintf(stderr, "make_bench_inputs: not a positive number: %s\n", text);
    exit(2);
  }
  return value;
}

int MakeAudio(const char* archivePath, const char* mp3Path, long seconds) {
  qrn_test::ToneSpec spec;
  spec.sampleRate = 44100;
  spec.channels = 2;
  spec.seconds = static_cast<double>(seconds);
  spec.frequency = 330.0;
  spec.bitrate = 192;
  const ByteVector wave = qrn_test::ToneWaveFile(spec, 16);
  const ByteVector mp3 = qrn_test::EncodeTone(spec);
  if (mp3.empty()) return Fail("the MP3 encoder refused the tone");

  ArchiveBuilder b;
  b.Header();
  b.CompressedEntry("tone.wav", static_cast<int64_t>(wave.size()),
                    ByteVector(wave.begin(), wave.begin() + 44), mp3);
  if (!b.WriteTo(archivePath)) return Fail(std::string("cannot write ") + archivePath);
  if (!qrn_test::WriteFileBytes(mp3Path, mp3)) return Fail(std::string("cannot write ") + mp3Path);
  printf("%s: %zu bytes; %s: %zu bytes\n", archivePath, b.Bytes().size(), mp3Path, mp3.size());
  return 0;
}

// Copies count bytes from one stream to the other.
bool CopyBytes(FILE* from, FILE* to, uint64_t count) {
  std::vector<char> buffer(1 << 20);
  while (count > 0) {
    size_t want = count < buffer.size() ? static_cast<size_t>(count) : buffer.size();
    if (fread(buffer.data(), 1, want, from) != want) return false;
    if (fwrite(buffer.data(), 1, want, to) != want) return false;
    count -= want;
  }
  return true;
}

int MakePlain(const char* archivePath, const char* payloadPath, long entries, long segments) {
  std::error_code error;
  const uint64_t total = std::filesystem::file_size(payloadPath, error);
  if (error) return Fail(std::string("cannot read the size of ") + payloadPath);
  const uint64_t pieces = static_cast<uint64_t>(entries) * static_cast<uint64_t>(segments);
  const uint64_t pieceSize = total / pieces;
  if (pieceSize == 0 || pieceSize >= 0x7FFF0000ull) return Fail("the payload does not split into those pieces");

  // The records are built with empty data; each segment's payload is put in
  // at the segment's data position while the archive is written.
  ArchiveBuilder b;
  b.Header();
  std::vector<uint64_t> lengths;
  for (long e = 0; e < entries; ++e) {
    char name[32];
    snprintf(name, sizeof name, "part%03ld.bin", e);
    const bool lastEntry = e == entries - 1;
    const uint64_t entrySize = lastEntry ? total - pieceSize * (pieces - segments) : pieceSize * segments;
    auto chain = b.SegmentedEntry(name, static_cast<int64_t>(entrySize));
    for (long s = 0; s < segments; ++s) {
      const uint64_t length = (lastEntry && s == segments - 1) ? total - pieceSize * (pieces - 1) : pieceSize;
      qrn_test::PlainSegmentFields fields;
      fields.dataLength = static_cast<uint32_t>(length);
      chain.Plain(fields);
      lengths.push_back(length);
    }
    chain.End();
  }
  const ByteVector records = b.Bytes();

  FILE* payload = fopen(payloadPath, "rb");
  if (payload == nullptr) return Fail(std::string("cannot open ") + payloadPath);
  FILE* out = fopen(archivePath, "wb");
  if (out == nullptr) return Fail(std::string("cannot write ") + archivePath);
  size_t cursor = 0;
  size_t index = 0;
  for (const auto& entry : b.Layout()) {
    for (const auto& segment : entry.segments) {
      if (fwrite(records.data() + cursor, 1, segment.dataPos - cursor, out) != segment.dataPos - cursor ||
          !CopyBytes(payload, out, lengths[index++])) {
        return Fail(std::string("cannot write ") + archivePath);
      }
      cursor = segment.dataPos;
    }
  }
  if (fwrite(records.data() + cursor, 1, records.size() - cursor, out) != records.size() - cursor ||
      fclose(out) != 0) {
    return Fail(std::string("cannot write ") + archivePath);
  }
  fclose(payload);
  printf("%s: %ld entries x %ld segments, %llu payload bytes\n", archivePath, entries, segments,
         static_cast<unsigned long long>(total));
  return 0;
}

int MakeMany(const char* archivePath, const char* folder, long count) {
  const std::filesystem::path files = std::filesystem::path(folder) / "files";
  std::error_code error;
  std::filesystem::create_directories(files, error);
  if (error) return Fail("cannot create " + files.string());

  ArchiveBuilder b;
  b.Header();
  uint64_t bytes = 0;
  for (long i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "f%05ld.txt", i);
    // Sizes spread over 100 to 4095 bytes.
    const size_t size = 100 + static_cast<size_t>((i * 2654435761u) % 3996);
    const ByteVector data = qrn_test::Pattern(size, static_cast<uint8_t>(i));
    b.PlainEntry(std::string("files\\") + name, data);
    if (!qrn_test::WriteFileBytes(files / name, data)) return Fail("cannot write " + (files / name).string());
    bytes += size;
  }
  b.Folders({"files"});
  if (!b.WriteTo(archivePath)) return Fail(std::string("cannot write ") + archivePath);
  printf("%s: %ld entries, %llu payload bytes\n", archivePath, count,
         static_cast<unsigned long long>(bytes));
  return 0;
}

// COUNT one-piece audio entries of 10 to 25 s stereo tones at 128 kbit/s,
// each also written as FOLDER/NNNN.mp3 for the reference decoder.
int MakeTones(const char* archivePath, const char* folder, long count) {
  std::filesystem::create_directories(folder);
  ArchiveBuilder b;
  b.Header();
  for (long i = 0; i < count; ++i) {
    qrn_test::ToneSpec spec;
    spec.sampleRate = 44100;
    spec.channels = 2;
    spec.seconds = 10.0 + static_cast<double>((i * 7) % 16);
    spec.frequency = 220.0 + 10.0 * static_cast<double>(i % 40);
    spec.bitrate = 128;
    const ByteVector wave = qrn_test::ToneWaveFile(spec, 16);
    const ByteVector mp3 = qrn_test::EncodeTone(spec);
    if (mp3.empty()) return Fail("the MP3 encoder refused the tone");
    char name[32];
    snprintf(name, sizeof name, "%04ld", i);
    b.CompressedEntry(std::string(name) + ".wav", static_cast<int64_t>(wave.size()),
                      ByteVector(wave.begin(), wave.begin() + 44), mp3);
    const std::filesystem::path mp3Path = std::filesystem::path(folder) / (std::string(name) + ".mp3");
    if (!qrn_test::WriteFileBytes(mp3Path, mp3)) return Fail("cannot write " + mp3Path.string());
  }
  if (!b.WriteTo(archivePath)) return Fail(std::string("cannot write ") + archivePath);
  printf("%s: %ld entries, %zu bytes\n", archivePath, count, b.Bytes().size());
  return 0;
}

// A few seconds of one of three kinds of sound, so that the encoder meets
// both easy and hard input: a tone pair, the pair under noise, and noise.
int MakeWavs(const char* folder, long count) {
  const char* groups[] = {"music", "voice", "effects", "ambience", "menu", "cutscenes"};
  const char* subs[] = {"loops", "takes"};
  uint32_t random = 12345;
  for (long i = 0; i < count; ++i) {
    qrn_test::ToneSpec spec;
    spec.sampleRate = 44100;
    spec.channels = 2;
    spec.seconds = 2.0 + 0.5 * static_cast<double>((i * 7) % 5);
    spec.frequency = 110.0 + 15.0 * static_cast<double>(i % 60);
    std::vector<int16_t> samples = qrn_test::SynthesiseTone(spec);
    const int kind = static_cast<int>(i % 3);
    if (kind > 0) {
      for (int16_t& s : samples) {
        random = random * 1664525u + 1013904223u;
        const int noise = static_cast<int>(random >> 20) - 2048;  // about -18 dB of full scale
        const int sample = (kind == 1 ? s : 0) + noise * (kind == 1 ? 2 : 6);
        s = static_cast<int16_t>(sample < -32768 ? -32768 : sample > 32767 ? 32767 : sample);
      }
    }
    ByteVector wave = qrn_test::MakeWaveHeader(44100, 2, 16, static_cast<uint32_t>(samples.size() * 2));
    for (int16_t s : samples) {
      wave.push_back(static_cast<uint8_t>(s & 0xFF));
      wave.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
    }
    char name[32];
    snprintf(name, sizeof name, "%04ld.wav", i);
    const std::filesystem::path path =
        std::filesystem::path(folder) / groups[i % 6] / subs[(i / 6) % 2] / name;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error || !qrn_test::WriteFileBytes(path, wave)) return Fail("cannot write " + path.string());
  }
  printf("%s: %ld WAV files\n", folder, count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "audio" && argc == 5) return MakeAudio(argv[2], argv[3], Number(argv[4]));
  if (mode == "plain" && argc == 6) return MakePlain(argv[2], argv[3], Number(argv[4]), Number(argv[5]));
  if (mode == "many" && argc == 5) return MakeMany(argv[2], argv[3], Number(argv[4]));
  if (mode == "tones" && argc == 5) return MakeTones(argv[2], argv[3], Number(argv[4]));
  if (mode == "wavs" && argc == 4) return MakeWavs(argv[2], Number(argv[3]));
  fprintf(stderr,
          "usage: make_bench_inputs audio ARCHIVE MP3 SECONDS\n"
          "       make_bench_inputs plain ARCHIVE PAYLOAD ENTRIES SEGMENTS\n"
          "       make_bench_inputs many ARCHIVE FOLDER COUNT\n"
          "       make_bench_inputs tones ARCHIVE FOLDER COUNT\n"
          "       make_bench_inputs wavs FOLDER COUNT\n");
  return 2;
}
