/*
 * Builds archive images byte by byte for tests, including ones whose fields contradict their
 * contents. ArchiveBuilder appends little-endian fields to one buffer as its calls arrive, so call
 * order is file order, and it notes where the header, entries and folder list begin. Lengths not
 * given explicitly are taken from the data. Segments wait in a SegmentChain until End() or its
 * destructor writes them, because only then is the last one known. Bytes() works on a copy: it
 * fills in open header fields, applies the patches, then truncates.
 */
#include "support/archive_builder.h"

#include <cstring>
#include <fstream>
#include <utility>

namespace qrn_test {

namespace {

// Writes the lowest byte first and drops what does not fit: 0x1234 in 2 bytes gives 34 12. The
// size must not exceed 8, the width of the value.
void PutLe(ByteVector& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

ByteVector Le(uint64_t value, int size) {
  ByteVector out;
  PutLe(out, value, size);
  return out;
}

void Append(ByteVector& out, const ByteVector& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The zero counts as part of the name, so lengths taken from the result include it: "ab" with a
// zero gives 3.
ByteVector NameBytes(const std::string& name, bool appendNul) {
  ByteVector stored(name.begin(), name.end());
  if (appendNul) stored.push_back(0);
  return stored;
}

}  // namespace

ByteVector Text(std::string_view text) { return ByteVector(text.begin(), text.end()); }

ByteVector Pattern(size_t count, uint8_t seed) {
  ByteVector out(count);
  for (size_t i = 0; i < count; ++i) {
    // i * 7 alone would repeat every 256 bytes. The second term adds 13 per block, so byte 256 is
    // seed + 13 where byte 0 is seed, and misplaced blocks can be told apart.
    out[i] = static_cast<uint8_t>((i * 7 + (i >> 8) * 13 + seed) & 0xFF);
  }
  return out;
}

// Returns the 44 header bytes only. dataSize is written into the fields, but no samples are added.
ByteVector MakeWaveHeader(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample,
                          uint32_t dataSize) {
  // Bits are rounded up to whole bytes: 2 channels of 12 bits give 2 * ((12 + 7) / 8) = 4.
  const uint16_t blockAlign = static_cast<uint16_t>(channels * ((bitsPerSample + 7) / 8));
  ByteVector h(44, 0);
  auto put = [&h](size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) h[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // The parameter type accepts just four-letter literals, whose closing zero is not copied.
  auto tag = [&h](size_t at, const char (&text)[5]) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(text[i]);
  };
  tag(0, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data, so 100 data bytes
  // give 136. The sum is made in 64 bits and its low four bytes are stored.
  put(4, 36u + static_cast<uint64_t>(dataSize), 4);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, channels, 2);
  put(24, sampleRate, 4);
  put(28, static_cast<uint64_t>(sampleRate) * blockAlign, 4);
  put(32, blockAlign, 2);
  put(34, bitsPerSample, 2);
  tag(36, "data");
  put(40, dataSize, 4);
  return h;
}

// --- SegmentChain ---

SegmentChain::SegmentChain(SegmentChain&& other) noexcept
    : builder_(std::exchange(other.builder_, nullptr)), segments_(std::move(other.segments_)) {}

// A chain dropped without End() still writes its segments. After End() or a move builder_ is null,
// so they are not written twice. The builder must outlive the chain.
SegmentChain::~SegmentChain() {
  if (builder_ != nullptr) End();
}

SegmentChain& SegmentChain::Plain(const ByteVector& data) {
  PlainSegmentFields fields;
  fields.data = data;
  return Plain(fields);
}

SegmentChain& SegmentChain::Plain(const PlainSegmentFields& fields) {
  // Queued only; whether this segment is the last is not known until End().
  segments_.push_back(Pending{false, fields, {}});
  return *this;
}

SegmentChain& SegmentChain::Compressed(const ByteVector& waveHeader, const ByteVector& packed,
                                       uint32_t dataLength) {
  CompressedSegmentFields fields;
  fields.waveHeader = waveHeader;
  fields.packed = packed;
  fields.dataLength = dataLength;
  return Compressed(fields);
}

SegmentChain& SegmentChain::Compressed(const CompressedSegmentFields& fields) {
  segments_.push_back(Pending{true, {}, fields});
  return *this;
}

ArchiveBuilder& SegmentChain::End() {
  // Letting go of the builder first keeps the destructor from ending the chain again. It also
  // means End() may be called only once on a chain.
  ArchiveBuilder* builder = std::exchange(builder_, nullptr);
  for (size_t i = 0; i < segments_.size(); ++i) {
    // Three segments get 0, 0, 1. This is only a default: a last value set in the fields takes
    // precedence. An empty chain writes nothing.
    const uint8_t defaultLast = (i + 1 == segments_.size()) ? 1 : 0;
    if (segments_[i].compressed) {
      builder->WriteCompressed(segments_[i].compressedFields, defaultLast);
    } else {
      builder->WritePlain(segments_[i].plain, defaultLast);
    }
  }
  segments_.clear();
  return *builder;
}

// --- ArchiveBuilder ---

ArchiveBuilder& ArchiveBuilder::Header() { return Header(HeaderFields{}); }

// Position and fields are kept so that Bytes() can later fill in what was left open; until then
// such a field holds 0.
ArchiveBuilder& ArchiveBuilder::Header(const HeaderFields& fields) {
  headerPos_ = bytes_.size();
  header_ = fields;
  bytes_.insert(bytes_.end(), fields.magic.begin(), fields.magic.end());
  PutLe(bytes_, fields.headerWord, 2);
  PutLe(bytes_, static_cast<uint64_t>(fields.folderListPos.value_or(0)), 8);
  bytes_.insert(bytes_.end(), fields.ignored.begin(), fields.ignored.end());
  PutLe(bytes_, static_cast<uint64_t>(fields.totalSize.value_or(0)), 8);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::PlainEntry(const std::string& name, const ByteVector& data) {
  return SegmentedEntry(name, static_cast<int64_t>(data.size())).Plain(data).End();
}

// The entry size is passed in because it is not worked out from the packed bytes.
ArchiveBuilder& ArchiveBuilder::CompressedEntry(const std::string& name, int64_t entrySize,
                                                const ByteVector& waveHeader,
                                                const ByteVector& packed) {
  EntryFields fields;
  fields.name = name;
  fields.entrySize = entrySize;
  fields.storage = 1;
  EntryHeader(fields);
  return OnePieceAudio(waveHeader, packed);
}

SegmentChain ArchiveBuilder::SegmentedEntry(const std::string& name, int64_t entrySize) {
  EntryFields fields;
  fields.name = name;
  fields.entrySize = entrySize;
  return SegmentedEntry(fields);
}

// The entry header is written at once but the segments only when the chain ends. Anything appended
// to the builder in between would land in front of them.
SegmentChain ArchiveBuilder::SegmentedEntry(const EntryFields& fields) {
  EntryHeader(fields);
  return SegmentChain(this);
}

ArchiveBuilder& ArchiveBuilder::EntryHeader(const EntryFields& fields) {
  EntryLayout layout;
  layout.pos = bytes_.size();
  const ByteVector name = NameBytes(fields.name, fields.appendNul);
  PutLe(bytes_, fields.tag, 2);
  // The default is the true stored length; a given value is written as it is, so a test can make
  // the length disagree with the name.
  PutLe(bytes_, fields.nameLength.value_or(static_cast<uint16_t>(name.size())), 2);
  Append(bytes_, name);
  PutLe(bytes_, static_cast<uint64_t>(fields.entrySize), 8);
  PutLe(bytes_, fields.extraLength.value_or(static_cast<uint32_t>(fields.extra.size())), 4);
  Append(bytes_, fields.extra);
  bytes_.push_back(fields.storage);
  // The data is taken to start right after the storage byte. OnePieceAudio moves this mark past
  // its own header.
  layout.dataPos = bytes_.size();
  entries_.push_back(layout);
  // Adds up the declared sizes, not the bytes written. Bytes() uses the sum as the header's total
  // when none was given.
  entrySizeSum_ += fields.entrySize;
  return *this;
}

// Unlike a segment this form has no type or last byte: wave header, packed length and packed bytes
// follow each other directly. Without an entry the bytes are written but no layout is noted.
ArchiveBuilder& ArchiveBuilder::OnePieceAudio(const ByteVector& waveHeader,
                                              const ByteVector& packed,
                                              std::optional<uint32_t> packedLength) {
  Append(bytes_, waveHeader);
  PutLe(bytes_, packedLength.value_or(static_cast<uint32_t>(packed.size())), 4);
  if (!entries_.empty()) entries_.back().dataPos = bytes_.size();
  Append(bytes_, packed);
  if (!entries_.empty()) entries_.back().end = bytes_.size();
  return *this;
}

// Writes immediately and counts as the last segment unless the fields say otherwise. The layout
// goes to the latest entry.
ArchiveBuilder& ArchiveBuilder::PlainSegment(const PlainSegmentFields& fields) {
  WritePlain(fields, 1);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::CompressedSegment(const CompressedSegmentFields& fields) {
  WriteCompressed(fields, 1);
  return *this;
}

void ArchiveBuilder::WritePlain(const PlainSegmentFields& fields, uint8_t defaultLast) {
  SegmentLayout layout;
  layout.pos = bytes_.size();
  bytes_.push_back(fields.segmentType);
  bytes_.push_back(fields.last.value_or(defaultLast));
  PutLe(bytes_, fields.dataLength.value_or(static_cast<uint32_t>(fields.data.size())), 4);
  // Type, last flag and length take 1 + 1 + 4 bytes, so the data starts at pos + 6.
  layout.dataPos = bytes_.size();
  Append(bytes_, fields.data);
  layout.end = bytes_.size();
  if (!entries_.empty()) {
    entries_.back().segments.push_back(layout);
    entries_.back().end = layout.end;
  }
}

void ArchiveBuilder::WriteCompressed(const CompressedSegmentFields& fields, uint8_t defaultLast) {
  SegmentLayout layout;
  layout.pos = bytes_.size();
  bytes_.push_back(fields.segmentType);
  PutLe(bytes_, fields.extraLength.value_or(static_cast<uint16_t>(fields.extra.size())), 2);
  Append(bytes_, fields.extra);
  Append(bytes_, fields.waveHeader);
  // Here the last flag follows the wave header instead of the type byte. With no extra bytes and a
  // 44-byte wave header the data starts at pos + 1 + 2 + 44 + 1 + 4 + 4 = pos + 56.
  bytes_.push_back(fields.last.value_or(defaultLast));
  PutLe(bytes_, fields.packedLength.value_or(static_cast<uint32_t>(fields.packed.size())), 4);
  PutLe(bytes_, fields.dataLength, 4);
  layout.dataPos = bytes_.size();
  Append(bytes_, fields.packed);
  layout.end = bytes_.size();
  if (!entries_.empty()) {
    entries_.back().segments.push_back(layout);
    entries_.back().end = layout.end;
  }
}

ArchiveBuilder& ArchiveBuilder::Folders(std::initializer_list<std::string> names,
                                        FolderListEnding ending) {
  return Folders(std::vector<std::string>(names), ending);
}

ArchiveBuilder& ArchiveBuilder::Folders(const std::vector<std::string>& names,
                                        FolderListEnding ending) {
  BeginFolderList();
  for (size_t i = 0; i < names.size(); ++i) {
    FolderRecordFields record;
    record.name = names[i];
    const bool lastRecord = i + 1 == names.size();
    // Each record gets this byte, whatever the ending. Two names give 0, 1 with LIST_END_FLAG and
    // 0, 0 otherwise.
    record.listEnd = (ending == FolderListEnding::LIST_END_FLAG && lastRecord) ? 1 : 0;
    FolderRecord(record);
  }
  // An empty list has no record to carry the flag, so it gets the terminator under any ending.
  if (ending == FolderListEnding::TERMINATOR || names.empty()) FolderListTerminator();
  return *this;
}

// Writes nothing; it marks the current end as the position Bytes() puts in the header. A later
// call replaces the mark.
ArchiveBuilder& ArchiveBuilder::BeginFolderList() {
  folderListPos_ = bytes_.size();
  return *this;
}

ArchiveBuilder& ArchiveBuilder::FolderRecord(const FolderRecordFields& fields) {
  const ByteVector name = NameBytes(fields.name, fields.appendNul);
  PutLe(bytes_, fields.length.value_or(static_cast<uint16_t>(name.size())), 2);
  Append(bytes_, name);
  // Left unset, the byte is missing from the record altogether, which is not the same as writing
  // 0.
  if (fields.listEnd) bytes_.push_back(*fields.listEnd);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::FolderListTerminator() {
  // Stands where the next record would have its name length.
  PutLe(bytes_, 0xFFFF, 2);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::U8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::U16(uint16_t value) {
  PutLe(bytes_, value, 2);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::U32(uint32_t value) {
  PutLe(bytes_, value, 4);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::I64(int64_t value) {
  // The cast keeps the bit pattern, so -1 is stored as eight 0xFF bytes.
  PutLe(bytes_, static_cast<uint64_t>(value), 8);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::Raw(const ByteVector& bytes) {
  Append(bytes_, bytes);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

// Kept aside until Bytes(), so the offset may lie beyond what has been written so far, and a patch
// can also overwrite the computed header fields. Where patches overlap, the later one wins.
ArchiveBuilder& ArchiveBuilder::Patch(size_t offset, const ByteVector& bytes) {
  patches_.push_back(PendingPatch{offset, bytes});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::PatchU16(size_t offset, uint16_t value) {
  return Patch(offset, Le(value, 2));
}

ArchiveBuilder& ArchiveBuilder::PatchU32(size_t offset, uint32_t value) {
  return Patch(offset, Le(value, 4));
}

ArchiveBuilder& ArchiveBuilder::PatchI64(size_t offset, int64_t value) {
  return Patch(offset, Le(static_cast<uint64_t>(value), 8));
}

ArchiveBuilder& ArchiveBuilder::TruncateTo(size_t size) {
  truncateTo_ = size;
  return *this;
}

// The builder itself stays unchanged, so building can go on afterwards and the next call computes
// the open fields afresh.
ByteVector ArchiveBuilder::Bytes() const {
  ByteVector out = bytes_;
  if (headerPos_) {
    const size_t at = *headerPos_;
    // Only fields left unset are computed; a given value stays even if it is wrong for this image.
    if (!header_.folderListPos) {
      const ByteVector pos = Le(folderListPos_.value_or(0), 8);
      // 14 is the 12 bytes of the magic plus the 2-byte header word, and 26 below is 14 + 8 + 4
      // ignored bytes. Both must follow any change to the layout in Header().
      std::memcpy(out.data() + at + 14, pos.data(), pos.size());
    }
    if (!header_.totalSize) {
      const ByteVector total = Le(static_cast<uint64_t>(entrySizeSum_), 8);
      std::memcpy(out.data() + at + 26, total.data(), total.size());
    }
  }
  for (const PendingPatch& patch : patches_) {
    // A patch past the end grows the image with zeros: 2 bytes at offset 12 of a 10-byte image
    // make it 14 long, with bytes 10 and 11 zero.
    if (out.size() < patch.offset + patch.bytes.size()) {
      out.resize(patch.offset + patch.bytes.size(), 0);
    }
    std::memcpy(out.data() + patch.offset, patch.bytes.data(), patch.bytes.size());
  }
  // Done last so that no patch can lengthen the image again. A limit above the current size
  // changes nothing.
  if (truncateTo_ && *truncateTo_ < out.size()) out.resize(*truncateTo_);
  return out;
}

bool ArchiveBuilder::WriteTo(const std::filesystem::path& path) const {
  return WriteFileBytes(path, Bytes());
}

bool WriteFileBytes(const std::filesystem::path& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed before the stream is tested, so an error in writing out the buffered bytes also makes
  // the result false.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace qrn_test
