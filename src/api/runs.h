// Extraction and test runs, over an archive named by its path or over one
// that is open already (an Archive's own file, which the run then reads
// instead of opening the path again).
#pragma once

#include <string>

#include "platform/in_file.h"
#include "qrn/qrn.hpp"

namespace qrn {

// `opened` null: the run opens `archive` itself.
Report RunExtraction(const std::string& archive, const InFile* opened,
                     const std::string& destination, const ExtractSettings& settings,
                     Progress* progress, bool testOnly);

}  // namespace qrn
