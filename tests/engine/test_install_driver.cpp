// The install driver over installer-shaped files, with the user interface
// scripted. Built natively and for Windows (run under Wine), where the file
// calls are the real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "engine/install_sequence.h"
#include "engine/install_session.h"
#include "installer_fixture.h"
#include "scripted_ui.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

void UseTempDir(const std::string& dir) {
#ifdef _WIN32
  SetEnvironmentVariableA("TMP", (dir + "\\").c_str());
  SetEnvironmentVariableA("TEMP", (dir + "\\").c_str());
#else
  setenv("TOVI_TEST_TMP", dir.c_str(), 1);
#endif
}

struct Outcome {
  ScanResult result;
  std::vector<long> yieldPositions;  // installer offset at each SCAN_YIELD
};

class InstallDriver : public ::testing::Test {
 protected:
  std::string root, dest, temp;

  void SetUp() override {
    ResetUi();
    root = FreshTestDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    dest = JoinPath(root, "dest");
    temp = JoinPath(root, "temp");
    UseTempDir(temp);
    std::memset(&session, 0, sizeof session);
    std::snprintf(session.destinationDir, sizeof session.destinationDir, "%s", dest.c_str());
    session.makeBackups = 1;
  }

  // Writes the installer, then runs one installation the way the dialog
  // does, noting where each slice ended.
  Outcome Install(const InstallerFile& file) { return InstallBytes(file.bytes, file.checksum); }

  Outcome InstallBytes(const std::string& bytes, uint32_t checksum) {
    std::string installer = JoinPath(root, "setup32.exe");
    WriteFile(installer, bytes);
    testModulePath = installer;
    testPayloadChecksum = checksum;
    MakeTempDir();
    Outcome o{SCAN_FAILED, {}};
    o.result = RunInstallation(
        [](void* outcome) {
          static_cast<Outcome*>(outcome)->yieldPositions.push_back(std::ftell(session.installerStream));
        },
        &o);
    return o;
  }

  void MakeTempDir() {
    if (temp.find("no-such-dir") == std::string::npos) MakeDir(temp);
  }

  std::string Installed(int index) {
    std::string bytes;
    EXPECT_TRUE(ReadFile(JoinPath(dest, InstallFileTable[index]), &bytes)) << InstallFileTable[index];
    return bytes;
  }

  // What the user was shown, for failure messages.
  std::string Shown() {
    std::string s;
    for (auto& e : Ui().errors) s += "[" + std::to_string(e.first) + "] ";
    for (auto& q : Ui().questions) s += "question: " + q.substr(0, 30) + " ";
    return s;
  }

  std::vector<int> ErrorNumbers() {
    std::vector<int> n;
    for (auto& e : Ui().errors) n.push_back(e.first);
    return n;
  }
};

TEST_F(InstallDriver, ElevenMembersInstallByteIdentical) {
  std::vector<std::string> members = SampleMembers(30);
  InstallerFile file = BuildInstallerFile(members, std::string(5000, 'M'), "behind the payload");
  Outcome o = Install(file);
  ASSERT_EQ(o.result, SCAN_DONE) << Shown();
  EXPECT_EQ(session.memberIndex, INSTALL_FILE_COUNT);
  for (int i = 0; i < INSTALL_FILE_COUNT; i++) EXPECT_EQ(Installed(i), members[i]) << i;
  EXPECT_TRUE(Ui().errors.empty());
  EXPECT_EQ(ListDir(temp), std::vector<std::string>{}) << "temporary file left behind";
  EXPECT_EQ(session.installerStream, nullptr);
  EXPECT_EQ(session.tempStream, nullptr);
}

TEST_F(InstallDriver, SlicesAreExactly10001Bytes) {
  InstallerFile file = BuildInstallerFile(SampleMembers(30), std::string(3000, 'M'), "");
  ASSERT_GT(file.bytes.size(), 40000u);
  Outcome o = Install(file);
  ASSERT_EQ(o.result, SCAN_DONE) << Shown();
  ASSERT_FALSE(o.yieldPositions.empty());
  for (size_t k = 0; k < o.yieldPositions.size(); k++)
    EXPECT_EQ(o.yieldPositions[k], static_cast<long>((k + 1) * 10001)) << k;
}

TEST_F(InstallDriver, MarkerSplitAcrossSlicesIsFound) {
  // Shift the payload so the first marker straddles the slice boundary,
  // one offset at a time over the marker's length.
  for (size_t shift = 0; shift < 5; shift++) {
    ResetUi();
    InstallerFile file = BuildInstallerFile(SampleMembers(), std::string(10001 - 2 - shift, 'M'), "");
    Outcome o = Install(file);
    EXPECT_EQ(o.result, SCAN_DONE) << shift << Shown();
    EXPECT_EQ(Installed(0), SampleMembers()[0]) << shift;
  }
}

TEST_F(InstallDriver, StopsReadingAtTheTwelfthMarker) {
  // Whatever lies behind the twelfth marker is never read.
  InstallerFile file = BuildInstallerFile(SampleMembers(), "MZ", "");
  std::string bytes = file.bytes.substr(0, file.markerOffsets[11] + 4) + std::string(100, '\xFF');
  Outcome o = InstallBytes(bytes, file.checksum);
  EXPECT_EQ(o.result, SCAN_DONE);
}

TEST_F(InstallDriver, FileEndingInsideTheLastMemberInstallsIt) {
  std::vector<std::string> members = SampleMembers();
  InstallerFile file = BuildInstallerFile(members, "MZ", "");
  // Cut the file where the twelfth marker would begin: member 10 ends at
  // the end of the file and the checksum covers every byte to there.
  std::string bytes = file.bytes.substr(0, file.markerOffsets[11]);
  Outcome o = InstallBytes(bytes, CoveredChecksum(bytes));
  ASSERT_EQ(o.result, SCAN_DONE) << Shown();
  EXPECT_EQ(Installed(10), members[10]);
}

TEST_F(InstallDriver, FailuresAreReportedAndRolledBack) {
  InstallerFile good = BuildInstallerFile(SampleMembers(), "MZ", "");
  std::string damaged = good.bytes;
  damaged[good.markerOffsets[4] + 20] ^= 0x01;  // a coded byte of member 4
  std::string truncated = good.bytes.substr(0, good.markerOffsets[6] + 30);
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t checksum;
    std::vector<int> errors;
  };
  const Case cases[] = {
      {"no marker at all", std::string(30000, 'x'), good.checksum, {13}},
      {"a damaged coded byte", damaged, good.checksum, {13}},
      {"a truncated file", truncated, good.checksum, {13}},
      {"the wrong checksum", good.bytes, good.checksum + 1, {13}},
  };
  for (const Case& c : cases) {
    SetUp();
    Outcome o = InstallBytes(c.bytes, c.checksum);
    EXPECT_EQ(o.result, SCAN_FAILED) << c.what;
    EXPECT_EQ(ErrorNumbers(), c.errors) << c.what;
    EXPECT_FALSE(PathExists(dest)) << c.what << ": the created destination stays";
    EXPECT_EQ(ListDir(temp), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(session.memberIndex, 0) << c.what;
  }
}

TEST_F(InstallDriver, DamagedLengthFailsTheMemberWithoutFillingTheDisk) {
  InstallerFile good = BuildInstallerFile(SampleMembers(), "MZ", "");
  std::string bytes = good.bytes;
  bytes[good.markerOffsets[3] + 4 + 3] = 0x7F;  // member 3 now claims ~2 GB
  Outcome o = InstallBytes(bytes, good.checksum);
  EXPECT_EQ(o.result, SCAN_FAILED);
  EXPECT_EQ(ErrorNumbers(), std::vector<int>{5});
  EXPECT_FALSE(PathExists(dest));
}

TEST_F(InstallDriver, PartlyWrittenMemberIsRemovedWhenItsDecodingFails) {
  // The destination exists already: the rollback must leave it empty, the
  // failing member's partial file included.
  InstallerFile good = BuildInstallerFile(SampleMembers(), "MZ", "");
  std::string bytes = good.bytes;
  bytes[good.markerOffsets[2] + 4 + 3] = 0x7F;
  MakeDir(dest);
  Outcome o = InstallBytes(bytes, good.checksum);
  EXPECT_EQ(o.result, SCAN_FAILED);
  EXPECT_EQ(ListDir(dest), std::vector<std::string>{});
}

TEST_F(InstallDriver, TempFileThatCannotBeCreated) {
  temp = JoinPath(root, "no-such-dir");
  UseTempDir(temp);
  InstallerFile good = BuildInstallerFile(SampleMembers(), "MZ", "");
  std::string installer = JoinPath(root, "setup32.exe");
  WriteFile(installer, good.bytes);
  testModulePath = installer;
  testPayloadChecksum = good.checksum;
  ResetInstallState();
  ASSERT_EQ(EnsureDestinationDirectory(), DESTINATION_READY);
  ASSERT_EQ(OpenInstallerFile(), 1);
  EXPECT_EQ(ScanStep(), SCAN_FAILED);
  EXPECT_EQ(ErrorNumbers(), std::vector<int>{11});
  EXPECT_EQ(session.installerStream, nullptr);
  CleanupInstall();
  EXPECT_FALSE(PathExists(dest));
}

TEST_F(InstallDriver, InstallerThatCannotBeOpened) {
  testModulePath = JoinPath(root, "missing.exe");
  ResetInstallState();
  EXPECT_EQ(OpenInstallerFile(), 0);
  EXPECT_EQ(ErrorNumbers(), std::vector<int>{9});
  EXPECT_EQ(session.installerStream, nullptr);
}

// A file without any member: the scan completes, and its end is what
// decides. Either way the destination this installation made is gone.
TEST_F(InstallDriver, InstallerWithoutMembers) {
  struct Case {
    const char* what;
    uint32_t checksum;  // the sum over no payload is 0
    ScanResult result;
    std::vector<int> errors;
  };
  const Case cases[] = {
      {"checksum matches: corrupt all the same", 0, SCAN_DONE, {14}},
      {"checksum differs", 1, SCAN_FAILED, {13}},
  };
  for (const Case& c : cases) {
    SetUp();
    Outcome o = InstallBytes("MZ a program without a payload, AR ARN", c.checksum);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(ErrorNumbers(), c.errors) << c.what;
    EXPECT_EQ(session.memberIndex, 0) << c.what;
    EXPECT_FALSE(PathExists(dest)) << c.what;
    EXPECT_EQ(ListDir(temp), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(InstallDriver, ExtractMemberFailures) {
  struct Case {
    const char* what;
    bool tempOpen;
    const char* collectedTail;  // what the scan wrote behind the length, when not "abc"
    bool targetIsDirectory;
    int error;
  };
  const std::string member("\x03\0\0\0abc", 7);
  const Case cases[] = {
      {"no temporary file open", false, nullptr, false, 3},
      {"temporary file cut short (a full disk)", true, "abcd", false, 3},
      {"temporary file other than collected", true, "abd", false, 3},
      {"target cannot be created", true, nullptr, true, 4},
  };
  for (const Case& c : cases) {
    SetUp();
    ResetInstallState();
    ASSERT_EQ(EnsureDestinationDirectory(), DESTINATION_READY);
    std::string tmp = JoinPath(root, "member.tmp");
    if (c.tempOpen) {
      std::snprintf(session.tempPath, sizeof session.tempPath, "%s", tmp.c_str());
      session.tempStream = FsCreateTemporary(tmp.c_str());
      ASSERT_NE(session.tempStream, nullptr);
      ASSERT_EQ(std::fwrite(member.data(), 1, member.size(), session.tempStream), member.size());
    }
    const std::string collected = c.collectedTail ? member.substr(0, 4) + c.collectedTail : member;
    session.tempCount = 0;
    session.tempSum = 0;
    for (unsigned char b : collected) {
      session.tempCount++;
      session.tempSum = session.tempSum * 31u + b;
    }
    std::string target = JoinPath(dest, "tovi32.exe");
    if (c.targetIsDirectory) {
      MakeDir(target);
    }
    EXPECT_EQ(ExtractMember(target.c_str()), 0) << c.what;
    EXPECT_EQ(ErrorNumbers(), std::vector<int>{c.error}) << c.what;
    EXPECT_FALSE(PathExists(target) && !c.targetIsDirectory) << c.what;
    EXPECT_EQ(session.tempStream, nullptr) << c.what;
    EXPECT_FALSE(PathExists(tmp)) << c.what << ": the temporary file stays";
  }
}

#ifdef _WIN32
// Another process (here another handle, which the system treats alike)
// can read the temporary file while it is in use, but neither write nor
// delete it, from its creation to the member's decoding.
TEST_F(InstallDriver, TemporaryFileIsNotWrittenByOthersWhileInUse) {
  InstallerFile file = BuildInstallerFile(SampleMembers(30), "MZ", "");
  std::string installer = JoinPath(root, "setup32.exe");
  WriteFile(installer, file.bytes);
  testModulePath = installer;
  testPayloadChecksum = file.checksum;
  MakeTempDir();
  ResetInstallState();
  ASSERT_EQ(EnsureDestinationDirectory(), DESTINATION_READY);
  ASSERT_EQ(OpenInstallerFile(), 1);
  ASSERT_EQ(ScanStep(), SCAN_YIELD) << Shown();
  ASSERT_NE(session.tempStream, nullptr) << "a member is being collected";
  const std::string path = session.tempPath;
  struct Access {
    const char* what;
    DWORD access;
    DWORD share;
    bool allowed;
  } accesses[] = {
      {"write", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"delete", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"read", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
  };
  for (const Access& a : accesses) {
    HANDLE h = CreateFileA(path.c_str(), a.access, a.share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, a.allowed) << a.what;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_EQ(std::fopen(path.c_str(), "wb"), nullptr) << "another installer's open for writing";
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  ScanResult r;
  while ((r = ScanStep()) == SCAN_YIELD) {
  }
  EXPECT_EQ(r, SCAN_DONE) << Shown();
  EXPECT_EQ(ListDir(temp), std::vector<std::string>{});
}

// A temporary file another program has open for writing: this installer
// cannot collect its member, says so, and leaves that file alone, even
// where the other program would let it be deleted.
TEST_F(InstallDriver, TemporaryFileHeldByAnotherProgram) {
  MakeTempDir();
  const std::string path = JoinPath(temp, "tovi.tmp");
  WriteFile(path, "the other installer's member");
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  Outcome o = Install(BuildInstallerFile(SampleMembers(), "MZ", ""));
  CloseHandle(other);
  EXPECT_EQ(o.result, SCAN_FAILED);
  EXPECT_EQ(ErrorNumbers(), std::vector<int>{11});
  std::string bytes;
  EXPECT_TRUE(ReadFile(path, &bytes) && bytes == "the other installer's member") << "its file was touched";
  EXPECT_FALSE(PathExists(dest));
}
#endif

TEST_F(InstallDriver, StatusLines) {
  InstallerFile file = BuildInstallerFile(SampleMembers(40), std::string(20000, 'M'), "");
  Outcome o = Install(file);
  ASSERT_EQ(o.result, SCAN_DONE) << Shown();
  const auto& s = Ui().statuses;
  // The bar is still empty when member 0 starts (the scripted bar never
  // fills), so every start reads "Scanning files...".
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0], "Scanning files...");
  std::vector<std::string> extracting;
  for (const auto& line : s)
    if (line.rfind("Extracting file: ", 0) == 0) extracting.push_back(line);
  ASSERT_EQ(extracting.size(), 11u);
  EXPECT_EQ(extracting[0], "Extracting file: tovi32.exe");
  EXPECT_EQ(extracting[10], "Extracting file: urls.ini");
}

TEST_F(InstallDriver, ScanningFileLineOnceTheBarShowsProgress) {
  session.overallFilledWidth = 5;
  std::snprintf(session.destinationDir, sizeof session.destinationDir, "c:\\tovi");
  session.memberIndex = 0;
  UpdateScanStatus();
  EXPECT_EQ(Ui().statuses.back(), "Scanning file: tovi32.exe");
  session.overallFilledWidth = 0;
  UpdateScanStatus();
  EXPECT_EQ(Ui().statuses.back(), "Scanning files...");
}

TEST_F(InstallDriver, TooLongDestinationFailsBeforeAnythingIsWritten) {
  // The longest path below the destination, an older backup copy set
  // aside ("\\backup\\tovilink32.exe.tovi-undo", 32 characters), must fit
  // the system's 260 characters with its terminator.
  struct Case {
    size_t length;
    DestinationResult result;
    std::vector<int> errors;
  };
  const Case cases[] = {
      {227, DESTINATION_READY, {}}, {228, DESTINATION_FAILED, {1}}, {299, DESTINATION_FAILED, {1}}};
  for (const Case& c : cases) {
    SetUp();
    MakeDir(dest);
    ASSERT_LT(dest.size() + 1, c.length);
    std::string dir = dest + "/" + std::string(c.length - dest.size() - 1, 'd');
    std::snprintf(session.destinationDir, sizeof session.destinationDir, "%s", dir.c_str());
    ResetInstallState();
    EXPECT_EQ(EnsureDestinationDirectory(), c.result) << c.length;
    EXPECT_EQ(ErrorNumbers(), c.errors) << c.length;
    EXPECT_EQ(PathExists(dir), c.result == DESTINATION_READY) << c.length;
  }
}

}  // namespace
