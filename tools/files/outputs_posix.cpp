// Outputs on POSIX: what a name to write may be and where it leads, the
// temporary file beside it and its name, writing through to a device or a
// pipe, and the system's half of a commit (rename, a file set aside, the
// lock that commits to the same outputs take turns on).
#include "files/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/file_io_system.h"
#include "files/system_posix.h"

namespace builder {

using posix::ClaimSlot;
using posix::DirectoryOf;
using posix::IdentityOf;
using posix::KindOf;
using posix::NameSlot;
using posix::Problem;
using posix::ReleaseSlot;

namespace {

constexpr size_t DEFAULT_NAME_MAX = 255;

size_t NameMaxOf(const std::string& dir) {
  long n = pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : DEFAULT_NAME_MAX;
}

std::string UniqueSuffix(unsigned attempt) {
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return TemporarySuffix(uint64_t(getpid()) * 2654435761u ^ uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^
                         (uint64_t(++counter) << 20) ^ attempt * 40503u);
}

// Creates a new file from pattern (ending in XXXXXX, made unique) and
// returns its descriptor, or -1 with errno set. The name is in the slot, if
// one is given, before the file exists: a signal that comes at any moment
// finds the name of the file there is, where mkostemp tells it only after.
int CreateTemporary(std::string* pattern, int slot = -1) {
  std::string stem = pattern->substr(0, pattern->size() - 6);
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    std::string name = stem + UniqueSuffix(attempt);
    NameSlot(slot, name);
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *pattern = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Writes all of size bytes to a descriptor.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Whether a symbolic link may be followed, by the rule the kernel keeps
// for opening (protected symlinks): not one that another user put in a
// shared directory (sticky and writable by all, as /tmp), unless that user
// owns the directory. Replacing the file such a link names would let that
// user choose which of ours is replaced.
bool MayFollow(const std::string& link, const struct stat& linkStat) {
  struct stat dir;
  if (stat(DirectoryOf(link).c_str(), &dir) != 0) return false;
  bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return !shared || linkStat.st_uid == geteuid() || linkStat.st_uid == dir.st_uid;
}

// The path of the regular file that link leads to, found by opening it
// (the kernel follows the whole chain, with its protections) and asking the
// kernel for the opened file's path; then checked to name that same file,
// with no link left in it.
bool WhereItLeads(const std::string& link, std::string* path, struct stat* st) {
  int fd = open(link.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  char name[64], target[PATH_MAX];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  ssize_t n = fstat(fd, &opened) == 0 ? readlink(name, target, sizeof target - 1) : -1;
  close(fd);
  std::string found;
  if (n > 0) {
    found.assign(target, static_cast<size_t>(n));
  } else if (char* resolved = realpath(link.c_str(), nullptr)) {  // no /proc
    found = resolved;
    std::free(resolved);
  } else {
    return false;
  }
  struct stat there;
  if (found.empty() || found[0] != '/' || lstat(found.c_str(), &there) != 0 || !S_ISREG(there.st_mode) ||
      there.st_dev != opened.st_dev || there.st_ino != opened.st_ino) {
    errno = EAGAIN;  // it moved while it was looked at
    return false;
  }
  *path = found;
  *st = there;
  return true;
}

}  // namespace

namespace os {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string MoveReplacing(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? "" : std::strerror(errno);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

void CloseDescriptor(int descriptor) { close(descriptor); }

std::string SetAside(const std::string& path, std::string* spare) {
  std::string dir = DirectoryOf(path);
  std::string name = JoinPath(dir, TemporaryNameFor(BaseName(path), NameMaxOf(dir)));
  int fd = CreateTemporary(&name);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  if (rename(path.c_str(), name.c_str()) != 0) {
    int saved = errno;
    unlink(name.c_str());
    return std::strerror(saved);
  }
  *spare = name;
  return "";
}

void RemoveTemporary(int folder, const std::string& path) {
  if (folder < 0 || unlinkat(folder, BaseName(path).c_str(), 0) != 0) unlink(path.c_str());
}

void CloseFolder(int folder) {
  if (folder >= 0) close(folder);
}

namespace {
std::string LockPathFor(const std::string& output) {
  std::string dir = DirectoryOf(output);
  return JoinPath(dir, LockNameFor(BaseName(output), NameMaxOf(dir)));
}
}  // namespace

std::string LockCommits(const std::string& output, intptr_t* lock) {
  std::string path = LockPathFor(output);
  // The last holder removes the file while it holds it: a waiter that then
  // gets the lock of a file no longer there tries again.
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return "no lock file " + path + ": " + std::strerror(errno);
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      int saved = errno;
      close(fd);
      return "cannot lock " + path + ": " + std::strerror(saved);
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      *lock = fd;
      return "";
    }
    close(fd);
  }
}

void UnlockCommits(intptr_t lock, const std::string& output) {
  unlink(LockPathFor(output).c_str());
  close(static_cast<int>(lock));
}

void PauseBetweenRenames() {
  const char* pause = std::getenv("TOVIPACK_TEST_COMMIT_PAUSE_MS");
  if (!pause || !*pause) return;
  long ms = std::strtol(pause, nullptr, 10);
  if (ms <= 0 || ms > 60000) return;
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace os

bool OutputFile::Prepare(const std::string& path, std::string* error) {
  prepared_ = false;
  path_ = path;
  if (path.empty()) {
    *error = "cannot be written: the name is empty";
    return false;
  }
  if (path.back() == '/') {
    *error = IsDirectory(path) ? "is a directory, not a file; give the name of a file to write"
                               : "cannot be written: the name ends in '/', as a directory's does";
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = Problem("cannot be written", errno);
      return false;
    }
    // A new file: it is its directory and its name there.
    struct stat dir;
    std::string parent = DirectoryOf(path);
    if (stat(parent.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      *error = "cannot be written: no such directory " + parent;
      return false;
    }
    identity_ = IdentityOf(dir, BaseName(path));
    prepared_ = true;
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    if (!MayFollow(path, st)) {
      *error = "is a symbolic link that another user put in a shared directory; give the file itself";
      return false;
    }
    if (stat(path.c_str(), &st) != 0) {
      *error = errno == ENOENT ? "is a symbolic link to nothing; give the file itself, or remove the link"
                               : Problem("cannot be written", errno);
      return false;
    }
    // A file is replaced where the link leads, and the link stays. (A
    // device or pipe is opened through the link as it is: /dev/stdout.)
    if (S_ISREG(st.st_mode)) {
      if (!WhereItLeads(path, &path_, &st)) {
        *error = Problem("cannot be written", errno ? errno : EIO);
        return false;
      }
    }
  }
  identity_ = IdentityOf(st);
  // The file this process's output or error stream already writes to
  // (/dev/stdout, or the file the shell sent it to): written through that
  // stream's descriptor, so that the shell's own redirection holds, append
  // and all, and nothing the stream writes later lands in a replaced file.
  for (int standard : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat open;
    if (fstat(standard, &open) == 0 && SameFile(IdentityOf(open), identity_)) {
      throughDescriptor_ = fcntl(standard, F_DUPFD_CLOEXEC, 0);
      if (throughDescriptor_ < 0) {
        *error = Problem("cannot be written", errno);
        return false;
      }
      prepared_ = true;
      return true;
    }
  }
  if (S_ISREG(st.st_mode)) {
    prepared_ = true;
    return true;
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    // Non-blocking: a named pipe that nobody reads fails now rather than
    // waiting for ever; the writes at the commit then block as usual.
    int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      *error = errno == ENXIO ? "is a named pipe that no program reads; start its reader first"
                              : Problem("cannot be written", errno);
      return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    throughDescriptor_ = fd;
    prepared_ = true;
    return true;
  }
  *error = std::string("is ") + KindOf(st.st_mode) + ", not a file; give the name of a file to write";
  return false;
}

bool OutputFile::Open(std::string* error) {
  if (!prepared_) {
    *error = "cannot be written";
    return false;
  }
  // Until the slot holds the name the file got, an interrupt would miss it.
  os::InterruptsHeld held;
  int fd;
  if (WritesThrough()) {
    // Kept unnamed until it is copied through: nothing to leave behind.
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = JoinPath(dir && *dir ? dir : "/tmp", "tovipack.tmp-XXXXXX");
    int slot = ClaimSlot(pattern);
    fd = CreateTemporary(&pattern, slot);
    int saved = errno;
    if (fd >= 0) unlink(pattern.c_str());
    ReleaseSlot(slot);
    if (fd < 0) {
      *error = Problem("cannot be written: no temporary file", saved);
      return false;
    }
  } else {
    std::string dir = DirectoryOf(path_);
    std::string pattern = JoinPath(dir, TemporaryNameFor(BaseName(path_), NameMaxOf(dir)));
    slot_ = ClaimSlot(pattern);
    if (slot_ < 0) {
      *error = "cannot be written: too many files at once";
      return false;
    }
    fd = CreateTemporary(&pattern, slot_);
    if (fd < 0) {
      *error = Problem("cannot be written", errno);
      ReleaseSlot(slot_);
      slot_ = -1;
      return false;
    }
    tempPath_ = pattern;
    folderHandle_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folder;
    if (folderHandle_ >= 0 && fstat(folderHandle_, &folder) == 0) folder_ = IdentityOf(folder);
    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  stream_ = fdopen(fd, "w+b");
  if (!stream_) {
    *error = Problem("cannot be written", errno);
    close(fd);
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::KeepWhenClosed(std::string*) { return true; }  // nothing removes it but its owner

bool OutputFile::FolderUnchanged() const {
  struct stat now;
  return !folder_.known || (stat(DirectoryOf(path_).c_str(), &now) == 0 && SameFile(IdentityOf(now), folder_));
}

bool OutputFile::CopyThrough(std::string* error) {
  int fd = fileno(stream_);
  if (lseek(fd, 0, SEEK_SET) != 0) {
    *error = Problem("cannot be written", errno);
    return false;
  }
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Problem("cannot be written", errno);
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(throughDescriptor_, buffer.data(), static_cast<size_t>(n))) {
      *error = Problem("cannot be written", errno ? errno : EIO);
      return false;
    }
  }
}

}  // namespace builder
