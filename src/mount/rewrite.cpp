#include "mount/rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mount/stage.h"

namespace qrnmount {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

void ChangesToPackSettings(const Stage& stage, qrn::PackSettings* settings) {
  const StageChanges& changes = stage.Changes();
  settings->removedEntries.assign(changes.removedEntries.begin(), changes.removedEntries.end());
  settings->renamedEntries.assign(changes.renamed.begin(), changes.renamed.end());
  settings->removedFolders.assign(changes.removedFolders.begin(), changes.removedFolders.end());
}

RewriteOutcome WriteStage(Stage* stage, const RewriteSettings& rewrite) {
  RewriteOutcome outcome;
  const std::string& archive = stage->Archive();
  const std::string written = stage->NewArchivePath();
  const std::string shown = rewrite.shownArchive.empty() ? archive : rewrite.shownArchive;
  const std::string failed =
      "cannot write the changes into " + shown + " (they stay in " + Stage::FolderFor(shown) + "/): ";
  auto fail = [&](const std::string& why) {
    ::unlink(written.c_str());
    outcome.ok = false;
    outcome.message = failed + why;
    return outcome;
  };

  if (stage->Unchanged()) {
    std::string why;
    if (!stage->Remove(&why)) return fail(why);
    outcome.ok = true;
    return outcome;
  }
  // The changes are changes to the archive the stage was begun on.
  FileIdentity now;
  if (!IdentityOf(archive, &now)) return fail(std::strerror(errno));
  if (!(now == stage->Base())) return fail("the archive was changed on disk while it was mounted");
  struct stat original {};
  if (::stat(archive.c_str(), &original) != 0) return fail(std::strerror(errno));

  qrn::PackSettings settings;
  settings.threads = rewrite.threads;
  settings.workers = rewrite.workers;
  ChangesToPackSettings(*stage, &settings);
  ::unlink(written.c_str());
  const qrn::PackReport report = qrn::Update(stage->TreeFolder(), written, archive, settings);
  if (!report.ok()) {
    // An entry left out is a change lost: no archive without it.
    std::string why = report.problem;
    for (const auto& [name, reason] : report.leftOut) {
      if (!why.empty()) why += "; ";
      why += qrn::PrintableName(name) + ": " + reason;
    }
    if (why.empty()) why = "the packer ended with exit code " + std::to_string(report.exitCode);
    return fail(why);
  }
  // The rewritten archive keeps the archive's permissions, is on disk whole
  // before it replaces it, and is marked in the journal as the stage's end.
  if (::chmod(written.c_str(), original.st_mode & 07777) != 0 || !SyncPath(written, O_RDONLY)) {
    return fail(std::strerror(errno));
  }
  FileIdentity identity;
  std::string why;
  if (!IdentityOf(written, &identity)) return fail(std::strerror(errno));
  if (!stage->RecordWritten(identity, &why)) return fail(why);
  if (::rename(written.c_str(), archive.c_str()) != 0) return fail(std::strerror(errno));
  SyncPath(FolderOf(archive), O_RDONLY | O_DIRECTORY);
  outcome.wrote = true;
  if (!stage->Remove(&why)) {
    // The archive holds the changes; what is left of the stage is done
    // (its journal says so) and is cleared by the next --write mount.
    outcome.ok = true;
    outcome.message = "the changes are in " + shown + ", but the stage could not be removed: " + why;
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

}  // namespace qrnmount
