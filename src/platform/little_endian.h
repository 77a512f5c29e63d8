// Little-endian fields in byte buffers: the archive's records and WAV headers.
#pragma once

#include <cstdint>

inline uint16_t GetLe16(const unsigned char* b) {
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t GetLe32(const unsigned char* b) {
  // Each byte is widened before its shift: as an int, 0x80 shifted by 24 would reach the sign bit.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t GetLe64(const unsigned char* b) {
  // The low half comes first, so b must have eight readable bytes.
  return static_cast<uint64_t>(GetLe32(b)) | (static_cast<uint64_t>(GetLe32(b + 4)) << 32);
}

inline void PutLe16(unsigned char* b, uint16_t value) {
  b[0] = static_cast<unsigned char>(value & 0xFF);
  b[1] = static_cast<unsigned char>(value >> 8);
}

inline void PutLe32(unsigned char* b, uint32_t value) {
  // 0x12345678 is stored as 78 56 34 12, low half first.
  PutLe16(b, static_cast<uint16_t>(value & 0xFFFF));
  PutLe16(b + 2, static_cast<uint16_t>(value >> 16));
}
