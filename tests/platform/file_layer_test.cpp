// The Win32 file, folder, thread and process calls the program makes. The
// same tests run against our POSIX layer and against the real calls (under
// Windows or Wine), so they pin down the contract both must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

using qrn_test::ByteVector;
using qrn_test::Pattern;
using qrn_test::ScopedHandle;
using qrn_test::TempDir;

// The caller owns the raw handle and must close it or wrap it in a ScopedHandle. Sharing only
// reads means that, under Windows, another open that asks for write access is refused while this
// handle lives.
HANDLE Create(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// GoogleTest builds a new fixture object for each test, so every test starts with a TempDir of its
// own and no file carries over from one test to the next.
class FileLayerTest : public ::testing::Test {
 protected:
  // A failed ASSERT in a helper returns from the helper alone, not from the test. The tests
  // therefore still have to check their own open or read of the file.
  void WriteFixture(const std::string& name, const ByteVector& bytes) {
    ASSERT_TRUE(qrn_test::WriteFileBytes(dir_.Path() / name, bytes));
  }
  TempDir dir_;
};

TEST_F(FileLayerTest, WritesAndReadsBackThroughWindowsFormPaths) {
  // CreateFileA makes a file but never the folder above it, so the folder has to exist before the
  // path below can be opened.
  ASSERT_TRUE(CreateDirectoryA(dir_.FilePath("sub").c_str(), nullptr));
  const std::string path = dir_.FilePath("sub\\data.bin");
  // The size is above 65536, so a transfer whose count was cut to 16 bits would come up short:
  // 70000 would turn into 4464.
  const ByteVector content = Pattern(70000);
  {
    // The inner scope closes the writer before the file is read back. An open writer could still
    // conflict with the later opens through its share mode.
    ScopedHandle out(Create(path, GENERIC_WRITE, CREATE_ALWAYS));
    ASSERT_TRUE(out.Valid());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(out.Get(), content.data(), static_cast<DWORD>(content.size()), &written,
                          nullptr));
    EXPECT_EQ(written, content.size());
  }
  // Reading through the standard library's path shows that the backslash in the name was taken as
  // a folder separator. Had it become part of one file name, nothing would be found under "sub".
  EXPECT_EQ(qrn_test::ReadFileBytes(dir_.Path() / "sub" / "data.bin"), content);

  ScopedHandle in = qrn_test::OpenForReading(path);
  ASSERT_TRUE(in.Valid());
  ByteVector back(content.size());
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(in.Get(), back.data(), static_cast<DWORD>(back.size()), &read, nullptr));
  EXPECT_EQ(read, content.size());
  EXPECT_EQ(back, content);
}

TEST_F(FileLayerTest, ReadingAtTheEndSucceedsWithFewerBytes) {
  WriteFixture("short.bin", Pattern(10));
  ScopedHandle in = qrn_test::OpenForReading(dir_.FilePath("short.bin"));
  ASSERT_TRUE(in.Valid());
  unsigned char buffer[32];
  // No read in this test returns 99, so a call that leaves the count untouched is noticed.
  DWORD read = 99;
  ASSERT_TRUE(ReadFile(in.Get(), buffer, 4, &read, nullptr));
  EXPECT_EQ(read, 4u);
  // Four of the ten bytes are gone, so a request for 32 gets the remaining six. The last of them
  // lands in buffer[5] and is the file's byte 4 + 5 = 9.
  ASSERT_TRUE(ReadFile(in.Get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(buffer[5], Pattern(10)[9]);
  // At the end of the file the call still returns TRUE, with a count of zero. That pair is how a
  // reading loop tells the end from an error, which returns FALSE.
  ASSERT_TRUE(ReadFile(in.Get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u);
}

// Small reads go through a read-ahead block, large ones straight to the
// caller; whatever came before, a seek back must find the file's own bytes.
TEST_F(FileLayerTest, SeekingBackAfterMixedReadsGivesTheFilesBytes) {
  // The file has to reach well past 200010, so that the large read and the 50-byte reads after it
  // are never cut short by its end.
  const ByteVector content = Pattern(300000, 3);
  WriteFixture("mixed.bin", content);
  ScopedHandle in = qrn_test::OpenForReading(dir_.FilePath("mixed.bin"));
  ASSERT_TRUE(in.Valid());
  ByteVector buffer(200000);
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(in.Get(), buffer.data(), 10, &read, nullptr));           // fills a block
  ASSERT_TRUE(ReadFile(in.Get(), buffer.data(), 200000, &read, nullptr));       // rest of it, then direct
  ASSERT_EQ(read, 200000u);
  const LONG reached = 200010;
  // The targets run from 200009 down to 130010. The nearest one reads across the point where the
  // large read stopped, the others lie wholly inside its range, so bytes kept from an earlier
  // position would differ from the pattern.
  for (LONG back : {1, 100, 40000, 65536, 70000}) {
    SCOPED_TRACE(back);
    const LONG target = reached - back;
    ASSERT_EQ(SetFilePointer(in.Get(), target, nullptr, FILE_BEGIN), static_cast<DWORD>(target));
    ASSERT_TRUE(ReadFile(in.Get(), buffer.data(), 50, &read, nullptr));
    ASSERT_EQ(read, 50u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 50, content.begin() + target));
    // Back to where the large read ended, with another large read after it.
    ASSERT_EQ(SetFilePointer(in.Get(), reached, nullptr, FILE_BEGIN), static_cast<DWORD>(reached));
  }
}

// A handle reopened from another (never by the path) reads the same file
// with a file pointer of its own: reads and seeks through one never move the
// other, small reads and large, and it outlives the original.
TEST_F(FileLayerTest, AReopenedHandleHasAFilePointerOfItsOwn) {
  const ByteVector content = Pattern(300000, 5);
  WriteFixture("shared.bin", content);
  ScopedHandle first = qrn_test::OpenForReading(dir_.FilePath("shared.bin"));
  ASSERT_TRUE(first.Valid());
  ByteVector buffer(100000);
  DWORD read = 0;
  // The first handle is moved to 1000 before the reopening, so that a second handle which took
  // over its position would be caught by the check for 0 below.
  ASSERT_TRUE(ReadFile(first.Get(), buffer.data(), 1000, &read, nullptr));
  HANDLE second = ReOpenFile(first.Get(), GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  // A move by 0 from FILE_CURRENT changes nothing and returns the present position. The loop uses
  // the same call to look at both pointers.
  EXPECT_EQ(SetFilePointer(second, 0, nullptr, FILE_CURRENT), 0u);

  struct Step {
    bool onSecond;
    LONG seekTo;  // -1: read on from where it stands
    DWORD count;
  };
  // The steps switch between the handles. The second goes 0, 10, then 200000 to 290000, 5 to 8,
  // and on to 100008; the first goes 1000, 1010, 71010, then 250000 to 250020, and on to 250120.
  // The steps without a seek show that each handle goes on from its own place.
  const Step steps[] = {{true, -1, 10},     {false, -1, 10},     {true, 200000, 90000},
                        {false, -1, 70000}, {true, 5, 3},         {false, 250000, 20},
                        {true, -1, 100000}, {false, -1, 100}};
  DWORD at[2] = {1000, 0};  // where the first and the second stand
  for (const Step& step : steps) {
    HANDLE h = step.onSecond ? second : first.Get();
    // This is a reference into the table, so the updates below change the tracked position of the
    // handle in use and leave the other one as it was.
    DWORD& position = at[step.onSecond ? 1 : 0];
    if (step.seekTo >= 0) {
      ASSERT_EQ(SetFilePointer(h, step.seekTo, nullptr, FILE_BEGIN), static_cast<DWORD>(step.seekTo));
      position = static_cast<DWORD>(step.seekTo);
    }
    ASSERT_TRUE(ReadFile(h, buffer.data(), step.count, &read, nullptr));
    // The count is limited to what is left of the file. With the present steps nothing passes
    // 300000, but a step added near the end would get a short read.
    const DWORD expected = std::min<DWORD>(step.count, static_cast<DWORD>(content.size()) - position);
    ASSERT_EQ(read, expected);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, content.begin() + position));
    position += read;
    // Both pointers are checked after every step, because an error would show in the handle that
    // was not used.
    EXPECT_EQ(SetFilePointer(first.Get(), 0, nullptr, FILE_CURRENT), at[0]);
    EXPECT_EQ(SetFilePointer(second, 0, nullptr, FILE_CURRENT), at[1]);
  }
  // The original goes away here while the second handle is still open. The seek and the read that
  // follow must work without it.
  first = ScopedHandle();
  ASSERT_EQ(SetFilePointer(second, 7, nullptr, FILE_BEGIN), 7u);
  ASSERT_TRUE(ReadFile(second, buffer.data(), 10, &read, nullptr));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, content.begin() + 7));
  EXPECT_TRUE(CloseHandle(second));
  // Closed, it holds the file no longer: it can be written again.
  HANDLE again = Create(dir_.FilePath("shared.bin"), GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

TEST_F(FileLayerTest, CreateAlwaysReplacesAndOpenExistingNeedsTheFile) {
  WriteFixture("old.bin", Pattern(50));
  {
    // Nothing is written through this handle, so the empty file found below is the work of the
    // open alone.
    ScopedHandle out(Create(dir_.FilePath("old.bin"), GENERIC_WRITE, CREATE_ALWAYS));
    ASSERT_TRUE(out.Valid());
  }
  EXPECT_EQ(qrn_test::ReadFileBytes(dir_.Path() / "old.bin"), ByteVector{});

  struct Case {
    const char* what;
    std::string path;
    DWORD error;
  };
  // The error tells which part of the path failed: the last name gives ERROR_FILE_NOT_FOUND, a
  // folder before it ERROR_PATH_NOT_FOUND. A folder opened as if it were a file is refused with
  // ERROR_ACCESS_DENIED.
  const std::vector<Case> cases = {
      {"missing file", dir_.FilePath("missing.bin"), ERROR_FILE_NOT_FOUND},
      {"missing folder", dir_.FilePath("nowhere\\missing.bin"), ERROR_PATH_NOT_FOUND},
      {"a folder", dir_.FilePath(), ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the code first keeps an error left by the previous case from passing as this one's.
    SetLastError(NO_ERROR);
    HANDLE h = Create(c.path, GENERIC_READ, OPEN_EXISTING);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

// SetFilePointer's two ways of taking a distance, its high part in and out,
// and its failures.
TEST_F(FileLayerTest, SetFilePointerKeepsTheWin32Contract) {
  // The file has only 100 bytes, yet some cases below move to beyond 4 GiB. Moving past the end is
  // allowed and does not make the file longer.
  WriteFixture("seek.bin", Pattern(100));
  ScopedHandle file = qrn_test::OpenForReading(dir_.FilePath("seek.bin"));
  ASSERT_TRUE(file.Valid());

  struct Case {
    const char* what;
    LONG low;
    bool withHigh;
    LONG high;
    DWORD method;
    bool fails;
    DWORD error;          // when it fails
    uint64_t position;    // when it succeeds
  };
  // The order of the rows matters, since they share one handle. FILE_CURRENT starts from the last
  // success: 40 - 15 = 25, and later 0x200000005 - 6 = 0x1FFFFFFFF. The row with -99 starts from
  // 98 and would reach -1, so it fails. Without a high part the low part is a signed 32-bit
  // distance; with one it is the unsigned lower half, so -1 with a high part of 0 means
  // 0xFFFFFFFF.
  const std::vector<Case> cases = {
      {"start, 32-bit", 40, false, 0, FILE_BEGIN, false, 0, 40},
      {"current, 32-bit back", -15, false, 0, FILE_CURRENT, false, 0, 25},
      {"end", -2, false, 0, FILE_END, false, 0, 98},
      {"before the start, 32-bit", -1, false, 0, FILE_BEGIN, true, ERROR_NEGATIVE_SEEK, 0},
      {"before the start, current", -99, false, 0, FILE_CURRENT, true, ERROR_NEGATIVE_SEEK, 0},
      {"low part alone is unsigned with a high part", -1, true, 0, FILE_BEGIN, false, 0,
       0xFFFFFFFFull},
      {"high part", 5, true, 2, FILE_BEGIN, false, 0, 0x200000005ull},
      {"64-bit back across 4 GiB", -6, true, -1, FILE_CURRENT, false, 0, 0x1FFFFFFFFull},
      {"64-bit before the start", -1, true, -1, FILE_BEGIN, true, ERROR_NEGATIVE_SEEK, 0},
      {"back to the start", 0, true, 0, FILE_BEGIN, false, 0, 0},
  };
  uint64_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call writes the upper half of the new position back through this pointer, so it gets a
    // copy and the table stays as it is.
    LONG high = c.high;
    // A successful move may return 0xFFFFFFFF as its low half, the same value as
    // INVALID_SET_FILE_POINTER. Only a last error of NO_ERROR then tells success from failure.
    // Starting with another code proves that the call clears it, which the rows ending at
    // 0xFFFFFFFF and 0x1FFFFFFFF need.
    SetLastError(ERROR_ACCESS_DENIED);
    const DWORD low = SetFilePointer(file.Get(), c.low, c.withHigh ? &high : nullptr, c.method);
    if (c.fails) {
      EXPECT_EQ(low, INVALID_SET_FILE_POINTER);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      // Only a success changes the expected position. After a failing row the query below is still
      // compared with the last good one.
      expected = c.position;
      EXPECT_EQ(low, static_cast<DWORD>(c.position));
      if (low == INVALID_SET_FILE_POINTER) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
      }
      if (c.withHigh) {
        EXPECT_EQ(static_cast<DWORD>(high), static_cast<DWORD>(c.position >> 32));
      }
    }
    // A failed move leaves the pointer where it was.
    LONG nowHigh = 0;
    const DWORD nowLow = SetFilePointer(file.Get(), 0, &nowHigh, FILE_CURRENT);
    // The high half is made unsigned before it is widened, as a negative LONG would otherwise fill
    // the upper bits with ones.
    EXPECT_EQ((static_cast<uint64_t>(static_cast<DWORD>(nowHigh)) << 32) | nowLow, expected);
  }

  SetLastError(NO_ERROR);
  EXPECT_EQ(SetFilePointer(nullptr, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileLayerTest, FindFirstFileDescribesOneItem) {
  WriteFixture("file.txt", Pattern(3));
  ASSERT_TRUE(CreateDirectoryA(dir_.FilePath("folder").c_str(), nullptr));

  struct Case {
    const char* what;
    std::string path;
    bool found;
    bool directory;
    const char* name;
  };
  // The paths hold no wildcard, so each search can match one item at most.
  const std::vector<Case> cases = {
      {"file", dir_.FilePath("file.txt"), true, false, "file.txt"},
      {"folder", dir_.FilePath("folder"), true, true, "folder"},
      {"missing", dir_.FilePath("missing"), false, false, ""},
      {"below a missing folder", dir_.FilePath("missing\\x"), false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WIN32_FIND_DATAA data;
    // The cleared structure keeps a name or an attribute of the previous case from being taken for
    // this one's.
    std::memset(&data, 0, sizeof data);
    HANDLE h = FindFirstFileA(c.path.c_str(), &data);
    ASSERT_EQ(h != INVALID_HANDLE_VALUE, c.found);
    // A failed search returns no handle, so there is nothing to describe or to close.
    if (!c.found) continue;
    EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
    // The result holds only the last part of the path. A caller that needs the full path has to
    // join the folder to it again.
    EXPECT_STREQ(data.cFileName, c.name);
    EXPECT_TRUE(FindClose(h));
  }
}

TEST_F(FileLayerTest, CreateDirectoryMakesOneLevelOnce) {
  const std::string parent = dir_.FilePath("a");
  const std::string child = dir_.FilePath("a\\b");
  // INVALID_FILE_ATTRIBUTES is the answer for a path that does not exist, which makes this call
  // serve as a test for existence.
  EXPECT_EQ(GetFileAttributesA(parent.c_str()), INVALID_FILE_ATTRIBUTES);

  SetLastError(NO_ERROR);
  // The parent is still missing, so the call must fail instead of making both levels. Code that
  // needs a deeper path has to create it from the top down.
  EXPECT_FALSE(CreateDirectoryA(child.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_TRUE(CreateDirectoryA(parent.c_str(), nullptr));
  const DWORD attributes = GetFileAttributesA(parent.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  SetLastError(NO_ERROR);
  // A second call fails, but with a code of its own, so a caller can tell a folder that is already
  // there from a real failure.
  EXPECT_FALSE(CreateDirectoryA(parent.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(CreateDirectoryA(child.c_str(), nullptr));

  // A file in the way is no folder.
  WriteFixture("plain", Pattern(1));
  EXPECT_FALSE(CreateDirectoryA(dir_.FilePath("plain").c_str(), nullptr));
  const DWORD fileAttributes = GetFileAttributesA(dir_.FilePath("plain").c_str());
  ASSERT_NE(fileAttributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(fileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(CurrentDirectoryTest, ReportsTheNeededSizeWhenTheBufferIsTooSmall) {
  // With no room the call returns the size to allocate, including the NUL. On success it returns
  // the length without it: a path of 4 characters needs 5 and then returns 4.
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  ASSERT_GT(needed, 1u);  // the path and its NUL
  // The buffer is filled with x, so strlen finds its end at the right place only if the call wrote
  // the NUL itself.
  std::vector<char> buffer(needed, 'x');
  EXPECT_EQ(GetCurrentDirectoryA(needed, buffer.data()), needed - 1);
  EXPECT_EQ(std::strlen(buffer.data()), needed - 1);
  // One character too few is the closest failing size. The return value is then the needed size
  // again, so a result not below the buffer's size means that the path did not fit.
  std::vector<char> tooSmall(needed - 1, 'x');
  EXPECT_EQ(GetCurrentDirectoryA(needed - 1, tooSmall.data()), needed);
}

#ifdef _WIN32
// The parameter must point to a std::atomic<int> that is still alive when the thread runs, because
// the cast cannot check it.
DWORD WINAPI SetFlag(LPVOID parameter) {
  static_cast<std::atomic<int>*>(parameter)->store(42);
  return 0;
}

TEST(ThreadTest, CreateThreadRunsTheRoutineWithItsParameter) {
  std::atomic<int> flag{0};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SetFlag, &flag, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // The wait polls the flag up to 5000 times with a sleep between, so a thread that never runs
  // fails the test instead of hanging it.
  for (int i = 0; i < 5000 && flag.load() == 0; ++i) Sleep(1);
  EXPECT_EQ(flag.load(), 42);
  // Closing the handle only gives up this reference to the thread; it neither stops the thread nor
  // waits for it.
  EXPECT_TRUE(CloseHandle(thread));
}
#endif

}  // namespace
