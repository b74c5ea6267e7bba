/*
 * Forwards each file call to its PosixFs counterpart, unless it is the one planned to fail.
 * PlanFault restarts the count, the wrappers that change or open something pass through Fails, and
 * Fault then tells which call was hit.
 */
#include "file_system_faults.h"

#include "engine/file_system.h"

// The real calls: file_system_posix.cpp built with its names prefixed.
int PosixFsExists(const char* path);
int PosixFsIsDirectory(const char* path);
int PosixFsCreateDirectory(const char* path);
int PosixFsRemoveDirectory(const char* path);
int PosixFsDeleteFile(const char* path);
int PosixFsMoveFile(const char* from, const char* to);
void PosixFsClearAttributes(const char* path);
FILE* PosixFsOpen(const char* path, const char* mode);
FILE* PosixFsCreateTemporary(const char* path);
size_t PosixFsTempDirectory(char* out, size_t size);

namespace {

int calls = 0;
int failAt = -1;
FaultRecord record;

bool Fails(const char* call, const char* path) {
  // The count runs on after the failure, so one call at most fails per plan. With failAt 2, the
  // calls numbered 0 and 1 go through, the third fails and later ones go through again.
  if (calls++ != failAt) return false;
  record.call = call;
  record.path = path;
  return true;
}

}  // namespace

void PlanFault(int index) {
  calls = 0;
  failAt = index;
  record = FaultRecord();
}

// Refers to the live record: the next PlanFault empties it.
const FaultRecord& Fault() { return record; }

// Queries bypass Fails and so don't shift the index of later calls.
int FsExists(const char* path) { return PosixFsExists(path); }
int FsIsDirectory(const char* path) { return PosixFsIsDirectory(path); }
void FsClearAttributes(const char* path) { PosixFsClearAttributes(path); }
// Never fails: the engine's fallback would be a path outside the test's directory.
size_t FsTempDirectory(char* out, size_t size) { return PosixFsTempDirectory(out, size); }

// On a planned failure && stops before the real call, leaving the disk untouched.
int FsCreateDirectory(const char* path) { return !Fails("create-dir", path) && PosixFsCreateDirectory(path); }
int FsRemoveDirectory(const char* path) { return !Fails("remove-dir", path) && PosixFsRemoveDirectory(path); }
int FsDeleteFile(const char* path) { return !Fails("delete", path) && PosixFsDeleteFile(path); }
int FsMoveFile(const char* from, const char* to) { return !Fails("move", from) && PosixFsMoveFile(from, to); }
FILE* FsOpen(const char* path, const char* mode) { return Fails("open", path) ? nullptr : PosixFsOpen(path, mode); }
FILE* FsCreateTemporary(const char* path) { return Fails("open", path) ? nullptr : PosixFsCreateTemporary(path); }
