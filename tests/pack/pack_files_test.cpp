// What qrnpack does with the files around a run: the paths it is given
// (pipes, devices, folders), its own temporary files, the replaced archive's
// mode and owner, folders it cannot read, names Windows takes for one, what
// it shows of names and why it fails; and a stop in the middle of a long copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pack/pack_files.h"
#include "pack/packer.h"
#include "support/temp_dir.h"

// After the project's headers: it defines BLOCK_SIZE, a name they use.
#include <sys/mount.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qrn_test::ByteVector;
using qrn_test::TempDir;

// A run that has not ended by then has hung: the test fails (and ends it).
constexpr auto kHung = std::chrono::seconds(120);

struct Ran {
  int code = -1;  // exit code; 1000 + signal; -2: hung and killed
  std::string errors;
};

struct RunSettings {
  uid_t user = 0;  // nonzero: run as this user (the test runs as root)
  std::vector<std::string> environment;  // added to the test's own
  // Called while the program runs, with its id; false fails the run.
  std::function<bool(pid_t)> meanwhile;
};

// The environment that preloads the gate library (tests/e2e/linux/gate_shim.c)
// with its gates in `gates`; a sanitized program is told to accept that its
// runtime does not come first.
std::vector<std::string> GateEnvironment(const fs::path& gates) {
  std::string asan = "verify_asan_link_order=0";
  if (const char* inherited = getenv("ASAN_OPTIONS")) asan = std::string(inherited) + ":" + asan;
  return {std::string("LD_PRELOAD=") + QRN_GATE_SHIM, "QRN_GATE_DIR=" + gates.string(), "ASAN_OPTIONS=" + asan};
}

Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
               const RunSettings& settings = {}) {
  const std::string log = (scratch / "run.log").string();
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    variables[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : settings.environment) variables[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> environment;
  for (auto& [name, entry] : variables) environment.push_back(entry);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  Ran ran;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (settings.user != 0 && (setgid(settings.user) != 0 || setuid(settings.user) != 0)) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return ran;
  bool fine = settings.meanwhile == nullptr || settings.meanwhile(pid);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kHung;
  pid_t ended = 0;
  while (fine && (ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ran.code = -2;
  } else {
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  std::ifstream file(log, std::ios::binary);
  ran.errors.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  fs::remove(log);
  return ran;
}

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The id of a process that has ended (and been waited for).
pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Every file qrndec writes from `archive`, by its path.
std::map<std::string, std::string> Extracted(const fs::path& archive, const fs::path& scratch) {
  const fs::path out = scratch / "extracted";
  fs::remove_all(out);
  fs::create_directories(out);
  std::map<std::string, std::string> files;
  if (RunProgram(QRNDEC_PROGRAM, {"-q", archive.string(), out.string()}, scratch).code != 0) return files;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), out).string()] = Read(item.path());
  }
  return files;
}

// One case: the folder `t` and whatever else it needs made in `dir`, the
// run, and what must hold after it. Paths in `args`: %D is the test's folder.
struct FilesCase {
  std::string row;
  std::function<bool(const fs::path& dir, RunSettings* settings)> setUp;  // false: skipped here
  std::vector<std::string> args;
  int code;
  std::vector<std::string> said;     // in standard error
  std::vector<std::string> notSaid;  // never in standard error
  std::function<void(const fs::path& dir)> check;
};

bool IsRoot() { return geteuid() == 0; }

// The user a root test drops to where root would read what nobody else can.
constexpr uid_t kNobody = 65534;

std::vector<FilesCase> Cases() {
  std::vector<FilesCase> cases;
  auto tree = [](const fs::path& dir) { Put(dir / "t" / "a.txt", "a"); };

  // A pipe is never opened (the run would wait in the open for a writer).
  cases.push_back({"P2 a pipe as ARCHIVE",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     return mkfifo((dir / "out.qrn").c_str(), 0644) == 0;
                   },
                   {"-q", "%D/t", "%D/out.qrn"}, 2, {"cannot write the archive", "out.qrn: not a regular file"}, {},
                   [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "out.qrn")); }});
  cases.push_back({"P2 a pipe as --base",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     return mkfifo((dir / "base.qrn").c_str(), 0644) == 0;
                   },
                   {"-q", "--base", "%D/base.qrn", "%D/t", "%D/out.qrn"}, 2,
                   {"cannot use the base archive", "base.qrn: not a regular file"}, {},
                   [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "out.qrn")); }});
  // A device or a socket at ARCHIVE is never replaced by the archive.
  cases.push_back({"P3 a device as ARCHIVE",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     return mknod((dir / "out.qrn").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
                   },
                   {"-q", "%D/t", "%D/out.qrn"}, 2, {"out.qrn: not a regular file"}, {},
                   [](const fs::path& dir) { EXPECT_TRUE(fs::is_character_file(dir / "out.qrn")); }});
  cases.push_back({"P3 a socket as ARCHIVE",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                     sockaddr_un address{};
                     address.sun_family = AF_UNIX;
                     const std::string path = (dir / "out.qrn").string();
                     if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
                     std::strcpy(address.sun_path, path.c_str());
                     const bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                     close(fd);
                     return made;
                   },
                   {"-q", "%D/t", "%D/out.qrn"}, 2, {"out.qrn: not a regular file"}, {},
                   [](const fs::path& dir) { EXPECT_TRUE(fs::is_socket(dir / "out.qrn")); }});
  cases.push_back({"P3 a folder as ARCHIVE",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     return fs::create_directory(dir / "out.qrn");
                   },
                   {"-q", "%D/t", "%D/out.qrn"}, 2, {"out.qrn: not a regular file"}, {},
                   [](const fs::path& dir) { EXPECT_TRUE(fs::is_directory(dir / "out.qrn")); }});

  // A run killed before it could clean up left its temporary file in
  // FOLDER, where the archive goes: removed and named, never packed. One of
  // a run that still goes on is left alone, and left out.
  static pid_t ended = 0;
  cases.push_back({"P6 a temporary file of a run that ended",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     ended = EndedProcess();
                     Put(dir / "t" / ("game.qrn." + std::to_string(ended) + ".qrnpack-tmp"), "half an archive");
                     Put(dir / "t" / ("game.qrn." + std::to_string(ended) + ".qrnpack-scratch0"), "scratch");
                     return true;
                   },
                   {"-q", "%D/t", "%D/t/game.qrn"}, 0,
                   {"removed ", ".qrnpack-tmp: a temporary file of a qrnpack run that has ended",
                    ".qrnpack-scratch0: a temporary file"},
                   {"left out"},
                   [](const fs::path& dir) {
                     EXPECT_FALSE(fs::exists(dir / "t" / ("game.qrn." + std::to_string(ended) + ".qrnpack-tmp")));
                     EXPECT_EQ(Extracted(dir / "t" / "game.qrn", dir),
                               (std::map<std::string, std::string>{{"a.txt", "a"}}));
                   }});
  // Beside the archive: only a run for this archive is cleaned up after.
  cases.push_back({"P6 temporary files of ended runs beside the archive",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     ended = EndedProcess();
                     Put(dir / ("game.qrn." + std::to_string(ended) + ".qrnpack-tmp"), "half an archive");
                     Put(dir / ("other.qrn." + std::to_string(ended) + ".qrnpack-tmp"), "another's");
                     return true;
                   },
                   {"-q", "%D/t", "%D/game.qrn"}, 0, {"removed ", "game.qrn."}, {"other.qrn"},
                   [](const fs::path& dir) {
                     EXPECT_FALSE(fs::exists(dir / ("game.qrn." + std::to_string(ended) + ".qrnpack-tmp")));
                     EXPECT_TRUE(fs::exists(dir / ("other.qrn." + std::to_string(ended) + ".qrnpack-tmp")));
                   }});
  cases.push_back({"P6 a temporary file of a run that goes on",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     Put(dir / "t" / ("game.qrn." + std::to_string(getpid()) + ".qrnpack-tmp"), "being written");
                     return true;
                   },
                   {"-q", "%D/t", "%D/t/game.qrn"}, 1, {".qrnpack-tmp: it is a temporary file of a qrnpack run"},
                   {"removed"},
                   [](const fs::path& dir) {
                     EXPECT_TRUE(fs::exists(dir / "t" / ("game.qrn." + std::to_string(getpid()) + ".qrnpack-tmp")));
                     EXPECT_EQ(Extracted(dir / "t" / "game.qrn", dir),
                               (std::map<std::string, std::string>{{"a.txt", "a"}}));
                   }});

  // A folder that cannot be read is a failure, not a folder whose entries
  // are gone. Root reads every folder: the run drops to another user.
  cases.push_back({"P8 --drop-missing with a folder that cannot be read",
                   [=](const fs::path& dir, RunSettings* settings) {
                     tree(dir);
                     Put(dir / "t" / "locked" / "l.txt", "l");
                     if (RunProgram(QRNPACK_PROGRAM, {"-q", (dir / "t").string(), (dir / "base.qrn").string()}, dir)
                             .code != 0) {
                       return false;
                     }
                     fs::permissions(dir, fs::perms::all);
                     fs::permissions(dir / "t" / "locked", fs::perms::none);
                     if (IsRoot()) {
                       settings->user = kNobody;
                       chmod((dir / "base.qrn").c_str(), 0644);
                     }
                     return true;
                   },
                   {"-q", "--drop-missing", "--base", "%D/base.qrn", "%D/t", "%D/out.qrn"}, 2,
                   {"cannot read the folder ", "t/locked: Permission denied"}, {"dropped"},
                   [](const fs::path& dir) {
                     fs::permissions(dir / "t" / "locked", fs::perms::owner_all);
                     EXPECT_FALSE(fs::exists(dir / "out.qrn"));
                   }});

  // The temporary name fits where the archive's name does.
  const std::string longName(250, 'n');
  cases.push_back({"P13 an archive name of 250 bytes", [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     return true;
                   },
                   {"-q", "%D/t", "%D/" + longName}, 0, {}, {"File name too long"},
                   [=](const fs::path& dir) {
                     EXPECT_EQ(Extracted(dir / longName, dir), (std::map<std::string, std::string>{{"a.txt", "a"}}));
                     size_t left = 0;
                     for (const auto& item : fs::directory_iterator(dir)) {
                       left += item.path().filename().string().find("qrnpack") != std::string::npos;
                     }
                     EXPECT_EQ(left, 0u);
                   }});

  // A replaced archive keeps its mode, and its owner (which only root can give).
  cases.push_back({"P14 the mode and owner of the replaced archive",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     Put(dir / "out.qrn", "old");
                     if (chmod((dir / "out.qrn").c_str(), 0640) != 0) return false;
                     return !IsRoot() || chown((dir / "out.qrn").c_str(), 4321, 5432) == 0;
                   },
                   {"-q", "%D/t", "%D/out.qrn"}, 0, {}, {},
                   [](const fs::path& dir) {
                     struct stat info{};
                     ASSERT_EQ(stat((dir / "out.qrn").c_str(), &info), 0);
                     EXPECT_EQ(info.st_mode & 07777, 0640u);
                     if (IsRoot()) {
                       EXPECT_EQ(info.st_uid, 4321u);
                       EXPECT_EQ(info.st_gid, 5432u);
                     }
                     EXPECT_NE(Read(dir / "out.qrn"), "old");
                   }});

  // Names and paths are shown as qrndec shows them: no control character
  // reaches the terminal.
  cases.push_back({"P15 control characters in a name and in a path",
                   [=](const fs::path& dir, RunSettings*) {
                     tree(dir);
                     Put(dir / "t" / "e\x1b[2Jx\ny.txt", "e");
                     return true;
                   },
                   {"-q", "%D/t", "%D/out.qrn"}, 1, {"left out e?[2Jx?y.txt: "}, {"\x1b", "x\ny"}, nullptr});
  cases.push_back({"P15 a control character in FOLDER", [](const fs::path&, RunSettings*) { return true; },
                   {"-q", "%D/no\x1b]0;such", "%D/out.qrn"}, 2, {"cannot read the folder ", "no?]0;such"}, {"\x1b"},
                   nullptr});

  // Names Windows takes for one: the first in byte order is packed.
  cases.push_back({"P16 names that differ only in case",
                   [=](const fs::path& dir, RunSettings*) {
                     Put(dir / "t" / "a.txt", "small");
                     Put(dir / "t" / "A.TXT", "LARGE");
                     Put(dir / "t" / "D" / "x.txt", "x");
                     Put(dir / "t" / "d" / "y.txt", "y");
                     return true;
                   },
                   {"-q", "%D/t", "%D/out.qrn"}, 1,
                   {"left out a.txt: its name differs from A.TXT only in case",
                    "left out d: its name differs from D only in case"},
                   {"y.txt"},
                   [](const fs::path& dir) {
                     EXPECT_EQ(Extracted(dir / "out.qrn", dir),
                               (std::map<std::string, std::string>{{"A.TXT", "LARGE"}, {"D/x.txt", "x"}}));
                   }});
  // With a base archive: a new file is no twin of an entry either.
  cases.push_back({"P16 a new name that differs from an entry's only in case",
                   [=](const fs::path& dir, RunSettings*) {
                     Put(dir / "t" / "a.txt", "a");
                     if (RunProgram(QRNPACK_PROGRAM, {"-q", (dir / "t").string(), (dir / "base.qrn").string()}, dir)
                             .code != 0) {
                       return false;
                     }
                     fs::remove(dir / "t" / "a.txt");
                     Put(dir / "t" / "A.txt", "new");
                     return true;
                   },
                   {"-q", "--base", "%D/base.qrn", "%D/t", "%D/out.qrn"}, 1,
                   {"left out A.txt: its name differs from a.txt (an entry of the base archive) only in case"}, {},
                   [](const fs::path& dir) {
                     EXPECT_EQ(Extracted(dir / "out.qrn", dir), (std::map<std::string, std::string>{{"a.txt", "a"}}));
                   }});

  // Of twins in the tree, an update keeps the name its base has.
  cases.push_back({"P16 twins in the tree of an update",
                   [=](const fs::path& dir, RunSettings*) {
                     Put(dir / "t" / "a.txt", "a");
                     if (RunProgram(QRNPACK_PROGRAM, {"-q", (dir / "t").string(), (dir / "base.qrn").string()}, dir)
                             .code != 0) {
                       return false;
                     }
                     Put(dir / "t" / "A.TXT", "twin");
                     return true;
                   },
                   {"-q", "-v", "--drop-missing", "--base", "%D/base.qrn", "%D/t", "%D/out.qrn"}, 1,
                   {"left out A.TXT: its name differs from a.txt only in case", "kept     a.txt"}, {"dropped  "},
                   [](const fs::path& dir) {
                     EXPECT_EQ(Extracted(dir / "out.qrn", dir), (std::map<std::string, std::string>{{"a.txt", "a"}}));
                   }});

  // A file that shrinks while the run waits at its archive is named.
  cases.push_back({"P17 a file that became shorter",
                   [=](const fs::path& dir, RunSettings* settings) {
                     Put(dir / "t" / "shrinks.bin", std::string(100000, 's'));
                     fs::create_directories(dir / "gates");
                     settings->environment = GateEnvironment(dir / "gates");
                     settings->meanwhile = [dir](pid_t pid) {
                       const std::string held = "gate.qrn." + std::to_string(pid) + ".qrnpack-tmp";
                       const auto deadline = std::chrono::steady_clock::now() + kHung;
                       while (!fs::exists(dir / "gates" / (held + ".arrived"))) {
                         if (waitpid(pid, nullptr, WNOHANG) != 0 || std::chrono::steady_clock::now() > deadline) {
                           return false;
                         }
                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       }
                       fs::resize_file(dir / "t" / "shrinks.bin", 1000);
                       std::ofstream(dir / "gates" / (held + ".go")).close();
                       return true;
                     };
                     return true;
                   },
                   {"-q", "%D/t", "%D/gate.qrn"}, 2, {"cannot read shrinks.bin: it became shorter while it was read"},
                   {}, [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "gate.qrn")); }});
  // A full disk: the system's reason, once, after the archive's name.
  cases.push_back({"P17 a full disk",
                   [=](const fs::path& dir, RunSettings*) {
                     Put(dir / "t" / "big.bin", std::string(200000, 'b'));
                     fs::create_directories(dir / "small");
                     return mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") == 0;
                   },
                   {"-q", "%D/t", "%D/small/out.qrn"}, 2,
                   {"cannot write the archive ", "small/out.qrn: " + std::string(std::strerror(ENOSPC)) + "\n"},
                   {"cannot be written"},
                   [](const fs::path& dir) {
                     EXPECT_TRUE(fs::is_empty(dir / "small"));
                     umount2((dir / "small").c_str(), MNT_DETACH);
                   }});
  return cases;
}

TEST(PackFiles, PathsTemporaryFilesNamesAndMessages) {
  for (const FilesCase& c : Cases()) {
    SCOPED_TRACE(c.row);
    TempDir dir;
    RunSettings settings;
    if (!c.setUp(dir.Path(), &settings)) {
      std::printf("[ skipped  ] %s: cannot be set up here\n", c.row.c_str());
      continue;
    }
    std::vector<std::string> args;
    for (std::string arg : c.args) {
      if (arg.rfind("%D", 0) == 0) arg = dir.Path().string() + arg.substr(2);
      args.push_back(arg);
    }
    const Ran ran = RunProgram(QRNPACK_PROGRAM, args, dir.Path(), settings);
    EXPECT_EQ(ran.code, c.code) << ran.errors;
    for (const std::string& text : c.said) EXPECT_NE(ran.errors.find(text), std::string::npos) << text << "\n" << ran.errors;
    for (const std::string& text : c.notSaid) EXPECT_EQ(ran.errors.find(text), std::string::npos) << text << "\n" << ran.errors;
    if (c.check) c.check(dir.Path());
  }
}

// A stop is seen within a long copy, not only between entries: the run
// ends with no archive however large the entry being copied is.
class StopView : public AcceptingSink {
 public:
  explicit StopView(std::atomic<bool>* stop) : stop(stop) {}
  void Advance(int64_t bytes, bool) override {
    if (stop->load()) {
      afterStop += bytes;
    } else if (armed) {
      stop->store(true);
    }
  }
  bool armed = true;
  int64_t afterStop = 0;  // bytes the run went on with once stopped

 private:
  std::atomic<bool>* stop;
};

TEST(PackFiles, AStopIsSeenWithinALongCopy) {
  TempDir dir;
  const fs::path tree = dir.Path() / "t";
  fs::create_directories(tree);
  constexpr int64_t kLarge = 64ll << 20;
  { std::ofstream(tree / "large.bin").close(); }
  fs::resize_file(tree / "large.bin", kLarge);  // sparse: quick to make, read as zeros

  PackOptions options;
  options.folder = tree.string();
  options.threads = 1;
  options.useProcesses = false;
  struct Step {
    std::string row;
    std::function<void()> before;
    std::string archive;
    std::string base;
  };
  const Step steps[] = {
      {"P1 a large file being stored", [] {}, (dir.Path() / "new.qrn").string(), ""},
      {"P1 a large entry of the base archive being kept",
       [&] {
         std::atomic<bool> never{false};
         StopView quiet(&never);
         quiet.armed = false;
         PackOptions first = options;
         first.archive = (dir.Path() / "base.qrn").string();
         ASSERT_EQ(RunPack(first, &quiet, &never).exitCode, 0);
         // Its file gone: the entry is kept, copied from the base, and is
         // the run's last, so no later entry is there to see the stop.
         fs::remove(tree / "large.bin");
       },
       (dir.Path() / "updated.qrn").string(), (dir.Path() / "base.qrn").string()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.row);
    step.before();
    std::ofstream(step.archive) << "old";
    std::atomic<bool> stop{false};
    StopView view(&stop);
    PackOptions run = options;
    run.archive = step.archive;
    run.base = step.base;
    const PackResult result = RunPack(run, &view, &stop);
    EXPECT_EQ(result.exitCode, 255) << result.problem;
    EXPECT_TRUE(stop.load());
    EXPECT_LE(view.afterStop, 16ll << 20);
    EXPECT_EQ(Read(step.archive), "old");
  }
}

}  // namespace
