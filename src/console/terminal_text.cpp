/*
 * Walks UTF-8 text character by character to mask what a terminal would act on, cuts text by
 * character count, and writes it to a descriptor. Cutting relies on masking having run first: it
 * finds character boundaries by continuation bytes alone and does not validate them. No state is
 * kept between calls.
 */
#include "console/terminal_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes there are not a valid, shortest-form sequence.
std::size_t Utf8Length(std::string_view text, std::size_t i, std::uint32_t* codePoint) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t length;
  std::uint32_t c;
  if (b < 0x80) {
    *codePoint = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range: E0 80 AF decodes to
  // 0x2F, below 0x800, and is rejected. Two-byte forms need no such check, as C0 and C1 are not
  // accepted as lead bytes.
  if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  *codePoint = c;
  return length;
}

}  // namespace

std::string SanitizeForTerminal(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    const std::size_t length = Utf8Length(text, i, &c);
    if (length == 0) {
      out.push_back('?');
      ++i;
      continue;
    }
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    if (control && !(keepLineFeeds && c == '\n')) {
      out.push_back('?');
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string CutToColumns(std::string_view text, int columns) {
  std::size_t i = 0;
  int used = 0;
  while (i < text.size() && used < columns) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++used;
  }
  return std::string(text.substr(0, i));
}

void WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero also ends the loop, which could otherwise spin without progress.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}
