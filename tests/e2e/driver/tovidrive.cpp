// tovidrive: runs a Windows program and drives its dialogs from a scenario
// script, the way a user would (clicks, keys, answers to message boxes),
// checking what the program shows on the way.  It runs inside the same Wine
// prefix and session as the program it starts.
//
//   tovidrive.exe [--shots DIR] [--limit MS] SCRIPT
//
// Every command prints one line, "ok" or "FAIL", with what it saw.  The first
// unmet expectation ends the run with exit code 1 (the started program is
// terminated); a script that cannot be read or parsed gives 2.  The commands
// are described in tests/e2e/README.md.
#include <windows.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// --- Output ---------------------------------------------------------------

int lineNumber = 0;

// Prints one result line: the script line from lineNumber, the verdict padded to four characters,
// then the formatted text, which is cut at 4095 characters.
void Say(const char* verdict, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printf("%4d %-4s %s\n", lineNumber, verdict, text);
  // The output is read while the run goes on, so no line may wait in the stdio buffer.
  fflush(stdout);
}

// A text on one line: line breaks shown as \n (and matched that way).
std::string Shown(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    // Dropping the carriage return makes CR LF and a bare LF look alike, so a script writes \n for
    // both.
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Quoted(const std::string& raw) { return "\"" + Shown(raw) + "\""; }

// --- Script ----------------------------------------------------------------

struct Command {
  // Counted from 1 with blank lines and remarks included, so the number in a message is the one an
  // editor shows.
  int line;
  // The verb first, then its arguments; Args hides the verb from the handlers.
  std::vector<std::string> words;
};

// Words are separated by blanks; "a quoted text" is one word, "" inside it
// stands for one double quote, and backslashes are plain characters.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
  // Example: set-text 5 "say ""hi""" gives the three words set-text, 5 and say "hi".
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) i++;
    // Only trailing blanks were left; without this check they would add an empty word.
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      i++;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          // The pair has to be tested before the closing quote, or the word would end at the first
          // of the two.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          // The word ends here even when no blank follows: "a"b gives the two words a and b.
          i++;
          closed = true;
          break;
        }
        word += line[i++];
      }
      if (!closed) {
        error = "unterminated quoted text";
        return false;
      }
    } else {
      while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    // A bare "" arrives here as an empty word, which is a real argument: as the title of wait-box
    // it means any title.
    words.push_back(word);
  }
  return true;
}

// Reads the whole script before anything runs and goes on after a bad line, so that one run
// reports each line with a quoting error. False when the file cannot be opened or a line could not
// be split; main then ends with 2.
bool ReadScript(const char* path, std::vector<Command>& commands) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    printf("tovidrive: cannot read the script %s\n", path);
    return false;
  }
  std::string line;
  int number = 0;
  bool good = true;
  // EOF passes through the body once as well, which completes a last line that has no line break.
  for (int c = 0; c != EOF;) {
    c = fgetc(f);
    if (c != '\n' && c != EOF) {
      if (c != '\r') line += static_cast<char>(c);
      continue;
    }
    number++;
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and lines that begin with # are left out, but only after they were counted.
    if (first != std::string::npos && line[first] != '#') {
      Command command{number, {}};
      std::string error;
      if (!SplitWords(line, command.words, error)) {
        printf("%4d ERR  %s\n", number, error.c_str());
        good = false;
      } else {
        commands.push_back(command);
      }
    }
    line.clear();
  }
  fclose(f);
  return good;
}

// --- The program under test ----------------------------------------------

PROCESS_INFORMATION target = {};
// Stays true after the program has ended, because target still holds its handles and the exit code
// can still be read. Running tells whether it is alive.
bool started = false;
// Held while a start runs, so that the watchdog cannot end the driver
// between CreateProcess and started, leaving the program running.
CRITICAL_SECTION targetLock;

// A wait of 0 ms only samples the handle: a process is signalled once it has ended, so a timeout
// means that it still runs.
bool Running() { return started && WaitForSingleObject(target.hProcess, 0) == WAIT_TIMEOUT; }

// Used by the kill command, by main at the end and by the watchdog thread. The lock keeps Start
// from replacing the handles in the meantime.
void StopTarget() {
  EnterCriticalSection(&targetLock);
  if (Running()) {
    // The exit code is visible to the script: after kill, expect-exit 0xDEAD is met.
    TerminateProcess(target.hProcess, 0xDEAD);
    // TerminateProcess only begins the end. The wait lets Running report false afterwards, and its
    // limit keeps a process that will not go from blocking the driver.
    WaitForSingleObject(target.hProcess, 5000);
  }
  LeaveCriticalSection(&targetLock);
}

// --- Windows -------------------------------------------------------------

// How often a wait looks again. TOVI_DRIVE_POLL_MS (1 to 1000) makes it
// finer where a wait is a measurement, as in the benchmark's installs.
DWORD PollMs() {
  // 0 means not read yet; the environment is asked on the first call and the answer kept for the
  // whole run.
  static DWORD ms = 0;
  if (ms == 0) {
    char text[16] = "";
    DWORD n = GetEnvironmentVariableA("TOVI_DRIVE_POLL_MS", text, sizeof text);
    // n is 0 when the variable is unset and not below the buffer size when its value does not fit.
    // Both give 50 ms in the end, as does a number outside the range.
    long value = n > 0 && n < sizeof text ? std::strtol(text, nullptr, 10) : 0;
    ms = value >= 1 && value <= 1000 ? static_cast<DWORD>(value) : 50;
  }
  return ms;
}
const UINT kSendMs = 1000;  // one cross-process message; a busy program gets retried

std::string ClassOf(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// For a window of another process GetWindowText reads the stored caption and sends no message, so
// a busy program does not hold this up.
std::string TitleOf(HWND window) {
  char title[1024] = "";
  GetWindowTextA(window, title, sizeof title);
  return title;
}

// WM_GETTEXT reaches controls of the other process (GetWindowText does not).
bool TextOf(HWND window, std::string& text) {
  // Each of the two messages has its own limit of kSendMs, so a program that is stuck cannot block
  // the driver for good.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendMs, &length))
    return false;
  // Room for the terminator, and never an empty buffer, even for a control without text.
  std::vector<char> buffer(length + 2, 0);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                           SMTO_ABORTIFHUNG, kSendMs, &copied))
    return false;
  // copied does not count the terminator. On both failures above, text keeps the value it had
  // before the call.
  text.assign(buffer.data(), copied);
  return true;
}

bool OwnedByTarget(HWND window) {
  // Until a program has been started every window counts, so a script can also act on one that is
  // already open.
  if (!started) return true;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Compared by process: windows of a program that the target starts itself do not count.
  return pid == target.dwProcessId;
}

// A message box: a dialog whose text is the static 0xFFFF and whose other
// children are only statics and the standard buttons (IDOK 1 to IDCONTINUE 11).
bool IsMessageBox(HWND window) {
  // #32770 is the window class of dialogs in general, message boxes included, so the checks that
  // follow have to tell the two apart.
  if (ClassOf(window) != "#32770") return false;
  HWND text = GetDlgItem(window, 0xFFFF);
  if (!text || _stricmp(ClassOf(text).c_str(), "Static") != 0) return false;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const std::string name = ClassOf(child);
    if (_stricmp(name.c_str(), "Static") == 0) continue;
    if (_stricmp(name.c_str(), "Button") != 0) return false;
    const int id = GetDlgCtrlID(child);
    // One button with another id, say 100, is enough to make the window an ordinary dialog.
    if (id < IDOK || id > 11) return false;
  }
  return true;
}

// Visible and at least partly on the screen: a zero-sized main window moved
// off-screen (the installer's has the dialog's title) does not count.
bool OnScreen(HWND window) {
  RECT r, screen, overlap;
  // The virtual screen spans all monitors, and its left and top can be negative.
  screen.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  screen.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // IntersectRect is false for an empty rectangle as well, so a window without size fails wherever
  // it lies. GetWindowRect has to come first, as it fills r.
  return IsWindowVisible(window) && GetWindowRect(window, &r) && IntersectRect(&overlap, &r, &screen);
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  // TRUE asks EnumWindows to go on to the next window.
  return TRUE;
}

// The windows a user could see of the program, in the order EnumWindows gives them; the searches
// built on this return the first match in that order.
std::vector<HWND> TopWindows() {
  std::vector<HWND> all;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
  std::vector<HWND> mine;
  for (HWND window : all)
    if (OwnedByTarget(window) && OnScreen(window)) mine.push_back(window);
  return mine;
}

// The title has to match in full. Message boxes are left out, since a box may carry the same title
// as the dialog that opened it.
HWND FindDialog(const std::string& title) {
  for (HWND window : TopWindows())
    if (!IsMessageBox(window) && TitleOf(window) == title) return window;
  return nullptr;
}

std::string BoxText(HWND box) {
  std::string text;
  // A busy program gives this text instead of an error, so FindBox can simply look again at the
  // next poll.
  if (!TextOf(GetDlgItem(box, 0xFFFF), text)) text = "<no answer>";
  return text;
}

// title has to match in full, or is empty for any box. part may stand anywhere in the text as
// Shown writes it: for a box with "Disk full" and "Try again?" on two lines, full\nTry is found.
HWND FindBox(const std::string& title, const std::string& part) {
  for (HWND window : TopWindows()) {
    if (!IsMessageBox(window)) continue;
    if (!title.empty() && TitleOf(window) != title) continue;
    if (Shown(BoxText(window)).find(part) == std::string::npos) continue;
    return window;
  }
  return nullptr;
}

// The visible standard buttons as a list such as "yes,no", ordered by id and not by their place on
// the screen.
std::string Buttons(HWND box) {
  // The index is the button id, so the first entry only fills position 0.
  static const char* const names[] = {"", "ok", "cancel", "abort", "retry", "ignore",
                                      "yes", "no", "close", "help", "tryagain", "continue"};
  std::string list;
  for (int id = 1; id <= 11; id++) {
    HWND button = GetDlgItem(box, id);
    if (button && IsWindowVisible(button)) list += std::string(list.empty() ? "" : ",") + names[id];
  }
  return list;
}

// Takes a name in any case or a number: "Yes" and "0x6" both give 6, while "0", "6x" and an empty
// word give -1.
int ButtonId(const std::string& word) {
  static const struct {
    const char* name;
    int id;
  } names[] = {{"ok", IDOK},   {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
               {"ignore", IDIGNORE}, {"yes", IDYES}, {"no", IDNO}};
  for (const auto& n : names)
    if (_stricmp(word.c_str(), n.name) == 0) return n.id;
  char* end = nullptr;
  long id = strtol(word.c_str(), &end, 0);
  return (*end == 0 && id > 0) ? static_cast<int>(id) : -1;
}

std::string Describe(HWND window) {
  if (!window) return "none";
  char text[64];
  snprintf(text, sizeof text, "%p", static_cast<void*>(window));
  return std::string(text) + " " + ClassOf(window) + " " + Quoted(TitleOf(window));
}

// --- Interpreter ---------------------------------------------------------

HWND current = nullptr;  // the dialog the control commands act on
HWND box = nullptr;      // a message box found by wait-box, not yet answered
// From --shots. While it is empty, screenshot prints its line and does not wait for the host.
std::string shotsDir;

// Decides how the run goes on: main takes the next command after MET, ends with 1 after UNMET and
// with 2 after BAD_SCRIPT.
enum Outcome { MET, UNMET, BAD_SCRIPT };

// A command seen without its verb: for "click 5" size() is 1 and a[0] is "5". It holds a
// reference, so the command has to outlive it. Nothing checks the index, so a handler tests size()
// before it reads an argument.
struct Args {
  const Command& c;
  size_t size() const { return c.words.size() - 1; }
  const std::string& operator[](size_t i) const { return c.words[i + 1]; }
};

// Base 0 takes decimal, hexadecimal after 0x and octal after a leading zero: "0x10" is 16 and
// "010" is 8. False for an empty word or when anything follows the number.
bool Number(const std::string& word, long& value) {
  char* end = nullptr;
  value = strtol(word.c_str(), &end, 0);
  return !word.empty() && *end == 0;
}

// format has to hold one %s, which receives detail. A fixed text is therefore passed as the detail
// of a plain "%s".
Outcome Bad(const char* format, const std::string& detail = "") {
  Say("ERR", format, detail.c_str());
  return BAD_SCRIPT;
}

// Formats here and hands Say the finished text through "%s": the text can hold percent signs that
// came from the program's windows, and they must not be read as a format again.
Outcome Fail(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Say("FAIL", "%s", text);
  return UNMET;
}

// Timeout argument at position i, or the default when it is absent.
bool TimeoutArg(const Args& a, size_t i, DWORD fallback, DWORD& ms) {
  ms = fallback;
  if (a.size() <= i) return true;
  long value;
  // A word that is no number, or a negative one, is not replaced by the default; the caller
  // reports its usage as a script error.
  if (!Number(a[i], value) || value < 0) return false;
  ms = static_cast<DWORD>(value);
  return true;
}

// The common entry check of the commands that act on a control. On false, outcome is what the
// caller has to return and its message is already printed. A missing id is a script error; a
// missing window or control is an unmet expectation.
bool ControlArg(const Args& a, size_t i, HWND& control, long& id, Outcome& outcome) {
  if (a.size() <= i || !Number(a[i], id)) {
    outcome = Bad("%s", "a control id is needed");
    return false;
  }
  if (!current || !IsWindow(current)) {
    outcome = Fail("no window to act on (wait-window first, or it has closed)");
    return false;
  }
  // Looked up once and without waiting, so a control that the program creates later is not found.
  control = GetDlgItem(current, static_cast<int>(id));
  if (!control) {
    outcome = Fail("no control %ld in %s", id, Describe(current).c_str());
    return false;
  }
  return true;
}

// Calls test until it is true or ms have passed. The test comes before the clock, so it runs at
// least once even with 0 ms, and once more after the last pause: with 70 ms and a pause of 50 it
// looks at about 0, 50 and 100 ms.
template <typename Test>
bool Poll(DWORD ms, Test test) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (test()) return true;
    // The unsigned difference stays right when the tick count wraps round to 0, after about 49.7
    // days.
    if (GetTickCount() - start >= ms) return false;
    Sleep(PollMs());
  }
}

DWORD Since(DWORD start) { return GetTickCount() - start; }

// Starts the program in its own folder and makes it the target of all later commands. There is one
// target at a time, so a second start is refused until the first program has ended.
Outcome Start(const Args& a) {
  if (a.size() < 1) return Bad("%s", "start needs a program");
  if (Running()) return Fail("start: the program started before is still running");
  std::string line = "\"" + a[0] + "\"";
  // Only an argument with a blank gets quotes: the words C:\a.exe, x and b c become "C:\a.exe" x
  // "b c".
  for (size_t i = 1; i < a.size(); i++)
    line += a[i].find(' ') == std::string::npos ? " " + a[i] : " \"" + a[i] + "\"";
  std::string dir = a[0];
  const size_t slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? "" : dir.substr(0, slash + 1);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  // CreateProcess takes its command line through a non-const pointer, so it gets a terminated
  // copy.
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  EnterCriticalSection(&targetLock);
  // The handles of the previous program were kept until now so that its exit code stayed readable.
  if (started) {
    CloseHandle(target.hProcess);
    CloseHandle(target.hThread);
  }
  // Cleared before the call, so that a failed start leaves nothing behind that Running would take
  // for a live handle.
  started = false;
  // Without an application name Windows takes the program from the first word of the command line.
  // That is why a[0] is quoted in every case: a path with blanks could be cut at the first one.
  const BOOL created = CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      dir.empty() ? nullptr : dir.c_str(), &si, &target);
  // Fetched at once, before another call can replace the error code.
  const DWORD error = GetLastError();
  started = created != FALSE;
  LeaveCriticalSection(&targetLock);
  if (!created) return Fail("start %s: CreateProcess failed, error %lu", line.c_str(), error);
  // Windows of the previous program must not be acted on by the commands that follow.
  current = box = nullptr;
  Say("ok", "start %s: process %lu", line.c_str(), target.dwProcessId);
  return MET;
}

Outcome WaitWindow(const Args& a) {
  DWORD ms;
  if (a.size() < 1 || !TimeoutArg(a, 1, 10000, ms)) return Bad("%s", "wait-window TITLE [MS]");
  const DWORD start = GetTickCount();
  HWND found = nullptr;
  // Also ends the wait when the program is gone, so that a crash is reported at once and not after
  // the full time.
  Poll(ms, [&] { return (found = FindDialog(a[0])) != nullptr || (started && !Running()); });
  if (!found) {
    // Only found decides between success and failure; the state of the program is asked again just
    // to choose the message.
    if (started && !Running()) return Fail("wait-window %s: the program ended first", Quoted(a[0]).c_str());
    return Fail("wait-window %s: not shown within %lu ms", Quoted(a[0]).c_str(), ms);
  }
  // From here on the control commands act on this window.
  current = found;
  RECT r;
  GetWindowRect(found, &r);
  Say("ok", "wait-window %s: %s %ldx%ld at %ld,%ld after %lu ms", Quoted(a[0]).c_str(),
      Describe(found).c_str(), r.right - r.left, r.bottom - r.top, r.left, r.top, Since(start));
  return MET;
}

Outcome WaitClosed(const Args& a) {
  DWORD ms;
  if (!TimeoutArg(a, 0, 10000, ms)) return Bad("%s", "wait-closed [MS]");
  if (!current) return Fail("wait-closed: no window (wait-window first)");
  const DWORD start = GetTickCount();
  // A hidden window counts as closed too, since the user sees no difference.
  if (!Poll(ms, [] { return !IsWindow(current) || !IsWindowVisible(current); }))
    return Fail("wait-closed: %s still open after %lu ms", Describe(current).c_str(), ms);
  Say("ok", "wait-closed: closed after %lu ms", Since(start));
  // Forgotten, so that the next control command asks for a new wait-window and a reused handle is
  // not taken for this dialog.
  current = nullptr;
  return MET;
}

Outcome ExpectText(const Args& a, bool contains) {
  HWND control;
  long id;
  Outcome outcome;
  if (a.size() != 2) return Bad("%s", contains ? "expect-text-contains ID TEXT" : "expect-text ID TEXT");
  if (!ControlArg(a, 0, control, id, outcome)) return outcome;
  std::string text;
  // The retries are for a program too busy to answer. A wrong text is not waited out; wait-text
  // does that.
  if (!Poll(5000, [&] { return TextOf(control, text); }))
    return Fail("expect-text %ld: the program does not answer", id);
  const std::string shown = Shown(text);
  // Compared in the one-line form and with regard to case; without contains the whole text has to
  // be equal.
  const bool met = contains ? shown.find(a[1]) != std::string::npos : shown == a[1];
  if (!met)
    return Fail("expect-text %ld: is %s, expected %s%s", id, Quoted(text).c_str(),
                contains ? "it to contain " : "", Quoted(a[1]).c_str());
  Say("ok", "expect-text %ld: %s", id, Quoted(text).c_str());
  return MET;
}

Outcome WaitText(const Args& a) {
  HWND control;
  long id;
  Outcome outcome;
  DWORD ms;
  if (a.size() < 2 || !TimeoutArg(a, 2, 10000, ms)) return Bad("%s", "wait-text ID TEXT [MS]");
  if (!ControlArg(a, 0, control, id, outcome)) return outcome;
  const DWORD start = GetTickCount();
  // While no answer has come at all, the failure message says so instead of showing an empty text.
  std::string text, last = "<no answer>";
  const bool met = Poll(ms, [&] {
    if (!TextOf(control, text)) return false;
    last = text;
    return Shown(text).find(a[1]) != std::string::npos;
  });
  if (!met)
    return Fail("wait-text %ld: no %s within %lu ms; last seen %s", id, Quoted(a[1]).c_str(), ms,
                Quoted(last).c_str());
  Say("ok", "wait-text %ld: %s after %lu ms", id, Quoted(text).c_str(), Since(start));
  return MET;
}

// The words that expect-state compares, such as "enabled visible checked unfocused". The check
// mark is given only for check boxes and radio buttons, the focus only when the thread's state
// could be read.
std::string StateOf(HWND control) {
  std::string s = IsWindowEnabled(control) ? "enabled" : "disabled";
  s += IsWindowVisible(control) ? " visible" : " hidden";
  if (_stricmp(ClassOf(control).c_str(), "Button") == 0) {
    // The low four bits of a button's style are its type. The bits above them are independent
    // flags and would spoil the comparisons.
    const LONG style = GetWindowLongA(control, GWL_STYLE) & 0xF;
    if (style == BS_CHECKBOX || style == BS_AUTOCHECKBOX || style == BS_RADIOBUTTON ||
        style == BS_AUTORADIOBUTTON || style == BS_3STATE || style == BS_AUTO3STATE) {
      DWORD_PTR check = 0;
      SendMessageTimeoutA(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendMs, &check);
      // The third state of a 3-state box reads as unchecked, because only BST_CHECKED counts.
      s += check == BST_CHECKED ? " checked" : " unchecked";
    }
  }
  // GetFocus knows only the calling thread's own windows, so the focus is asked of the thread that
  // owns the control.
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(control, nullptr), &info))
    s += info.hwndFocus == control ? " focused" : " unfocused";
  return s;
}

Outcome ExpectState(const Args& a) {
  HWND control;
  long id;
  Outcome outcome;
  if (a.size() < 2) return Bad("%s", "expect-state ID STATE... (enabled disabled visible hidden checked unchecked focused unfocused)");
  if (!ControlArg(a, 0, control, id, outcome)) return outcome;
  static const char* const known[] = {"enabled", "disabled", "visible", "hidden",
                                      "checked", "unchecked", "focused", "unfocused"};
  // The words are checked before the wait, so that a misspelt state is a script error and not an
  // expectation that can never be met.
  for (size_t i = 1; i < a.size(); i++) {
    bool ok = false;
    for (const char* k : known) ok = ok || a[i] == k;
    if (!ok) return Bad("unknown state %s", a[i]);
  }
  // The program may still be busy changing them: allow it a moment.
  std::string state;
  const bool met = Poll(2000, [&] {
    state = StateOf(control);
    // The blanks on both sides make the search match whole words; otherwise "checked" would be
    // found inside "unchecked".
    const std::string padded = " " + state + " ";
    for (size_t i = 1; i < a.size(); i++)
      if (padded.find(" " + a[i] + " ") == std::string::npos) return false;
    return true;
  });
  std::string wanted;
  for (size_t i = 1; i < a.size(); i++) wanted += (i > 1 ? " " : "") + a[i];
  if (!met) return Fail("expect-state %ld: is %s, expected %s", id, state.c_str(), wanted.c_str());
  Say("ok", "expect-state %ld: %s", id, state.c_str());
  return MET;
}

Outcome SetText(const Args& a) {
  HWND control;
  long id;
  Outcome outcome;
  if (a.size() != 2) return Bad("%s", "set-text ID TEXT");
  if (!ControlArg(a, 0, control, id, outcome)) return outcome;
  DWORD_PTR result = 0;
  // Windows copies the string of WM_SETTEXT into the other process, so a pointer into the driver's
  // memory will do. A result of 0 means that the control refused the text.
  if (!SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a[1].c_str()),
                           SMTO_ABORTIFHUNG, 5000, &result) || !result)
    return Fail("set-text %ld: the control did not take the text", id);
  Say("ok", "set-text %ld: %s", id, Quoted(a[1]).c_str());
  return MET;
}

// Sets the mark and nothing more: BM_SETCHECK sends the dialog no BN_CLICKED, so code that reacts
// to a click does not run. Use click when it has to.
Outcome SetCheck(const Args& a) {
  HWND control;
  long id;
  Outcome outcome;
  if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) return Bad("%s", "set-check ID on|off");
  if (!ControlArg(a, 0, control, id, outcome)) return outcome;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(control, BM_SETCHECK, a[1] == "on" ? BST_CHECKED : BST_UNCHECKED, 0,
                           SMTO_ABORTIFHUNG, 5000, &result))
    return Fail("set-check %ld: the program does not answer", id);
  Say("ok", "set-check %ld: %s", id, a[1].c_str());
  return MET;
}

// A click as a user can make it: only on a visible, enabled control.  Posted,
// because the handler may open a modal window.
Outcome Click(const Args& a) {
  HWND control;
  long id;
  Outcome outcome;
  if (a.size() != 1) return Bad("%s", "click ID");
  if (!ControlArg(a, 0, control, id, outcome)) return outcome;
  if (!IsWindowVisible(control) || !IsWindowEnabled(control))
    return Fail("click %ld: cannot be clicked, it is %s", id, StateOf(control).c_str());
  // Read before the click goes out, because the click may change or destroy the control. If it
  // cannot be read, the printed text is empty and the click is posted all the same.
  std::string text;
  TextOf(control, text);
  PostMessageA(control, BM_CLICK, 0, 0);
  Say("ok", "click %ld %s", id, Quoted(text).c_str());
  return MET;
}

// Posts the command that a button would send, without looking for the control: nothing checks that
// it exists, is visible or is enabled, and the handler gets a null control handle.
Outcome PostCommand(const Args& a) {
  long id;
  if (a.size() != 1 || !Number(a[0], id)) return Bad("%s", "command ID");
  if (!current || !IsWindow(current)) return Fail("command: no window (wait-window first)");
  PostMessageA(current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  Say("ok", "command %ld posted to %s", id, Describe(current).c_str());
  return MET;
}

// Posts what the close box of the title bar sends. The program decides what follows and may keep
// the window open, so "ok" only means that the request went out; wait-closed checks the result.
Outcome Close(const Args& a) {
  if (a.size() != 0) return Bad("%s", "close");
  if (!current || !IsWindow(current)) return Fail("close: no window (wait-window first)");
  PostMessageA(current, WM_SYSCOMMAND, SC_CLOSE, 0);
  Say("ok", "close: the close box of %s", Describe(current).c_str());
  return MET;
}

// Keys go to the control that has the focus, as typed keys do; the dialog's
// own message loop turns Escape and Enter into commands.
Outcome Key(const Args& a) {
  static const struct {
    const char* name;
    UINT vk;
    bool alt;
  } keys[] = {{"escape", VK_ESCAPE, false}, {"enter", VK_RETURN, false}, {"tab", VK_TAB, false},
              {"space", VK_SPACE, false},   {"alt+f4", VK_F4, true}};
  if (a.size() != 1) return Bad("%s", "key escape|enter|tab|space|alt+f4");
  // After the loop, key points one past the table when no name matched, which the next test looks
  // for.
  const auto* key = &keys[0];
  for (; key != keys + sizeof keys / sizeof keys[0]; key++)
    if (_stricmp(a[0].c_str(), key->name) == 0) break;
  if (key == keys + sizeof keys / sizeof keys[0]) return Bad("unknown key %s", a[0]);
  if (!current || !IsWindow(current)) return Fail("key: no window (wait-window first)");
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  // The dialog itself gets the key when no window of its thread has the focus.
  HWND focus = current;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(current, nullptr), &info) && info.hwndFocus)
    focus = info.hwndFocus;
  const UINT scan = MapVirtualKeyA(key->vk, 0);
  // The layout of a key message: the low word is the repeat count, here 1, the scan code starts at
  // bit 16, and bit 29 says that Alt is held. Escape, with scan code 1, gives 0x00010001.
  const LPARAM down = 1 | (scan << 16) | (key->alt ? (1u << 29) : 0);
  // A release also sets bit 30, the key was down before, and bit 31, it is going up: Escape gives
  // 0xC0010001.
  const LPARAM up = down | (1u << 30) | (1u << 31);
  // Keys pressed with Alt arrive as system key messages, and Alt+F4 closes a window through the
  // default handling of WM_SYSKEYDOWN.
  PostMessageA(focus, key->alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key->vk, down);
  PostMessageA(focus, key->alt ? WM_SYSKEYUP : WM_KEYUP, key->vk, up);
  Say("ok", "key %s to %s", key->name, Describe(focus).c_str());
  return MET;
}

// A message box disables its owner while it is open, so the note tells whether the dialog beneath
// it was locked.
std::string OwnerNote(HWND found) {
  HWND owner = GetWindow(found, GW_OWNER);
  if (!owner) return "no owner";
  if (owner == current) return "owned by the window";
  return "owned by " + Describe(owner);
}

// Serves wait-box directly, and answer and expect-box through Answer; verb is the name to print.
// On success the box is kept for press, screenshot and dump.
Outcome WaitBox(const Args& a, const char* verb) {
  DWORD ms;
  if (a.size() < 2 || !TimeoutArg(a, 2, 10000, ms)) return Bad("%s TITLE TEXT [MS]", verb);
  const DWORD start = GetTickCount();
  HWND found = nullptr;
  Poll(ms, [&] { return (found = FindBox(a[0], a[1])) != nullptr || (started && !Running()); });
  if (!found) {
    // The boxes that are open go into the message, so that a wrong title or text stands beside the
    // expected one.
    std::string seen;
    for (HWND window : TopWindows())
      if (IsMessageBox(window))
        seen += " [" + Quoted(TitleOf(window)) + ": " + Quoted(BoxText(window)) + "]";
    if (started && !Running())
      return Fail("%s %s %s: the program ended first", verb, Quoted(a[0]).c_str(), Quoted(a[1]).c_str());
    return Fail("%s %s %s: no such box within %lu ms; boxes open:%s", verb, Quoted(a[0]).c_str(),
                Quoted(a[1]).c_str(), ms, seen.empty() ? " none" : seen.c_str());
  }
  box = found;
  Say("ok", "%s %s [%s] %s after %lu ms: %s", verb, Quoted(a[0]).c_str(), Buttons(found).c_str(),
      OwnerNote(found).c_str(), Since(start), Quoted(BoxText(found)).c_str());
  return MET;
}

Outcome PressButton(const std::string& word, const char* verb) {
  const int id = ButtonId(word);
  if (id < 0) return Bad("unknown button %s (ok cancel yes no abort retry ignore, or an id)", word);
  if (!box || !IsWindow(box)) return Fail("%s: no message box (wait-box first)", verb);
  HWND button = GetDlgItem(box, id);
  if (!button || !IsWindowVisible(button))
    return Fail("%s %s: the box has no such button, only [%s]", verb, word.c_str(), Buttons(box).c_str());
  // Posted, because the program may open its next box in the code that handles this answer, and a
  // sent click could wait for that one to close.
  PostMessageA(button, BM_CLICK, 0, 0);
  // box is cleared before the wait, so that no later command acts on a box already answered; the
  // copy is for the wait alone.
  HWND pressed = box;
  box = nullptr;
  if (!Poll(5000, [&] { return !IsWindow(pressed) || !IsWindowVisible(pressed); }))
    return Fail("%s %s: the box did not close", verb, word.c_str());
  Say("ok", "%s %s", verb, word.c_str());
  return MET;
}

// Waits for a box and presses a button in one command. With onlyThatButton it first makes sure
// that the user had no other choice.
Outcome Answer(const Args& a, bool onlyThatButton) {
  const char* verb = onlyThatButton ? "expect-box" : "answer";
  DWORD ms;
  if (a.size() < 3 || !TimeoutArg(a, 3, 10000, ms))
    return Bad("%s TITLE TEXT BUTTON [MS]", verb);
  // WaitBox expects title, text and time in positions 0 to 2, but here the button stands between
  // them: answer T X ok 500 is passed on as wait-box T X 500. The command is a named local because
  // Args only refers to it.
  const Command shifted{0, {"wait-box", a[0], a[1], std::to_string(ms)}};
  Outcome outcome = WaitBox(Args{shifted}, verb);
  if (outcome != MET) return outcome;
  if (onlyThatButton) {
    const std::string buttons = Buttons(box);
    // An unknown name gives -1 and so no button, which is reported here as a mismatch.
    const int id = ButtonId(a[2]);
    HWND button = id > 0 ? GetDlgItem(box, id) : nullptr;
    int visible = 0;
    // Each visible standard button adds 1. The named one has to exist and the sum has to be 1, so
    // a box with OK and Cancel gives 2 and fails.
    for (int i = 1; i <= 11; i++) visible += GetDlgItem(box, i) && IsWindowVisible(GetDlgItem(box, i));
    if (!button || visible != 1)
      return Fail("expect-box: the box offers [%s], expected %s alone", buttons.c_str(), a[2].c_str());
  }
  return PressButton(a[2], verb);
}

Outcome Press(const Args& a) {
  if (a.size() != 1) return Bad("%s", "press BUTTON");
  return PressButton(a[0], "press");
}

Outcome NoBox(const Args& a) {
  DWORD ms;
  if (!TimeoutArg(a, 0, 1000, ms) || a.size() > 1) return Bad("%s", "no-box [MS]");
  HWND found = nullptr;
  // The usual sense is turned round: a poll that runs out is the success, and a box with any title
  // ends it early as a failure. When met, the command therefore takes the full time, one second by
  // default.
  Poll(ms, [&] {
    for (HWND window : TopWindows())
      if (IsMessageBox(window)) found = window;
    return found != nullptr;
  });
  if (found)
    return Fail("no-box: a box appeared: %s %s", Quoted(TitleOf(found)).c_str(), Quoted(BoxText(found)).c_str());
  Say("ok", "no-box: none within %lu ms", ms);
  return MET;
}

Outcome WaitExit(const Args& a) {
  DWORD ms;
  if (!TimeoutArg(a, 0, 30000, ms) || a.size() > 1) return Bad("%s", "wait-exit [MS]");
  if (!started) return Fail("wait-exit: nothing was started");
  const DWORD start = GetTickCount();
  // Waits on the process handle itself, so the time printed is not stretched by the poll pause.
  if (WaitForSingleObject(target.hProcess, ms) != WAIT_OBJECT_0) {
    // The titles of the windows still open often show what keeps the program from ending.
    std::string open;
    for (HWND window : TopWindows()) open += " " + Quoted(TitleOf(window));
    return Fail("wait-exit: still running after %lu ms; windows:%s", ms, open.empty() ? " none" : open.c_str());
  }
  DWORD code = 0;
  GetExitCodeProcess(target.hProcess, &code);
  // Printed in both forms, because a crash code such as 0xC0000005 is hard to recognise in
  // decimal.
  Say("ok", "wait-exit: ended after %lu ms with code %lu (0x%08lX)", Since(start), code, code);
  current = box = nullptr;
  return MET;
}

Outcome ExpectExit(const Args& a) {
  long wanted;
  if (a.size() != 1 || !Number(a[0], wanted)) return Bad("%s", "expect-exit CODE");
  if (!started) return Fail("expect-exit: nothing was started");
  // For a running process GetExitCodeProcess gives 259, STILL_ACTIVE, which must not be compared
  // as if it were a result.
  if (Running()) return Fail("expect-exit: the program is still running (wait-exit first)");
  DWORD code = 0;
  GetExitCodeProcess(target.hProcess, &code);
  // Compared as an unsigned value, so -1 in the script matches the code 0xFFFFFFFF.
  if (code != static_cast<DWORD>(wanted))
    return Fail("expect-exit: code %lu (0x%08lX), expected %lu (0x%08lX)", code, code,
                static_cast<DWORD>(wanted), static_cast<DWORD>(wanted));
  Say("ok", "expect-exit: %lu (0x%08lX)", code, code);
  return MET;
}

// A file or folder appears: polled every millisecond, so that a moment as
// short as the decoding of one member can be caught.
Outcome WaitFile(const Args& a) {
  DWORD ms;
  if (a.size() < 1 || a.size() > 2 || !TimeoutArg(a, 1, 10000, ms)) return Bad("%s", "wait-file PATH [MS]");
  const DWORD start = GetTickCount();
  // A loop of its own, since Poll would pause for PollMs between two looks, 50 ms by default.
  for (;;) {
    // Existence is all that counts: a path left from an earlier run meets this at the first look.
    if (GetFileAttributesA(a[0].c_str()) != INVALID_FILE_ATTRIBUTES) break;
    if (Since(start) >= ms) return Fail("wait-file %s: not there within %lu ms", Quoted(a[0]).c_str(), ms);
    Sleep(1);
  }
  Say("ok", "wait-file %s: there after %lu ms", Quoted(a[0]).c_str(), Since(start));
  return MET;
}

// The program's main thread stopped where it is and let go again: its
// files stay as they are meanwhile, open ones open.
Outcome SuspendOrResume(const Args& a, bool suspend) {
  const char* verb = suspend ? "suspend" : "resume";
  if (a.size() != 0) return Bad("%s", verb);
  if (!Running()) return Fail("%s: the program is not running", verb);
  // Both calls return the suspend count from before: the first suspend prints 0 and the resume
  // after it 1. The thread runs again only when the count is back at 0, so each suspend needs its
  // own resume.
  DWORD count = suspend ? SuspendThread(target.hThread) : ResumeThread(target.hThread);
  if (count == static_cast<DWORD>(-1)) return Fail("%s: failed, error %lu", verb, GetLastError());
  Say("ok", "%s: main thread of process %lu (suspended %lu times before)", verb, target.dwProcessId, count);
  return MET;
}

// Ended at once, as from the task manager: no clean-up of its own runs.
Outcome Kill(const Args& a) {
  if (a.size() != 0) return Bad("%s", "kill");
  if (!Running()) return Fail("kill: the program is not running");
  StopTarget();
  // StopTarget waits for a limited time only, so the end is checked and not assumed.
  if (Running()) return Fail("kill: still running");
  Say("ok", "kill: process %lu ended", target.dwProcessId);
  current = box = nullptr;
  return MET;
}

// The host takes the picture: it reads the line "@shot NAME X Y W H TITLE",
// captures that screen area and creates DIR\NAME.done.  Without --shots only
// the line is printed.
Outcome Screenshot(const Args& a) {
  if (a.size() != 1) return Bad("%s", "screenshot NAME");
  // A box that was found and not yet answered goes before the dialog.
  HWND window = box && IsWindow(box) ? box : current;
  if (!window || !IsWindow(window)) return Fail("screenshot: no window");
  // Let the program paint and Wine hand the pixels to the X server.
  Sleep(300);
  // The window may have closed during the pause: no picture of nothing.
  RECT r;
  if (!IsWindow(window) || !IsWindowVisible(window) || !GetWindowRect(window, &r))
    return Fail("screenshot %s: the window closed before the picture", a[0].c_str());
  std::string done;
  if (!shotsDir.empty()) {
    done = shotsDir + "\\" + a[0] + ".done";
    // A marker left from an earlier picture of the same name would end the wait below at once, so
    // it is removed before the request is printed.
    DeleteFileA(done.c_str());
  }
  // The title comes last because it can hold blanks, which would shift the fields after it.
  printf("@shot %s %ld %ld %ld %ld %s\n", a[0].c_str(), r.left, r.top, r.right - r.left,
         r.bottom - r.top, TitleOf(window).c_str());
  // The host has to see the request now: this side is about to wait for its answer.
  fflush(stdout);
  if (!done.empty() &&
      !Poll(15000, [&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }))
    return Fail("screenshot %s: the host did not take it", a[0].c_str());
  Say("ok", "screenshot %s: %s %ldx%ld at %ld,%ld", a[0].c_str(), Describe(window).c_str(),
      r.right - r.left, r.bottom - r.top, r.left, r.top);
  return MET;
}

Outcome SleepFor(const Args& a) {
  long ms;
  if (a.size() != 1 || !Number(a[0], ms) || ms < 0) return Bad("%s", "sleep MS");
  Sleep(static_cast<DWORD>(ms));
  Say("ok", "sleep %ld", ms);
  return MET;
}

Outcome Echo(const Args& a) {
  std::string text;
  for (size_t i = 0; i < a.size(); i++) text += (i ? " " : "") + a[i];
  // The verdict "--" marks a line that is neither a success nor a failure; echo and dump use it.
  Say("--", "%s", text.c_str());
  return MET;
}

// Every control of the window, for writing and debugging scripts.
Outcome Dump(const Args& a) {
  if (a.size() != 0) return Bad("%s", "dump");
  HWND window = box && IsWindow(box) ? box : current;
  if (!window || !IsWindow(window)) return Fail("dump: no window");
  RECT r;
  GetWindowRect(window, &r);
  Say("--", "dump %s %ldx%ld at %ld,%ld", Describe(window).c_str(), r.right - r.left, r.bottom - r.top,
      r.left, r.top);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    std::string text;
    // A control that does not answer is still listed, with an empty text.
    TextOf(child, text);
    RECT c;
    GetWindowRect(child, &c);
    // Positions are relative to the outer corner of the window, frame included: a control at
    // 130,90 in a window at 100,50 shows as +30+40.
    Say("--", "  %5d %-8s %-40s %s %ldx%ld+%ld+%ld", GetDlgCtrlID(child), ClassOf(child).c_str(),
        StateOf(child).c_str(), Quoted(text).c_str(), c.right - c.left, c.bottom - c.top,
        c.left - r.left, c.top - r.top);
  }
  return MET;
}

// --- select-list ---------------------------------------------------------
// A list box or combo box item chosen as a user would: the item is found by
// its exact text and selected, then the notification a click (or a double
// click) sends goes to the dialog.  LB_SETCURSEL alone notifies nobody.

struct ListMessages {
  // List boxes and combo boxes go through the same steps under different message numbers; this
  // table lets ListItems and SelectList be written once for both.
  UINT count, getTextLen, getText, findExact, setCurSel, getCurSel;
  WORD selChange, dblClick;
};

// The values follow the order of the fields. Most of them share one type, so two that are swapped
// still compile.
const ListMessages kListBox = {LB_GETCOUNT,        LB_GETTEXTLEN, LB_GETTEXT,
                               LB_FINDSTRINGEXACT, LB_SETCURSEL,  LB_GETCURSEL,
                               LBN_SELCHANGE,      LBN_DBLCLK};
const ListMessages kComboBox = {CB_GETCOUNT,        CB_GETLBTEXTLEN, CB_GETLBTEXT,
                                CB_FINDSTRINGEXACT, CB_SETCURSEL,    CB_GETCURSEL,
                                CBN_SELCHANGE,      CBN_DBLCLK};

// The items' texts, for a failure that says what was there instead.  Read
// as UTF-16: Wine hands the other process's LB_GETTEXT reply to an ANSI
// caller unconverted (only the first character showed).
std::string ListItems(HWND list, const ListMessages& m) {
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutA(list, m.count, 0, 0, SMTO_ABORTIFHUNG, kSendMs, &count))
    return "<no answer>";
  std::string items;
  // At most 64 items, so that a long list does not flood the failure line or cost two messages for
  // each entry.
  for (DWORD_PTR i = 0; i < count && i < 64; i++) {
    DWORD_PTR length = 0;
    SendMessageTimeoutA(list, m.getTextLen, i, 0, SMTO_ABORTIFHUNG, kSendMs, &length);
    // The error value of both kinds is -1, which as an unsigned length would ask for a huge
    // buffer.
    if (static_cast<LONG_PTR>(length) < 0) length = 0;
    std::vector<wchar_t> wide(length + 2, 0);
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(list, m.getText, i, reinterpret_cast<LPARAM>(wide.data()),
                        SMTO_ABORTIFHUNG, kSendMs, &copied);
    std::vector<char> text(wide.size() * 2, 0);
    // Converts up to the terminator. The buffer began as zeros, so an item that could not be read
    // comes out as an empty text.
    WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, text.data(), static_cast<int>(text.size()),
                        nullptr, nullptr);
    items += (items.empty() ? "" : " ") + Quoted(text.data());
  }
  return items.empty() ? "none" : items;
}

Outcome SelectList(const Args& a) {
  HWND control;
  long id;
  Outcome outcome;
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "dblclick"))
    return Bad("%s", "select-list ID TEXT [dblclick]");
  if (!ControlArg(a, 0, control, id, outcome)) return outcome;
  const std::string kind = ClassOf(control);
  const bool combo = _stricmp(kind.c_str(), "ComboBox") == 0;
  if (!combo && _stricmp(kind.c_str(), "ListBox") != 0)
    return Fail("select-list %ld: a %s, not a list box or combo box", id, kind.c_str());
  if (!IsWindowVisible(control) || !IsWindowEnabled(control))
    return Fail("select-list %ld: cannot be used, it is %s", id, StateOf(control).c_str());
  const ListMessages& m = combo ? kComboBox : kListBox;
  DWORD_PTR index = 0;
  // Starting at -1 searches the whole list from its first item. The match has to cover the whole
  // item but ignores case.
  if (!SendMessageTimeoutA(control, m.findExact, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(a[1].c_str()), SMTO_ABORTIFHUNG, 5000, &index))
    return Fail("select-list %ld: the program does not answer", id);
  // Not found is -1 for both kinds; the signed view makes it recognisable in the unsigned result.
  if (static_cast<LONG_PTR>(index) < 0)
    return Fail("select-list %ld: no item %s; items: %s", id, Quoted(a[1]).c_str(),
                ListItems(control, m).c_str());
  DWORD_PTR selected = 0;
  SendMessageTimeoutA(control, m.setCurSel, index, 0, SMTO_ABORTIFHUNG, 5000, &selected);
  // The selection is read back, so the state of the control decides and not its reply to the
  // request.
  SendMessageTimeoutA(control, m.getCurSel, 0, 0, SMTO_ABORTIFHUNG, 5000, &selected);
  if (selected != index)
    return Fail("select-list %ld: item %lu did not become the selection", id,
                static_cast<unsigned long>(index));
  // Posted: the dialog's handling may open a modal window.
  const bool dblclick = a.size() == 3;
  // A list notification carries the control's id in the low word, the code in the high word and
  // the control's handle as the last parameter. With dblclick the double-click code goes out
  // alone, with no selection change before it.
  PostMessageA(current, WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(id), dblclick ? m.dblClick : m.selChange),
               reinterpret_cast<LPARAM>(control));
  Say("ok", "select-list %ld: item %lu %s%s", id, static_cast<unsigned long>(index),
      Quoted(a[1]).c_str(), dblclick ? ", double click" : "");
  return MET;
}

// Picks the handler by comparing the verb, with regard to case. An unknown verb is noticed only
// when its line is reached, after the commands before it have run.
Outcome Run(const Command& c) {
  const Args a{c};
  if (c.words[0] == "select-list") return SelectList(a);
  const std::string& verb = c.words[0];
  if (verb == "start") return Start(a);
  if (verb == "wait-window") return WaitWindow(a);
  if (verb == "wait-closed") return WaitClosed(a);
  if (verb == "expect-text") return ExpectText(a, false);
  if (verb == "expect-text-contains") return ExpectText(a, true);
  if (verb == "wait-text") return WaitText(a);
  if (verb == "expect-state") return ExpectState(a);
  if (verb == "set-text") return SetText(a);
  if (verb == "set-check") return SetCheck(a);
  if (verb == "click") return Click(a);
  if (verb == "command") return PostCommand(a);
  if (verb == "close") return Close(a);
  if (verb == "key") return Key(a);
  if (verb == "wait-box") return WaitBox(a, "wait-box");
  if (verb == "press") return Press(a);
  if (verb == "answer") return Answer(a, false);
  if (verb == "expect-box") return Answer(a, true);
  if (verb == "no-box") return NoBox(a);
  if (verb == "wait-exit") return WaitExit(a);
  if (verb == "expect-exit") return ExpectExit(a);
  if (verb == "wait-file") return WaitFile(a);
  if (verb == "suspend") return SuspendOrResume(a, true);
  if (verb == "resume") return SuspendOrResume(a, false);
  if (verb == "kill") return Kill(a);
  if (verb == "screenshot") return Screenshot(a);
  if (verb == "sleep") return SleepFor(a);
  if (verb == "echo") return Echo(a);
  if (verb == "dump") return Dump(a);
  return Bad("unknown command %s", verb);
}

// Five minutes unless --limit says otherwise. It is set before the watchdog starts and only read
// after that.
DWORD limitMs = 300000;

// Runs on a thread of its own, so it can end the run while a command is blocked. When the script
// finishes in time, the process ends with this thread still asleep.
DWORD WINAPI Watchdog(void*) {
  Sleep(limitMs);
  printf("%4d FAIL the whole script took longer than %lu ms\n", lineNumber, limitMs);
  fflush(stdout);
  // The program has to go first, because ExitProcess ends the only thread that would still stop
  // it.
  StopTarget();
  ExitProcess(1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* script = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
      shotsDir = argv[++i];
    } else if (strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
      limitMs = static_cast<DWORD>(strtoul(argv[++i], nullptr, 0));
    } else if (!script && argv[i][0] != '-') {
      script = argv[i];
    } else {
      // A second script name, an unknown option or an option without its value. Clearing script
      // leads to the usage text and exit code 2.
      script = nullptr;
      break;
    }
  }
  if (!script) {
    printf("usage: tovidrive.exe [--shots DIR] [--limit MS] SCRIPT\n");
    return 2;
  }
  std::vector<::Command> commands;
  // The script is read in full before anything is started, so a quoting error leaves no half-done
  // run behind.
  if (!ReadScript(script, commands)) return 2;
  // The lock has to exist before the watchdog, which takes it through StopTarget.
  InitializeCriticalSection(&targetLock);
  CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);

  int result = 0;
  for (const ::Command& c : commands) {
    // Say and the watchdog print this number, so each message names the line being run.
    lineNumber = c.line;
    const Outcome outcome = Run(c);
    if (outcome != MET) {
      result = outcome == UNMET ? 1 : 2;
      break;
    }
  }
  // No script line is being run from here on; a late message of the watchdog then shows 0.
  lineNumber = 0;
  // Done after success and failure alike. A program left running after a good script is mentioned,
  // but the result stays 0.
  if (Running()) {
    StopTarget();
    if (result == 0) printf("tovidrive: the program was still running at the end; terminated\n");
  }
  if (result == 0) {
    printf("tovidrive: %s: all %u commands met\n", script, static_cast<unsigned>(commands.size()));
  } else {
    printf("tovidrive: %s: stopped at the first %s\n", script,
           result == 1 ? "unmet expectation" : "script error");
  }
  fflush(stdout);
  return result;
}
