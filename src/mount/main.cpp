// qrnmount: an archive shown as a folder (FUSE 3). main reads the command
// line, checks every input as qrndec would before anything is mounted,
// builds the tree, mounts, and then serves: in the background once the
// mount is ready, or in the foreground with -f.
#include <fcntl.h>
#include <malloc.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mount/fs_ops.h"
#include "mount/mount_context.h"
#include "mount/write_ops.h"
#include "progress/exit_codes.h"
#include "qrn/qrn.hpp"

#ifndef QRNMOUNT_VERSION
#define QRNMOUNT_VERSION "0.0.0"
#endif

namespace {

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "qrnmount: %s\n", qrn::PrintableName(message).c_str());
  return code;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// The size a file shows: what extraction writes, known without decoding;
// for an entry that cannot be given whole, the size the archive declares.
int64_t ShownSize(const qrn::Archive& archive, size_t index, const qrn::ReadOptions& options,
                  std::string* why) {
  qrn::Status status;
  const int64_t size = archive.OutputSize(index, options, &status);
  if (size >= 0) return size;
  *why = status.message;
  return std::max<int64_t>(archive.Entries()[index].size, 0);
}

void BuildTree(MountContext* mount) {
  const qrn::Archive& archive = *mount->archive;
  std::vector<MountTree::EntryShown> shown;
  shown.reserve(archive.Entries().size());
  std::vector<std::string> unreadable;
  mount->damaged.assign(archive.Entries().size(), false);
  for (size_t i = 0; i < archive.Entries().size(); ++i) {
    std::string why;
    const int64_t size = ShownSize(archive, i, mount->readOptions, &why);
    const std::string name = archive.OutputName(i, mount->readOptions);
    if (!why.empty()) {
      unreadable.push_back(name + ": " + why);
      mount->damaged[i] = true;
    }
    shown.push_back({i, name, size});
  }
  std::vector<MountTree::LeftOut> leftOut;
  mount->tree.Build(archive.Folders(), shown, &leftOut);
  // A damaged archive is mounted with what can be read, and said so once.
  if (!archive.Damage().empty() || !unreadable.empty()) {
    std::string text = "the archive " + Quoted(mount->command.archive) + " is damaged; what can be read is mounted";
    if (!archive.Damage().empty()) text += ": " + archive.Damage();
    mount->log.Say(text);
    for (const std::string& line : unreadable) {
      mount->log.Say(line + " (its reads give EIO where its bytes cannot be given)");
    }
  }
  // What extraction would not write is not shown either.
  for (const MountTree::LeftOut& left : leftOut) {
    mount->log.Say(left.name + " is not shown: " + left.why);
  }
}

std::vector<std::string> FuseArguments(const MountContext& mount) {
  std::vector<std::string> args = {"qrnmount"};
  // The archive's path names the mount in the mount table (a comma in it
  // would end the option).
  std::string fsname = mount.archivePath;
  std::replace(fsname.begin(), fsname.end(), ',', '_');
  std::string options = "fsname=" + fsname + ",subtype=qrnmount,default_permissions";
  if (!mount.command.write) options += ",ro";
  args.push_back("-o");
  args.push_back(options);
  for (const std::string& given : mount.command.fuseOptions) {
    args.push_back("-o");
    args.push_back(given);
  }
  return args;
}

// Forks the process that serves the mount. The program's own process waits
// until that one tells it the mount has started (or ends without telling:
// then it reports the failure, whose words are on standard error) and ends;
// the serving process leaves the terminal and, once the mount has started,
// sends its messages to syslog. False when no process could be made.
bool ServeInBackground(MountContext* mount) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (child > 0) {
    close(ready[1]);
    char told = 0;
    ssize_t got;
    do {
      got = read(ready[0], &told, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) _exit(EXIT_ALL_DONE);
    int ended = 0;
    waitpid(child, &ended, 0);
    std::fprintf(stderr, "qrnmount: the mount on '%s' ended as it started (see above)\n",
                 qrn::PrintableName(mount->command.mountPoint).c_str());
    _exit(EXIT_UNUSABLE);
  }
  close(ready[0]);
  setsid();
  if (chdir("/") != 0) {
    // The folder the program started in stays busy; nothing else is lost.
  }
  const int writeEnd = ready[1];
  mount->onReady = [mount, writeEnd] {
    mount->log.ToSyslog();
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      close(null);
    }
    const char ok = 1;
    while (write(writeEnd, &ok, 1) < 0 && errno == EINTR) {
    }
    close(writeEnd);
  };
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Started by this program as one of its decoding workers, it does only
  // that.
  const int served = qrn::ServeAsWorker(argc, argv);
  if (served >= 0) return served;

  // The cache's blocks come and go by the megabyte on many threads: each is
  // mapped and unmapped on its own, so that what the cache gives up goes
  // back to the system instead of staying in an arena's free lists.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  std::vector<std::string> words(argv + 1, argv + argc);
  // Lives until the process ends (reachable from Mount() on every way out).
  MountContext* mount = new MountContext;
  SetMount(mount);
  mount->command = ReadMountCommand(words);
  const MountCommand& command = mount->command;
  switch (command.action) {
    case MountCommand::Action::HELP:
      std::fputs(MountHelpText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? EXIT_ALL_DONE : EXIT_UNUSABLE;
    case MountCommand::Action::VERSION:
      std::printf("qrnmount %s (LAME %s, FUSE %d.%d)\n", QRNMOUNT_VERSION, qrn::LameVersion().c_str(),
                  fuse_version() / 100, fuse_version() % 100);
      return std::fflush(stdout) == 0 ? EXIT_ALL_DONE : EXIT_UNUSABLE;
    case MountCommand::Action::USAGE_ERROR:
      std::fprintf(stderr, "qrnmount: %s\nTry 'qrnmount --help'.\n",
                   qrn::PrintableName(command.error).c_str());
      return 255;
    case MountCommand::Action::MOUNT:
      break;
  }

  // The archive, with qrndec's words for what is wrong with it.
  mount->archivePath = Absolute(command.archive);
  mount->mountPoint = Absolute(command.mountPoint);
  qrn::Status status;
  mount->archive = qrn::Archive::Open(command.archive, &status);
  if (!mount->archive) return Fail(EXIT_UNUSABLE, status.message);
  std::string why;
  if (!mount->watch.Open(mount->archivePath, &why)) {
    return Fail(EXIT_UNUSABLE, "cannot open the archive " + Quoted(command.archive) + ": " + why);
  }

  struct stat point = {};
  if (stat(command.mountPoint.c_str(), &point) != 0) {
    return Fail(EXIT_UNUSABLE,
                "cannot use the mount point " + Quoted(command.mountPoint) + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(point.st_mode)) {
    return Fail(EXIT_UNUSABLE, "cannot use the mount point " + Quoted(command.mountPoint) + ": it is not a folder");
  }
  const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) {
    return Fail(EXIT_UNUSABLE, std::string("cannot open /dev/fuse: ") + std::strerror(errno) +
                                   " (FUSE is not available: load the fuse module, or give the "
                                   "container the device)");
  }
  close(device);

  // A writable mount takes what it needs first (the archive's lock).
  int exitCode = EXIT_UNUSABLE;
  if (!write_ops::Prepare(mount, &why, &exitCode)) return Fail(exitCode, why);

  mount->uid = getuid();
  mount->gid = getgid();
  mount->workers = qrn::Workers::OwnProgram();
  mount->readOptions.exactLength = command.exactLength;
  mount->readOptions.keepMp3 = command.keepMp3;
  mount->readOptions.workers = &mount->workers;
  const int threads = command.threads > 0
                          ? command.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  mount->decodeAhead = static_cast<size_t>(threads) * 2;
  BuildTree(mount);
  mount->cache = std::make_unique<EntryCache>(mount->archive.get(), mount->readOptions,
                                              static_cast<size_t>(command.cacheMiB) << 20, threads,
                                              &mount->log);

  std::vector<std::string> fuseWords = FuseArguments(*mount);
  std::vector<char*> fuseArgv;
  for (std::string& word : fuseWords) fuseArgv.push_back(word.data());
  struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fuseArgv.size()), fuseArgv.data());
  struct fuse* fuse = fuse_new(&args, MountOperations(command.write), sizeof(struct fuse_operations), mount);
  fuse_opt_free_args(&args);
  if (fuse == nullptr) {
    return Fail(255, "FUSE does not take the mount options given with -o (see its words above)");
  }
  if (fuse_mount(fuse, mount->mountPoint.c_str()) != 0) {
    fuse_destroy(fuse);
    return Fail(EXIT_UNUSABLE, "cannot mount on " + Quoted(command.mountPoint) + " (see FUSE's words above)");
  }
  // In the background: the program returns once the kernel has started
  // the mount, and with an error when the mount ends before that.
  if (!command.foreground && !ServeInBackground(mount)) {
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    return Fail(EXIT_UNUSABLE, "cannot serve the mount in the background");
  }
  struct fuse_session* session = fuse_get_session(fuse);
  fuse_set_signal_handlers(session);
  write_ops::Started(mount);

  struct fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(loop, 0);
  fuse_loop_cfg_set_max_threads(loop, static_cast<unsigned>(std::max(threads * 2, 10)));
  fuse_loop_cfg_set_idle_threads(loop, static_cast<unsigned>(std::max(threads, 4)));
  const int loopResult = fuse_loop_mt(fuse, loop);
  fuse_loop_cfg_destroy(loop);
  fuse_remove_signal_handlers(session);
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  // No decode ahead is left running while the process ends.
  mount->cache.reset();
  // The changes could not be written into the archive: they wait in the stage.
  if (write_ops::Failed()) return EXIT_INCOMPLETE;
  return loopResult == 0 ? EXIT_ALL_DONE : EXIT_INCOMPLETE;
}
