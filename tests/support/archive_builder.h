// Builds QRNXMP3PACK archives for tests, field by field, valid or broken on
// purpose. The high-level calls write well-formed records; the *Fields
// structures let a test choose every stored value (wrong tags, lengths that
// disagree with the bytes, missing NULs, ...), and the raw calls put any bytes
// anywhere.
//
//   ArchiveBuilder b;
//   b.Header();                                   // folderListPos, totalSize filled in
//   b.PlainEntry("a.txt", Text("hello"));         // one plain segment, last
//   b.CompressedEntry("b.wav", 1000, MakeWaveHeader(44100, 2, 16, 1000), mp3);
//   b.SegmentedEntry("c.bin", 30)
//       .Plain(Text("head"))
//       .Compressed(MakeWaveHeader(8000, 1, 8, 20), mp3, 20)
//       .Plain(Text("tail"))
//       .End();                                   // the last segment gets last = 1
//   b.Folders({"sub\\deeper", "sub"});            // folderListPos points here
//   b.WriteTo(dir.Path() / "test.qrn");
//
// Everything is written in file order; Layout() tells where each entry and
// segment ended up, so tests can compare the reader's positions with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrn_test {

using ByteVector = std::vector<uint8_t>;

// The bytes of a text, without a NUL.
ByteVector Text(std::string_view text);

// `count` bytes of a repeating, position-dependent pattern (never all equal),
// so that a copy from the wrong offset shows.
ByteVector Pattern(size_t count, uint8_t seed = 0);

// A canonical 44-byte PCM WAV header: "RIFF", riff size 36 + dataSize,
// "WAVE", "fmt " of 16 bytes, format 1, the channel count, the sample rate,
// byte rate, block align and sample width, then "data" and dataSize.
ByteVector MakeWaveHeader(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample,
                          uint32_t dataSize);

// Stored values of the 34-byte archive header. Unset optionals are filled in
// when the bytes are taken: folderListPos with the position of the folder
// list (0 when none was written), totalSize with the sum of the entries'
// entrySize values.
struct HeaderFields {
  std::array<uint8_t, 12> magic = {'Q', 'R', 'N', 'X', 'M', 'P', '3', 'P', 'A', 'C', 'K', 0};
  uint16_t headerWord = 0;
  std::optional<int64_t> folderListPos;
  std::array<uint8_t, 4> ignored = {0, 0, 0, 0};
  std::optional<int64_t> totalSize;
};

// Stored values of an entry header, up to and including the storage byte.
struct EntryFields {
  uint16_t tag = 0x0324;
  std::string name;               // stored bytes, followed by a NUL when appendNul is set
  bool appendNul = true;
  std::optional<uint16_t> nameLength;  // default: the stored name bytes, NUL included
  int64_t entrySize = 0;
  ByteVector extra;                    // the skipped extra bytes
  std::optional<uint32_t> extraLength;  // default: extra.size()
  uint8_t storage = 0;                  // 0: segment chain; else one-piece audio
};

// A plain segment. `last` unset: decided by the chain (1 on its final segment).
struct PlainSegmentFields {
  uint8_t segmentType = 0;
  std::optional<uint8_t> last;
  ByteVector data;
  std::optional<uint32_t> dataLength;  // default: data.size()
};

// A compressed segment. `last` unset: decided by the chain.
struct CompressedSegmentFields {
  uint8_t segmentType = 1;
  ByteVector extra;
  std::optional<uint16_t> extraLength;  // default: extra.size()
  ByteVector waveHeader;                // written as given (normally 44 bytes)
  std::optional<uint8_t> last;
  ByteVector packed;                    // the MPEG audio stream
  std::optional<uint32_t> packedLength;  // default: packed.size()
  uint32_t dataLength = 0;
};

// One folder record. `listEnd` unset: the byte is not written at all.
struct FolderRecordFields {
  std::string name;
  bool appendNul = true;
  std::optional<uint16_t> length;  // default: the stored name bytes, NUL included
  std::optional<uint8_t> listEnd;
};

// How Folders() ends the list.
enum class FolderListEnding {
  LIST_END_FLAG,  // the last record's listEnd byte is 1
  TERMINATOR,     // every listEnd is 0, then FF FF
};

// Where things were written (absolute offsets in the archive).
struct SegmentLayout {
  size_t pos = 0;      // the type byte
  size_t dataPos = 0;  // the data of a plain segment, the audio of a compressed one
  size_t end = 0;      // just past the segment
};

struct EntryLayout {
  size_t pos = 0;      // the tag
  size_t dataPos = 0;  // first segment's type byte, or the audio of a one-piece entry
  size_t end = 0;      // where the next entry would begin (0 while unfinished)
  std::vector<SegmentLayout> segments;
};

class ArchiveBuilder;

// Collects the segments of one entry and writes them on End() (or when it
// goes out of scope), giving the final one last = 1 unless a segment's
// fields say otherwise.
class SegmentChain {
 public:
  SegmentChain(SegmentChain&& other) noexcept;
  SegmentChain(const SegmentChain&) = delete;
  SegmentChain& operator=(const SegmentChain&) = delete;
  SegmentChain& operator=(SegmentChain&&) = delete;
  ~SegmentChain();

  SegmentChain& Plain(const ByteVector& data);
  SegmentChain& Plain(const PlainSegmentFields& fields);
  SegmentChain& Compressed(const ByteVector& waveHeader, const ByteVector& packed,
                           uint32_t dataLength);
  SegmentChain& Compressed(const CompressedSegmentFields& fields);
  ArchiveBuilder& End();

 private:
  friend class ArchiveBuilder;
  explicit SegmentChain(ArchiveBuilder* builder) : builder_(builder) {}

  struct Pending {
    bool compressed;
    PlainSegmentFields plain;
    CompressedSegmentFields compressedFields;
  };
  ArchiveBuilder* builder_;
  std::vector<Pending> segments_;
};

class ArchiveBuilder {
 public:
  // --- Header ---
  ArchiveBuilder& Header();
  ArchiveBuilder& Header(const HeaderFields& fields);

  // --- Entries ---
  // A stored file: one plain segment with last = 1; entrySize = data size.
  ArchiveBuilder& PlainEntry(const std::string& name, const ByteVector& data);
  // A one-piece compressed entry: the 44-byte header, then the audio.
  ArchiveBuilder& CompressedEntry(const std::string& name, int64_t entrySize,
                                  const ByteVector& waveHeader, const ByteVector& packed);
  // A segmented entry; add segments to the chain, then End().
  SegmentChain SegmentedEntry(const std::string& name, int64_t entrySize);
  SegmentChain SegmentedEntry(const EntryFields& fields);

  // Building blocks, for broken records: an entry header (through the
  // storage byte), one-piece audio behind it, single segments.
  ArchiveBuilder& EntryHeader(const EntryFields& fields);
  ArchiveBuilder& OnePieceAudio(const ByteVector& waveHeader, const ByteVector& packed,
                                std::optional<uint32_t> packedLength = std::nullopt);
  ArchiveBuilder& PlainSegment(const PlainSegmentFields& fields);  // last unset: 1
  ArchiveBuilder& CompressedSegment(const CompressedSegmentFields& fields);  // last unset: 1

  // --- Folder list ---
  // Records in file order (subfolders before their parents), ended as asked.
  // The first record's position becomes folderListPos unless the header set it.
  ArchiveBuilder& Folders(std::initializer_list<std::string> names,
                          FolderListEnding ending = FolderListEnding::LIST_END_FLAG);
  ArchiveBuilder& Folders(const std::vector<std::string>& names,
                          FolderListEnding ending = FolderListEnding::LIST_END_FLAG);
  // Marks the current position as the folder list's start.
  ArchiveBuilder& BeginFolderList();
  ArchiveBuilder& FolderRecord(const FolderRecordFields& fields);
  ArchiveBuilder& FolderListTerminator();  // FF FF

  // --- Raw bytes ---
  ArchiveBuilder& U8(uint8_t value);
  ArchiveBuilder& U16(uint16_t value);
  ArchiveBuilder& U32(uint32_t value);
  ArchiveBuilder& I64(int64_t value);
  ArchiveBuilder& Raw(const ByteVector& bytes);
  ArchiveBuilder& Zeros(size_t count);
  // Overwrites bytes at an offset once everything else is in place (after
  // folderListPos and totalSize are filled in); may extend the archive.
  ArchiveBuilder& Patch(size_t offset, const ByteVector& bytes);
  ArchiveBuilder& PatchU16(size_t offset, uint16_t value);
  ArchiveBuilder& PatchU32(size_t offset, uint32_t value);
  ArchiveBuilder& PatchI64(size_t offset, int64_t value);
  // Cuts the finished archive to `size` bytes.
  ArchiveBuilder& TruncateTo(size_t size);

  // --- Results ---
  size_t Position() const { return bytes_.size(); }  // where the next write goes
  std::optional<size_t> FolderListPosition() const { return folderListPos_; }
  const std::vector<EntryLayout>& Layout() const { return entries_; }
  int64_t EntrySizeSum() const { return entrySizeSum_; }
  ByteVector Bytes() const;  // the finished archive
  bool WriteTo(const std::filesystem::path& path) const;

 private:
  friend class SegmentChain;
  void WritePlain(const PlainSegmentFields& fields, uint8_t defaultLast);
  void WriteCompressed(const CompressedSegmentFields& fields, uint8_t defaultLast);
  void FinishEntry();

  ByteVector bytes_;
  std::optional<size_t> headerPos_;
  HeaderFields header_;
  std::optional<size_t> folderListPos_;
  std::vector<EntryLayout> entries_;
  int64_t entrySizeSum_ = 0;
  struct PendingPatch {
    size_t offset;
    ByteVector bytes;
  };
  std::vector<PendingPatch> patches_;
  std::optional<size_t> truncateTo_;
};

// Writes bytes to a file, replacing it. False on any failure.
bool WriteFileBytes(const std::filesystem::path& path, const ByteVector& bytes);

}  // namespace qrn_test
