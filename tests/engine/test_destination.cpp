// Destination preparation and the rollback of what it moved, over real
// directories: existing installs, settings files, backups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/commit.h"
#include "engine/file_system.h"
#include "engine/install_sequence.h"
#include "engine/install_session.h"
#include "installer_fixture.h"
#include "scripted_ui.h"

#ifndef _WIN32
#include <unistd.h>

#include <csetjmp>

#include "fs_kill.h"
#endif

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

// The installer's own working names: a member decoded under its new name,
// a file a finished installation could not delete, the commit's journal.
bool InstallersOwn(const std::string& relative) {
  auto ends = [&](const std::string& tail) {
    return relative.size() >= tail.size() && relative.compare(relative.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends(".tovi-new") || ends(".tovi-old") || relative == "tovi.tovi-journal") return true;
  return relative.size() > 10 && relative.compare(relative.size() - 10, 9, ".tovi-old") == 0;
}

// What no installation may leave behind once it has succeeded.
bool Leftover(const std::string& relative) {
  return InstallersOwn(relative) || (relative.size() >= 10 && relative.compare(relative.size() - 10, 10, ".tovi-undo") == 0);
}

std::map<std::string, std::string> WithoutInstallersOwn(std::map<std::string, std::string> files) {
  for (auto it = files.begin(); it != files.end();) it = InstallersOwn(it->first) ? files.erase(it) : std::next(it);
  return files;
}

// Contents of before, outside the installer's own names and other than the
// allowed ones, that are nowhere in after.
std::vector<std::string> Lost(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after,
                              const std::set<std::string>& allowed = {}) {
  std::multiset<std::string> now;
  for (auto& [name, content] : after) now.insert(content);
  std::vector<std::string> lost;
  for (auto& [name, content] : before)
    if (!InstallersOwn(name) && !now.count(content) && !allowed.count(content)) lost.push_back(name + ": " + content);
  return lost;
}

// What an earlier installation can have left of one member's file, in
// every combination, with backups on and off, the settings kept or
// replaced, and the installation succeeding or failing. The names: NAME and
// backup\NAME, the file and its backup copy; .tovi-undo, set aside by a
// commit that did not finish; .tovi-old, one a finished installation
// replaced but could not delete; .tovi-new, a member an unfinished one
// decoded. Look-alike names are the user's and stay as they are.
TEST_F(Destination, WhateverAnEarlierInstallationLeftOfAFile) {
  struct Place {
    const char* suffix;  // relative to the destination, after the member's name
    bool inBackup;
  };
  const Place places[] = {{"", false},          {".tovi-undo", false}, {"", true},         {".tovi-undo", true},
                          {".tovi-old", false}, {".tovi-old", true},   {".tovi-new", false}};
  enum { AT_NAME, UNDO, BACKUP, BACKUP_UNDO, OLD, BACKUP_OLD, NEW, PLACES };
  struct Member {
    int index;
    int keepSettings;  // the answer to the settings question
  };
  const Member cases[] = {{0, 0}, {6, 1}};
  for (const Member& m : cases) {
    const std::string name = InstallFileTable[m.index];
    auto path = [&](int place) {
      return std::string(places[place].inBackup ? "backup\\" : "") + name + places[place].suffix;
    };
    const std::vector<std::string> lookAlikes = {"notes.tovi-undo.txt", name + ".tovi-undo.txt",
                                                 "backup\\" + name + ".tovi-new.bak", name + ".recovered"};
    // Every combination of the others; a .tovi-new with every third, which
    // keeps the run short under Wine.
    for (int others = 0; others < (1 << NEW); others++) {
      const int planted = others | (others % 3 == 0 ? 1 << NEW : 0);
      for (int makeBackups = 0; makeBackups < 2; makeBackups++) {
        for (int damaged = 0; damaged < 2; damaged++) {
          SetUp();
          PreviousInstall();
          MakeDir(JoinPath(dest, "backup"));
          RemoveFile(JoinPath(dest, name));
          for (int p = 0; p < PLACES; p++)
            if (planted & (1 << p)) WriteFile(JoinPath(dest, path(p)), "planted at " + path(p));
          for (const std::string& f : lookAlikes) WriteFile(JoinPath(dest, f), "the user's " + f);
          auto has = [&](int p) { return (planted & (1 << p)) != 0; };
          auto at = [&](int p) { return "planted at " + path(p); };
          const std::string what = name + ", planted " + std::to_string(planted) + ", backups " +
                                   std::to_string(makeBackups) + (damaged ? ", damaged" : "") +
                                   (m.keepSettings ? ", settings kept" : "");
          session.makeBackups = makeBackups;
          Ui().answers = {m.keepSettings};
          auto before = Snapshot(dest);
          ScanResult r = damaged ? RunDamaged() : Run();
          auto after = Snapshot(dest);
          // The user's file: the one at its name, else the one a commit set
          // aside. A set-aside file whose place is taken is recovered into
          // backup\ under a name of its own, the file's first.
          const std::string none = "<missing>";
          const std::string user = has(AT_NAME) ? at(AT_NAME) : has(UNDO) ? at(UNDO) : none;
          const std::string older = has(BACKUP) ? at(BACKUP) : has(BACKUP_UNDO) ? at(BACKUP_UNDO) : none;
          // A success may delete what the user chose to replace: the files
          // replaced with backups off, the older copies with backups on.
          std::set<std::string> replaced;
          for (int j = 0; j < INSTALL_FILE_COUNT && !damaged; j++) {
            const std::string current = j == m.index ? user : std::string("old ") + InstallFileTable[j];
            if (current == none || (j >= 6 && m.keepSettings)) continue;
            if (!makeBackups) replaced.insert(current);
            else if (j == m.index) replaced.insert(older);
          }
          EXPECT_EQ(Lost(before, after, replaced), std::vector<std::string>{}) << what;
          for (const std::string& f : lookAlikes) EXPECT_EQ(Content(f), "the user's " + f) << what;
          if (damaged) {
            EXPECT_EQ(r, SCAN_FAILED) << what;
            continue;
          }
          ASSERT_EQ(r, SCAN_DONE) << what;
          std::vector<std::string> recovered;
          if (has(AT_NAME) && has(UNDO)) recovered.push_back(at(UNDO));
          if (has(BACKUP) && has(BACKUP_UNDO)) recovered.push_back(at(BACKUP_UNDO));
          const bool kept = m.keepSettings && user != none;
          // Put back in place and then replaced with backups off, it is
          // kept all the same, last.
          if (!has(AT_NAME) && has(UNDO) && !makeBackups && !kept) recovered.push_back(at(UNDO));
          EXPECT_EQ(Content(name), kept ? user : members[m.index]) << what;
          EXPECT_EQ(Content("backup\\" + name), makeBackups && !kept && user != none ? user : older) << what;
          const char* numbered[] = {".recovered", ".recovered2", ".recovered3"};
          for (size_t k = 0; k < 3; k++)
            EXPECT_EQ(Content("backup\\" + name + numbered[k]), k < recovered.size() ? recovered[k] : none)
                << what << numbered[k];
          for (const auto& entry : after) EXPECT_FALSE(Leftover(entry.first)) << what << ": " << entry.first;
        }
      }
    }
  }
}

// An installation ended between two of its steps without any clean-up (a
// killed process), then the next one. The user's files were never touched:
// a failed next one leaves them as the kill did; a successful one makes the
// destination what it would have been without the first.
TEST_F(Destination, InstallationKilledBetweenTwoStepsIsPutRightByTheNext) {
  members = SampleMembers(30);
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
      const auto reference = Snapshot(dest);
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
        if (session.tempStream) std::fclose(session.tempStream);
        const auto killed = Snapshot(dest);
        const std::string what = "killed after step " + std::to_string(steps) + " with backups " +
                                 std::to_string(killedBackups) + ", next with backups " +
                                 std::to_string(nextBackups);
        session.makeBackups = nextBackups;
        Ui().answers = {0};
        EXPECT_EQ(RunDamaged(), SCAN_FAILED) << what;
        EXPECT_EQ(WithoutInstallersOwn(Snapshot(dest)), WithoutInstallersOwn(killed))
            << what << ": a failed installation changed what it found";
        Ui().answers = {0};
        EXPECT_EQ(Run(), SCAN_DONE) << what;
        EXPECT_EQ(Snapshot(dest), reference) << what;
      }
    }
  }
}

#ifndef _WIN32
// Killed before any one of its changes to the file system, the commit's
// moves included, then installed again, sometimes with the user's settings
// changed in between: no run deletes a content of the user's that it did
// not choose to replace, and the second leaves the members installed, the
// settings kept when asked to, nothing set aside and the user's own files
// as they were. The user's copy of tovi.hlp exists only in backup\.
TEST_F(Destination, KilledBeforeAnyChangeThenInstalledAgain) {
  const std::vector<std::string> own = {"mine.txt", "notes.tovi-undo.txt", "tovi.ini.tovi-undo.txt"};
  auto seed = [&] {
    SetUp();
    MakeDir(dest);
    MakeDir(JoinPath(dest, "backup"));
    for (int i = 0; i < INSTALL_FILE_COUNT; i++)
      if (i != 2) WriteFile(JoinPath(dest, InstallFileTable[i]), std::string("user's ") + InstallFileTable[i]);
    for (int i : {0, 2, 6}) WriteFile(JoinPath(dest, std::string("backup\\") + InstallFileTable[i]),
                                     std::string("user's older ") + InstallFileTable[i]);
    for (const std::string& f : own) WriteFile(JoinPath(dest, f), "user's own " + f);
  };
  // The installer's own: a member or a cut copy of one.
  auto installersBytes = [&](int i, const std::string& content) {
    return members[i].compare(0, content.size(), content) == 0;
  };
  struct Run {
    int makeBackups;
    int keep;  // the answer to the settings question
  };
  // What run may delete of start, the destination as it began: where a file
  // of the user's is replaced, that file with backups off, its older copy
  // in backup\ with backups on. A member at its name that a killed run
  // wrote is not the user's, unless that run finished.
  auto replaceable = [&](const std::map<std::string, std::string>& start, const Run& run, bool earlierFinished) {
    std::set<std::string> allowed;
    for (int i = 0; i < INSTALL_FILE_COUNT; i++) {
      auto at = start.find(InstallFileTable[i]);
      if (at == start.end() || (i >= 6 && run.keep)) continue;
      bool users = earlierFinished || !installersBytes(i, at->second);
      if (!run.makeBackups) allowed.insert(at->second);
      // The older copy, or where an unfinished commit had set it aside.
      auto older = start.find(std::string("backup/") + InstallFileTable[i]);
      if (older == start.end()) older = start.find(std::string("backup/") + InstallFileTable[i] + ".tovi-undo");
      if (run.makeBackups && users && older != start.end()) allowed.insert(older->second);
    }
    return allowed;
  };
  int kills = 0;
  for (int b1 = 0; b1 < 2; b1++) {
    for (int b2 = 0; b2 < 2; b2++) {
      {
        {
          for (long k = 0;; k++) {
            // The answer and the user's change take turns with the kills.
            const int keep2 = k % 2, userChange = (k / 2) % 2;
            seed();
            WriteInstaller(file.bytes, file.checksum);
            const auto start1 = Snapshot(dest);
            const Run first{b1, 0}, second{b2, keep2};
            session.makeBackups = first.makeBackups;
            Ui().answers = {first.keep};
            std::jmp_buf killed;
            testFsKill = &killed;
            testFsKillAfter = k;
            volatile bool finished = false;
            if (setjmp(killed) == 0) {
              RunInstallation(nullptr, nullptr);
              finished = true;
            }
            testFsKill = nullptr;
            testFsKillAfter = -1;
            if (session.installerStream) std::fclose(session.installerStream);
            if (session.tempStream) std::fclose(session.tempStream);
            const std::string what = "killed before change " + std::to_string(k) + ", backups " +
                                     std::to_string(b1) + " then " + std::to_string(b2) +
                                     (keep2 ? ", kept" : ", replaced") + (userChange ? ", settings changed" : "");
            const auto start2 = Snapshot(dest);
            EXPECT_EQ(Lost(start1, start2, replaceable(start1, first, true)), std::vector<std::string>{}) << what;
            if (userChange) WriteFile(JoinPath(dest, "tovi.ini"), "user's changed tovi.ini");
            const auto changed = Snapshot(dest);
            session.makeBackups = second.makeBackups;
            Ui().answers = {second.keep};
            ASSERT_EQ(RunInstallation(nullptr, nullptr), SCAN_DONE) << what << " errors " << testing::PrintToString(Errors());
            const auto end = Snapshot(dest);
            EXPECT_EQ(Lost(changed, end, replaceable(changed, second, finished)), std::vector<std::string>{})
                << what;
            for (int i = 0; i < INSTALL_FILE_COUNT; i++) {
              auto at = changed.find(InstallFileTable[i]);
              bool kept = i >= 6 && second.keep && at != changed.end() &&
                          (finished || !installersBytes(i, at->second));
              EXPECT_EQ(Content(InstallFileTable[i]), kept ? at->second : members[i]) << what << ": " << i;
            }
            for (const std::string& f : own) EXPECT_EQ(Content(f), "user's own " + f) << what;
            for (const auto& entry : end) EXPECT_FALSE(Leftover(entry.first)) << what << ": " << entry.first;
            if (finished) break;
            kills++;
          }
        }
      }
    }
  }
  EXPECT_GT(kills, 4 * 30) << "kills inside the installation";
}
#endif

// A commit ended after it had set tovi.hlp aside, before it moved the new
// member in: the next installation finishes it only when the journal was
// written whole and the new member is still what the journal recorded;
// otherwise the set-aside file goes back. A member the journal shows at
// its name is the installer's: not backed up over the user's older copy.
TEST_F(Destination, JournalOfAnInterruptedCommit) {
  const int member = 2;
  const std::string name = InstallFileTable[member];
  ContentId id{};
  {
    std::string path = JoinPath(root, "content");
    WriteFile(path, members[member]);
    FILE* f = FsOpen(path.c_str(), "rb");
    ASSERT_TRUE(f && StreamContent(f, &id));
    std::fclose(f);
  }
  char line[64];
  std::snprintf(line, sizeof line, "%d %lu %08lx\n", member, static_cast<unsigned long>(id.size),
                static_cast<unsigned long>(id.hash));
  const std::string whole = std::string("tovi-journal 1\n") + line + "end 1\n";
  struct Case {
    std::string what, journal;
    bool newIsMember;  // the .tovi-new holds what the journal recorded
    bool finished;     // the commit is finished forward
  };
  std::vector<Case> cases;
  for (size_t cut = 0; cut < whole.size(); cut++) cases.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut), true, false});
  cases.push_back({"whole", whole, true, true});
  cases.push_back({"whole, the new member changed since", whole, false, false});
  cases.push_back({"a line past its end", whole + "0 1 00000000\n", true, false});
  cases.push_back({"count that does not match", "tovi-journal 1\n" + std::string(line) + "end 2\n", true, false});
  cases.push_back({"signed size", "tovi-journal 1\n2 -1 00000000\nend 1\n", true, false});
  for (const Case& c : cases) {
    SetUp();
    PreviousInstall();
    RemoveFile(JoinPath(dest, name));
    WriteFile(JoinPath(dest, name + ".tovi-new"), c.newIsMember ? members[member] : "changed");
    WriteFile(JoinPath(dest, name + ".tovi-undo"), "the user's " + name);
    WriteFile(JoinPath(dest, "tovi.tovi-journal"), c.journal);
    session.makeBackups = 0;
    Ui().answers = {1};
    EXPECT_EQ(RunDamaged(), SCAN_FAILED) << c.what;
    EXPECT_EQ(Content(name), c.finished ? members[member] : "the user's " + name) << c.what;
    EXPECT_EQ(Content("backup\\" + name + ".recovered"), c.finished ? "the user's " + name : "<missing>") << c.what;
  }
  // The finished commit's member at its name, the user's older copy in
  // backup\: installed over with backups, the older copy stays.
  SetUp();
  PreviousInstall();
  MakeDir(JoinPath(dest, "backup"));
  WriteFile(JoinPath(dest, name), members[member]);
  WriteFile(JoinPath(dest, "backup\\" + name), "the user's older " + name);
  WriteFile(JoinPath(dest, "tovi.tovi-journal"), whole);
  Ui().answers = {0};
  ASSERT_EQ(Run(), SCAN_DONE);
  EXPECT_EQ(Content("backup\\" + name), "the user's older " + name);
  EXPECT_EQ(Content("backup\\tovi32.exe"), "old tovi32.exe") << "the user's files are backed up as always";
  EXPECT_FALSE(PathExists(JoinPath(dest, "tovi.tovi-journal")));
}

// The journal's fields at their bounds, the same on every system: a number
// past 32 bits is refused, not saturated where unsigned long is 32 bits wide.
TEST(Journal, FieldsAndLinesAtTheirBounds) {
  const std::string head = "tovi-journal 1\n";
  const std::string padded = "2 " + std::string(50, '0') + "5 0000abcd\n";
  ASSERT_EQ(padded.size(), static_cast<size_t>(JOURNAL_LINE - 1)) << "62 characters and the newline";
  std::string full, tooMany;
  for (int k = 0; k < JOURNAL_ENTRIES; k++) full += std::to_string(k % INSTALL_FILE_COUNT) + " 1 0\n";
  tooMany = full + "0 1 0\n";
  struct Case {
    const char* what;
    std::string entries;
    int count;
  };
  const Case cases[] = {
      {"largest fields", "10 4294967295 ffffffff\n", 1},
      {"size past 32 bits", "2 4294967296 0\n", 0},
      {"hash past 32 bits", "2 5 100000000\n", 0},
      {"hash with a prefix", "2 5 0x1f\n", 0},
      {"a blank before the newline", "2 5 1f \n", 1},
      {"the longest line", padded, 1},
      {"a line one longer", "2 0" + padded.substr(2), 0},
      {"a NUL in a line", std::string("2 5\0 1f\n", 9), 0},
      {"a member past the last", "11 5 1f\n", 0},
      {"every entry a journal holds", full, JOURNAL_ENTRIES},
      {"one entry more", tooMany, 0},
  };
  for (const Case& c : cases) {
    const int lines = static_cast<int>(std::count(c.entries.begin(), c.entries.end(), '\n'));
    const std::string journal = head + c.entries + "end " + std::to_string(lines) + "\n";
    JournalEntry entries[JOURNAL_ENTRIES];
    EXPECT_EQ(ParseJournal(journal.data(), journal.size(), entries), c.count) << c.what;
  }
  JournalEntry entries[JOURNAL_ENTRIES];
  const std::string largest = head + "10 4294967295 ffffffff\nend 1\n";
  ASSERT_EQ(ParseJournal(largest.data(), largest.size(), entries), 1);
  EXPECT_EQ(entries[0].member, 10);
  EXPECT_EQ(entries[0].content.size, 0xFFFFFFFFu);
  EXPECT_EQ(entries[0].content.hash, 0xFFFFFFFFu);
}

// A journal planted as a link to a file elsewhere: the commit writes its
// own journal, never through the link over that file's content.
TEST_F(Destination, PlantedJournalLinkIsNotWrittenThrough) {
  struct Case {
    const char* what;
    bool symbolic;
  };
  std::vector<Case> cases = {{"hard link", false}};
#ifndef _WIN32
  cases.push_back({"symbolic link", true});
#endif
  for (const Case& c : cases) {
    SetUp();
    PreviousInstall();
    const std::string elsewhere = JoinPath(root, "notes.txt");
    const std::string journal = JoinPath(dest, "tovi.tovi-journal");
    WriteFile(elsewhere, "the user's notes");
#ifdef _WIN32
    ASSERT_TRUE(CreateHardLinkA(journal.c_str(), elsewhere.c_str(), nullptr)) << c.what;
#else
    std::string from = elsewhere, to = journal;
    for (std::string* p : {&from, &to})
      for (char& ch : *p)
        if (ch == '\\') ch = '/';
    ASSERT_EQ(c.symbolic ? symlink(from.c_str(), to.c_str()) : link(from.c_str(), to.c_str()), 0) << c.what;
#endif
    Ui().answers = {0};
    ASSERT_EQ(Run(), SCAN_DONE) << c.what;
    std::string bytes;
    EXPECT_TRUE(ReadFile(elsewhere, &bytes)) << c.what;
    EXPECT_EQ(bytes, "the user's notes") << c.what;
    EXPECT_EQ(Content("tovi.hlp"), members[2]) << c.what;
    EXPECT_FALSE(PathExists(journal)) << c.what;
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
