// Inputs on POSIX: a regular file mapped read-only, and one plain sentence
// for whatever is wrong with it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "files/file_io.h"
#include "files/system_posix.h"

namespace builder {

namespace {

std::string OpenProblem(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case ENOTDIR:
      return "no such file (a part of its path is not a directory)";
    case EACCES:
    case EPERM:
      return "cannot be read: permission denied";
    case ELOOP:
      return "cannot be opened: too many levels of symbolic links";
    default:
      return std::string("cannot be opened: ") + std::strerror(error);
  }
}

}  // namespace

using posix::IdentityOf;
using posix::KindOf;
using posix::Problem;

MappedFile::~MappedFile() { Close(); }

void MappedFile::Close() {
  posix::ReleaseMappedSlot(slot_);
  slot_ = -1;
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool MappedFile::Open(const std::string& path, std::string* error) {
  // Anything but a regular file is refused before it is opened (opening a
  // device may do something); the open is non-blocking all the same, so
  // that a named pipe put there in between is refused, not waited on.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = std::string("is ") + KindOf(st.st_mode) + ", not a file";
    return false;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = OpenProblem(errno);
    return false;
  }
  bool ok = Map(fd, error);
  close(fd);
  if (ok) slot_ = posix::ClaimMappedSlot(data_, size_, path);
  return ok;
}

bool MappedFile::Map(int fd, std::string* error) {
  posix::ReleaseMappedSlot(slot_);
  slot_ = -1;
  if (data_) munmap(data_, static_cast<size_t>(size_));
  data_ = nullptr;
  size_ = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = Problem("cannot be read", errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = std::string("is ") + KindOf(st.st_mode) + ", not a file";
    return false;
  }
  identity_ = IdentityOf(st);
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ > 0) {
    if (size_ > static_cast<uint64_t>(SIZE_MAX)) {
      *error = "cannot be read: too large to map";
      size_ = 0;
      return false;
    }
    void* p = mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      *error = Problem("cannot be read", errno);
      size_ = 0;
      return false;
    }
    data_ = static_cast<unsigned char*>(p);
    madvise(p, static_cast<size_t>(size_), MADV_SEQUENTIAL);
  }
  return true;
}

}  // namespace builder
