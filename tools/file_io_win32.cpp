// The builder's file layer on Windows (tovipack.exe), the interface of
// file_io.h over the Win32 file API: inputs mapped read-only, outputs
// written under a temporary name beside their target (marked for deletion
// until then) and moved over it only when complete, devices and pipes
// written through. A file is known by its volume's serial number and its
// index on that volume. Paths are the ANSI code page's, as main's arguments
// are.
#include <windows.h>
// builder::RemoveDirectory is the file layer's, not the Win32 macro.
#undef RemoveDirectory

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "file_io.h"
#include "file_io_system.h"

namespace builder {

namespace {

// Temporary files an interrupt must remove: plain storage, since the
// console handler runs on a thread of its own at any moment.
constexpr int TEMP_SLOTS = 32;
constexpr size_t TEMP_PATH_MAX = MAX_PATH + 1;
char tempPaths[TEMP_SLOTS][TEMP_PATH_MAX];
volatile LONG tempUsed[TEMP_SLOTS];

constexpr size_t NAME_MAX_DEFAULT = 255;  // the longest name NTFS and FAT32 take
constexpr uint64_t DEVICE_VOLUME = ~0ull;  // no volume's serial number: a device's identity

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

// Held while a temporary file is made and named, and while outputs are
// committed; an interrupt waits for it.
CRITICAL_SECTION interruptLock;
volatile LONG interruptLockReady = 0;

void EnsureInterruptLock() {
  if (interruptLockReady) return;
  InitializeCriticalSection(&interruptLock);
  interruptLockReady = 1;
}

// Ctrl+C, Ctrl+Break, closing the console, logging off, shutting down: once
// a commit under way is over, the temporary files go and the process ends
// as Windows ends it for Ctrl+C. The lock is kept, so that the program makes
// no file meanwhile. (The system deletes the temporary files itself when
// their handles close, however the process ends; these names are for a
// file system that cannot.)
BOOL WINAPI OnConsoleEvent(DWORD) {
  if (interruptLockReady) EnterCriticalSection(&interruptLock);
  for (int i = 0; i < TEMP_SLOTS; i++)
    if (tempUsed[i]) DeleteFileA(tempPaths[i]);
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// Marks an open file to be deleted when its last handle closes, or takes
// the mark back.
bool MarkForDeletion(HANDLE h, bool deleteIt) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleteIt;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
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
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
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

std::string Problem(const char* what, DWORD error) { return std::string(what) + ": " + ErrorText(error); }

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
      return Problem("cannot be opened", error);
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

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info, const std::string& name = "") {
  FileIdentity id;
  id.known = true;
  id.volume = info.dwVolumeSerialNumber;
  id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.name = name;
  return id;
}

// What path names, asked of the file itself: opened for no access at all,
// which reads and changes nothing (directories too).
bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info, DWORD* error) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  bool ok = GetFileInformationByHandle(h, info) != 0;
  *error = ok ? 0 : GetLastError();
  CloseHandle(h);
  return ok;
}

// Names in capitals, as the file systems compare them: the same for any
// letter case.
std::string Capitals(const std::string& name) {
  if (name.empty()) return name;
  int n = LCMapStringA(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return name;
  std::string upper(static_cast<size_t>(n), '\0');
  LCMapStringA(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()), &upper[0], n);
  return upper;
}

// A name yet to be made, as the file systems will tell it from others:
// trailing dots and spaces are dropped when a file is made, and letter
// case does not tell two names apart.
std::string NameKey(const std::string& name) {
  size_t keep = name.find_last_not_of(". ");
  return Capitals(name.substr(0, keep == std::string::npos ? 0 : keep + 1));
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

// A device is known by its name: NUL, CON (whatever console name opened
// it), COM1, a pipe's full name.
FileIdentity DeviceIdentity(const std::string& device) {
  std::string name = Capitals(device);
  if (name == "CONOUT$" || name == "CONIN$") name = "CON";
  FileIdentity id;
  id.known = true;
  id.volume = DEVICE_VOLUME;
  id.name = name;
  return id;
}

// The file or device an open handle writes to, where Windows can tell:
// a file by its identity, a console as CON; not a pipe without a name.
FileIdentity IdentityOfHandle(HANDLE h) {
  DWORD mode = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return FileIdentity();
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
      if (GetFileInformationByHandle(h, &info)) return IdentityOf(info);
      break;
    case FILE_TYPE_CHAR:
      if (GetConsoleMode(h, &mode)) return DeviceIdentity("CON");
      break;
    default:
      break;
  }
  return FileIdentity();
}

// \\.\pipe\NAME, \\?\pipe\NAME or \\SERVER\pipe\NAME: told by its name, since
// even asking for a pipe's attributes takes one of its instances.
bool IsPipeName(const std::string& path) {
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
  size_t host = path.find_first_of("/\\", 2);
  return host != std::string::npos && host > 2 && path.size() > host + 6 &&
         _strnicmp(path.c_str() + host + 1, "pipe", 4) == 0 && IsSeparator(path[host + 5]);
}

// A device that Windows knows by its name in every folder (NUL, CON, COM1,
// also as D:\out\nul.txt): the full path it gives is \\.\NAME. A drive's
// files named through \\.\ (\\.\C:\dir\file) are not one.
bool IsDeviceName(const std::string& path, std::string* device) {
  char full[MAX_PATH + 1];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (n < 5 || n >= sizeof full || std::strncmp(full, "\\\\.\\", 4) != 0) return false;
  if (std::strpbrk(full + 4, "/\\")) return false;
  *device = full + 4;
  return true;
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
// the MAX_PATH - 1 characters that the ANSI calls take as a whole path.
size_t NameMaxOf(const std::string& dir) {
  char full[MAX_PATH + 1];
  DWORD n = GetFullPathNameA(JoinPath(dir, "x").c_str(), sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return NAME_MAX_DEFAULT;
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
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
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

void HoldInterrupts() {
  EnsureInterruptLock();
  EnterCriticalSection(&interruptLock);
}

void ReleaseInterrupts() { LeaveCriticalSection(&interruptLock); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string MoveReplacing(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? "" : ErrorText(GetLastError());
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

void CloseDescriptor(int descriptor) { _close(descriptor); }

void ForgetTemporary(int slot) { ReleaseSlot(slot); }

std::string SetAside(const std::string& path, std::string* spare) {
  // Only a file is set aside: Windows refuses to move a directory over the
  // spare file, but Wine moves it, and it would stay under the spare name.
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "Is a directory";
  std::string dir = DirectoryOf(path);
  std::string name = JoinPath(dir, TemporaryNameFor(BaseName(path), NameMaxOf(dir)));
  DWORD error = 0;
  HANDLE h = CreateTemporary(&name, &error);
  if (h == INVALID_HANDLE_VALUE) return ErrorText(error);
  CloseHandle(h);
  if (!MoveFileExA(path.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = GetLastError();
    DeleteFileA(name.c_str());
    return ErrorText(error);
  }
  *spare = name;
  return "";
}

// The temporary file is marked for deletion until it is committed: once
// closed it is gone wherever its folder went.
void RemoveTemporary(int, const std::string& path) { DeleteFileA(path.c_str()); }

void CloseFolder(int) {}

namespace {
std::string LockPathFor(const std::string& output) {
  std::string dir = DirectoryOf(output);
  std::string name = TemporaryNameFor(BaseName(output), NameMaxOf(dir));
  return JoinPath(dir, name.substr(0, name.size() - 11) + ".lock");  // ".tmp-XXXXXX" is longer
}
}  // namespace

std::string LockCommits(const std::string& output, intptr_t* lock) {
  std::string path = LockPathFor(output);
  // Deleted when the last handle on it closes, which also ends the lock;
  // a waiter that then holds a file no longer at the path (or one about to
  // go, which cannot be opened again) tries again.
  for (int refused = 0;;) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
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

// The ANSI code page's: never between a lead byte and the byte it leads.
size_t CharacterBoundary(const std::string& name, size_t at) {
  size_t i = 0;
  while (i < at) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(name[i])) && i + 1 < name.size() ? 2 : 1;
    if (i + step > at) break;
    i += step;
  }
  return i;
}

}  // namespace os

FileIdentity IdentityOfPath(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  DWORD error = 0;
  return Identify(path, &info, &error) ? IdentityOf(info) : FileIdentity();
}

bool WritesTo(const FileIdentity& file, FILE* stream) {
  return stream && SameFile(IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))), file);
}

MappedFile::~MappedFile() { Close(); }

void MappedFile::Close() {
  if (data_) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

bool MappedFile::Open(const std::string& path, std::string* error) {
  // Told by their names, as opening a device may do something and asking
  // for a pipe's attributes takes one of its instances.
  std::string device;
  if (IsPipeName(path)) {
    *error = "is a named pipe, not a file";
    return false;
  }
  if (IsDeviceName(path, &device)) {
    *error = "is a device (" + Capitals(device) + "), not a file";
    return false;
  }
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
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    *error = "cannot be read: " + std::string(std::strerror(errno));
    return false;
  }
  bool ok = Map(fd, error);
  _close(fd);
  return ok;
}

bool MappedFile::Map(int descriptor, std::string* error) {
  if (data_) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD type = file == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(file);
  if (type != FILE_TYPE_DISK) {
    *error = type == FILE_TYPE_CHAR   ? "is a character device, not a file"
             : type == FILE_TYPE_PIPE ? "is a named pipe, not a file"
                                      : "is not a regular file";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    *error = Problem("cannot be read", GetLastError());
    return false;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = "is a directory, not a file";
    return false;
  }
  identity_ = IdentityOf(info);
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size == 0) return true;
  if (size > static_cast<uint64_t>(SIZE_MAX)) {
    *error = "cannot be read: too large to map";
    return false;
  }
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  DWORD mapError = view ? 0 : GetLastError();
  if (mapping) CloseHandle(mapping);  // the view keeps it
  if (!view) {
    *error = Problem("cannot be read", mapError);
    return false;
  }
  data_ = static_cast<unsigned char*>(view);
  size_ = size;
  return true;
}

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
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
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
  DWORD attributes = GetFileAttributesA(path.c_str());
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
    char dir[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof dir, dir);
    std::string pattern = JoinPath(n > 0 && n < sizeof dir ? std::string(dir, n) : ".", "tovipack.tmp-XXXXXX");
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
      DeleteFileA(pattern.c_str());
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

void InstallInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  EnsureInterruptLock();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

PathKind KindOfPath(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Other;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(JoinPath(dir, "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

std::string MakeDirectory(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) ? "" : Problem("cannot be created", GetLastError());
}

void RemoveDirectory(const std::string& path) { RemoveDirectoryA(path.c_str()); }

// After the last separator, either of them, or a drive's "C:".
std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (IsSeparator(last) || last == ':') return dir + name;
  return dir + "\\" + name;
}

}  // namespace builder
