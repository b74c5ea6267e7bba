#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace builder {

namespace {

// Temporary files that an interrupt must remove; plain storage, since the
// handler may only call async-signal-safe functions.
constexpr int TEMP_SLOTS = 16;
constexpr size_t TEMP_PATH_MAX = 4096;
char tempPaths[TEMP_SLOTS][TEMP_PATH_MAX];
volatile sig_atomic_t tempUsed[TEMP_SLOTS];

int ClaimSlot(const std::string& path) {
  if (path.size() >= TEMP_PATH_MAX) return -1;
  for (int i = 0; i < TEMP_SLOTS; i++) {
    if (!tempUsed[i]) {
      std::memcpy(tempPaths[i], path.c_str(), path.size() + 1);
      tempUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) tempUsed[slot] = 0;
}

void OnInterrupt(int sig) {
  for (int i = 0; i < TEMP_SLOTS; i++)
    if (tempUsed[i]) unlink(tempPaths[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string OpenProblem(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case ENOTDIR:
      return "no such file (a part of its path is not a directory)";
    case EACCES:
    case EPERM:
      return "cannot be read: permission denied";
    default:
      return std::string("cannot be opened: ") + std::strerror(error);
  }
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_) munmap(data_, size_);
}

bool MappedFile::Open(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = OpenProblem(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = std::string("cannot be read: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = "is a directory, not a file";
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "is not a regular file";
    close(fd);
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  if (size_ > 0) {
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      *error = std::string("cannot be read: ") + std::strerror(errno);
      close(fd);
      size_ = 0;
      return false;
    }
    data_ = static_cast<unsigned char*>(p);
    madvise(p, size_, MADV_SEQUENTIAL);
  }
  close(fd);
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  tempPath_ = JoinPath(DirectoryOf(path), "." + BaseOf(path) + ".tmp-XXXXXX");
  std::string pattern = tempPath_;
  int fd = mkstemp(&pattern[0]);
  if (fd < 0) {
    *error = std::string("cannot be written: ") + std::strerror(errno);
    tempPath_.clear();
    return false;
  }
  tempPath_ = pattern;
  slot_ = ClaimSlot(tempPath_);
  // mkstemp makes the file private; give it the mode a plain create would.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    *error = std::string("cannot be written: ") + std::strerror(errno);
    close(fd);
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
  if (!ok && saved == 0) saved = errno;
  stream_ = nullptr;
  if (!ok) {
    *error = std::string("cannot be written: ") + std::strerror(saved ? saved : EIO);
    Discard();
    return false;
  }
  if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
    *error = std::string("cannot be written: ") + std::strerror(errno);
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
    unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  ReleaseSlot(slot_);
  slot_ = -1;
}

void InstallInterruptCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace builder
