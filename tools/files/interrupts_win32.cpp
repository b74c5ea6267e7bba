// The clean-up on console events, on Windows: the names of the temporary
// files in plain storage for the console handler, the handler, and the lock
// that holds an event back while a file is made and named or outputs are
// committed.
#include "files/system_win32.h"

#include <cstring>
#include <string>

#include "files/file_io_system.h"

namespace builder {

namespace {

// Temporary files an interrupt must remove: plain storage, since the
// console handler runs on a thread of its own at any moment. Wide, as the
// handler deletes them without converting anything.
constexpr int TEMP_SLOTS = 32;
constexpr size_t TEMP_PATH_MAX = MAX_PATH + 1;
wchar_t tempPaths[TEMP_SLOTS][TEMP_PATH_MAX];
volatile LONG tempUsed[TEMP_SLOTS];

// Held while a temporary file is made and named, and while outputs are
// committed; an interrupt waits for it.
CRITICAL_SECTION interruptLock;
volatile LONG interruptLockReady = 0;

void EnsureInterruptLock() {
  if (interruptLockReady) return;
  InitializeCriticalSection(&interruptLock);
  interruptLockReady = 1;
}

// Ctrl+C, Ctrl+Break, closing the console, logging off, shutting down: once
// a commit under way is over, the temporary files go and the process ends
// as Windows ends it for Ctrl+C. The lock is kept, so that the program makes
// no file meanwhile. (The system deletes the temporary files itself when
// their handles close, however the process ends; these names are for a
// file system that cannot.)
BOOL WINAPI OnConsoleEvent(DWORD) {
  if (interruptLockReady) EnterCriticalSection(&interruptLock);
  for (int i = 0; i < TEMP_SLOTS; i++)
    if (tempUsed[i]) DeleteFileW(tempPaths[i]);
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

namespace win32 {

int ClaimSlot(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.empty() || wide.size() >= TEMP_PATH_MAX) return -1;
  for (int i = 0; i < TEMP_SLOTS; i++) {
    if (!tempUsed[i]) {
      std::memcpy(tempPaths[i], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
      InterlockedExchange(&tempUsed[i], 1);
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) InterlockedExchange(&tempUsed[slot], 0);
}

}  // namespace win32

namespace os {

void HoldInterrupts() {
  EnsureInterruptLock();
  EnterCriticalSection(&interruptLock);
}

void ReleaseInterrupts() { LeaveCriticalSection(&interruptLock); }

void ForgetTemporary(int slot) { win32::ReleaseSlot(slot); }

}  // namespace os

void InstallInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  EnsureInterruptLock();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace builder
