/*
 * Carries out the engine's file operations with Win32 ANSI calls and wraps opened files in C
 * streams. Nothing is shown to the user here: failures that are passed on become 0, a null stream
 * or FS_NO_ATTRIBUTES, and callers decide whether to retry or report.
 */
#include "file_system.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

int FsExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// The error value has all bits set, so without the first test a missing path would pass as a
// directory.
int FsIsDirectory(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int FsCreateDirectory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

int FsRemoveDirectory(const char* path) { return RemoveDirectoryA(path) != 0; }

int FsDeleteFile(const char* path) { return DeleteFileA(path) != 0; }

int FsMoveFile(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

// Windows refuses to delete or overwrite a read-only file, so this has to come first.
void FsClearAttributes(const char* path) { SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL); }

unsigned long FsGetAttributes(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes == INVALID_FILE_ATTRIBUTES ? FS_NO_ATTRIBUTES : attributes;
}

void FsSetAttributes(const char* path, unsigned long attributes) {
  SetFileAttributesA(path, static_cast<DWORD>(attributes));
}

FILE* FsOpen(const char* path, const char* mode) { return std::fopen(path, mode); }

FILE* FsCreateTemporary(const char* path) {
  // Readers may share it; writers and deleters may not.
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // Once this succeeds the descriptor owns the handle, and closing the descriptor or its stream
  // closes both.
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* stream = _fdopen(descriptor, "w+b");
  if (!stream) _close(descriptor);
  return stream;
}

size_t FsTempDirectory(char* out, size_t size) {
  // When the buffer is too small the result is the room needed, terminator included: a
  // 260-character path gives 261.
  DWORD n = GetTempPathA(static_cast<DWORD>(size), out);
  if (n >= size) out[0] = 0;
  return n;
}
