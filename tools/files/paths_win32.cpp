// Paths on Windows: which file or device one names (a file by its volume
// and index, a device or a pipe by its name), the words for a failure,
// directories, and names split and joined.
#include "files/system_win32.h"

#include <io.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace builder {

namespace {

constexpr uint64_t DEVICE_VOLUME = ~0ull;  // no volume's serial number: a device's identity

}  // namespace

namespace win32 {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &narrow[0], n, nullptr, nullptr);
  return narrow;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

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
  wchar_t text[256] = L"";
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.' || text[n - 1] == L' '))
    text[--n] = L'\0';
  if (n == 0) return "Windows error " + std::to_string(error);
  return Utf8(text, n);
}

std::string Problem(const char* what, DWORD error) { return std::string(what) + ": " + ErrorText(error); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:" of "C:name", or the folder of a path; "." for a bare name.
std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info, const std::string& name) {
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
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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
  std::wstring wide = Wide(name);
  if (wide.empty()) return name;
  int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  if (n <= 0) return name;
  std::wstring upper(static_cast<size_t>(n), L'\0');
  LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), &upper[0], n);
  return Utf8(upper);
}

// A name yet to be made, as the file systems will tell it from others:
// trailing dots and spaces are dropped when a file is made, and letter
// case does not tell two names apart.
std::string NameKey(const std::string& name) {
  size_t keep = name.find_last_not_of(". ");
  return Capitals(name.substr(0, keep == std::string::npos ? 0 : keep + 1));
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
  wchar_t full[MAX_PATH + 1];
  DWORD n = GetFullPathNameW(Wide(path).c_str(), MAX_PATH + 1, full, nullptr);
  if (n < 5 || n > MAX_PATH || std::wcsncmp(full, L"\\\\.\\", 4) != 0) return false;
  if (std::wcspbrk(full + 4, L"/\\")) return false;
  *device = Utf8(full + 4, n - 4);
  return true;
}

}  // namespace win32

using win32::IdentityOfHandle;
using win32::IsSeparator;
using win32::Problem;
using win32::Utf8;
using win32::Wide;

FileIdentity IdentityOfPath(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  DWORD error = 0;
  return win32::Identify(path, &info, &error) ? win32::IdentityOf(info) : FileIdentity();
}

bool WritesTo(const FileIdentity& file, FILE* stream) {
  return stream && SameFile(IdentityOfHandle(win32::HandleBehind(_fileno(stream))), file);
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

PathKind KindOfPath(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Other;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Wide(JoinPath(dir, "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = Utf8(found.cFileName, std::wcslen(found.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

std::string MakeDirectory(const std::string& path) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ? "" : Problem("cannot be created", GetLastError());
}

void RemoveDirectory(const std::string& path) { RemoveDirectoryW(Wide(path).c_str()); }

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
