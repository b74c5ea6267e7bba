// Destination preparation and the rollback of what it moved, over real
// directories: existing installs, settings files, backups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/install_sequence.h"
#include "engine/install_session.h"
#include "installer_fixture.h"
#include "scripted_ui.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Every file under dir (recursively), name → content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Keys are relative to dir and joined with "/", such as "backup/tovi.ini", so two snapshots of a
  // destination compare with one ==. Directories have no entry of their own: one that holds no
  // files can appear or vanish without changing the map.
  std::map<std::string, std::string> files;
  for (const std::string& name : ListDir(dir)) {
    std::string path = JoinPath(dir, name);
    std::string bytes;
    std::map<std::string, std::string> inner = Snapshot(path);
    // The recursion comes first. A name with nothing beneath it is then tried as a file, and one
    // that cannot be read is left out.
    if (inner.empty() && ReadFile(path, &bytes)) files[name] = bytes;
    for (auto& [innerName, content] : inner) files[name + "/" + innerName] = content;
  }
  return files;
}

// Keeps the installer and the temp directory under root but outside dest, so Snapshot(dest) sees
// nothing but what the installation does to the destination. A test plants files, sets
// session.makeBackups and the scripted answers, then calls Run or RunDamaged and compares
// contents.
class Destination : public ::testing::Test {
 protected:
  std::string root, dest, temp;
  std::vector<std::string> members = SampleMembers();
  // Built from members, so it must stay declared after it: fields are initialised in declaration
  // order.
  InstallerFile file = BuildInstallerFile(members, "MZ", "");

  // gtest runs it before each test body, and tests with several cases call it again for a clean
  // start. It must then come before PreviousInstall and the session settings, which it would
  // otherwise undo. It leaves members and file alone, so a test may replace those once for all its
  // cases.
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
    // The zeroing has to come before SetDestination, which writes the path into session, and
    // before the backup default of 1.
    std::memset(&session, 0, sizeof session);
    SetDestination(dest);
    session.makeBackups = 1;
  }

  // Changes the fixture's dest and the session's copy together. The helpers read dest while the
  // installation is told its target through session, so setting just one would make a test look in
  // the wrong directory.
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

  // The checksum is passed separately from the bytes, which lets a caller claim a wrong one for an
  // intact file.
  void WriteInstaller(const std::string& bytes, uint32_t checksum) {
    std::string installer = JoinPath(root, "setup32.exe");
    WriteFile(installer, bytes);
    testModulePath = installer;
    testPayloadChecksum = checksum;
  }

  // An installation up to its first step, as the dialog starts it. false,
  // with the result it ended with in *ended, when it did not get there.
  bool Begin(const std::string& bytes, uint32_t checksum, ScanResult* ended) {
    // Order matters: the installer file is opened only once the destination is ready. SCAN_YIELD
    // here means that the caller can go on with ScanStep.
    WriteInstaller(bytes, checksum);
    *ended = StartInstallation() != DESTINATION_READY ? SCAN_BACK_TO_SETUP
             : !OpenInstallerFile()                   ? SCAN_FAILED
                                                      : SCAN_YIELD;
    return *ended == SCAN_YIELD;
  }

  // A whole installation, as the dialog runs it.
  ScanResult Run(const std::string& bytes, uint32_t checksum) {
    WriteInstaller(bytes, checksum);
    return RunInstallation(nullptr, nullptr);
  }
  ScanResult Run() { return Run(file.bytes, file.checksum); }
  // Flipping the lowest bit gives a checksum that is sure to differ from the right one, for
  // example 0x10 becomes 0x11. The installer's bytes are the same as in a good run, so the failure
  // comes from the checksum alone.
  ScanResult RunDamaged() { return Run(file.bytes, file.checksum ^ 1); }

  // The marker keeps a file that is absent or unreadable apart from an empty one, which gives "".
  std::string Content(const std::string& relative) {
    std::string bytes;
    return ReadFile(JoinPath(dest, relative), &bytes) ? bytes : "<missing>";
  }
  // Comparing the whole list checks the error numbers, their order and that no further error was
  // shown.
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
  // Answer 1 keeps the settings, 0 replaces them. A null iniAfter stands for the newly installed
  // content, members[6].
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
    // The answer concerns settings files, so the program file is replaced in all three cases. In
    // the first one it gets a backup although tovi.ini, being kept, does not.
    EXPECT_EQ(Content("backup\\tovi32.exe"), c.makeBackups ? "old tovi32.exe" : "<missing>");
    EXPECT_FALSE(PathExists(JoinPath(dest, "tovi32.exe.tovi-undo"))) << "set-aside copy left";
  }
}

TEST_F(Destination, MissingSettingsFilesAreInstalledEvenWhenKeeping) {
  PreviousInstall();
  RemoveFile(JoinPath(dest, "urls.ini"));
  Ui().answers = {1};
  ASSERT_EQ(Run(), SCAN_DONE);
  // The yes applies file by file: urls.ini has nothing to keep and is installed, while
  // servers.ini, which exists, stays.
  EXPECT_EQ(Content("urls.ini"), members[10]);
  EXPECT_EQ(Content("servers.ini"), "old servers.ini");
}

TEST_F(Destination, IniInTheDirectoryPathMakesEveryFileASettingsFile) {
  SetDestination(JoinPath(root, "my.ini"));
  PreviousInstall();
  Ui().answers = {1};
  ASSERT_EQ(Run(), SCAN_DONE);
  // The file has no .ini in its own name; the one in "my.ini" is enough for the yes to keep it.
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
    // Taken after the older backup is planted, so that copy has to come back as well.
    auto before = Snapshot(dest);
    Ui().answers = {0};  // replace the settings too
    EXPECT_EQ(RunDamaged(), SCAN_FAILED) << c.what;
    EXPECT_EQ(Errors(), std::vector<int>{13}) << c.what;
    EXPECT_EQ(Snapshot(dest), before) << c.what;
    // Checked apart from the snapshot, which would not show an empty backup directory left behind
    // by the rollback.
    EXPECT_EQ(PathExists(JoinPath(dest, "backup")), c.olderBackup) << c.what << ": backup directory";
  }
}

// What an earlier installation can have left of one member's file, in
// every combination, with backups on and off, and the installation
// succeeding or failing. The names: NAME and backup\NAME, the file and its
// backup copy; .tovi-undo, the file that stood there before an
// installation that did not finish; .tovi-old, one a finished installation
// replaced but could not delete.
TEST_F(Destination, WhateverAnEarlierInstallationLeftOfAFile) {
  struct Place {
    const char* suffix;  // relative to the destination, after the member's name
    bool inBackup;
  };
  const Place places[] = {{"", false}, {".tovi-undo", false}, {"", true},
                          {".tovi-undo", true}, {".tovi-old", false}, {".tovi-old", true}};
  // The enumerators index places and are also bit numbers in planted, so both lists must keep the
  // same order. With planted = 5, bits 0 and 2 are set and files are planted at AT_NAME and
  // BACKUP.
  enum { AT_NAME, UNDO, BACKUP, BACKUP_UNDO, OLD, BACKUP_OLD, PLACES };
  struct Member {
    int index;
    int keepSettings;  // the answer to the settings question
  };
  // One program file that is replaced and one settings file, tovi.ini, that is kept. The index
  // picks the same member in InstallFileTable and in members.
  const Member cases[] = {{0, 0}, {6, 1}};
  for (const Member& m : cases) {
    const std::string name = InstallFileTable[m.index];
    auto path = [&](int place) {
      return std::string(places[place].inBackup ? "backup\\" : "") + name + places[place].suffix;
    };
    // 64 combinations, each with backups off and on and with a good and a damaged installer, make
    // 256 installations per member.
    for (int planted = 0; planted < (1 << PLACES); planted++) {
      for (int makeBackups = 0; makeBackups < 2; makeBackups++) {
        for (int damaged = 0; damaged < 2; damaged++) {
          SetUp();
          PreviousInstall();
          MakeDir(JoinPath(dest, "backup"));
          // PreviousInstall has just written this file; without the removal, the combinations
          // lacking AT_NAME would still find one there.
          RemoveFile(JoinPath(dest, name));
          for (int p = 0; p < PLACES; p++)
            if (planted & (1 << p)) WriteFile(JoinPath(dest, path(p)), "planted at " + path(p));
          auto has = [&](int p) { return (planted & (1 << p)) != 0; };
          const std::string what = name + ", planted " + std::to_string(planted) + ", backups " +
                                   std::to_string(makeBackups) + (damaged ? ", damaged" : "") +
                                   (m.keepSettings ? ", settings kept" : "");
          session.makeBackups = makeBackups;
          Ui().answers = {m.keepSettings};
          auto before = Snapshot(dest);
          ScanResult r = damaged ? RunDamaged() : Run();
          if (damaged) {
            EXPECT_EQ(r, SCAN_FAILED) << what;
            EXPECT_EQ(Snapshot(dest), before) << what << ": the destination is not as it was";
            continue;
          }
          ASSERT_EQ(r, SCAN_DONE) << what;
          // The user's file: the one an unfinished installation set aside,
          // else the one at its name. The older backup copy: the one set
          // aside by an unfinished installation, unless a finished one had
          // already put a newer one in its place.
          const std::string none = "<missing>";
          const std::string user = has(UNDO) ? "planted at " + path(UNDO)
                                   : has(AT_NAME) ? "planted at " + path(AT_NAME) : none;
          const std::string older = has(BACKUP) ? "planted at " + path(BACKUP)
                                    : has(BACKUP_UNDO) ? "planted at " + path(BACKUP_UNDO) : none;
          const bool kept = m.keepSettings && user != none;
          EXPECT_EQ(Content(name), kept ? user : members[m.index]) << what;
          // The user's file becomes the backup if it was replaced with backups on; otherwise the
          // older copy stays. For tovi32.exe with planted = 5, backups on gives "planted at
          // tovi32.exe" and backups off gives "planted at backup\tovi32.exe".
          const std::string backup = makeBackups && !kept && user != none ? user : older;
          EXPECT_EQ(Content("backup\\" + name), backup) << what;
          for (int p : {UNDO, BACKUP_UNDO, OLD, BACKUP_OLD})
            EXPECT_EQ(Content(path(p)), none) << what << ": left behind";
          // Looks through the whole destination, so leftovers of the other members count too.
          for (const auto& entry : Snapshot(dest))
            EXPECT_EQ(entry.first.find(".tovi-"), std::string::npos) << what << ": " << entry.first;
        }
      }
    }
  }
}

// An installation ended between two of its steps without any clean-up (a
// killed process), then the next one: if it succeeds, the destination is
// what it would have been without the first; if it fails, it is what the
// first one left.
TEST_F(Destination, InstallationKilledBetweenTwoStepsIsPutRightByTheNext) {
  members = SampleMembers(30);
  // Has to be rebuilt along with members, or the installed contents would not match what the test
  // expects.
  file = BuildInstallerFile(members, "MZ", "");
  auto seed = [&] {
    SetUp();
    PreviousInstall();
    MakeDir(JoinPath(dest, "backup"));
    WriteFile(JoinPath(dest, "backup\\tovi32.exe"), "ancient tovi32.exe");
    WriteFile(JoinPath(dest, "backup\\tovi.ini"), "ancient tovi.ini");
  };
  for (int killedBackups = 0; killedBackups < 2; killedBackups++) {
    for (int nextBackups = 0; nextBackups < 2; nextBackups++) {
      seed();
      session.makeBackups = nextBackups;
      Ui().answers = {0};
      ASSERT_EQ(Run(), SCAN_DONE);
      // What an undisturbed installation makes of the same start. It uses the backup setting of
      // the next installation, not of the killed one, since the next one decides the final state.
      const auto reference = Snapshot(dest);
      // Has no upper limit: each pass starts afresh and is cut one step later, until the
      // installation ends before the cut.
      for (int steps = 1;; steps++) {
        seed();
        session.makeBackups = killedBackups;
        Ui().answers = {0};
        ScanResult r;
        ASSERT_TRUE(Begin(file.bytes, file.checksum, &r));
        for (int k = 0; k < steps && r == SCAN_YIELD; k++) r = ScanStep();
        if (r != SCAN_YIELD) break;  // it finished: every step has been cut
        // Killed: its files are closed, nothing else happens.
        std::fclose(session.installerStream);
        // A temporary file need not be open at the step where the cut falls.
        if (session.tempStream) std::fclose(session.tempStream);
        const auto killed = Snapshot(dest);
        const std::string what = "killed after step " + std::to_string(steps) + " with backups " +
                                 std::to_string(killedBackups) + ", next with backups " +
                                 std::to_string(nextBackups);
        session.makeBackups = nextBackups;
        Ui().answers = {0};
        // The damaged run goes first. As it must leave the killed state unchanged, the good run
        // after it starts from that same state.
        EXPECT_EQ(RunDamaged(), SCAN_FAILED) << what;
        EXPECT_EQ(Snapshot(dest), killed) << what << ": a failed installation changed what it found";
        Ui().answers = {0};
        EXPECT_EQ(Run(), SCAN_DONE) << what;
        EXPECT_EQ(Snapshot(dest), reference) << what;
      }
    }
  }
}

TEST_F(Destination, FileNamedBackupFailsTheMove) {
  PreviousInstall();
  WriteFile(JoinPath(dest, "backup"), "not a directory");
  auto before = Snapshot(dest);
  Ui().answers = {0};
  // Backups are on by default, so the old files need a backup directory, whose name is taken by a
  // file. The installation ends by going back to setup, not with SCAN_FAILED.
  EXPECT_EQ(Run(), SCAN_BACK_TO_SETUP);
  EXPECT_EQ(Errors(), std::vector<int>{7});
  EXPECT_EQ(Snapshot(dest), before);
}

TEST_F(Destination, MissingParentFailsTheDirectory) {
  SetDestination(JoinPath(JoinPath(root, "no-parent"), "tovi"));
  // Run is bypassed here to test the directory step alone, so the state is reset by hand.
  ResetInstallState();
  EXPECT_EQ(EnsureDestinationDirectory(), DESTINATION_FAILED);
  EXPECT_EQ(Errors(), std::vector<int>{1});
  EXPECT_EQ(session.createdDestination, 0);
}

TEST_F(Destination, ExistingDestinationIsNotRemovedByTheRollback) {
  MakeDir(dest);
  EXPECT_EQ(RunDamaged(), SCAN_FAILED);
  EXPECT_TRUE(PathExists(dest));
  // The rollback has to take away what was installed yet leave the directory, which was there
  // before.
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
      // The four kinds are dealt out in turn: file 5 gets kinds[1], hidden.
      for (int i = 0; i < INSTALL_FILE_COUNT; i++)
        planted.emplace_back(JoinPath(dest, InstallFileTable[i]), kinds[i % 4]);
      planted.emplace_back(JoinPath(dest, "backup\\readme.txt"), FILE_ATTRIBUTE_HIDDEN);
      // Set after all the files are written, since Windows refuses writing to a read-only file.
      for (auto& [path, attributes] : planted) SetFileAttributesA(path.c_str(), attributes);
      session.makeBackups = makeBackups;
      Ui().answers = {answer};
      EXPECT_EQ(RunDamaged(), SCAN_FAILED);
      // The mask 7 covers read-only (1), hidden (2) and system (4), and ignores others such as the
      // archive bit, which Windows sets by itself.
      for (auto& [path, attributes] : planted)
        EXPECT_EQ(GetFileAttributesA(path.c_str()) & 7u, attributes)
            << path << " backups " << makeBackups << " keep " << answer;
      // The next pass works with the same paths, and files still marked read-only could not be
      // deleted or overwritten.
      for (auto& [path, attributes] : planted) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}
#endif

}  // namespace
