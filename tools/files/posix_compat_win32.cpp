#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>

#undef fclose  // this file closes streams for real

// memmem: the first place needle occurs in haystack, or null.
extern "C" void* memmem(const void* haystack, size_t haystackSize, const void* needle, size_t needleSize) {
  const unsigned char* h = static_cast<const unsigned char*>(haystack);
  const unsigned char* n = static_cast<const unsigned char*>(needle);
  if (needleSize == 0) return const_cast<unsigned char*>(h);
  for (size_t i = 0; needleSize <= haystackSize && i <= haystackSize - needleSize; i++) {
    const void* first = std::memchr(h + i, n[0], haystackSize - needleSize + 1 - i);
    if (!first) return nullptr;
    i = static_cast<size_t>(static_cast<const unsigned char*>(first) - h);
    if (std::memcmp(h + i, n, needleSize) == 0) return const_cast<unsigned char*>(h + i);
  }
  return nullptr;
}

// memrchr: the last place value occurs in the size bytes at data, or null.
extern "C" void* memrchr(const void* data, int value, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (size--)
    if (p[size] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p + size);
  return nullptr;
}

namespace {

// Write streams still open, and whom their bytes go to.
struct CookieStream {
  FILE* stream;
  void* cookie;
  cookie_io_functions_t functions;
};
constexpr int COOKIE_STREAMS = 8;
CookieStream writers[COOKIE_STREAMS];

// A file in the temporary folder that the system deletes when it is closed,
// also when the process is stopped.
// Wide, as the temporary folder is under the user's profile, whose name may
// be outside the code page.
FILE* TemporaryStream() {
  wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH || !GetTempFileNameW(dir, L"tvp", 0, path)) return nullptr;
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileW(path);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "w+b");
  if (!stream) _close(fd);
  return stream;
}

}  // namespace

extern "C" FILE* fopencookie(void* cookie, const char* mode, cookie_io_functions_t functions) {
  FILE* stream = TemporaryStream();
  if (!stream) return nullptr;
  if (mode[0] == 'r') {
    char buffer[1 << 16];
    ssize_t n;
    while ((n = functions.read(cookie, buffer, sizeof buffer)) > 0)
      if (std::fwrite(buffer, 1, static_cast<size_t>(n), stream) != static_cast<size_t>(n)) n = -1;
    if (n < 0 || std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
      std::fclose(stream);
      return nullptr;
    }
    return stream;
  }
  for (CookieStream& w : writers) {
    if (!w.stream) {
      w = {stream, cookie, functions};
      return stream;
    }
  }
  std::fclose(stream);
  return nullptr;
}

extern "C" int ToviCloseStream(FILE* stream) {
  for (CookieStream& w : writers) {
    if (w.stream != stream || !stream) continue;
    w.stream = nullptr;
    bool ok = std::fflush(stream) == 0 && std::fseek(stream, 0, SEEK_SET) == 0;
    char buffer[1 << 16];
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
      ok = w.functions.write(w.cookie, buffer, n) == static_cast<ssize_t>(n);
    if (ok && std::ferror(stream)) ok = false;
    if (w.functions.close) w.functions.close(w.cookie);
    return std::fclose(stream) == 0 && ok ? 0 : EOF;
  }
  return std::fclose(stream);
}
