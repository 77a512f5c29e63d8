// Where each entry's bytes lie in an archive file: from its position to the
// next entry's, or to the folder list where one follows the entries, or to
// the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qrn/qrn.hpp"

namespace qrn_test {

// [begin, end) of each entry of `entries`, in their order; `folderList` is
// the header's offset of the folder list (0 for none).
inline std::vector<std::pair<size_t, size_t>> EntrySpans(const std::vector<qrn::EntryFacts>& entries,
                                                         uint64_t folderList, size_t fileSize) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t begin = static_cast<size_t>(entries[i].position);
    const size_t end = i + 1 < entries.size() ? static_cast<size_t>(entries[i + 1].position)
                       : folderList != 0      ? static_cast<size_t>(folderList)
                                              : fileSize;
    spans.emplace_back(begin, end);
  }
  return spans;
}

}  // namespace qrn_test
