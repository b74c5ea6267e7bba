// POSIX stand-ins for the engine's file calls, for native tests and
// fuzzers. "\" is read as "/", so Windows-shaped paths land where expected.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/file_system.h"
#include "fs_kill.h"

std::jmp_buf* testFsKill = nullptr;
long testFsKillAfter = -1;

namespace {

// A change to the file system: the process ends before it when the count
// runs out.
void Changing() {
  if (!testFsKill || testFsKillAfter < 0) return;
  if (testFsKillAfter-- == 0) std::longjmp(*testFsKill, 1);
}

std::string Native(const char* path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

}  // namespace

int FsExists(const char* path) {
  struct stat st;
  return stat(Native(path).c_str(), &st) == 0;
}

int FsIsDirectory(const char* path) {
  struct stat st;
  return stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int FsCreateDirectory(const char* path) {
  Changing();
  return mkdir(Native(path).c_str(), 0777) == 0; }

int FsRemoveDirectory(const char* path) {
  Changing();
  return rmdir(Native(path).c_str()) == 0; }

int FsDeleteFile(const char* path) {
  Changing();
  return unlink(Native(path).c_str()) == 0; }

int FsMoveFile(const char* from, const char* to) {
  Changing();
  std::string f = Native(from), t = Native(to);
  struct stat st;
  if (stat(t.c_str(), &st) == 0) return 0;  // never overwrite
  return std::rename(f.c_str(), t.c_str()) == 0;
}

void FsClearAttributes(const char* path) { chmod(Native(path).c_str(), 0666); }

unsigned long FsGetAttributes(const char* path) {
  struct stat st;
  if (stat(Native(path).c_str(), &st) != 0) return FS_NO_ATTRIBUTES;
  // Permission bits only, without the file type, so the value can go straight back through
  // FsSetAttributes.
  return st.st_mode & 07777;
}

void FsSetAttributes(const char* path, unsigned long attributes) {
  chmod(Native(path).c_str(), static_cast<mode_t>(attributes));
}

FILE* FsOpen(const char* path, const char* mode) {
  if (std::strchr(mode, 'w')) Changing();
  return std::fopen(Native(path).c_str(), mode); }

// Opened for writing and reading back; a file already under that name is emptied.
FILE* FsCreateTemporary(const char* path) { return std::fopen(Native(path).c_str(), "w+b"); }

size_t FsTempDirectory(char* out, size_t size) {
  const char* dir = std::getenv("TOVI_TEST_TMP");
  if (!dir) dir = "/tmp";
  size_t n = std::strlen(dir);
  // Two bytes beyond the name are needed, for the slash and the closing zero. "/tmp" has n = 4: it
  // fits from size 6 on and returns 5. At size 5 it also returns 5, so a result below size is what
  // tells success.
  if (n + 2 > size) {
    out[0] = 0;
    return n + 1;
  }
  std::memcpy(out, dir, n);
  out[n] = '/';
  out[n + 1] = 0;
  return n + 1;
}
