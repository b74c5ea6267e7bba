// Step timing for setup32_timed.exe and setup32_timed_large.exe, the
// benchmark's builds of the installer. They rename a few calls in their own
// copies of the dialog and engine sources (see CMakeLists.txt): the
// dialog's ScanStep and ResetInstallState, the driver's DecodeMember,
// FsOpen, FsDeleteFile, PrepareTargetFile and CommitInstallation, and the engine's calls into
// the user-interface seam. The calls come here and are timed with the
// performance counter into a fixed table, which is written to the file
// named by TOVI_STEP_TIMING when the scan ends; nothing is written while it
// runs. The shipped setup32.exe has none of this.
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32
#include <windows.h>
#include <psapi.h>

#include <cstdio>

#include "engine/commit.h"
#include "engine/file_system.h"
#include "engine/install_session.h"
#include "engine/member_decoder.h"
#include "engine/ui_seam.h"

namespace {

enum { STEP_RECORDS = 4096 };

// Where the time of a step goes: each wrapper adds its time to one bucket.
enum Bucket {
  DECODE,      // DecodeMember, its file bar included
  FILE_BAR,    // drawing and erasing the file bar
  OVERALL,     // drawing the overall bar
  STATUS,      // the status line
  OPEN,        // FsOpen: the temporary file, the member file, the target
  REMOVE,      // FsDeleteFile of the temporary file
  PREPARE,     // PrepareTargetFile
  COMMIT,      // CommitInstallation: the journal, the moves, the deletions
  BUCKETS
};
const char* const BUCKET_NAMES[BUCKETS] = {"decode", "file_bar", "overall", "status",
                                           "open", "delete", "prepare", "commit"};

struct StepRecord {
  LONGLONG start;
  LONGLONG length;
  LONGLONG spent[BUCKETS];
  int filePaints;
  int memberBefore;
  int memberAfter;
  int result;
};

enum { HEAPS = 64 };  // heaps looked at for the heap figure

StepRecord records[STEP_RECORDS];
StepRecord current;
int recordCount;
LONGLONG installStart;
LONGLONG measuring;  // time spent on the heap figure, left out of the step
SIZE_T heapMost;     // most heap in use seen at the end of a decode

LONGLONG Counter() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

void Spent(Bucket bucket, LONGLONG start) { current.spent[bucket] += Counter() - start; }

// Bytes in the busy blocks of all the process's heaps: the C library's
// stream buffers and whatever else the process holds there.
SIZE_T HeapInUse() {
  HANDLE heaps[HEAPS];
  DWORD n = GetProcessHeaps(HEAPS, heaps);
  if (n > HEAPS) n = HEAPS;
  SIZE_T used = 0;
  for (DWORD i = 0; i < n; i++) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return used;
}

// One line per step, times in microseconds, the start counted from Install.
void WriteRecords() {
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("TOVI_STEP_TIMING", path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  FILE* f = std::fopen(path, "w");
  if (!f) return;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  double us = 1e6 / static_cast<double>(frequency.QuadPart);
  // The process's peaks so far (they hold the image, payload included), and
  // the heap figure, which a fixed state keeps the same for any payload.
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
    std::fprintf(f, "# memory peak_working_set %lu peak_private %lu heap_in_use %lu\n",
                 static_cast<unsigned long>(memory.PeakWorkingSetSize),
                 static_cast<unsigned long>(memory.PeakPagefileUsage),
                 static_cast<unsigned long>(heapMost));
  std::fprintf(f, "# start length");
  for (int b = 0; b < BUCKETS; b++) std::fprintf(f, " %s", BUCKET_NAMES[b]);
  std::fprintf(f, " file_paints members_before members_after result\n");
  for (int i = 0; i < recordCount; i++) {
    const StepRecord& r = records[i];
    std::fprintf(f, "%.0f %.0f", static_cast<double>(r.start - installStart) * us,
                 static_cast<double>(r.length) * us);
    for (int b = 0; b < BUCKETS; b++) std::fprintf(f, " %.0f", static_cast<double>(r.spent[b]) * us);
    std::fprintf(f, " %d %d %d %d\n", r.filePaints, r.memberBefore, r.memberAfter, r.result);
  }
  std::fclose(f);
}

}  // namespace

void TimedResetInstallState() {
  installStart = Counter();
  recordCount = 0;
  heapMost = 0;
  ResetInstallState();
}

ScanResult TimedScanStep() {
  current = StepRecord{};
  current.memberBefore = session.memberIndex;
  measuring = 0;
  current.start = Counter();
  ScanResult result = ScanStep();
  current.length = Counter() - current.start - measuring;
  current.memberAfter = session.memberIndex;
  current.result = static_cast<int>(result);
  if (recordCount < STEP_RECORDS) records[recordCount++] = current;
  if (result != SCAN_YIELD) WriteRecords();
  return result;
}

// Also notes the heap in use while both of the decoder's streams are open.
int TimedDecodeMember(FILE* source, FILE* target) {
  LONGLONG start = Counter();
  int result = DecodeMember(source, target);
  Spent(DECODE, start);
  LONGLONG before = Counter();
  SIZE_T used = HeapInUse();
  if (used > heapMost) heapMost = used;
  measuring += Counter() - before;
  return result;
}

void TimedUiPaintFileProgress(uint32_t count, uint32_t total) {
  LONGLONG start = Counter();
  current.filePaints++;
  UiPaintFileProgress(count, total);
  Spent(FILE_BAR, start);
}

void TimedUiEraseFileBar() {
  LONGLONG start = Counter();
  UiEraseFileBar();
  Spent(FILE_BAR, start);
}

void TimedUiPaintOverallProgress(FILE* stream) {
  LONGLONG start = Counter();
  UiPaintOverallProgress(stream);
  Spent(OVERALL, start);
}

void TimedUiSetStatus(const char* text) {
  LONGLONG start = Counter();
  UiSetStatus(text);
  Spent(STATUS, start);
}

FILE* TimedFsOpen(const char* path, const char* mode) {
  LONGLONG start = Counter();
  FILE* result = FsOpen(path, mode);
  Spent(OPEN, start);
  return result;
}

int TimedFsDeleteFile(const char* path) {
  LONGLONG start = Counter();
  int result = FsDeleteFile(path);
  Spent(REMOVE, start);
  return result;
}

PrepareResult TimedPrepareTargetFile(const char* targetPath) {
  LONGLONG start = Counter();
  PrepareResult result = PrepareTargetFile(targetPath);
  Spent(PREPARE, start);
  return result;
}

CommitResult TimedCommitInstallation() {
  LONGLONG start = Counter();
  CommitResult result = CommitInstallation();
  Spent(COMMIT, start);
  return result;
}
