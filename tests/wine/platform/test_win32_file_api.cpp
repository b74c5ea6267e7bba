// The file API behaviour that the install engine builds on: backups are moves
// that must not overwrite, clean-up clears attributes before deleting, the
// destination is created one directory level at a time, and the member file
// lives in the temporary directory.  If Wine (or Windows) answered otherwise,
// the engine's Wine tests would pass for the wrong reasons.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Gives each test a directory of its own under the temporary path. Files and directories a test
// makes are noted in created_ and dirs_, and TearDown removes what is left of them even when an
// assertion ended the test early.
class Win32FileApi : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // No separator goes after temp, because GetTempPathA ends its result with a backslash. The
    // process id and test name keep parallel runs and the tests of one run out of each other's
    // directories.
    base_ = std::string(temp) + "tovi_api_" + std::to_string(GetCurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr)) << base_;
  }
  void TearDown() override {
    // Files go first, since RemoveDirectoryA refuses a directory that still holds anything.
    // Results are ignored: a test may already have moved or deleted a listed file.
    for (const std::string& file : created_) {
      SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(file.c_str());
    }
    // Newest first, so that a nested directory goes before its parent: a\b, then a. This relies on
    // tests adding the outer one first.
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) RemoveDirectoryA(it->c_str());
    RemoveDirectoryA(base_.c_str());
  }

  std::string Path(const char* name) const { return base_ + "\\" + name; }

  std::string Write(const char* name, const std::string& content) {
    const std::string path = Path(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    created_.push_back(path);
    return path;
  }

  static std::string Read(const std::string& path) {
    std::string content;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A marker rather than an empty string, so that a lost file cannot pass for an empty one.
    if (!f) return "<missing>";
    // c is an int so that a 0xFF byte stays distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) content.push_back(static_cast<char>(c));
    std::fclose(f);
    return content;
  }

  std::string base_;
  std::vector<std::string> created_;
  std::vector<std::string> dirs_;
};

TEST_F(Win32FileApi, TempPathEndsInABackslashAndIsADirectory) {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  ASSERT_GT(length, 0u);
  // When the buffer is too small the call returns the size it needs, not zero, so temp may be
  // indexed by length only after this check.
  ASSERT_LT(length, sizeof temp);
  EXPECT_EQ(temp[length - 1], '\\') << temp;
  const DWORD attributes = GetFileAttributesA(temp);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << temp;
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Win32FileApi, MoveRefusesToOverwriteAndLeavesBothFiles) {
  const std::string from = Write("tovi.ini", "new");
  const std::string to = Write("old.ini", "old");
  // Clears any earlier error, so the code checked below must come from the move itself.
  SetLastError(0);
  EXPECT_FALSE(MoveFileA(from.c_str(), to.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Read(from), "new");
  EXPECT_EQ(Read(to), "old");
}

TEST_F(Win32FileApi, MoveIntoASubdirectoryKeepsTheContent) {
  const std::string from = Write("readme.txt", "text");
  const std::string backup = Path("backup");
  ASSERT_TRUE(CreateDirectoryA(backup.c_str(), nullptr));
  dirs_.push_back(backup);
  const std::string to = backup + "\\readme.txt";
  ASSERT_TRUE(MoveFileA(from.c_str(), to.c_str()));
  // The file now has a second path to clean up; the old entry stays in created_ and its deletion
  // merely fails.
  created_.push_back(to);
  EXPECT_EQ(GetFileAttributesA(from.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Read(to), "text");
}

TEST_F(Win32FileApi, ReadOnlyFileIsDeletedOnlyAfterItsAttributesAreCleared) {
  const std::string file = Write("tovi32.exe", "x");
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA(file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA(file.c_str()));
  EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32FileApi, DirectoriesAreMadeAndRemovedOneLevelAtATime) {
  const std::string outer = Path("a");
  const std::string inner = outer + "\\b";
  // Here a itself is missing, which gives ERROR_PATH_NOT_FOUND; repeating an existing a below
  // gives ERROR_ALREADY_EXISTS, so a caller can tell the two failures apart.
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA(inner.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(CreateDirectoryA(outer.c_str(), nullptr));
  dirs_.push_back(outer);
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA(outer.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(CreateDirectoryA(inner.c_str(), nullptr));
  dirs_.push_back(inner);

  EXPECT_FALSE(RemoveDirectoryA(outer.c_str())) << "a directory that is not empty went away";
  EXPECT_TRUE(RemoveDirectoryA(inner.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(outer.c_str()));
}

TEST_F(Win32FileApi, NamesAreCaseInsensitive) {
  Write("Tovi.Hlp", "help");
  // Only the mixed-case name was written, so both reads must resolve to that one file.
  EXPECT_EQ(Read(Path("tovi.hlp")), "help");
  EXPECT_EQ(Read(Path("TOVI.HLP")), "help");
}

TEST(Win32Drives, DriveCIsAFixedDisk) {
  EXPECT_EQ(GetDriveTypeA("c:\\"), static_cast<UINT>(DRIVE_FIXED));
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
  EXPECT_TRUE(windows[0] == 'C' || windows[0] == 'c') << windows;
  EXPECT_EQ(windows[1], ':');
}

}  // namespace
