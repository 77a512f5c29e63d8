// The archive rewritten with the changes in its stage, as qrnpack --base
// ARCHIVE would from a tree of changes: untouched entries copied byte for
// byte, renamed ones under their new names without a new encoding, a
// changed WAV encoded with the settings of the stream it replaces. The new
// archive is made whole in the stage and moved over the archive; only then
// is the stage removed. If anything fails the archive and the stage stay.
#pragma once

#include <string>

#include "qrn/qrn.hpp"

namespace qrnmount {

class Stage;

struct RewriteSettings {
  int threads = 0;  // 0: one per core
  qrn::Workers workers;
  std::string shownArchive;  // the archive as the user named it ("": its real path)
};

struct RewriteOutcome {
  bool ok = false;
  bool wrote = false;   // the archive was replaced (false when nothing changed)
  std::string message;  // why not, when not ok ("" otherwise)
};

// Ends the stage: rewrites the archive with its changes (nothing when there
// are none) and removes the stage.
RewriteOutcome WriteStage(Stage* stage, const RewriteSettings& settings);

// The packer's settings for the changes the stage's journal holds.
void ChangesToPackSettings(const Stage& stage, qrn::PackSettings* settings);

}  // namespace qrnmount
