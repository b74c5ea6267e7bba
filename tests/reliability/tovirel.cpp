// tovirel: the Windows side of the reliability runs.  It runs inside the
// Wine session of the installer it drives.
//
//   tovirel.exe batch JOBS RESULTS     runs every job of JOBS, one after another
//   tovirel.exe snapshot DIR           prints DIR's tree: names, attributes, sizes, hashes
//   tovirel.exe prepare DEST SEED|-    DEST becomes a copy of SEED (or is removed)
//                                      ("keep" as the seed of a job: DEST stays)
//   tovirel.exe attrib PATH RHSA|-     sets exactly these attributes
//   tovirel.exe hold PATH READY RELEASE MS
//                                      opens PATH with no sharing, creates READY,
//                                      waits for RELEASE to exist (MS at most)
//   tovirel.exe tempdir                prints what GetTempPathA reports
//
// A job (one line of JOBS, fields separated by '|'):
//   id|installer|destination|seed|backups 1/0|settings answer yes/no|abort|limit ms[|extras]
// abort is "-", "yes:K" (Cancel once the K-th slice has ended, answered Yes;
// K 0 cancels before the first slice), "no:all" (Cancel after every slice,
// answered No) or "count" (only count the slices). extras, separated by
// ',': "kill@MS" ends the installer (TerminateProcess, as a power cut would
// for the destination) MS ms after Install is pressed; "killchange@K" ends
// it once the K-th change below the destination's parent has been seen
// (listed every millisecond); "run=REL" starts
// the program destination\REL first and ends it after the job. A job whose
// installer was ended has the outcome "killed".
//
// For each job the destination is made from the seed, the installer is
// started, its dialog is filled in (destination, backups, no icons) and
// Install is pressed; every message box is recorded and answered; a dialog
// back in setup mode is cancelled.  RESULTS gets one line per job:
//   R|id|outcome|exit code|ms|events|slices|temp|before hash|after hash
// followed by the snapshots before and after (lines "B|..." and "A|...").
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hook_state.h"

namespace {

const char DIALOG_TITLE[] = "Tovi v5.5 32bit Installation";
const int IDC_DEST_DIR = 105;
const int IDC_MAKE_BACKUPS = 109;
const int IDC_ADD_ICONS = 111;
const UINT SEND_MS = 2000;

// --- Files ----------------------------------------------------------------

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

bool IsDir(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(Join(dir, "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, "..")) names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

// Removes a tree whatever its attributes; true when it is gone.
bool RemoveTree(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return true;
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    for (const std::string& name : Entries(path)) RemoveTree(Join(path, name));
    RemoveDirectoryA(path.c_str());
  } else {
    DeleteFileA(path.c_str());
  }
  return !Exists(path);
}

DWORD AttributesFromLetters(const std::string& letters) {
  DWORD a = 0;
  for (char c : letters) {
    switch (c) {
      case 'R': a |= FILE_ATTRIBUTE_READONLY; break;
      case 'H': a |= FILE_ATTRIBUTE_HIDDEN; break;
      case 'S': a |= FILE_ATTRIBUTE_SYSTEM; break;
      case 'A': a |= FILE_ATTRIBUTE_ARCHIVE; break;
    }
  }
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

std::string Letters(DWORD a) {
  std::string s;
  if (a & FILE_ATTRIBUTE_READONLY) s += 'R';
  if (a & FILE_ATTRIBUTE_HIDDEN) s += 'H';
  if (a & FILE_ATTRIBUTE_SYSTEM) s += 'S';
  if (a & FILE_ATTRIBUTE_ARCHIVE) s += 'A';
  return s.empty() ? "-" : s;
}

// The seed's "_attrs.txt" (lines "relative\path LETTERS") is applied, not copied.
const char ATTRS_FILE[] = "_attrs.txt";

bool CopyTree(const std::string& from, const std::string& to) {
  if (!CreateDirectoryA(to.c_str(), nullptr) && !IsDir(to)) return false;
  for (const std::string& name : Entries(from)) {
    if (_stricmp(name.c_str(), ATTRS_FILE) == 0) continue;
    const std::string src = Join(from, name), dst = Join(to, name);
    if (IsDir(src)) {
      if (!CopyTree(src, dst)) return false;
    } else if (!CopyFileA(src.c_str(), dst.c_str(), TRUE)) {
      return false;
    }
  }
  return true;
}

bool ApplyAttributes(const std::string& seed, const std::string& dest) {
  FILE* f = fopen(Join(seed, ATTRS_FILE).c_str(), "r");
  if (!f) return true;
  char line[600];
  bool good = true;
  while (fgets(line, sizeof line, f)) {
    char rel[300], letters[16];
    if (sscanf(line, "%299s %15s", rel, letters) != 2) continue;
    good = SetFileAttributesA(Join(dest, rel).c_str(), AttributesFromLetters(letters)) && good;
  }
  fclose(f);
  return good;
}

// dest becomes a copy of seed ("-": dest is removed; "keep": dest is left as
// it is); its parent is created.
bool Prepare(const std::string& dest, const std::string& seed) {
  if (seed == "keep") return true;
  if (!RemoveTree(dest)) return false;
  const size_t slash = dest.find_last_of('\\');
  if (slash != std::string::npos && slash > 2) CreateDirectoryA(dest.substr(0, slash).c_str(), nullptr);
  if (seed == "-") return true;
  return CopyTree(seed, dest) && ApplyAttributes(seed, dest);
}

uint64_t HashFile(const std::string& path, uint64_t& size, bool& readable) {
  uint64_t h = 1469598103934665603ull;
  size = 0;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  readable = f != INVALID_HANDLE_VALUE;
  if (!readable) return 0;
  unsigned char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; i++) h = (h ^ buffer[i]) * 1099511628211ull;
    size += got;
  }
  CloseHandle(f);
  return h;
}

void SnapshotInto(const std::string& root, const std::string& rel, std::vector<std::string>& lines) {
  const std::string dir = rel.empty() ? root : Join(root, rel);
  for (const std::string& name : Entries(dir)) {
    const std::string path = Join(dir, name), r = rel.empty() ? name : Join(rel, name);
    DWORD a = GetFileAttributesA(path.c_str());
    char line[800];
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      snprintf(line, sizeof line, "%s\tD\t%s", r.c_str(), Letters(a & ~FILE_ATTRIBUTE_DIRECTORY).c_str());
      lines.push_back(line);
      SnapshotInto(root, r, lines);
    } else {
      uint64_t size;
      bool readable;
      uint64_t h = HashFile(path, size, readable);
      if (readable)
        snprintf(line, sizeof line, "%s\tF\t%s\t%llu\t%016llx", r.c_str(), Letters(a).c_str(),
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(h));
      else
        snprintf(line, sizeof line, "%s\tF\t%s\tunreadable", r.c_str(), Letters(a).c_str());
      lines.push_back(line);
    }
  }
}

// The tree as sorted lines (names without regard to case); "(absent)" when
// there is nothing at root.
std::vector<std::string> Snapshot(const std::string& root) {
  std::vector<std::string> lines;
  DWORD a = GetFileAttributesA(root.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    lines.push_back("(absent)");
  } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    lines.push_back("(a file)");
  } else {
    lines.push_back(".\tD\t" + Letters(a & ~FILE_ATTRIBUTE_DIRECTORY));
    SnapshotInto(root, "", lines);
  }
  std::sort(lines.begin(), lines.end(), [](const std::string& x, const std::string& y) {
    return _stricmp(x.c_str(), y.c_str()) < 0;
  });
  return lines;
}

uint64_t HashLines(const std::vector<std::string>& lines) {
  uint64_t h = 1469598103934665603ull;
  for (const std::string& line : lines)
    for (char c : line + "\n") h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Temporary member files an installation may leave: the system's temporary
// directory's and the fallback.
std::vector<std::string> TempFiles() {
  std::vector<std::string> paths;
  char dir[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n > 0 && n < sizeof dir) paths.push_back(Join(dir, "tovi.tmp"));
  paths.push_back("c:\\tovi.tmp");
  return paths;
}

// --- Windows of the installer ------------------------------------------

std::string ClassOf(HWND w) {
  char name[256] = "";
  GetClassNameA(w, name, sizeof name);
  return name;
}

std::string TitleOf(HWND w) {
  char title[512] = "";
  GetWindowTextA(w, title, sizeof title);
  return title;
}

bool TextOf(HWND w, std::string& text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, SEND_MS, &length)) return false;
  std::vector<char> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(w, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG, SEND_MS, &copied))
    return false;
  text.assign(buffer.data(), copied);
  return true;
}

// A message box: a #32770 whose text is the static 0xFFFF and whose other
// children are statics and the standard buttons.
bool IsMessageBox(HWND w) {
  if (ClassOf(w) != "#32770") return false;
  HWND text = GetDlgItem(w, 0xFFFF);
  if (!text || _stricmp(ClassOf(text).c_str(), "Static") != 0) return false;
  for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const std::string name = ClassOf(c);
    if (_stricmp(name.c_str(), "Static") == 0) continue;
    if (_stricmp(name.c_str(), "Button") != 0) return false;
    const int id = GetDlgCtrlID(c);
    if (id < IDOK || id > 11) return false;
  }
  return true;
}

struct Finder {
  DWORD pid;
  std::vector<HWND> windows;
};

BOOL CALLBACK Collect(HWND w, LPARAM p) {
  Finder* f = reinterpret_cast<Finder*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  // The installer's main window, off-screen with the dialog's title, is
  // left out: only windows that are at least partly on the screen count.
  RECT r, screen, overlap;
  screen.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  screen.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (pid == f->pid && IsWindowVisible(w) && GetWindowRect(w, &r) && IntersectRect(&overlap, &r, &screen))
    f->windows.push_back(w);
  return TRUE;
}

std::vector<HWND> WindowsOf(DWORD pid) {
  Finder f{pid, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&f));
  return f.windows;
}

HWND FindDialog(DWORD pid) {
  for (HWND w : WindowsOf(pid))
    if (ClassOf(w) == "#32770" && !IsMessageBox(w) && TitleOf(w) == DIALOG_TITLE) return w;
  return nullptr;
}

HWND FindBox(DWORD pid) {
  for (HWND w : WindowsOf(pid))
    if (IsMessageBox(w)) return w;
  return nullptr;
}

// --- Jobs ------------------------------------------------------------------

struct Job {
  std::string id, exe, dest, seed;
  int backups = 1;
  bool keepSettings = false;  // the answer to the settings question
  int abortMode = HOOK_COUNT;
  int abortAfter = 0;
  DWORD limitMs = 60000;
  long killAfterMs = -1;     // kill@MS
  long killAtChange = -1;    // killchange@K
  std::string runProgram;    // run=REL
};

struct Result {
  std::string outcome = "exited";
  DWORD exitCode = 0;
  DWORD ms = 0;
  std::string events;
  long slices = 0;
  std::string temp = "clean";
};

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = line.find(sep, start);
    parts.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

bool ParseJob(const std::string& line, Job& job) {
  std::vector<std::string> f = Split(line, '|');
  if (f.size() != 8 && f.size() != 9) return false;
  if (f.size() == 9) {
    for (const std::string& extra : Split(f[8], ',')) {
      if (extra.compare(0, 5, "kill@") == 0)
        job.killAfterMs = atol(extra.c_str() + 5);
      else if (extra.compare(0, 11, "killchange@") == 0)
        job.killAtChange = atol(extra.c_str() + 11);
      else if (extra.compare(0, 4, "run=") == 0)
        job.runProgram = extra.substr(4);
      else if (!extra.empty() && extra != "-")
        return false;
    }
  }
  job.id = f[0];
  job.exe = f[1];
  job.dest = f[2];
  job.seed = f[3];
  job.backups = f[4] == "1";
  job.keepSettings = f[5] == "yes";
  if (f[6] == "-" || f[6] == "count") {
    job.abortMode = HOOK_COUNT;
  } else if (f[6] == "no:all") {
    job.abortMode = HOOK_CANCEL_EVERY;
  } else if (f[6].compare(0, 4, "yes:") == 0) {
    job.abortMode = HOOK_CANCEL_ONCE;
    job.abortAfter = atoi(f[6].c_str() + 4);
  } else {
    return false;
  }
  job.limitMs = static_cast<DWORD>(strtoul(f[7].c_str(), nullptr, 10));
  return !job.id.empty() && !job.exe.empty() && !job.dest.empty() && job.limitMs > 0;
}

void AddEvent(Result& r, const std::string& e) { r.events += (r.events.empty() ? "" : ",") + e; }

// A box's answer and what is recorded for it: errors "E<n>", the success
// message "success", questions "Q<kind>:yes|no".
int Answer(HWND box, const Job& job, Result& r, int& abortQuestions) {
  const std::string title = TitleOf(box);
  std::string text;
  TextOf(GetDlgItem(box, 0xFFFF), text);
  int button = IDOK;
  static const char ERROR_TITLE[] = "Tovi Installation Error [";
  const size_t prefix = sizeof ERROR_TITLE - 1;
  if (title.compare(0, prefix, ERROR_TITLE) == 0) {
    AddEvent(r, "E" + title.substr(prefix, title.find(']') - prefix));
  } else if (title == "Tovi Installation") {
    AddEvent(r, text.find("was successful") != std::string::npos ? "success" : "info?");
  } else if (text.find("KEEP your current Tovi settings") != std::string::npos) {
    button = job.keepSettings ? IDYES : IDNO;
    AddEvent(r, job.keepSettings ? "Qini:yes" : "Qini:no");
  } else if (text.find("abort the installation") != std::string::npos) {
    abortQuestions++;
    button = job.abortMode == HOOK_CANCEL_ONCE ? IDYES : IDNO;
    if (job.abortMode != HOOK_CANCEL_EVERY) AddEvent(r, button == IDYES ? "Qabort:yes" : "Qabort:no");
  } else if (text.find("spaces in its name") != std::string::npos) {
    button = IDYES;
    AddEvent(r, "Qspaces:yes");
  } else {
    AddEvent(r, "box?" + title);
    button = GetDlgItem(box, IDOK) ? IDOK : IDYES;
  }
  HWND b = GetDlgItem(box, button);
  if (!b) b = GetDlgItem(box, IDOK);
  if (b) PostMessageA(b, BM_CLICK, 0, 0);
  const DWORD start = GetTickCount();
  while (IsWindow(box) && IsWindowVisible(box) && GetTickCount() - start < 5000) Sleep(5);
  return button;
}

// Fills in the dialog and presses Install; then answers until the program
// ends, cancelling a dialog that is back in setup mode.
void Drive(const Job& job, PROCESS_INFORMATION& pi, Result& r, DWORD start) {
  HWND dialog = nullptr;
  while (!(dialog = FindDialog(pi.dwProcessId))) {
    if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) {
      r.outcome = "nodialog";
      return;
    }
    if (GetTickCount() - start > job.limitMs) {
      r.outcome = "hang";
      return;
    }
  }
  DWORD_PTR ignored;
  SendMessageTimeoutA(GetDlgItem(dialog, IDC_DEST_DIR), WM_SETTEXT, 0,
                      reinterpret_cast<LPARAM>(job.dest.c_str()), SMTO_ABORTIFHUNG, SEND_MS, &ignored);
  SendMessageTimeoutA(GetDlgItem(dialog, IDC_MAKE_BACKUPS), BM_SETCHECK, job.backups ? BST_CHECKED : BST_UNCHECKED,
                      0, SMTO_ABORTIFHUNG, SEND_MS, &ignored);
  SendMessageTimeoutA(GetDlgItem(dialog, IDC_ADD_ICONS), BM_SETCHECK, BST_UNCHECKED, 0, SMTO_ABORTIFHUNG,
                      SEND_MS, &ignored);
  PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  const DWORD clicked = GetTickCount();
  // Queued behind the click, and so ahead of the first step it posts.
  if (job.abortMode == HOOK_CANCEL_ONCE && job.abortAfter == 0) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);

  bool active = false;  // installing mode seen, or a box answered
  bool cancelled = false;
  int abortQuestions = 0;
  for (;;) {
    if (job.killAfterMs >= 0 && GetTickCount() - clicked >= static_cast<DWORD>(job.killAfterMs) &&
        TerminateProcess(pi.hProcess, 0xDEAD))
      r.outcome = "killed";
    if (WaitForSingleObject(pi.hProcess, job.killAfterMs >= 0 ? 1 : 5) == WAIT_OBJECT_0) break;
    if (GetTickCount() - start > job.limitMs) {
      r.outcome = "hang";
      return;
    }
    if (HWND box = FindBox(pi.dwProcessId)) {
      Answer(box, job, r, abortQuestions);
      active = true;
      continue;
    }
    if (!IsWindow(dialog)) continue;
    const bool setupMode = IsWindowEnabled(GetDlgItem(dialog, IDOK)) && IsWindowVisible(dialog);
    if (!setupMode) {
      active = true;
    } else if (active && !cancelled) {
      AddEvent(r, "setup");
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      cancelled = true;
    }
  }
  if (job.abortMode == HOOK_CANCEL_EVERY) AddEvent(r, "Qabort:no*" + std::to_string(abortQuestions));
}

// Ends the installer at the k-th change seen in the destination. Wine
// delivered no change notifications here (ReadDirectoryChangesW waited
// forever), so the destination and its backup\ are listed every
// millisecond instead: each entry that appeared, went or changed its size
// or attributes between two listings is a change.
struct ChangeWatch {
  HANDLE process;
  std::string dest;
  HANDLE stop;
  long killAt;
  volatile long seen;
  volatile long killed;
};

void ListInto(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(Join(dir, "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, "..")) continue;
    char line[400];
    snprintf(line, sizeof line, "%s%s|%lu|%lu", prefix.c_str(), found.cFileName, found.nFileSizeLow,
             found.dwFileAttributes);
    out.push_back(line);
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

DWORD WINAPI WatchChanges(void* p) {
  ChangeWatch* w = static_cast<ChangeWatch*>(p);
  std::vector<std::string> was, now;
  ListInto(w->dest, "", was);
  ListInto(Join(w->dest, "backup"), "backup\\", was);
  std::sort(was.begin(), was.end());
  while (!w->killed && WaitForSingleObject(w->stop, 1) == WAIT_TIMEOUT) {
    now.clear();
    ListInto(w->dest, "", now);
    ListInto(Join(w->dest, "backup"), "backup\\", now);
    std::sort(now.begin(), now.end());
    std::vector<std::string> differ;
    std::set_symmetric_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(differ));
    was.swap(now);
    if (differ.empty()) continue;
    w->seen += static_cast<long>(differ.size());
    if (w->seen >= w->killAt && TerminateProcess(w->process, 0xDEAD)) w->killed = 1;
  }
  return 0;
}

HookState* hookState = nullptr;
HMODULE hookModule = nullptr;
HOOKPROC hookProc = nullptr;

bool LoadHook() {
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(HookState),
                                  HOOK_STATE_NAME);
  if (!map) return false;
  hookState = static_cast<HookState*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HookState)));
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dll = path;
  dll = dll.substr(0, dll.find_last_of('\\') + 1) + "tovirelhook.dll";
  hookModule = LoadLibraryA(dll.c_str());
  if (hookModule)
    hookProc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(hookModule, "ToviRelGetMessage")));
  return hookState && hookProc;
}

Result RunJob(const Job& job, std::vector<std::string>& before, std::vector<std::string>& after) {
  Result r;
  for (const std::string& t : TempFiles()) {
    SetFileAttributesA(t.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(t.c_str());
  }
  if (!Prepare(job.dest, job.seed)) {
    r.outcome = "prepare-failed";
    return r;
  }
  before = Snapshot(job.dest);

  PROCESS_INFORMATION program = {};
  if (!job.runProgram.empty()) {
    std::string path = Join(job.dest, job.runProgram), cmd = "\"" + path + "\"";
    std::vector<char> c(cmd.begin(), cmd.end());
    c.push_back(0);
    STARTUPINFOA psi = {};
    psi.cb = sizeof psi;
    if (CreateProcessA(nullptr, c.data(), nullptr, nullptr, FALSE, 0, nullptr, job.dest.c_str(), &psi, &program)) {
      WaitForInputIdle(program.hProcess, 5000);
      AddEvent(r, "running");
    } else {
      AddEvent(r, "norun:" + std::to_string(GetLastError()));
    }
  }

  hookState->mode = job.abortMode;
  hookState->cancelAfter = job.abortAfter;
  hookState->timers = 0;
  std::string line = "\"" + job.exe + "\"";
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  std::string dir = job.exe.substr(0, job.exe.find_last_of('\\') + 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const DWORD start = GetTickCount();
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
    r.outcome = "nostart:" + std::to_string(GetLastError());
    after = Snapshot(job.dest);
    return r;
  }
  HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, hookProc, hookModule, pi.dwThreadId);
  if (!hook) AddEvent(r, "nohook");
  ChangeWatch watch = {pi.hProcess, job.dest, nullptr, job.killAtChange, 0, 0};
  HANDLE watcher = nullptr;
  if (job.killAtChange >= 0) {
    watch.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    watcher = CreateThread(nullptr, 0, WatchChanges, &watch, 0, nullptr);
    if (!watcher) AddEvent(r, "nowatch:" + std::to_string(GetLastError()));
  }
  Drive(job, pi, r, start);
  if (watcher) {
    SetEvent(watch.stop);
    WaitForSingleObject(watcher, 5000);
    CloseHandle(watcher);
    if (watch.killed) r.outcome = "killed";
    AddEvent(r, "changes:" + std::to_string(watch.seen));
  }
  if (watch.stop) CloseHandle(watch.stop);
  if (r.outcome == "hang" || r.outcome == "nodialog") {
    if (r.outcome == "hang") {
      for (HWND w : WindowsOf(pi.dwProcessId)) {
        std::string text;
        if (IsMessageBox(w)) TextOf(GetDlgItem(w, 0xFFFF), text);
        AddEvent(r, "open:" + TitleOf(w));
      }
      TerminateProcess(pi.hProcess, 0xDEAD);
    }
    WaitForSingleObject(pi.hProcess, 10000);
  }
  r.ms = GetTickCount() - start;
  GetExitCodeProcess(pi.hProcess, &r.exitCode);
  if (hook) UnhookWindowsHookEx(hook);
  r.slices = hookState->timers;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (program.hProcess) {
    TerminateProcess(program.hProcess, 0);
    WaitForSingleObject(program.hProcess, 5000);
    CloseHandle(program.hProcess);
    CloseHandle(program.hThread);
  }

  for (const std::string& t : TempFiles()) {
    if (Exists(t)) {
      r.temp = "left:" + t;
      SetFileAttributesA(t.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(t.c_str());
    }
  }
  after = Snapshot(job.dest);
  return r;
}

int Batch(const char* jobsPath, const char* resultsPath) {
  if (!LoadHook()) {
    printf("tovirel: cannot load tovirelhook.dll beside tovirel.exe\n");
    return 2;
  }
  FILE* in = fopen(jobsPath, "r");
  if (!in) {
    printf("tovirel: cannot read %s\n", jobsPath);
    return 2;
  }
  FILE* out = fopen(resultsPath, "w");
  if (!out) {
    printf("tovirel: cannot write %s\n", resultsPath);
    return 2;
  }
  char raw[4096];
  int count = 0;
  while (fgets(raw, sizeof raw, in)) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Job job;
    if (!ParseJob(line, job)) {
      fprintf(out, "R|?|badjob|0|0|%s|0|-|0|0\n", line.c_str());
      continue;
    }
    std::vector<std::string> before, after;
    Result r = RunJob(job, before, after);
    fprintf(out, "R|%s|%s|%lu|%lu|%s|%ld|%s|%016llx|%016llx\n", job.id.c_str(), r.outcome.c_str(), r.exitCode,
            r.ms, r.events.empty() ? "-" : r.events.c_str(), r.slices, r.temp.c_str(),
            static_cast<unsigned long long>(HashLines(before)), static_cast<unsigned long long>(HashLines(after)));
    for (const std::string& l : before) fprintf(out, "B|%s\n", l.c_str());
    for (const std::string& l : after) fprintf(out, "A|%s\n", l.c_str());
    fflush(out);
    count++;
  }
  fclose(in);
  fclose(out);
  printf("tovirel: %d jobs done\n", count);
  return 0;
}

// Holds path open with no sharing until the file release exists (or ms
// have passed); ready is created once the file is held.
int Hold(const char* path, const char* ready, const char* release, DWORD ms) {
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    printf("tovirel: cannot open %s (error %lu)\n", path, GetLastError());
    return 1;
  }
  HANDLE r = CreateFileA(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (r != INVALID_HANDLE_VALUE) CloseHandle(r);
  printf("tovirel: holding %s\n", path);
  fflush(stdout);
  const DWORD start = GetTickCount();
  while (!Exists(release) && GetTickCount() - start < ms) Sleep(20);
  CloseHandle(h);
  printf("tovirel: released %s\n", path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "batch" && argc == 4) return Batch(argv[2], argv[3]);
  if (command == "snapshot" && argc == 3) {
    for (const std::string& line : Snapshot(argv[2])) printf("%s\n", line.c_str());
    return 0;
  }
  if (command == "prepare" && argc == 4) return Prepare(argv[2], argv[3]) ? 0 : 1;
  if (command == "attrib" && argc == 4)
    return SetFileAttributesA(argv[2], AttributesFromLetters(argv[3])) ? 0 : 1;
  if (command == "hold" && argc == 6) return Hold(argv[2], argv[3], argv[4], static_cast<DWORD>(strtoul(argv[5], nullptr, 10)));
  if (command == "tempdir" && argc == 2) {
    char dir[MAX_PATH + 1] = "";
    DWORD n = GetTempPathA(sizeof dir, dir);
    printf("%lu %s\n", n, dir);
    return 0;
  }
  printf("usage: tovirel.exe batch JOBS RESULTS | snapshot DIR | prepare DEST SEED|- | attrib PATH RHSA|- |"
         " hold PATH READY RELEASE MS | tempdir\n");
  return 2;
}
