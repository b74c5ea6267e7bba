// Messages to a console in any script: the builder writes UTF-8, which a
// console shows only in its own code page. So a standard stream that is a
// console writes into a pipe instead, and a thread passes what arrives to
// the console as UTF-16. One pipe serves both streams, which keeps their
// order; the standard handles stay the console's, so that an output named
// CON is still known as the stream's own file.
#include "files/console_win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "files/system_win32.h"

namespace builder {

namespace {

constexpr DWORD RELAY_CHUNK = 4096;

HANDLE console = nullptr;      // our own handle of the console the streams stood for
HANDLE relayFrom = nullptr;    // the pipe's reading end
HANDLE relay = nullptr;        // the thread that writes to the console
bool bridged[3] = {};          // which of descriptors 1 and 2 write into the pipe

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

using win32::WholeCharacters;

void WriteToConsole(const char* text, size_t size) {
  static wchar_t wide[RELAY_CHUNK + 8];
  int n = size ? MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), wide, RELAY_CHUNK + 8) : 0;
  for (DWORD done = 0, wrote = 0; n > 0 && done < static_cast<DWORD>(n); done += wrote)
    if (!WriteConsoleW(console, wide + done, static_cast<DWORD>(n) - done, &wrote, nullptr) || wrote == 0) return;
}

DWORD WINAPI Relay(void*) {
  static char bytes[RELAY_CHUNK + 4];
  size_t kept = 0;
  DWORD got = 0;
  while (ReadFile(relayFrom, bytes + kept, RELAY_CHUNK, &got, nullptr) && got > 0) {
    size_t size = kept + got;
    size_t whole = WholeCharacters(bytes, size);
    WriteToConsole(bytes, whole);
    kept = size - whole;
    std::memmove(bytes, bytes + whole, kept);
  }
  WriteToConsole(bytes, kept);  // a cut character at the very end
  return 0;
}

// A descriptor of our own for the console, or -1.
int ConsoleDescriptor() {
  HANDLE copy;
  if (!DuplicateHandle(GetCurrentProcess(), console, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return -1;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_TEXT);
  if (fd < 0) CloseHandle(copy);
  return fd;
}

}  // namespace

namespace win32 {

// A character cut by the pipe waits for the rest of it.
size_t WholeCharacters(const char* text, size_t size) {
  for (size_t back = 1; back <= 4 && back <= size; back++) {
    unsigned char c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// The handle behind a descriptor, the console for a stream that passes
// through the pipe to it.
HANDLE HandleBehind(int descriptor) {
  if ((descriptor == 1 || descriptor == 2) && bridged[descriptor]) return console;
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

}  // namespace win32

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; i++) args.push_back(win32::Utf8(argv[i], std::wcslen(argv[i])));
  return args;
}

void OpenUnicodeConsole() {
  if (relay) return;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  bool outConsole = IsConsole(out), errConsole = IsConsole(err);
  if (!outConsole && !errConsole) return;
  // Any failure here leaves the streams as they are: bytes to the console.
  if (!DuplicateHandle(GetCurrentProcess(), outConsole ? out : err, GetCurrentProcess(), &console, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return;
  HANDLE writeEnd;
  if (!CreatePipe(&relayFrom, &writeEnd, nullptr, 0)) {
    CloseHandle(console);
    console = nullptr;
    return;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_TEXT);
  relay = fd >= 0 ? CreateThread(nullptr, 0, Relay, nullptr, 0, nullptr) : nullptr;
  if (!relay) {
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(writeEnd);
    }
    CloseHandle(relayFrom);
    CloseHandle(console);
    relayFrom = console = nullptr;
    return;
  }
  struct {
    bool isConsole;
    FILE* stream;
    int descriptor;
    DWORD which;
  } streams[] = {{outConsole, stdout, 1, STD_OUTPUT_HANDLE}, {errConsole, stderr, 2, STD_ERROR_HANDLE}};
  for (auto& s : streams) {
    if (!s.isConsole) continue;
    std::fflush(s.stream);
    if (_dup2(fd, s.descriptor) != 0) continue;
    bridged[s.descriptor] = true;
    // Unbuffered, as a console stream is: a progress line shows when written.
    std::setvbuf(s.stream, nullptr, _IONBF, 0);
    SetStdHandle(s.which, console);  // _dup2 gave it the pipe
  }
  _close(fd);
  std::atexit(CloseUnicodeConsole);
}

void CloseUnicodeConsole() {
  if (!relay) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // Back to the console itself, which closes the pipe's last writing end:
  // the thread then writes what is left and ends.
  for (int descriptor : {1, 2}) {
    if (!bridged[descriptor]) continue;
    int fd = ConsoleDescriptor();
    if (fd >= 0) {
      _dup2(fd, descriptor);
      _close(fd);
    } else {
      _close(descriptor);
    }
    bridged[descriptor] = false;
  }
  WaitForSingleObject(relay, 10000);
  CloseHandle(relay);
  CloseHandle(relayFrom);
  relay = relayFrom = nullptr;
}

}  // namespace builder
