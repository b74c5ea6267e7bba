#include "ui/directory_browser.h"

#include <commdlg.h>
#include <dlgs.h>

#include <cstddef>

#include "engine/install_session.h"
#include "engine/installer_texts.h"
#include "shell/app_globals.h"
#include "ui/center_window.h"
#include "ui/suggest_destination.h"
#include "ui/ui_ids.h"

enum {
  // The record without the fields later platform versions appended: old
  // style dialogs with a template and a hook expect this size.
  OPEN_FILE_RECORD_SIZE = 76,
  BROWSER_FLAGS = OFN_ENABLEHOOK | OFN_ENABLETEMPLATE,
  BROWSER_MODULE_PATH = 299,  // the installer's path, 298 characters at most
  FIRST_BROWSE_CUT = 3,       // c:\tovi opens at c:\ the first time
};

static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == OPEN_FILE_RECORD_SIZE,
              "the short record ends after the template name");
static_assert(BROWSER_FLAGS == 0x60, "hook and template, nothing else");

// What the hidden file-name field must hold for OK to end the dialog; the
// same text as in template 1537.
static const char BROWSER_FILE_NAME[] = "JUNK!";

// The first Browse starts at the drive root; later ones in the directory.
static int firstBrowse = 1;

// The current directory, from stc1, with "tovi" below it, into
// destinationDir and the edit box.
static void SuggestDestination(HWND window) {
  char current[PATH_BUFFER];
  if (!GetDlgItemTextA(window, stc1, current, sizeof current)) current[0] = 0;
  CharLowerA(current);

  char installerPath[BROWSER_MODULE_PATH];
  DWORD n = GetModuleFileNameA(appInstance, installerPath, sizeof installerPath);
  if (n >= sizeof installerPath) n = sizeof installerPath - 1;
  installerPath[n] = 0;

  SuggestDestinationText(current, installerPath, session.destinationDir,
                         sizeof session.destinationDir);
  SetDlgItemTextA(window, IDC_SUGGESTED_DIR, session.destinationDir);
}

static void ShowBrowser(HWND window) {
  SuggestDestination(window);
  HWND edit = GetDlgItem(window, IDC_SUGGESTED_DIR);
  SetFocus(edit);
  // Select all, then drop the selection: the caret ends after the text and
  // the end of a long path scrolls into view.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
  SendMessageA(edit, EM_SCROLLCARET, 0, 0);
  CenterWindow(window);
}

static void BrowserCommand(HWND window, int control, int code) {
  switch (control) {
    case IDOK:
      GetDlgItemTextA(window, IDC_SUGGESTED_DIR, session.destinationDir,
                      sizeof session.destinationDir);
      // The common dialog closes the browser only for a plain file name in
      // edt1. The template gives it one, but Wine's dialog replaces it with
      // the wildcard "*.*" when it opens, and OK then only lists files again.
      SetDlgItemTextA(window, edt1, BROWSER_FILE_NAME);
      break;
    case stc1:
      if (code == EN_CHANGE) SuggestDestination(window);
      break;
    case lst2:
      if (code == LBN_SELCHANGE || code == LBN_DBLCLK) SuggestDestination(window);
      break;
    case cmb2:
      if (code == CBN_SELCHANGE || code == CBN_DBLCLK) SuggestDestination(window);
      break;
  }
}

// Always 0: the common dialog goes on with its own handling of every message.
extern "C" UINT_PTR CALLBACK FileHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SHOWWINDOW:
      ShowBrowser(window);
      break;
    case WM_COMMAND:
      BrowserCommand(window, LOWORD(wParam), HIWORD(wParam));
      break;
  }
  return 0;
}

int ChooseDestinationDirectory(HWND owner) {
  OPENFILENAMEA record = {};
  record.lStructSize = OPEN_FILE_RECORD_SIZE;
  record.hwndOwner = owner;
  record.hInstance = appInstance;
  record.lpstrInitialDir = session.destinationDir;
  record.lpstrTitle = TEXT_BROWSER_TITLE;
  record.Flags = BROWSER_FLAGS;
  record.lpfnHook = FileHook;
  record.lpTemplateName = MAKEINTRESOURCEA(IDD_BROWSER);

  if (firstBrowse) {
    session.destinationDir[FIRST_BROWSE_CUT] = 0;
    firstBrowse = 0;
  }
  return GetOpenFileNameA(&record) ? 1 : 0;
}
