// The builder's file layer on Windows (tovipack.exe), the interface of
// file_io.h over the Win32 file API: inputs mapped read-only, outputs
// written under a temporary name beside their target and moved over it only
// when complete, temporary files removed on Ctrl+C and on closing the
// console. Paths are the ANSI code page's, as main's arguments are.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"

namespace builder {

namespace {

// Temporary files an interrupt must remove: plain storage, since the
// console handler runs on a thread of its own at any moment.
constexpr int TEMP_SLOTS = 16;
constexpr size_t TEMP_PATH_MAX = MAX_PATH + 1;
char tempPaths[TEMP_SLOTS][TEMP_PATH_MAX];
volatile LONG tempUsed[TEMP_SLOTS];

int ClaimSlot(const std::string& path) {
  if (path.size() >= TEMP_PATH_MAX) return -1;
  for (int i = 0; i < TEMP_SLOTS; i++) {
    if (!tempUsed[i]) {
      std::memcpy(tempPaths[i], path.c_str(), path.size() + 1);
      InterlockedExchange(&tempUsed[i], 1);
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) InterlockedExchange(&tempUsed[slot], 0);
}

// The temporary files are opened with FILE_SHARE_DELETE, so they can be
// deleted while still open: they go when the process ends.
BOOL WINAPI OnConsoleEvent(DWORD) {
  for (int i = 0; i < TEMP_SLOTS; i++)
    if (tempUsed[i]) DeleteFileA(tempPaths[i]);
  return FALSE;  // and then the default: the process ends
}

// The words the POSIX build uses for the same failures, so that both say
// the same; Windows' own text for the rest.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "the file is in use by another program";
    default:
      break;
  }
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.' || text[n - 1] == ' '))
    text[--n] = '\0';
  if (n == 0) return "Windows error " + std::to_string(error);
  return text;
}

std::string OpenProblem(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return "no such file";
    case ERROR_ACCESS_DENIED:
      return "cannot be read: permission denied";
    default:
      return "cannot be opened: " + ErrorText(error);
  }
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:" of "C:name", or the folder of a path; "." for a bare name.
std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

std::string BaseOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string UniqueSuffix(unsigned attempt) {
  static LONG counter = 0;
  unsigned long v = GetCurrentProcessId() * 2654435761u ^ GetTickCount() ^ (InterlockedIncrement(&counter) << 20) ^
                    attempt * 40503u;
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  for (int i = 0; i < 6; i++) {
    s += digits[v % 62];
    v /= 62;
  }
  return s;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
}

bool MappedFile::Open(const std::string& path, std::string* error) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = OpenProblem(GetLastError());
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = "is a directory, not a file";
    return false;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = OpenProblem(GetLastError());
    return false;
  }
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *error = "is not a regular file";
  } else if (!GetFileSizeEx(file, &size)) {
    *error = "cannot be read: " + ErrorText(GetLastError());
  } else {
    size_ = static_cast<uint64_t>(size.QuadPart);
    error->clear();
  }
  if (error->empty() && size_ > 0) {
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view) *error = "cannot be read: " + ErrorText(GetLastError());
    if (mapping) CloseHandle(mapping);  // the view keeps it
    data_ = static_cast<unsigned char*>(view);
  }
  CloseHandle(file);
  if (!error->empty()) {
    size_ = 0;
    return false;
  }
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  std::string dir = DirectoryOf(path), base = "." + BaseOf(path) + ".tmp-";
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; attempt++) {
    tempPath_ = JoinPath(dir, base + UniqueSuffix(attempt));
    file = CreateFileA(tempPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD e = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (file == INVALID_HANDLE_VALUE && e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
      *error = "cannot be written: " + ErrorText(e);
      tempPath_.clear();
      return false;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot be written: no free temporary name beside it";
    tempPath_.clear();
    return false;
  }
  slot_ = ClaimSlot(tempPath_);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  stream_ = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (!stream_) {
    *error = "cannot be written: " + std::string(std::strerror(errno));
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(file);
    }
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (!stream_) {
    *error = "cannot be written";
    return false;
  }
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  int saved = errno;
  ok = (std::fclose(stream_) == 0) && ok;
  stream_ = nullptr;
  if (!ok) {
    *error = std::string("cannot be written: ") + std::strerror(saved ? saved : EIO);
    Discard();
    return false;
  }
  if (IsDirectory(path_)) {
    *error = "cannot be written: Is a directory";
    Discard();
    return false;
  }
  if (!MoveFileExA(tempPath_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *error = "cannot be written: " + ErrorText(GetLastError());
    Discard();
    return false;
  }
  ReleaseSlot(slot_);
  slot_ = -1;
  tempPath_.clear();
  return true;
}

void OutputFile::Discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!tempPath_.empty()) {
    DeleteFileA(tempPath_.c_str());
    tempPath_.clear();
  }
  ReleaseSlot(slot_);
  slot_ = -1;
}

void InstallInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (IsSeparator(last) || last == ':') return dir + name;
  return dir + "\\" + name;
}

}  // namespace builder
