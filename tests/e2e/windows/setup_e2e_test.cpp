// The setup program under Wine, in a Wine prefix of its own (made fresh by
// run_setup_test.sh): a silent install puts the files, the Start menu
// entries and the association in place; each verb's command, as the
// registry holds it with %1 filled in as Explorer fills it, extracts the
// demo archive where the verb says; a second install goes over the first;
// a silent uninstall removes what setup added and gives back the
// association that .qrn had before.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "test_driver.h"

namespace {

namespace fs = std::filesystem;
using e2e::Program;
using qrn_test::ByteVector;
using qrn_test::TempDir;

constexpr char kClasses[] = "Software\\Classes";
constexpr char kProgId[] = "qrndec.archive";
constexpr char kProgIdKey[] = "Software\\Classes\\qrndec.archive";
constexpr char kExtensionKey[] = "Software\\Classes\\.qrn";
constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qrndec";
constexpr char kVendorKey[] = "Software\\qrndec developers";
constexpr DWORD kExitCodeUnusable = 2;
constexpr DWORD kInstallTimeoutMs = 180000;

std::string FromEnvironment(const char* name, const std::string& fallback = "") {
  char value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value) : fallback;
}

// A path in double quotes, as a command line holds it.
std::string Quoted(const std::string& path) {
  std::string quoted(1, '"');
  quoted.append(path).push_back('"');
  return quoted;
}

std::string SetupProgram() { return e2e::WinePath(QRN_SETUP_PROGRAM); }

// Where a per-machine install goes: the 64-bit Program Files.
fs::path DefaultInstallFolder() {
  char folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder))) return {};
  return fs::path(folder) / "qrndec";
}

fs::path StartMenuFolder() {
  char folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, 0, folder))) return {};
  return fs::path(folder) / "qrndec";
}

// --- the registry ------------------------------------------------------------

bool KeyExists(const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

// A string value (the key's default value for an empty name); nullopt when
// it is missing.
std::optional<std::string> ReadString(const std::string& key, const std::string& value = "") {
  char data[2048] = {};
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), value.empty() ? nullptr : value.c_str(),
                   RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::string(data);
}

bool WriteDefault(const std::string& key, const std::string& text) {
  return RegSetKeyValueA(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, text.c_str(),
                         static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

void RemoveKey(const std::string& key) { RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str()); }

// --- files -------------------------------------------------------------------

// Every file below `root`, by its path relative to it, with its bytes.
std::map<std::string, ByteVector> FilesBelow(const fs::path& root, const fs::path& leaveOut = {}) {
  std::map<std::string, ByteVector> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file() || it->path() == leaveOut) continue;
    files[fs::relative(it->path(), root).generic_string()] = qrn_test::ReadFileBytes(it->path()).value_or(ByteVector{});
  }
  return files;
}

// The demo archive's files as the program writes them with a destination
// given on its command line: what every verb must write, wherever it goes.
const std::map<std::string, ByteVector>& DemoFiles() {
  static const std::map<std::string, ByteVector> files = [] {
    TempDir dir;
    Program run;
    const std::string command = Quoted(e2e::WinePath(QRNDEC_EXE)) + " -q " +
                                Quoted(e2e::WinePath(QRN_DEMO_ARCHIVE)) + " " + Quoted(dir.WinPath("out"));
    if (!run.Start(command)) {
      ADD_FAILURE() << "cannot start " << command;
      return std::map<std::string, ByteVector>{};
    }
    const auto code = run.WaitForExit(e2e::kStartTimeoutMs + e2e::kStepTimeoutMs);
    if (code != 0u) {
      ADD_FAILURE() << command << " ended with " << (code ? std::to_string(*code) : "nothing");
      return std::map<std::string, ByteVector>{};
    }
    return FilesBelow(dir.Path() / "out");
  }();
  return files;
}

// --- the setup program and the uninstaller -----------------------------------

class SetupProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitCommonControls(); }

  void SetUp() override {
    // Each test starts with nothing of qrndec in the prefix: a test that
    // failed midway may have left an install behind.
    if (KeyExists(kUninstallKey)) Uninstall();
    RemoveKey(kProgIdKey);
    RemoveKey(kExtensionKey);
  }

  void TearDown() override {
    if (KeyExists(kUninstallKey)) Uninstall();
  }

  // Runs the setup program with these arguments after its name; true when
  // it ended with 0.
  ::testing::AssertionResult Install(const std::string& arguments = "/S") {
    Program setup;
    if (!setup.Start(Quoted(SetupProgram()) + " " + arguments)) {
      return ::testing::AssertionFailure() << "the setup program did not start: " << SetupProgram();
    }
    const auto code = setup.WaitForExit(kInstallTimeoutMs);
    if (!code) return ::testing::AssertionFailure() << "the setup program did not end";
    if (*code != 0) return ::testing::AssertionFailure() << "the setup program ended with " << *code;
    return ::testing::AssertionSuccess();
  }

  // The uninstaller that setup registered, run silently; waits for the copy
  // of itself that it hands the work to.
  ::testing::AssertionResult Uninstall() {
    const auto command = ReadString(kUninstallKey, "UninstallString");
    if (!command) return ::testing::AssertionFailure() << "no UninstallString";
    Program uninstaller;
    if (!uninstaller.Start(*command + " /S")) {
      return ::testing::AssertionFailure() << "the uninstaller did not start: " << *command;
    }
    const auto code = uninstaller.WaitForExit(kInstallTimeoutMs);
    if (!code || *code != 0) return ::testing::AssertionFailure() << "the uninstaller failed";
    if (!uninstaller.WaitForJob(kInstallTimeoutMs)) {
      return ::testing::AssertionFailure() << "the uninstaller's work did not end";
    }
    return ::testing::AssertionSuccess();
  }

  // A verb's command as the registry holds it, with the archive for %1.
  static std::string VerbCommand(const std::string& verb, const std::string& archive) {
    std::string command = ReadString(std::string(kProgIdKey) + "\\shell\\" + verb + "\\command").value_or("");
    const size_t at = command.find("%1");
    if (at != std::string::npos) command.replace(at, 2, archive);
    return command;
  }
};

TEST_F(SetupProgramTest, SilentInstallPutsFilesShortcutsAndTheAssociationInPlace) {
  ASSERT_TRUE(Install());
  const fs::path folder = DefaultInstallFolder();
  for (const char* file : {"qrndec.exe", "qrnpack.exe", "README.txt", "LICENSE.txt", "Uninstall.exe",
                           "sdk/bin/qrn.dll", "sdk/bin/qrn-worker.exe", "sdk/include/qrn/qrn.h",
                           "sdk/lib/libqrn.dll.a"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << folder / file;
  }
  for (const char* link : {"qrndec.lnk", "Uninstall.lnk"}) {
    EXPECT_TRUE(fs::is_regular_file(StartMenuFolder() / link)) << StartMenuFolder() / link;
  }

  const std::string program = Quoted((folder / "qrndec.exe").string());
  EXPECT_EQ(ReadString(kExtensionKey), kProgId);
  EXPECT_EQ(ReadString(kProgIdKey), "QRNXMP3PACK archive");
  EXPECT_EQ(ReadString(std::string(kProgIdKey) + "\\DefaultIcon"), (folder / "qrndec.exe").string() + ",0");
  EXPECT_EQ(ReadString(std::string(kProgIdKey) + "\\shell"), "open");
  struct Verb {
    const char* key;
    const char* word;
  };
  for (const Verb& verb : {Verb{"open", "--ask"}, Verb{"extract_here", "--here"},
                           Verb{"extract_to", "--named-folder"}}) {
    SCOPED_TRACE(verb.key);
    const std::string key = std::string(kProgIdKey) + "\\shell\\" + verb.key;
    EXPECT_TRUE(ReadString(key).has_value()) << "no menu text";
    EXPECT_EQ(ReadString(key + "\\command"), program + " " + verb.word + " \"%1\"");
  }
  EXPECT_EQ(ReadString(kUninstallKey, "UninstallString"), Quoted((folder / "Uninstall.exe").string()));
}

// Each verb on a copy of the demo archive, run as Explorer runs it.
struct VerbCase {
  const char* label;
  const char* verb;
  const char* into;  // where the files must go, below the archive's folder ("": there)
};

class SetupVerb : public SetupProgramTest, public ::testing::WithParamInterface<VerbCase> {};

TEST_P(SetupVerb, ExtractsTheDemoArchiveWhereItSays) {
  const VerbCase& c = GetParam();
  ASSERT_FALSE(DemoFiles().empty()) << "the build's qrndec did not extract the demo archive";
  ASSERT_TRUE(Install());
  TempDir dir;
  fs::copy_file(QRN_DEMO_ARCHIVE, dir.Path() / "demo.qrn");
  const bool asks = std::string(c.verb) == "open";
  if (asks) fs::create_directory(dir.Path() / "out");

  Program run;
  ASSERT_TRUE(run.Start(VerbCommand(c.verb, dir.WinPath("demo.qrn"))));
  if (asks) {
    // The folder picker of a bare start, opened in the archive's folder: a
    // name typed there is a folder beside the archive.
    HWND picker = e2e::WaitForWindow(run, [&] { return e2e::FindItemDialog(run.Pid(), nullptr); },
                                     e2e::kStartTimeoutMs);
    ASSERT_NE(picker, nullptr) << "no folder picker";
    EXPECT_NE(e2e::FindControl(picker, "Button", "Extract into a folder named after the archive"), nullptr)
        << "no checkbox in the folder picker";
    // It lists the archive's folder: "out" is the one folder there. The
    // picture is taken once the list is filled.
    HWND list = e2e::FindControl(picker, "SysListView32");
    ASSERT_NE(list, nullptr) << "no folder list in the picker";
    EXPECT_TRUE(e2e::WaitUntil([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 1; },
                               e2e::kStepTimeoutMs))
        << "the picker does not list the archive's folder";
    RECT area = {};
    GetWindowRect(picker, &area);
    const e2e::Image shot = e2e::CaptureScreen(area);
    EXPECT_GT(e2e::CountColours(shot), 2) << "the folder picker shows nothing";
    EXPECT_TRUE(e2e::WritePng(QRN_PICKER_SCREENSHOT_PNG, shot));
    ASSERT_TRUE(e2e::Choose(picker, "out")) << "the folder picker did not take the folder";
  }
  const auto code = run.WaitForExit(e2e::kStartTimeoutMs + e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the run did not end";
  EXPECT_EQ(*code, 0u);
  const fs::path into = c.into[0] != '\0' ? dir.Path() / c.into : dir.Path();
  EXPECT_EQ(FilesBelow(into, dir.Path() / "demo.qrn"), DemoFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, SetupVerb,
    ::testing::Values(VerbCase{"ExtractHereWritesBesideTheArchive", "extract_here", ""},
                      VerbCase{"ExtractToWritesIntoAFolderNamedAfterIt", "extract_to", "demo"},
                      VerbCase{"OpenAsksWithTheFolderPicker", "open", "out"}),
    [](const ::testing::TestParamInfo<VerbCase>& info) { return std::string(info.param.label); });

// An archive in a folder that cannot be written (a read-only mount that
// run_setup_test.sh made, with the demo archive in it): a box with the
// reason, then 2, and nothing written.
struct ReadOnlyCase {
  const char* label;
  const char* verb;
  const char* reason;
};

class SetupVerbInReadOnlyFolder : public SetupProgramTest,
                                  public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(SetupVerbInReadOnlyFolder, BoxWithTheReasonThenTwo) {
  const ReadOnlyCase& c = GetParam();
  const std::string hostFolder = FromEnvironment("QRN_SETUP_READ_ONLY_FOLDER");
  if (hostFolder.empty()) GTEST_SKIP() << "no read-only folder: this machine lets the test mount none";
  const std::string folder = e2e::WinePath(hostFolder);
  ASSERT_TRUE(Install());
  const std::string archive = folder + "\\demo.qrn";
  Program run;
  ASSERT_TRUE(run.Start(VerbCommand(c.verb, archive)));
  HWND box = e2e::WaitForWindow(run, [&] { return e2e::FindMessageBox(run.Pid(), "Error!"); },
                                e2e::kStartTimeoutMs);
  ASSERT_NE(box, nullptr) << "no box";
  const std::string text = e2e::MessageBoxText(box);
  EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  EXPECT_NE(text.find(folder), std::string::npos) << text;
  e2e::PressButton(box, IDOK);
  const auto code = run.WaitForExit(e2e::kStepTimeoutMs);
  ASSERT_TRUE(code.has_value()) << "the program did not end after OK";
  EXPECT_EQ(*code, kExitCodeUnusable);
  EXPECT_EQ(FilesBelow(folder).size(), 1u) << "something was written beside the archive";
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, SetupVerbInReadOnlyFolder,
    ::testing::Values(ReadOnlyCase{"ExtractHere", "extract_here", "cannot be written"},
                      ReadOnlyCase{"ExtractTo", "extract_to", "cannot be made"}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.label); });

// What .qrn points at around an install and its uninstall.
struct AssociationCase {
  const char* label;
  std::optional<std::string> before;          // nullopt: no .qrn key at all
  bool installTwice;                          // the second over the first
  std::optional<std::string> changedBetween;  // set after the install, before the uninstall
  std::optional<std::string> after;           // nullopt: no .qrn key left
};

class SetupAssociation : public SetupProgramTest,
                         public ::testing::WithParamInterface<AssociationCase> {};

TEST_P(SetupAssociation, UninstallRemovesWhatSetupAddedAndGivesBackTheOldOne) {
  const AssociationCase& c = GetParam();
  if (c.before) {
    ASSERT_TRUE(WriteDefault(kExtensionKey, *c.before));
  }
  ASSERT_TRUE(Install());
  const fs::path folder = DefaultInstallFolder();
  if (c.installTwice) {
    ASSERT_TRUE(Install("/S /D=" + folder.string()));
    EXPECT_TRUE(fs::is_regular_file(folder / "qrndec.exe"));
    EXPECT_EQ(ReadString(kExtensionKey), kProgId);
    EXPECT_EQ(ReadString(std::string(kProgIdKey) + "\\shell\\extract_here\\command"),
              Quoted((folder / "qrndec.exe").string()) + " --here \"%1\"");
  }
  if (c.changedBetween) {
    ASSERT_TRUE(WriteDefault(kExtensionKey, *c.changedBetween));
  }
  // What a user put into the install folder is theirs.
  ASSERT_TRUE(qrn_test::WriteFileBytes(folder / "mine.txt", qrn_test::Text("mine")));

  ASSERT_TRUE(Uninstall());
  EXPECT_EQ(ReadString(kExtensionKey), c.after);
  if (!c.after) {
    EXPECT_FALSE(KeyExists(kExtensionKey));
  }
  EXPECT_FALSE(KeyExists(kProgIdKey));
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(KeyExists(kVendorKey));
  EXPECT_TRUE(KeyExists(kClasses));
  EXPECT_FALSE(fs::exists(StartMenuFolder())) << StartMenuFolder();
  EXPECT_EQ(FilesBelow(folder).size(), 1u) << "files of setup's were left";
  EXPECT_TRUE(fs::is_regular_file(folder / "mine.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupAssociation,
    ::testing::Values(
        AssociationCase{"NoneBeforeNoneAfter", std::nullopt, false, std::nullopt, std::nullopt},
        AssociationCase{"AnOlderOneIsGivenBack", "OtherTool.archive", false, std::nullopt,
                        "OtherTool.archive"},
        // The second install finds qrndec's own ProgID at .qrn: what the
        // first one saved must survive it.
        AssociationCase{"GivenBackAfterASecondInstall", "OtherTool.archive", true, std::nullopt,
                        "OtherTool.archive"},
        AssociationCase{"OneSetSinceInstallStays", "OtherTool.archive", false, "Newer.archive",
                        "Newer.archive"}),
    [](const ::testing::TestParamInfo<AssociationCase>& info) { return std::string(info.param.label); });

}  // namespace
