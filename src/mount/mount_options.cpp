/*
 * Turns the words of a command line into a filled-in MountCommand. One table ties each option to
 * its help text, its modes and a small setter; the shared grammar code gets that table with the
 * words, and the help text is built from the same rows. What is left to decide here is the action:
 * help first, then version, then whether exactly two paths were given. A mistake comes back as an
 * action with its text, and nothing is printed here.
 */
#include "mount/mount_options.h"

namespace {

constexpr ModeSet MOUNTING = MountModeBit(MountMode::MOUNT);
constexpr ModeSet INFORMING = MountModeBit(MountMode::INFO);

// One setter per bool member, made from the member's pointer, so a new flag needs a field and a
// table row but no function of its own. The value and error are ignored, as a flag cannot fail.
template <bool MountCommand::*flag>
bool Set(const std::string& /*value*/, MountCommand* command, std::string* /*error*/) {
  command->*flag = true;
  return true;
}

bool SetCache(const std::string& value, MountCommand* command, std::string* error) {
  // 1 << 20 is 1048576, the bound the error text names, so the two have to change together.
  return ReadNumberValue(value, 1, 1 << 20, "a size in MiB from 1 to 1048576", &command->cacheMiB,
                         error);
}

bool SetThreads(const std::string& value, MountCommand* command, std::string* error) {
  // The range starts at 1, so 0 stays reserved for the default of one per core, which is had by
  // leaving the option out.
  return ReadNumberValue(value, 1, 64, "a number from 1 to 64", &command->threads, error);
}

// -o takes a list of FUSE's own options; each word goes on as it is.
bool AddFuseOptions(const std::string& value, MountCommand* command, std::string* error) {
  if (value.empty()) {
    *error = "needs a mount option (such as allow_other)";
    return false;
  }
  // A list stays one element: "allow_other,ro" is pushed with its comma, and a second -o adds a
  // second element after it.
  command->fuseOptions.push_back(value);
  return true;
}

constexpr MountOptionSpec OPTIONS[] = {
    {'w', "write", nullptr,
     "let files and folders be changed; the changes are kept\n"
     "in ARCHIVE.qrnmount-stage/ and packed into ARCHIVE at\n"
     "unmount (untouched entries are copied byte for byte)",
     MOUNTING, Set<&MountCommand::write>},
    {0, "exact-length", nullptr,
     "audio at the original's length (the stored header's\n"
     "data size), as qrndec --exact-length writes it",
     MOUNTING, Set<&MountCommand::exactLength>},
    {0, "keep-mp3", nullptr, "audio as its MPEG stream, named .mp3 instead of .wav", MOUNTING,
     Set<&MountCommand::keepMp3>},
    {0, "cache", "MiB", "keep up to MiB of decoded audio for random reads\n(default: 256)",
     MOUNTING, SetCache},
    {0, "threads", "N", "decode up to N entries at once (default: one per core)", MOUNTING,
     SetThreads},
    {'o', nullptr, "OPT[,OPT...]", "mount options for FUSE (allow_other, ...)", MOUNTING,
     AddFuseOptions},
    {'f', "foreground", nullptr, "stay in the foreground; messages go to standard error", MOUNTING,
     Set<&MountCommand::foreground>},
    {'h', "help", nullptr, "show this text and exit", INFORMING, Set<&MountCommand::help>},
    {'V', "version", nullptr, "show the version and exit", INFORMING, Set<&MountCommand::version>},
};

}  // namespace

std::span<const MountOptionSpec> MountOptionTable() { return OPTIONS; }

MountCommand ReadMountCommand(const std::vector<std::string>& words) {
  MountCommand command;
  std::vector<const MountOptionSpec*> given;
  std::vector<std::string> paths;
  auto fail = [&](const std::string& error) {
    command.action = MountCommand::Action::USAGE_ERROR;
    command.error = error;
    return command;
  };
  std::string error;
  if (!ApplyOptionWords<MountCommand>(OPTIONS, words, OtherWords::PATHS, &command, &given, &paths,
                                      &error)) {
    return fail(error);
  }
  // Settled before the paths are counted, so that -h alone is answered without an ARCHIVE or
  // MOUNTPOINT. When both flags are given, help wins over version.
  if (command.help) {
    command.action = MountCommand::Action::HELP;
    return command;
  }
  if (command.version) {
    command.action = MountCommand::Action::VERSION;
    return command;
  }
  if (paths.size() < 2) {
    return fail(paths.empty() ? "no ARCHIVE and MOUNTPOINT given" : "no MOUNTPOINT given");
  }
  // paths[2] is the first word too many, which the message can then name.
  if (paths.size() > 2) return fail(TooManyPathsError(paths[2], "an ARCHIVE and a MOUNTPOINT"));
  command.archive = paths[0];
  command.mountPoint = paths[1];
  return command;
}

std::string MountHelpText() {
  return "Usage: qrnmount [OPTIONS] ARCHIVE MOUNTPOINT\n"
         "Mounts the QRNXMP3PACK archive ARCHIVE on the folder MOUNTPOINT (FUSE): its\n"
         "folders and entries under the names qrndec writes them to, audio restored\n"
         "as WAV on demand, stored files read in place. Returns once the mount is\n"
         "ready and serves in the background; unmount with fusermount3 -u MOUNTPOINT.\n"
         "\n" +
         OptionHelpLines<MountCommand>(OPTIONS, HelpLayout{24, 2}) +
         "\n"
         "Reads give exactly the bytes qrndec writes; an entry that cannot be given\n"
         "whole gives the bytes it can and EIO for the rest. Messages go to standard\n"
         "error with -f, else to syslog.\n"
         "\n"
         "Exit status: 0 mounted (with -f: unmounted again); 2 the archive, the\n"
         "mount point or FUSE could not be used; 255 a bad command line.\n";
}
