// One byte at a time through a buffered stream, without taking the stream's
// lock for every byte: the installer has one thread. On msvcrt these are
// the classic macros over the FILE's count and pointer, which call into the
// library only to refill or to flush the buffer; with glibc the unlocked
// getc and putc. The bytes, the buffering and the results are those of getc
// and putc.
#pragma once

#include <cstdio>

inline int StreamGetByte(FILE* stream) {
#if defined(_WIN32) && !defined(_UCRT)
  return _getc_nolock(stream);
#elif defined(__GLIBC__) || defined(__unix__) || defined(__APPLE__)
  return getc_unlocked(stream);
#else
  return getc(stream);
#endif
}

inline int StreamPutByte(int c, FILE* stream) {
#if defined(_WIN32) && !defined(_UCRT)
  return _putc_nolock(c, stream);
#elif defined(__GLIBC__) || defined(__unix__) || defined(__APPLE__)
  return putc_unlocked(c, stream);
#else
  return putc(c, stream);
#endif
}
