// Prints a line per entry of an archive: its name in hex, then the length
// and an FNV-1a digest of its raw record past the name (the stored bytes an
// update must copy as they are, under the old name or a new one). The
// mount's tests compare the lines of an archive before and after a rewrite.
//
//   entry_digests ARCHIVE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qrn/qrn.hpp"
#include "support/entry_spans.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: entry_digests ARCHIVE\n");
    return 2;
  }
  qrn::Status status;
  auto archive = qrn::Archive::Open(argv[1], &status);
  if (!archive) {
    std::fprintf(stderr, "entry_digests: %s\n", status.message.c_str());
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  uint64_t folderList = 0;
  for (int i = 0; i < 8 && 14 + i < static_cast<int>(bytes.size()); ++i) {
    folderList |= static_cast<uint64_t>(bytes[14 + i]) << (8 * i);
  }
  const auto& entries = archive->Entries();
  const auto spans = qrn_test::EntrySpans(entries, folderList, bytes.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto [begin, end] = spans[i];
    // tag (2), name length (2), the name: then what is the entry's own.
    const size_t nameLength = bytes[begin + 2] | (bytes[begin + 3] << 8);
    const size_t own = begin + 4 + nameLength;
    uint64_t digest = 14695981039346656037ull;
    for (size_t at = own; at < end; ++at) digest = (digest ^ bytes[at]) * 1099511628211ull;
    std::string hex;
    for (const unsigned char c : entries[i].name) {
      static const char kHex[] = "0123456789abcdef";
      hex += kHex[c >> 4];
      hex += kHex[c & 0xF];
    }
    std::printf("%s %zu %016llx\n", hex.c_str(), end - own, static_cast<unsigned long long>(digest));
  }
  return 0;
}
