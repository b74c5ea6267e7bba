// progman_stand_in: takes the "PROGMAN" DDE service away from Wine's shell for
// the rest of the session, and optionally answers it itself, logging every
// conversation and command, so that a scenario can see what the installer
// sends when the Program Manager is missing or refuses a command.
//
//   progman_stand_in.exe --log FILE --stop FILE [--serve] [--fail TEXT]...
//                        [--fail-first TEXT]...
//
// 1. The shell's DDE server lives in the desktop process (explorer.exe) as
//    hidden top-level "WineDdeServerName" windows, one per service; each is
//    closed.  The desktop process, and with it the closed state, lasts only
//    while some program of the session runs: this one keeps it alive until
//    FILE (--stop) exists, at most two minutes.
// 2. A connection to PROGMAN must now fail, else exit 3.
// 3. With --serve it registers PROGMAN itself: every connection is accepted,
//    and an execute containing a --fail TEXT is refused (DDE_FNOTPROCESSED)
//    each time, one containing a --fail-first TEXT only the first time.
// Then it prints "ready".  Log lines: "connect TOPIC", "execute TEXT -> ack"
// or "-> refused", "disconnect".
#include <windows.h>
#include <ddeml.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kProgman[] = "PROGMAN";
const DWORD kLifetimeMs = 120000;
const DWORD kPollMs = 100;

DWORD instance;
HSZ progman;
std::string logPath;
std::vector<std::string> failAlways;
struct Once {
  std::string text;
  bool used;
};
std::vector<Once> failOnce;

void Log(const std::string& line) {
  FILE* f = fopen(logPath.c_str(), "ab");
  if (!f) return;
  fprintf(f, "%s\r\n", line.c_str());
  fclose(f);
}

std::string StringOf(HSZ handle) {
  char text[256] = "";
  DdeQueryStringA(instance, handle, text, sizeof text, CP_WINANSI);
  return text;
}

bool Refuse(const std::string& command) {
  for (const std::string& text : failAlways)
    if (command.find(text) != std::string::npos) return true;
  for (Once& once : failOnce)
    if (!once.used && command.find(once.text) != std::string::npos) {
      once.used = true;
      return true;
    }
  return false;
}

HDDEDATA CALLBACK Callback(UINT type, UINT, HCONV, HSZ topic, HSZ, HDDEDATA data, ULONG_PTR,
                           ULONG_PTR) {
  switch (type) {
    case XTYP_CONNECT:
      Log("connect " + StringOf(topic));
      return reinterpret_cast<HDDEDATA>(static_cast<ULONG_PTR>(
          DdeCmpStringHandles(topic, progman) == 0));
    case XTYP_EXECUTE: {
      std::vector<char> text(DdeGetData(data, nullptr, 0, 0) + 1, 0);
      DdeGetData(data, reinterpret_cast<LPBYTE>(text.data()), static_cast<DWORD>(text.size() - 1), 0);
      const std::string command = text.data();
      const bool refused = Refuse(command);
      Log("execute " + command + (refused ? " -> refused" : " -> ack"));
      return reinterpret_cast<HDDEDATA>(static_cast<ULONG_PTR>(refused ? DDE_FNOTPROCESSED : DDE_FACK));
    }
    case XTYP_DISCONNECT:
      Log("disconnect");
      return nullptr;
  }
  return nullptr;
}

BOOL CALLBACK CollectServer(HWND window, LPARAM list) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != GetCurrentProcessId() && strcmp(name, "WineDdeServerName") == 0)
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

std::vector<HWND> ShellServers() {
  std::vector<HWND> found;
  EnumWindows(CollectServer, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Closes the shell's server windows and waits until they are gone.
bool StopShellServers() {
  std::vector<HWND> servers = ShellServers();
  printf("progman_stand_in: closing %u DDE server windows of the shell\n",
         static_cast<unsigned>(servers.size()));
  for (HWND window : servers) PostMessageA(window, WM_CLOSE, 0, 0);
  for (DWORD waited = 0; waited < 5000; waited += kPollMs) {
    if (ShellServers().empty()) return true;
    Sleep(kPollMs);
  }
  return false;
}

bool ProgmanAnswers() {
  HCONV conversation = DdeConnect(instance, progman, progman, nullptr);
  if (!conversation) return false;
  DdeDisconnect(conversation);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string stopPath;
  bool serve = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--log" && more) {
      logPath = argv[++i];
    } else if (arg == "--stop" && more) {
      stopPath = argv[++i];
    } else if (arg == "--serve") {
      serve = true;
    } else if (arg == "--fail" && more) {
      failAlways.push_back(argv[++i]);
    } else if (arg == "--fail-first" && more) {
      failOnce.push_back({argv[++i], false});
    } else {
      logPath.clear();
      break;
    }
  }
  if (logPath.empty() || stopPath.empty()) {
    printf("usage: progman_stand_in.exe --log FILE --stop FILE [--serve] [--fail TEXT]... "
           "[--fail-first TEXT]...\n");
    return 2;
  }
  DeleteFileA(logPath.c_str());
  DeleteFileA(stopPath.c_str());

  if (DdeInitializeA(&instance, Callback, serve ? APPCLASS_STANDARD : APPCMD_CLIENTONLY, 0) !=
      DMLERR_NO_ERROR) {
    printf("progman_stand_in: DdeInitializeA failed\n");
    return 3;
  }
  progman = DdeCreateStringHandleA(instance, kProgman, CP_WINANSI);
  if (!StopShellServers()) {
    printf("progman_stand_in: the shell's DDE server windows did not close\n");
    return 3;
  }
  if (ProgmanAnswers()) {
    printf("progman_stand_in: PROGMAN still answers\n");
    return 3;
  }
  printf("progman_stand_in: no PROGMAN server answers\n");
  if (serve && !DdeNameService(instance, progman, nullptr, DNS_REGISTER)) {
    printf("progman_stand_in: cannot register PROGMAN\n");
    return 3;
  }
  printf("ready%s\n", serve ? " serving PROGMAN" : "");
  fflush(stdout);

  const DWORD start = GetTickCount();
  while (GetFileAttributesA(stopPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > kLifetimeMs) {
      printf("progman_stand_in: no stop file after %lu ms\n", kLifetimeMs);
      break;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMs, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
  if (serve) DdeNameService(instance, progman, nullptr, DNS_UNREGISTER);
  DdeFreeStringHandle(instance, progman);
  DdeUninitialize(instance);
  printf("progman_stand_in: stopped\n");
  return 0;
}
