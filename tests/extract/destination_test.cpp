// Where a run may write: links, hard links, special files and the archive
// itself inside the destination, names Windows cannot hold, and the user's
// own destination path. Each case is a whole extraction run over a small
// archive; nothing outside the destination may change, and no run may hang.
#include "extract/destination.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "progress/progress_sink.h"
#include "support/recording_sink.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::RecordingSink;

using qrn_test::ArchiveBuilder;
using qrn_test::ByteVector;
using qrn_test::ReadFileBytes;
using qrn_test::TempDir;
using qrn_test::Text;
namespace fs = std::filesystem;

struct RunResult {
  bool extracted = false;
  int errors = 0;  // error boxes shown
};

RunResult RunInThisProcess(const std::string& archive, const std::string& destination) {
  std::string archivePath = archive;
  std::string destinationPath = destination;
  LaunchArgs args;
  args.archivePath = archivePath.data();
  args.destinationFolder = destinationPath.data();
  RecordingSink sink;
  Extractor extractor(&sink);
  RunResult result;
  result.extracted = extractor.Run(&args);
  result.errors = static_cast<int>(sink.errors.size());
  return result;
}

#ifndef _WIN32
// A run that hangs (on opening a FIFO, say) must fail the test, not stall
// it: the run goes to a child process, which reports through a pipe. The
// bound is far beyond any real run and is met only when the run hangs.
std::optional<RunResult> RunExtraction(const std::string& archive,
                                       const std::string& destination) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(channel[0]);
    const RunResult result = RunInThisProcess(archive, destination);
    const char report[2] = {result.extracted ? '1' : '0', static_cast<char>('0' + result.errors)};
    const bool sent = write(channel[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::string report;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting = {channel[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[16];
    const ssize_t got = read(channel[0], buffer, sizeof buffer);
    if (got > 0) {
      report.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ended = true;  // the child closed its end: it has finished
    }
  }
  close(channel[0]);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ended || report.size() != 2 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return RunResult{report[0] == '1', report[1] - '0'};
}
#else
std::optional<RunResult> RunExtraction(const std::string& archive,
                                       const std::string& destination) {
  return RunInThisProcess(archive, destination);
}
#endif

// Everything below root except the destination: each item's kind and, for a
// file, its bytes; for a link, where it points.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> items;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string key = fs::relative(path, root).generic_string();
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
      items[key] = "link to " + fs::read_symlink(path).generic_string();
    } else if (fs::is_directory(status)) {
      items[key] = "folder";
    } else if (fs::is_regular_file(status)) {
      const auto bytes = ReadFileBytes(path);
      items[key] = "file " + (bytes ? std::string(bytes->begin(), bytes->end()) : "?");
    } else {
      items[key] = "special";
    }
  }
  return items;
}

const ByteVector VICTIM = Text("what lies outside the destination");

// The layout of every case: the destination "out", and beside it the archive
// test.qrn and a folder "outside" with a file in it.
class DestinationTest : public ::testing::Test {
 protected:
  DestinationTest() {
    fs::create_directories(Out());
    fs::create_directories(dir.Path() / "outside");
    qrn_test::WriteFileBytes(dir.Path() / "outside" / "victim.txt", VICTIM);
  }
  fs::path Out() const { return dir.Path() / "out"; }

  TempDir dir;
};

// What lies in the destination before the run; false when this system
// cannot make it (the case is skipped then).
using Prepare = std::function<bool(const fs::path& root)>;

struct Case {
  const char* what;
  Prepare prepare;
  std::vector<std::pair<std::string, std::string>> entries;  // name, content
  std::vector<std::string> folders;                          // as the archive lists them
  bool archiveInside;  // the archive is out/self.qrn instead of test.qrn
  bool extracted;      // the run's result
  // Regular files in the destination afterwards (one link each), and names
  // at which nothing may be.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> absent;
};

bool Nothing(const fs::path&) { return true; }

// An archive name ('\\' or '/' separated) as a path below root.
fs::path Below(const fs::path& root, std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return root / fs::path(name);
}

#ifndef _WIN32
bool MakeSymlink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return !error;
}
#endif

bool MakeHardLink(const fs::path& existing, const fs::path& link) {
  std::error_code error;
  fs::create_hard_link(existing, link, error);
  return !error;
}

std::vector<Case> Cases() {
  const ByteVector old = Text("an older and much longer file at the same name");
  std::vector<Case> cases = {
      {"regular file at the name is rewritten",
       [old](const fs::path& root) { return qrn_test::WriteFileBytes(root / "out" / "a.txt", old); },
       {{"a.txt", "new"}}, {}, false, true, {{"a.txt", "new"}}, {}},
      {"folder at the name fails the entry",
       [](const fs::path& root) { return fs::create_directory(root / "out" / "a.txt"); },
       {{"a.txt", "new"}, {"b.txt", "b"}}, {}, false, false, {}, {"b.txt"}},
      {"hard link to a file outside is replaced",
       [](const fs::path& root) {
         return MakeHardLink(root / "outside" / "victim.txt", root / "out" / "a.txt");
       },
       {{"a.txt", "new"}}, {}, false, true, {{"a.txt", "new"}}, {}},
      {"the archive itself is no output",
       Nothing, {{"first.txt", "1"}, {"self.qrn", "overwritten"}, {"last.txt", "3"}}, {}, true,
       false, {{"first.txt", "1"}}, {"last.txt"}},
      {"a hard link to the archive is no output",
       [](const fs::path& root) {
         return MakeHardLink(root / "test.qrn", root / "out" / "copy.qrn");
       },
       {{"copy.qrn", "overwritten"}, {"after.txt", "a"}}, {}, false, false, {}, {"after.txt"}},
  };
#ifndef _WIN32
  const std::vector<Case> posixCases = {
      {"symbolic link to a file outside is replaced",
       [](const fs::path& root) {
         return MakeSymlink("../outside/victim.txt", root / "out" / "a.txt");
       },
       {{"a.txt", "new"}}, {}, false, true, {{"a.txt", "new"}}, {}},
      {"dangling symbolic link is replaced, its target not made",
       [](const fs::path& root) { return MakeSymlink("../outside/made.txt", root / "out" / "a.txt"); },
       {{"a.txt", "new"}}, {}, false, true, {{"a.txt", "new"}}, {}},
      {"symbolic link to a folder outside is replaced",
       [](const fs::path& root) { return MakeSymlink("../outside", root / "out" / "a.txt"); },
       {{"a.txt", "new"}}, {}, false, true, {{"a.txt", "new"}}, {}},
      {"FIFO at the name is replaced without waiting for a reader",
       [](const fs::path& root) {
         return mkfifo((root / "out" / "a.txt").c_str(), 0600) == 0;
       },
       {{"a.txt", "new"}}, {}, false, true, {{"a.txt", "new"}}, {}},
      {"device at the name is replaced",
       [](const fs::path& root) {
         return mknod((root / "out" / "a.txt").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
       },
       {{"a.txt", "new"}}, {}, false, true, {{"a.txt", "new"}}, {}},
      {"entry through a linked folder is refused",
       [](const fs::path& root) { return MakeSymlink("../outside", root / "out" / "sub"); },
       {{"sub\\x.txt", "new"}, {"after.txt", "a"}}, {}, false, false, {}, {"after.txt"}},
      {"entry through a link further down is refused",
       [](const fs::path& root) {
         return fs::create_directory(root / "out" / "sub") &&
                MakeSymlink("../../outside", root / "out" / "sub" / "deep");
       },
       {{"sub/deep\\x.txt", "new"}}, {}, false, false, {}, {}},
      {"folder below a linked folder is not created",
       [](const fs::path& root) { return MakeSymlink("../outside", root / "out" / "sub"); },
       {{"a.txt", "a"}}, {"sub\\made"}, false, false, {}, {"a.txt"}},
      {"folder at a link's name is no folder",
       [](const fs::path& root) { return MakeSymlink("../outside", root / "out" / "sub"); },
       {{"sub\\x.txt", "new"}}, {"sub"}, false, false, {}, {}},
  };
  cases.insert(cases.end(), posixCases.begin(), posixCases.end());
#endif

  // Two names this system takes for one file: the second is refused, and
  // the first stays as it was written.
  {
    Case c{"names that differ only in case", Nothing, {{"README.txt", "first"}, {"readme.txt", "second"}},
           {}, false, true, {{"README.txt", "first"}, {"readme.txt", "second"}}, {}};
#ifdef _WIN32
    c.extracted = false;
    c.files = {{"README.txt", "first"}};
#endif
    cases.push_back(c);
    cases.push_back(Case{"one name twice", Nothing, {{"a.txt", "first"}, {"a.txt", "second"}}, {},
                         false, false, {{"a.txt", "first"}}, {}});
  }

  // Windows would open these as devices or store them under another name;
  // elsewhere they are ordinary names.
  struct WindowsName {
    const char* entry;
    const char* folder;
  };
  const WindowsName windowsNames[] = {
      {"nul.txt", nullptr}, {"aux", nullptr},      {"Com1.wav", nullptr},
      {"CON", nullptr},     {"lpt1", nullptr},     {"nul .txt", nullptr},
      {"trail.", nullptr},  {"trail. ", nullptr},  {"trail ", nullptr},
      {"con\\x.txt", "con"}, {"dot.\\x.txt", "dot."},
  };
  for (const WindowsName& name : windowsNames) {
    Case c{name.entry, Nothing, {{name.entry, "data"}}, {}, false, true, {}, {}};
    if (name.folder != nullptr) c.folders = {name.folder};
#ifdef _WIN32
    c.extracted = false;
#else
    c.files = {{name.entry, "data"}};
#endif
    cases.push_back(c);
  }
  return cases;
}

TEST_F(DestinationTest, NothingOutsideTheDestinationChangesAndNoRunHangs) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Out());
    fs::create_directories(Out());

    ArchiveBuilder b;
    b.Header();
    for (const auto& [name, content] : c.entries) b.PlainEntry(name, Text(content));
    if (!c.folders.empty()) b.Folders(c.folders);
    const fs::path archive = c.archiveInside ? Out() / "self.qrn" : dir.Path() / "test.qrn";
    fs::remove(dir.Path() / "test.qrn");
    ASSERT_TRUE(b.WriteTo(archive));
    const auto archiveBytes = ReadFileBytes(archive);

    if (!c.prepare(dir.Path())) {
      std::printf("  skipped here: %s\n", c.what);
      continue;
    }
    const auto before = Snapshot(dir.Path(), Out());

    const std::optional<RunResult> run =
        RunExtraction(archive.string(), Out().string());
    if (!run.has_value()) {
      ADD_FAILURE() << "the run hung or died";
      continue;
    }
    EXPECT_EQ(run->extracted, c.extracted);
    EXPECT_EQ(run->errors, 0);

    EXPECT_EQ(Snapshot(dir.Path(), Out()), before);
    EXPECT_EQ(ReadFileBytes(archive), archiveBytes);
    for (const auto& [name, content] : c.files) {
      const fs::path path = Below(Out(), name);
      const bool regular = fs::is_regular_file(fs::symlink_status(path));
      EXPECT_TRUE(regular) << name;
      if (!regular) continue;  // a link to a folder or a FIFO would not read back
      EXPECT_EQ(ReadFileBytes(path), Text(content)) << name;
      std::error_code error;
      EXPECT_EQ(fs::hard_link_count(path, error), 1u) << name;
    }
    for (const std::string& name : c.absent) {
      std::error_code error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(Below(Out(), name), error))) << name;
    }
  }
}

#ifndef _WIN32
// Only archive names use the backslash as a separator: in the destination the
// user names, it is part of a folder's name.
TEST_F(DestinationTest, BackslashInTheUsersDestinationIsPartOfTheName) {
  const fs::path weird = dir.Path() / "we\\ird";
  ASSERT_TRUE(fs::create_directory(weird));
  ArchiveBuilder b;
  b.Header().PlainEntry("sub\\a.txt", Text("a"));
  b.Folders({"sub"});
  ASSERT_TRUE(b.WriteTo(dir.Path() / "test.qrn"));

  const std::optional<RunResult> run =
      RunExtraction((dir.Path() / "test.qrn").string(), weird.string());
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->extracted);
  EXPECT_EQ(ReadFileBytes(weird / "sub" / "a.txt"), Text("a"));
  EXPECT_FALSE(fs::exists(dir.Path() / "we"));
}

// The destination is the user's own path: links on the way to it are theirs
// and are followed.
TEST_F(DestinationTest, TheUsersDestinationMayBeALink) {
  ASSERT_TRUE(MakeSymlink("out", dir.Path() / "via"));
  ArchiveBuilder b;
  b.Header().PlainEntry("a.txt", Text("a"));
  ASSERT_TRUE(b.WriteTo(dir.Path() / "test.qrn"));

  const std::optional<RunResult> run =
      RunExtraction((dir.Path() / "test.qrn").string(), (dir.Path() / "via").string());
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->extracted);
  EXPECT_EQ(ReadFileBytes(Out() / "a.txt"), Text("a"));
}
#endif

// Only a regular file at the name counts as an output that is there: a
// folder, a link or a special file is handled as if skipping were off.
TEST_F(DestinationTest, OutputExistsLooksWithoutFollowingOrCreating) {
  qrn_test::WriteFileBytes(Out() / "file.txt", Text("f"));
  fs::create_directories(Out() / "folder");
  Destination destination(dir.FilePath("out").c_str(), FileIdentity{});
  ASSERT_TRUE(destination.IsUsable());

  struct Exists {
    const char* name;
    bool exists;
  };
  std::vector<Exists> cases = {
      {"file.txt", true},     {"folder", false},    {"missing.txt", false},
      {"folder\\missing", false}, {"missing\\x.txt", false}, {"..\\outside\\victim.txt", false},
      {"", false},
  };
#ifndef _WIN32
  ASSERT_TRUE(MakeSymlink("../outside/nothing", Out() / "dangling"));
  ASSERT_TRUE(MakeSymlink("../outside", Out() / "linked"));
  cases.push_back({"dangling", false});
  cases.push_back({"linked\\victim.txt", false});
#endif
  const auto before = Snapshot(dir.Path(), fs::path());
  for (const Exists& c : cases) {
    EXPECT_EQ(destination.OutputExists(c.name), c.exists) << c.name;
  }
  EXPECT_EQ(Snapshot(dir.Path(), fs::path()), before);
}

}  // namespace
