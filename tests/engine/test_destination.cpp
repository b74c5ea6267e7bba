// Destination preparation and the rollback of what it moved, over real
// directories: existing installs, settings files, backups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/install_session.h"
#include "installer_fixture.h"
#include "scripted_ui.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Every file under dir (recursively), name → content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListDir(dir)) {
    std::string path = JoinPath(dir, name);
    std::string bytes;
    std::map<std::string, std::string> inner = Snapshot(path);
    if (inner.empty() && ReadFile(path, &bytes)) files[name] = bytes;
    for (auto& [innerName, content] : inner) files[name + "/" + innerName] = content;
  }
  return files;
}

class Destination : public ::testing::Test {
 protected:
  std::string root, dest, temp;
  std::vector<std::string> members = SampleMembers();
  InstallerFile file = BuildInstallerFile(members, "MZ", "");

  void SetUp() override {
    ResetUi();
    root = FreshTestDir(std::string("dest-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dest = JoinPath(root, "tovi");
    temp = JoinPath(root, "temp");
    MakeDir(temp);
#ifdef _WIN32
    SetEnvironmentVariableA("TMP", (temp + "\\").c_str());
    SetEnvironmentVariableA("TEMP", (temp + "\\").c_str());
#else
    setenv("TOVI_TEST_TMP", temp.c_str(), 1);
#endif
    std::memset(&session, 0, sizeof session);
    SetDestination(dest);
    session.makeBackups = 1;
  }

  void SetDestination(const std::string& d) {
    dest = d;
    std::snprintf(session.destinationDir, sizeof session.destinationDir, "%s", d.c_str());
  }

  // A previous install: every member's file with content "old <name>".
  void PreviousInstall() {
    MakeDir(dest);
    for (int i = 0; i < INSTALL_FILE_COUNT; i++)
      WriteFile(JoinPath(dest, InstallFileTable[i]), std::string("old ") + InstallFileTable[i]);
  }

  ScanResult Run(const std::string& bytes, uint32_t checksum) {
    std::string installer = JoinPath(root, "setup32.exe");
    WriteFile(installer, bytes);
    testModulePath = installer;
    testPayloadChecksum = checksum;
    ResetInstallState();
    if (EnsureDestinationDirectory() != 1) return SCAN_BACK_TO_SETUP;
    if (!OpenInstallerFile()) return SCAN_FAILED;
    ScanResult r;
    while ((r = ScanStep()) == SCAN_YIELD) {
    }
    if (r != SCAN_DONE) CleanupInstall();
    return r;
  }
  ScanResult Run() { return Run(file.bytes, file.checksum); }
  ScanResult RunDamaged() { return Run(file.bytes, file.checksum ^ 1); }

  std::string Content(const std::string& relative) {
    std::string bytes;
    return ReadFile(JoinPath(dest, relative), &bytes) ? bytes : "<missing>";
  }
  std::vector<int> Errors() {
    std::vector<int> n;
    for (auto& e : Ui().errors) n.push_back(e.first);
    return n;
  }
};

TEST_F(Destination, FreshDirectoryAsksNothingAndMakesNoBackup) {
  ASSERT_EQ(Run(), SCAN_DONE);
  EXPECT_TRUE(Ui().questions.empty());
  EXPECT_FALSE(PathExists(JoinPath(dest, "backup")));
  EXPECT_EQ(Content("urls.ini"), members[10]);
}

TEST_F(Destination, SettingsKeptOnYesReplacedOnNo) {
  struct Case {
    int answer;
    int makeBackups;
    const char* iniAfter;        // content of tovi.ini afterwards
    const char* iniInBackup;     // content of backup\tovi.ini, or <missing>
  };
  const Case cases[] = {
      {1, 1, "old tovi.ini", "<missing>"},
      {0, 1, nullptr, "old tovi.ini"},
      {0, 0, nullptr, "<missing>"},
  };
  for (const Case& c : cases) {
    SetUp();
    PreviousInstall();
    session.makeBackups = c.makeBackups;
    Ui().answers = {c.answer};
    ASSERT_EQ(Run(), SCAN_DONE);
    EXPECT_EQ(Ui().questions.size(), 1u) << "asked once per installation";
    EXPECT_EQ(Content("tovi.ini"), c.iniAfter ? c.iniAfter : members[6]) << c.answer;
    EXPECT_EQ(Content("backup\\tovi.ini"), c.iniInBackup) << c.answer;
    EXPECT_EQ(Content("tovi32.exe"), members[0]);
    EXPECT_EQ(Content("backup\\tovi32.exe"), c.makeBackups ? "old tovi32.exe" : "<missing>");
    EXPECT_FALSE(PathExists(JoinPath(dest, "tovi32.exe.tovi-undo"))) << "set-aside copy left";
  }
}

TEST_F(Destination, MissingSettingsFilesAreInstalledEvenWhenKeeping) {
  PreviousInstall();
  RemoveFile(JoinPath(dest, "urls.ini"));
  Ui().answers = {1};
  ASSERT_EQ(Run(), SCAN_DONE);
  EXPECT_EQ(Content("urls.ini"), members[10]);
  EXPECT_EQ(Content("servers.ini"), "old servers.ini");
}

TEST_F(Destination, IniInTheDirectoryPathMakesEveryFileASettingsFile) {
  SetDestination(JoinPath(root, "my.ini"));
  PreviousInstall();
  Ui().answers = {1};
  ASSERT_EQ(Run(), SCAN_DONE);
  EXPECT_EQ(Content("tovi32.exe"), "old tovi32.exe");
  EXPECT_EQ(Ui().questions.size(), 1u);
}

TEST_F(Destination, OlderBackupCopyIsReplaced) {
  PreviousInstall();
  MakeDir(JoinPath(dest, "backup"));
  WriteFile(JoinPath(dest, "backup\\readme.txt"), "ancient readme");
  Ui().answers = {0};
  ASSERT_EQ(Run(), SCAN_DONE);
  EXPECT_EQ(Content("backup\\readme.txt"), "old readme.txt");
  EXPECT_FALSE(PathExists(JoinPath(dest, "backup\\readme.txt.tovi-undo")));
}

// A failed installation leaves everything as it was before Install.
TEST_F(Destination, FailedInstallationRestoresEverything) {
  struct Case {
    const char* what;
    int makeBackups;
    bool olderBackup;
  };
  const Case cases[] = {
      {"backups on", 1, false},
      {"backups on, older backup copies present", 1, true},
      {"backups off", 0, false},
  };
  for (const Case& c : cases) {
    SetUp();
    PreviousInstall();
    if (c.olderBackup) {
      MakeDir(JoinPath(dest, "backup"));
      WriteFile(JoinPath(dest, "backup\\tovi32.exe"), "ancient");
    }
    session.makeBackups = c.makeBackups;
    auto before = Snapshot(dest);
    Ui().answers = {0};  // replace the settings too
    EXPECT_EQ(RunDamaged(), SCAN_FAILED) << c.what;
    EXPECT_EQ(Errors(), std::vector<int>{13}) << c.what;
    EXPECT_EQ(Snapshot(dest), before) << c.what;
    EXPECT_EQ(PathExists(JoinPath(dest, "backup")), c.olderBackup) << c.what << ": backup directory";
  }
}

TEST_F(Destination, FileNamedBackupFailsTheMove) {
  PreviousInstall();
  WriteFile(JoinPath(dest, "backup"), "not a directory");
  auto before = Snapshot(dest);
  Ui().answers = {0};
  EXPECT_EQ(Run(), SCAN_BACK_TO_SETUP);
  EXPECT_EQ(Errors(), std::vector<int>{7});
  EXPECT_EQ(Snapshot(dest), before);
}

TEST_F(Destination, MissingParentFailsTheDirectory) {
  SetDestination(JoinPath(JoinPath(root, "no-parent"), "tovi"));
  ResetInstallState();
  EXPECT_EQ(EnsureDestinationDirectory(), 2);
  EXPECT_EQ(Errors(), std::vector<int>{1});
  EXPECT_EQ(session.createdDestination, 0);
}

TEST_F(Destination, ExistingDestinationIsNotRemovedByTheRollback) {
  MakeDir(dest);
  EXPECT_EQ(RunDamaged(), SCAN_FAILED);
  EXPECT_TRUE(PathExists(dest));
  EXPECT_TRUE(ListDir(dest).empty());
}

#ifdef _WIN32
TEST_F(Destination, AttributesAreClearedAndFilesReplaced) {
  PreviousInstall();
  std::string exe = JoinPath(dest, "tovi32.exe"), ini = JoinPath(dest, "tovi.ini");
  SetFileAttributesA(exe.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY);
  session.makeBackups = 0;
  Ui().answers = {1};
  ASSERT_EQ(Run(), SCAN_DONE);
  EXPECT_EQ(Content("tovi32.exe"), members[0]);
  EXPECT_EQ(GetFileAttributesA(ini.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "a kept file loses its attributes";
  EXPECT_EQ(Content("tovi.ini"), "old tovi.ini");
}

TEST_F(Destination, FailedInstallationRestoresAttributes) {
  const DWORD kinds[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
  for (int makeBackups = 0; makeBackups < 2; makeBackups++) {
    for (int answer = 0; answer < 2; answer++) {
      SetUp();
      PreviousInstall();
      MakeDir(JoinPath(dest, "backup"));
      WriteFile(JoinPath(dest, "backup\\readme.txt"), "ancient readme");
      std::vector<std::pair<std::string, DWORD>> planted;
      for (int i = 0; i < INSTALL_FILE_COUNT; i++)
        planted.emplace_back(JoinPath(dest, InstallFileTable[i]), kinds[i % 4]);
      planted.emplace_back(JoinPath(dest, "backup\\readme.txt"), FILE_ATTRIBUTE_HIDDEN);
      for (auto& [path, attributes] : planted) SetFileAttributesA(path.c_str(), attributes);
      session.makeBackups = makeBackups;
      Ui().answers = {answer};
      EXPECT_EQ(RunDamaged(), SCAN_FAILED);
      for (auto& [path, attributes] : planted)
        EXPECT_EQ(GetFileAttributesA(path.c_str()) & 7u, attributes)
            << path << " backups " << makeBackups << " keep " << answer;
      for (auto& [path, attributes] : planted) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}
#endif

}  // namespace
