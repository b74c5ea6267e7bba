// The driver's own test subject, built like the installer: a hidden main
// window with the dialog's title owns a modal dialog that is run from a posted
// message.  Go starts timed work that shows a status, turns busy (the thread
// does not answer for a while) and then reports an error box by itself; Ask
// opens a question titled like its owner.  Exit codes: 7 when cancelled,
// 0x1234ABCD after Go (more than the 8 bits a shell sees), 3 after the close box.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "probe_ids.h"

namespace {

const char kTitle[] = "Probe Dialog";
const UINT MSG_RUN = WM_USER + 100;
const UINT_PTR TIMER_WORK = 1;

HINSTANCE instance;
int ticks;

void Begin(HWND dialog) {
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  HWND status = GetDlgItem(dialog, IDC_PROBE_STATUS);
  SetWindowTextA(status, "Working 0");
  EnableWindow(status, TRUE);
  ShowWindow(status, SW_SHOW);
  ticks = 0;
  SetTimer(dialog, TIMER_WORK, 100, nullptr);
}

void Tick(HWND dialog) {
  char text[32];
  snprintf(text, sizeof text, "Working %d", ++ticks);
  SetDlgItemTextA(dialog, IDC_PROBE_STATUS, text);
  if (ticks < 5) return;
  KillTimer(dialog, TIMER_WORK);
  Sleep(1500);  // busy: no messages are handled meanwhile
  MessageBoxA(dialog, "The work failed.\n\nTry again.", "Probe Error [3]", MB_ICONERROR);
  char dir[300];
  GetDlgItemTextA(dialog, IDC_PROBE_DIR, dir, sizeof dir);
  char done[400];
  snprintf(done, sizeof done, "Done in %s", dir);
  MessageBoxA(dialog, done, "Probe", MB_ICONINFORMATION);
  EndDialog(dialog, 1);
}

// The system version as the program is told it ("Windows 6.1").
void ShowVersion(HWND dialog) {
  const DWORD version = GetVersion();
  char text[32];
  snprintf(text, sizeof text, "Windows %lu.%lu", version & 0xFF, (version >> 8) & 0xFF);
  SetDlgItemTextA(dialog, IDC_PROBE_VERSION, text);
}

// Lists for select-list: a pick or a double click is shown in the status.
void FillLists(HWND dialog) {
  static const char* const items[] = {"Beta", "Alpha", "[gamma dir]"};
  for (const char* item : items) {
    SendDlgItemMessageA(dialog, IDC_PROBE_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendDlgItemMessageA(dialog, IDC_PROBE_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
}

void ShowPick(HWND dialog, int id, int code) {
  const bool combo = id == IDC_PROBE_COMBO;
  const LRESULT index = SendDlgItemMessageA(dialog, id, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
  char item[64] = "";
  if (index >= 0)
    SendDlgItemMessageA(dialog, id, combo ? CB_GETLBTEXT : LB_GETTEXT, index,
                        reinterpret_cast<LPARAM>(item));
  const bool opened = code == (combo ? CBN_DBLCLK : LBN_DBLCLK);
  char text[128];
  snprintf(text, sizeof text, "%s %s %s", combo ? "Combo" : "List", opened ? "opened" : "picked", item);
  HWND status = GetDlgItem(dialog, IDC_PROBE_STATUS);
  SetWindowTextA(status, text);
  ShowWindow(status, SW_SHOW);
}

INT_PTR CALLBACK ProbeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowTextA(dialog, kTitle);
      SetDlgItemTextA(dialog, IDC_PROBE_DIR, "c:\\probe");
      CheckDlgButton(dialog, IDC_PROBE_KEEP, BST_CHECKED);
      ShowVersion(dialog);
      FillLists(dialog);
      return TRUE;
    case WM_TIMER:
      if (wParam == TIMER_WORK) Tick(dialog);
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        EndDialog(dialog, 3);
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_PROBE_LIST:
        case IDC_PROBE_COMBO:
          if (HIWORD(wParam) == LBN_SELCHANGE || HIWORD(wParam) == LBN_DBLCLK)
            ShowPick(dialog, LOWORD(wParam), HIWORD(wParam));
          return TRUE;
        case IDOK:
          Begin(dialog);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case IDC_PROBE_ASK: {
          const int answer = MessageBoxA(dialog, "Are you sure?", kTitle, MB_YESNO | MB_ICONQUESTION);
          HWND status = GetDlgItem(dialog, IDC_PROBE_STATUS);
          SetWindowTextA(status, answer == IDYES ? "Answered yes" : "Answered no");
          ShowWindow(status, SW_SHOW);
          return TRUE;
        }
      }
      return FALSE;
  }
  return FALSE;
}

INT_PTR result = -1;

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case MSG_RUN:
      result = DialogBoxParamA(instance, "PROBE_DLG", window, ProbeDialogProc, 0);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE self, HINSTANCE, LPSTR, int show) {
  instance = self;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = MainProc;
  wc.hInstance = self;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = kTitle;
  if (!RegisterClassA(&wc)) return 10;
  // Zero-sized and off-screen, yet visible, with the dialog's title.
  HWND main = CreateWindowExA(0, kTitle, kTitle, WS_OVERLAPPEDWINDOW, -100, -100, 0, 0, nullptr,
                              nullptr, self, nullptr);
  if (!main) return 11;
  ShowWindow(main, show);
  PostMessageA(main, MSG_RUN, 0, 0);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  switch (result) {
    case 0: return 7;
    case 1: return 0x1234ABCD;
    case 3: return 3;
  }
  return 12;
}
