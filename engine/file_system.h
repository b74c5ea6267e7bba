// The few file-system calls of the engine, as thin wrappers that return 1 only
// when the whole job was done. The installer links the Win32 definitions;
// native tests and fuzzers link POSIX ones that read "\" as a separator.
#pragma once

#include <cstddef>
#include <cstdio>

int FsExists(const char* path);  // a file or a directory
int FsIsDirectory(const char* path);
int FsCreateDirectory(const char* path);  // one level only
int FsRemoveDirectory(const char* path);  // only when empty
int FsDeleteFile(const char* path);
int FsMoveFile(const char* from, const char* to);  // never overwrites
void FsClearAttributes(const char* path);
// A file's attributes, to put back what FsClearAttributes took away;
// FS_NO_ATTRIBUTES when they cannot be read.
enum : unsigned long { FS_NO_ATTRIBUTES = 0xFFFFFFFFul };
unsigned long FsGetAttributes(const char* path);
void FsSetAttributes(const char* path, unsigned long attributes);
FILE* FsOpen(const char* path, const char* mode);
// The temporary member file, created or emptied for writing and reading
// back. Until it is closed no other process may write or delete it, so a
// second installer cannot change a member between its collection and its
// decoding (on POSIX, where the tests run alone, a plain "w+b").
FILE* FsCreateTemporary(const char* path);

// The system's temporary directory, ending in a separator, in out (size
// characters with the terminator). Returns its length; 0 when the system
// reports none; size or more (out left empty) when it does not fit.
size_t FsTempDirectory(char* out, size_t size);

// The full path of the running installer file. Returns its length; 0 when
// it cannot be had or does not fit. A separate seam: tests scan fixtures.
size_t FsModulePath(char* out, size_t size);
