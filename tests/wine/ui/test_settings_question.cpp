// The settings question through the installer's own message boxes, on
// Wine's real MessageBoxA: whole installations over an earlier one, where
// the question is answered Yes, answered No, or cannot be shown at all
// (owned by a window that no longer exists, so the platform refuses the
// box). Only an explicit No may replace the user's settings.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/install_sequence.h"
#include "engine/install_session.h"
#include "engine/installer_texts.h"
#include "engine/payload_format.h"
#include "installer_fixture.h"

// What the real module path and checksum record would answer.
namespace {
std::string installerPath;
uint32_t installerChecksum;
}  // namespace

size_t FsModulePath(char* out, size_t size) {
  if (installerPath.empty() || installerPath.size() >= size) return 0;
  std::memcpy(out, installerPath.c_str(), installerPath.size() + 1);
  return installerPath.size();
}

uint32_t ExpectedPayloadChecksum() { return installerChecksum; }

namespace {

// The five settings files, the last five members in table order.
const char* const SETTINGS[] = {"tovi.ini", "aliases.ini", "popups.ini", "servers.ini", "urls.ini"};
const int FIRST_SETTINGS_MEMBER = 6;

// The answer the hook gives each box of the thread, and what it saw.
int hookAnswer;
std::vector<std::string> boxesSeen;

LRESULT CALLBACK AnswerBoxes(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(w);
    char className[16] = "";
    GetClassNameA(box, className, sizeof className);
    if (std::strcmp(className, "#32770") == 0) {
      char text[512] = "";
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      boxesSeen.emplace_back(text);
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(hookAnswer, BN_CLICKED), 0);
    }
  }
  return CallNextHookEx(nullptr, code, w, l);
}

// A top-level window that exists, and the handle of one that did.
HWND LiveWindow() {
  return CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

HWND GoneWindow() {
  HWND window = LiveWindow();
  DestroyWindow(window);
  return window;
}

std::string Content(const std::string& path) {
  std::string bytes;
  return ReadFile(path, &bytes) ? bytes : "<missing>";
}

class SettingsQuestion : public ::testing::Test {
 protected:
  std::string root, dest;
  std::vector<std::string> members = SampleMembers();
  InstallerFile file = BuildInstallerFile(members, "MZ", "");
  HHOOK hook = nullptr;

  void SetUp() override {
    hook = SetWindowsHookExA(WH_CBT, AnswerBoxes, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
  }
  void TearDown() override { UnhookWindowsHookEx(hook); }

  // An earlier installation's files, "old NAME" each, in a fresh directory.
  void EarlierInstall(const std::string& name) {
    root = FreshTestDir("question-" + name);
    dest = JoinPath(root, "tovi");
    MakeDir(dest);
    for (int i = 0; i < INSTALL_FILE_COUNT; i++)
      WriteFile(JoinPath(dest, InstallFileTable[i]), std::string("old ") + InstallFileTable[i]);
    installerPath = JoinPath(root, "setup32.exe");
    WriteFile(installerPath, file.bytes);
    installerChecksum = file.checksum;
  }

  ScanResult Install(HWND owner, int makeBackups, int answer) {
    std::memset(&session, 0, sizeof session);
    std::snprintf(session.destinationDir, sizeof session.destinationDir, "%s", dest.c_str());
    session.makeBackups = makeBackups;
    session.dialogWindow = owner;
    hookAnswer = answer;
    boxesSeen.clear();
    return RunInstallation(nullptr, nullptr);
  }
};

// The premise of the "cannot be shown" cases: the platform refuses a box
// owned by a destroyed window, and answers neither Yes nor No (Windows
// answers 0, Wine 8 -1).
TEST_F(SettingsQuestion, BoxOwnedByADestroyedWindowIsNotShown) {
  hookAnswer = IDYES;
  boxesSeen.clear();
  const int answer = MessageBoxA(GoneWindow(), TEXT_KEEP_SETTINGS_QUESTION, TITLE_QUESTION,
                                 MB_YESNO | MB_ICONQUESTION);
  EXPECT_NE(answer, IDYES) << answer;
  EXPECT_NE(answer, IDNO) << answer;
  EXPECT_TRUE(boxesSeen.empty());
}

TEST_F(SettingsQuestion, OnlyAnExplicitNoReplacesTheSettings) {
  struct Case {
    const char* what;
    bool ownerExists;
    int answer;       // what the hook presses, if a box comes
    int makeBackups;
    bool replaced;    // the settings files hold the payload's content
    size_t boxes;     // boxes the platform showed
  };
  const Case cases[] = {
      {"cannot be shown, backups off", false, IDNO, 0, false, 0},
      {"cannot be shown, backups on", false, IDNO, 1, false, 0},
      {"answered Yes, backups off", true, IDYES, 0, false, 1},
      {"answered No, backups off", true, IDNO, 0, true, 1},
      {"answered No, backups on", true, IDNO, 1, true, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EarlierInstall(std::to_string(n++));
    HWND owner = c.ownerExists ? LiveWindow() : GoneWindow();
    ASSERT_EQ(Install(owner, c.makeBackups, c.answer), SCAN_DONE);
    EXPECT_EQ(boxesSeen.size(), c.boxes) << "asked once at most";
    if (!boxesSeen.empty()) {
      EXPECT_EQ(boxesSeen[0], TEXT_KEEP_SETTINGS_QUESTION);
    }
    for (int i = 0; i < 5; i++) {
      const char* name = SETTINGS[i];
      const std::string old = std::string("old ") + name;
      EXPECT_EQ(Content(JoinPath(dest, name)), c.replaced ? members[FIRST_SETTINGS_MEMBER + i] : old)
          << name;
      const bool backedUp = c.replaced && c.makeBackups;
      EXPECT_EQ(Content(JoinPath(dest, std::string("backup\\") + name)), backedUp ? old : "<missing>")
          << name;
    }
    // The other members are installed whatever the answer.
    EXPECT_EQ(Content(JoinPath(dest, "tovi32.exe")), members[0]);
    if (c.ownerExists) DestroyWindow(owner);
  }
}

}  // namespace
