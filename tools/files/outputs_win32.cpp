// Outputs on Windows: what a name to write may be, the temporary file
// beside it (marked for deletion until it is committed) and its name,
// writing through to a device or a pipe, and the system's half of a commit
// (a move over the target, a file set aside).
#include "files/system_win32.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "files/file_io_system.h"

namespace builder {

using win32::ClaimSlot;
using win32::DeviceIdentity;
using win32::DirectoryOf;
using win32::ErrorText;
using win32::Identify;
using win32::IdentityOf;
using win32::IdentityOfHandle;
using win32::IsDeviceName;
using win32::IsPipeName;
using win32::IsSeparator;
using win32::NameKey;
using win32::Problem;
using win32::Utf8;
using win32::Wide;

namespace {

constexpr size_t NAME_MAX_DEFAULT = 255;  // the longest name NTFS and FAT32 take

// Marks an open file to be deleted when its last handle closes, or takes
// the mark back.
bool MarkForDeletion(HANDLE h, bool deleteIt) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleteIt;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether a ':' stands where no drive's does (C:, \\?\C:): it names a
// stream inside a file, or nothing that can be made.
bool NamesAStream(const std::string& path) {
  size_t drive = path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0 ? 4 : 0;
  for (size_t i = path.find(':'); i != std::string::npos; i = path.find(':', i + 1))
    if (i != drive + 1 || !IsDriveLetter(path[drive])) return true;
  return false;
}

// What an output of identity is written through: a device or a pipe, as
// opened; the file this process's standard output or error already writes
// to, through that handle, so that the redirection holds, append and all,
// and nothing the stream writes later lands in a replaced file. -1 for a
// file that is replaced. False, with the problem, when it cannot be had.
bool ThroughDescriptor(HANDLE opened, const FileIdentity& identity, int* descriptor, std::string* error) {
  HANDLE through = opened;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE standard = GetStdHandle(which);
    if (!SameFile(IdentityOfHandle(standard), identity)) continue;
    if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
    if (!DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &through, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      *error = Problem("cannot be written", GetLastError());
      return false;
    }
    break;
  }
  *descriptor = -1;
  if (through == INVALID_HANDLE_VALUE) return true;
  *descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(through), _O_WRONLY | _O_BINARY);
  if (*descriptor < 0) {
    CloseHandle(through);
    *error = "cannot be written: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

// How long a name in dir may be: within a file system's name, and within
// the MAX_PATH - 1 characters that the calls take as a whole path (on
// Windows before 10, and where long paths are not enabled). Counted in
// UTF-16 units, given as a budget of UTF-8 bytes: a name never has fewer
// of those, so it fits.
size_t NameMaxOf(const std::string& dir) {
  wchar_t full[MAX_PATH + 1];
  DWORD n = GetFullPathNameW(Wide(JoinPath(dir, "x")).c_str(), MAX_PATH + 1, full, nullptr);
  if (n == 0 || n > MAX_PATH) return NAME_MAX_DEFAULT;
  size_t taken = n - 1;  // the directory and its separator
  size_t room = taken < MAX_PATH - 1 ? MAX_PATH - 1 - taken : 0;
  return room < NAME_MAX_DEFAULT ? room : NAME_MAX_DEFAULT;
}

std::string UniqueSuffix(unsigned attempt) {
  static LONG counter = 0;
  unsigned long v = GetCurrentProcessId() * 2654435761u ^ GetTickCount() ^ (InterlockedIncrement(&counter) << 20) ^
                    attempt * 40503u;
  return TemporarySuffix(v);
}

// Creates a new file from pattern (ending in XXXXXX, made unique), held
// without write sharing, and returns its handle; INVALID_HANDLE_VALUE with
// *error set when it cannot.
HANDLE CreateTemporary(std::string* pattern, DWORD* error, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  std::string stem = pattern->substr(0, pattern->size() - 6);
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    std::string name = stem + UniqueSuffix(attempt);
    HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      *pattern = name;
      return h;
    }
    *error = GetLastError();
    if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace os {

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string MoveReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? ""
                                                                                      : ErrorText(GetLastError());
}

void RemoveFile(const std::string& path) { DeleteFileW(Wide(path).c_str()); }

void CloseDescriptor(int descriptor) { _close(descriptor); }

std::string SetAside(const std::string& path, std::string* spare) {
  // Only a file is set aside: Windows refuses to move a directory over the
  // spare file, but Wine moves it, and it would stay under the spare name.
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "Is a directory";
  std::string dir = DirectoryOf(path);
  std::string name = JoinPath(dir, TemporaryNameFor(BaseName(path), NameMaxOf(dir)));
  DWORD error = 0;
  HANDLE h = CreateTemporary(&name, &error);
  if (h == INVALID_HANDLE_VALUE) return ErrorText(error);
  CloseHandle(h);
  if (!MoveFileExW(Wide(path).c_str(), Wide(name).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = GetLastError();
    DeleteFileW(Wide(name).c_str());
    return ErrorText(error);
  }
  *spare = name;
  return "";
}

// The temporary file is marked for deletion until it is committed: once
// closed it is gone wherever its folder went.
void RemoveTemporary(int, const std::string& path) { DeleteFileW(Wide(path).c_str()); }

void CloseFolder(int) {}

namespace {
std::string LockPathFor(const std::string& output) {
  std::string dir = DirectoryOf(output);
  return JoinPath(dir, LockNameFor(BaseName(output), NameMaxOf(dir)));
}
}  // namespace

std::string LockCommits(const std::string& output, intptr_t* lock) {
  std::string path = LockPathFor(output);
  // Deleted when the last handle on it closes, which also ends the lock;
  // a waiter that then holds a file no longer at the path (or one about to
  // go, which cannot be opened again) tries again.
  for (int refused = 0;;) {
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      // A file waiting to be deleted cannot be opened: its last holder is
      // closing it.
      if (error == ERROR_ACCESS_DENIED && ++refused < 10000) {
        Sleep(1);
        continue;
      }
      return "no lock file " + path + ": " + ErrorText(error);
    }
    OVERLAPPED at = {};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      DWORD error = GetLastError();
      CloseHandle(h);
      return "cannot lock " + path + ": " + ErrorText(error);
    }
    if (SameFile(IdentityOfPath(path), IdentityOfHandle(h))) {
      *lock = reinterpret_cast<intptr_t>(h);
      return "";
    }
    CloseHandle(h);
  }
}

void UnlockCommits(intptr_t lock, const std::string&) { CloseHandle(reinterpret_cast<HANDLE>(lock)); }

void PauseBetweenRenames() {
  const char* pause = std::getenv("TOVIPACK_TEST_COMMIT_PAUSE_MS");
  if (!pause || !*pause) return;
  long ms = std::strtol(pause, nullptr, 10);
  if (ms > 0 && ms <= 60000) Sleep(static_cast<DWORD>(ms));
}

}  // namespace os

bool OutputFile::Prepare(const std::string& path, std::string* error) {
  prepared_ = false;
  path_ = path;
  identity_ = FileIdentity();
  if (path.empty()) {
    *error = "cannot be written: the name is empty";
    return false;
  }
  if (IsSeparator(path.back())) {
    *error = IsDirectory(path) ? "is a directory, not a file; give the name of a file to write"
                               : "cannot be written: the name ends in '\\', as a directory's does";
    return false;
  }
  if (NamesAStream(path)) {
    *error = "cannot be written: a ':' past the drive names a stream inside a file; give a plain file name";
    return false;
  }
  bool pipe = IsPipeName(path);
  std::string device;
  if (pipe || IsDeviceName(path, &device)) {
    // Opened now, so that a pipe that no program reads fails at once.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      *error = pipe && (e == ERROR_FILE_NOT_FOUND || e == ERROR_PIPE_BUSY)
                   ? "is a named pipe that no program reads; start its reader first"
                   : Problem("cannot be written", e);
      return false;
    }
    DWORD type = GetFileType(h);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
      CloseHandle(h);
      *error = "is a disk or a volume, not a file; give the name of a file to write";
      return false;
    }
    identity_ = DeviceIdentity(pipe ? path : device);
    prepared_ = ThroughDescriptor(h, identity_, &throughDescriptor_, error);
    return prepared_;
  }
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  BY_HANDLE_FILE_INFORMATION info;
  DWORD e = 0;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    e = GetLastError();
    std::string parent = DirectoryOf(path);
    if (e == ERROR_FILE_NOT_FOUND) {
      // A new file: it is its directory and its name there.
      if (!Identify(parent, &info, &e) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "cannot be written: no such directory " + parent;
        return false;
      }
      identity_ = IdentityOf(info, NameKey(BaseName(path)));
      prepared_ = true;
      return true;
    }
    *error = e == ERROR_PATH_NOT_FOUND ? "cannot be written: no such directory " + parent
                                       : Problem("cannot be written", e);
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = "is a directory, not a file; give the name of a file to write";
    return false;
  }
  // Windows moves no file over a read-only one: told now, not after the work.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    *error = "is read-only; clear its read-only attribute, or give another name";
    return false;
  }
  if (!Identify(path, &info, &e)) {
    *error = Problem("cannot be written", e);
    return false;
  }
  identity_ = IdentityOf(info);
  prepared_ = ThroughDescriptor(INVALID_HANDLE_VALUE, identity_, &throughDescriptor_, error);
  return prepared_;
}

bool OutputFile::Open(std::string* error) {
  if (!prepared_) {
    *error = "cannot be written";
    return false;
  }
  os::InterruptsHeld held;
  DWORD e = 0;
  HANDLE file;
  if (WritesThrough()) {
    // Kept in the temporary folder until it is copied through; the system
    // deletes it when it is closed, however the process ends.
    wchar_t dir[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    std::string pattern = JoinPath(n > 0 && n <= MAX_PATH ? Utf8(dir, n) : ".", "tovipack.tmp-XXXXXX");
    file = CreateTemporary(&pattern, &e, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (file == INVALID_HANDLE_VALUE) {
      *error = Problem("cannot be written: no temporary file", e ? e : ERROR_FILE_EXISTS);
      return false;
    }
  } else {
    std::string dir = DirectoryOf(path_);
    std::string pattern = JoinPath(dir, TemporaryNameFor(BaseName(path_), NameMaxOf(dir)));
    file = CreateTemporary(&pattern, &e);
    if (file == INVALID_HANDLE_VALUE) {
      *error = e ? Problem("cannot be written", e) : "cannot be written: no free temporary name beside it";
      return false;
    }
    // Until it is committed: the system then deletes it when the process
    // ends, by an interrupt, a fault or being killed. The console handler
    // also has its name, which it needs where the mark cannot be set.
    bool marked = MarkForDeletion(file, true);
    slot_ = ClaimSlot(pattern);
    if (slot_ < 0 && !marked) {
      CloseHandle(file);
      DeleteFileW(Wide(pattern).c_str());
      *error = "cannot be written: too many files at once";
      return false;
    }
    tempPath_ = pattern;
    folder_ = IdentityOfPath(dir);
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  stream_ = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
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

bool OutputFile::FolderUnchanged() const {
  return !folder_.known || SameFile(IdentityOfPath(DirectoryOf(path_)), folder_);
}

// Until now the system deletes it when its handle closes; kept from here
// on, to be given the target's name.
bool OutputFile::KeepWhenClosed(std::string* error) {
  if (MarkForDeletion(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_))), false)) return true;
  *error = Problem("cannot be written", GetLastError());
  return false;
}

bool OutputFile::CopyThrough(std::string* error) {
  int fd = _fileno(stream_);
  HANDLE to = reinterpret_cast<HANDLE>(_get_osfhandle(throughDescriptor_));
  if (_lseeki64(fd, 0, SEEK_SET) != 0) {
    *error = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  static char buffer[1 << 16];
  for (;;) {
    int n = _read(fd, buffer, sizeof buffer);
    if (n < 0) {
      *error = std::string("cannot be written: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    for (DWORD done = 0, wrote = 0; done < static_cast<DWORD>(n); done += wrote) {
      if (!WriteFile(to, buffer + done, static_cast<DWORD>(n) - done, &wrote, nullptr) || wrote == 0) {
        *error = Problem("cannot be written", GetLastError());
        return false;
      }
    }
  }
}

}  // namespace builder
