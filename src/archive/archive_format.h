// Byte layout constants of the QRNXMP3PACK container.
#pragma once

#include <cstdint>

namespace archive_format {

// "QRNXMP3PACK" and its NUL.
inline constexpr char MAGIC[12] = {'Q', 'R', 'N', 'X', 'M', 'P', '3', 'P', 'A', 'C', 'K', '\0'};
inline constexpr int MAGIC_SIZE = 12;
inline constexpr int HEADER_SIZE = 34;
inline constexpr int64_t FIRST_ENTRY_POS = 34;
inline constexpr int64_t MIN_FOLDER_LIST_POS = 50;
inline constexpr uint16_t ENTRY_TAG = 0x0324;
inline constexpr uint16_t FOLDER_LIST_END = 0xFFFF;
inline constexpr int NAME_BUFFER_SIZE = 1000;
inline constexpr int WAVE_HEADER_SIZE = 44;
// Fixed parts of the records, without their variable-length fields.
inline constexpr int PLAIN_SEGMENT_FIXED = 6;
inline constexpr int COMPRESSED_SEGMENT_FIXED = 56;

}  // namespace archive_format

// Read modes of ArchiveReader::SeekEntry and SeekSegment.
inline constexpr int FIRST = 1001;
inline constexpr int NEXT = 1002;

// Position returned on failure: all 64 bits set.
inline constexpr int64_t FAILURE_POSITION = -1;
