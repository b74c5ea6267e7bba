// The few POSIX and GNU calls of the builder's shared sources that the
// Windows C runtime lacks or spells differently; forced into every source of
// tovipack.exe (-include), so that the shared sources stay as they are.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdio>

#include <sys/types.h>

extern "C" {
#endif

void* memmem(const void* haystack, size_t haystackSize, const void* needle, size_t needleSize);
void* memrchr(const void* data, int byte, size_t size);

// glibc's streams over the caller's functions, as the builder uses them: a
// read stream is read to its end at once into a temporary file; a write
// stream collects into one and passes it all on when it is closed, which is
// why fclose is routed through ToviCloseStream here.
typedef struct {
  ssize_t (*read)(void* cookie, char* buffer, size_t size);
  ssize_t (*write)(void* cookie, const char* buffer, size_t size);
  int (*seek)(void* cookie, off64_t* offset, int whence);
  int (*close)(void* cookie);
} cookie_io_functions_t;

FILE* fopencookie(void* cookie, const char* mode, cookie_io_functions_t functions);
int ToviCloseStream(FILE* stream);

#ifdef __cplusplus
}
// After <cstdio>, which would take the name back; std::fclose follows too.
#define fclose ToviCloseStream
namespace std {
using ::ToviCloseStream;
}
#endif
