// The clean-up on signals, on POSIX: the names of the temporary files in
// plain storage that the handler reads, the handler that removes them
// before the signal takes its course, and the holding back of signals while
// a file is made and named or a group of files is committed.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "files/file_io.h"
#include "files/file_io_system.h"
#include "files/system_posix.h"

namespace builder {

namespace {

// Temporary files that a signal must remove; plain storage, since the
// handler may only call async-signal-safe functions. Enough for the most
// outputs a command has (eleven, and the spare names of a commit).
constexpr int TEMP_SLOTS = 32;
constexpr size_t TEMP_PATH_MAX = PATH_MAX;
char tempPaths[TEMP_SLOTS][TEMP_PATH_MAX];
volatile sig_atomic_t tempUsed[TEMP_SLOTS];

// The signals that end the process by default, and what was installed for
// them before: after the cleanup each goes on to that.
struct Watched {
  int signal;
  bool fault;  // raised by the instruction that failed: it runs again
};
constexpr Watched WATCHED[] = {
    {SIGINT, false},  {SIGTERM, false}, {SIGHUP, false},  {SIGQUIT, false}, {SIGPIPE, false},
    {SIGXFSZ, false}, {SIGXCPU, false}, {SIGALRM, false}, {SIGVTALRM, false}, {SIGPROF, false},
    {SIGUSR1, false}, {SIGUSR2, false}, {SIGABRT, false}, {SIGSEGV, true},  {SIGBUS, true},
    {SIGFPE, true},   {SIGILL, true},   {SIGTRAP, true},  {SIGSYS, true},
};
constexpr int WATCHED_COUNT = sizeof WATCHED / sizeof WATCHED[0];
struct sigaction previous[WATCHED_COUNT];

void OnSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  for (int i = 0; i < TEMP_SLOTS; i++)
    if (tempUsed[i]) unlink(tempPaths[i]);
  for (int i = 0; i < WATCHED_COUNT; i++) {
    if (WATCHED[i].signal != sig) continue;
    sigaction(sig, &previous[i], nullptr);
    // A fault comes back when the instruction runs again, to what was there
    // before (the default, or a sanitizer's report); anything else, and a
    // fault sent by another process, is raised again for it.
    if (!WATCHED[i].fault || (info && info->si_code <= 0)) raise(sig);
  }
  errno = saved;
}

// Every watched signal, held back while a temporary file is made and named
// and while a group of files is committed (all or nothing): another
// process may send any of them, faults included. A real fault in such a
// section still ends the process, as the kernel unblocks it; abort()
// unblocks its own signal.
sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const Watched& w : WATCHED) sigaddset(&set, w.signal);
  return set;
}

sigset_t heldFrom;  // the mask before HoldInterrupts

}  // namespace

namespace posix {

int ClaimSlot(const std::string& path) {
  if (path.size() >= TEMP_PATH_MAX) return -1;
  for (int i = 0; i < TEMP_SLOTS; i++) {
    if (!tempUsed[i]) {
      std::memcpy(tempPaths[i], path.c_str(), path.size() + 1);
      tempUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void NameSlot(int slot, const std::string& name) {
  if (slot < 0) return;
  tempUsed[slot] = 0;  // never half a name for the handler
  std::memcpy(tempPaths[slot], name.c_str(), name.size() + 1);
  tempUsed[slot] = 1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) tempUsed[slot] = 0;
}

}  // namespace posix

namespace os {

void HoldInterrupts() {
  sigset_t set = InterruptSignals();
  sigprocmask(SIG_BLOCK, &set, &heldFrom);
}

void ReleaseInterrupts() { sigprocmask(SIG_SETMASK, &heldFrom, nullptr); }

void ForgetTemporary(int slot) { posix::ReleaseSlot(slot); }

}  // namespace os

void InstallInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int i = 0; i < WATCHED_COUNT; i++) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(WATCHED[i].signal, &action, &previous[i]);
  }
}

}  // namespace builder
