// Inputs on Windows: a file mapped read-only, devices and pipes refused by
// their names, and one plain sentence for whatever is wrong.
#include "files/system_win32.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace builder {

using win32::Capitals;
using win32::IdentityOf;
using win32::IsDeviceName;
using win32::IsPipeName;
using win32::Problem;
using win32::Wide;

namespace {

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

}  // namespace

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
  std::wstring wide = Wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = OpenProblem(GetLastError());
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = "is a directory, not a file";
    return false;
  }
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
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

}  // namespace builder
