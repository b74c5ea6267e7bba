// The clean-up on signals, on POSIX: the names of the temporary files in
// plain storage that the handler reads, the handler that removes them
// before the signal takes its course (and names an input cut short while
// it is read), and the holding back of signals while
// a file is made and named or a group of files is committed.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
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

// The inputs mapped now, for the fault a file cut short while it is read
// raises (SIGBUS): the handler names the file. Plain storage, as above.
constexpr int MAPPED_SLOTS = 32;
struct MappedSlot {
  const unsigned char* volatile begin;
  volatile uint64_t size;
  char path[TEMP_PATH_MAX];
};
MappedSlot mappedSlots[MAPPED_SLOTS];

void WriteText(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// A fault inside a mapped input: the file was cut short under us. Told and
// ended as any failure is, with the temporary files already gone.
void EndIfInputCutShort(const siginfo_t* info) {
  if (!info || info->si_code <= 0) return;
  const unsigned char* at = static_cast<const unsigned char*>(info->si_addr);
  for (int i = 0; i < MAPPED_SLOTS; i++) {
    const unsigned char* begin = mappedSlots[i].begin;
    if (!begin || at < begin || uint64_t(at - begin) >= mappedSlots[i].size) continue;
    WriteText("tovipack: ");
    WriteText(mappedSlots[i].path);
    WriteText(": changed while it was read (another program cut it short); nothing was written\n");
    _exit(1);
  }
}

// The signals that end the process by default, and what was installed for
// them before: after the cleanup each goes on to that.
struct Watched {
  int signal;
  bool fault;  // raised by the instruction that failed: it runs again
};
constexpr Watched WATCHED[] = {
    {SIGINT, false},  {SIGTERM, false}, {SIGHUP, false},  {SIGQUIT, false}, {SIGPIPE, false},
    {SIGXCPU, false}, {SIGALRM, false}, {SIGVTALRM, false}, {SIGPROF, false},
    {SIGUSR1, false}, {SIGUSR2, false}, {SIGABRT, false}, {SIGSEGV, true},  {SIGBUS, true},
    {SIGFPE, true},   {SIGILL, true},   {SIGTRAP, true},  {SIGSYS, true},
};
constexpr int WATCHED_COUNT = sizeof WATCHED / sizeof WATCHED[0];
struct sigaction previous[WATCHED_COUNT];

void OnSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  for (int i = 0; i < TEMP_SLOTS; i++)
    if (tempUsed[i]) unlink(tempPaths[i]);
  if (sig == SIGBUS) EndIfInputCutShort(info);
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

int ClaimMappedSlot(const unsigned char* data, uint64_t size, const std::string& path) {
  if (!data || path.size() >= TEMP_PATH_MAX) return -1;
  for (int i = 0; i < MAPPED_SLOTS; i++) {
    if (mappedSlots[i].begin) continue;
    std::memcpy(mappedSlots[i].path, path.c_str(), path.size() + 1);
    mappedSlots[i].size = size;
    mappedSlots[i].begin = data;
    return i;
  }
  return -1;
}

void ReleaseMappedSlot(int slot) {
  if (slot >= 0) mappedSlots[slot].begin = nullptr;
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
  // A file size limit (ulimit -f) then fails the write, which is told as
  // any other, instead of ending the process without a word.
  signal(SIGXFSZ, SIG_IGN);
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
