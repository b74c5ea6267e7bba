// Files as the builder uses them: inputs mapped read-only, with one plain
// sentence for whatever is wrong with them; outputs written under a
// temporary name beside their target and renamed only when complete, so a
// failure, a fault or an interrupt never leaves a half-written file behind
// and never replaces a file that was not asked for.
//
// The interface is the platform's seam: nothing here names a system's
// type. The *_posix.cpp files implement it over POSIX and the *_win32.cpp
// files over Win32, a file for each concern (paths and identities, inputs,
// outputs, the clean-up on interrupts), with what is the same on both in
// file_io_portable.cpp; the commands make no system call of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace builder {

// Which file a path names, whatever the path: two paths of one file, through
// hard or symbolic links, compare equal (on Windows: the volume's serial
// number and the file's index on it). A file yet to be made is its
// directory and its name there; on Windows the name as the file system will
// tell it, letter case aside and trailing dots and spaces dropped.
struct FileIdentity {
  bool known = false;
  uint64_t volume = 0;
  uint64_t file = 0;
  std::string name;  // for a file yet to be made, else empty
};
bool SameFile(const FileIdentity& a, const FileIdentity& b);
// The identity of the file at path, unopened for reading; not known when
// there is none.
FileIdentity IdentityOfPath(const std::string& path);
// Whether stream writes to that file: a report must not go where an output goes.
bool WritesTo(const FileIdentity& file, FILE* stream);

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // On failure returns false with the problem in error (without the path):
  // "no such file", "is a directory, not a file", "is a named pipe, not a
  // file", "cannot be read: ...". Only a regular file opens, and opening
  // never waits (a named pipe with no writer is refused at once; on Windows
  // a device or a pipe is refused by its name, unopened). A file of any size
  // opens; an empty one maps to no bytes.
  bool Open(const std::string& path, std::string* error);

  // Unmaps the bytes; Data() is then null and Size() 0, the identity kept.
  void Close();

  const unsigned char* Data() const { return data_; }
  uint64_t Size() const { return size_; }
  const FileIdentity& Identity() const { return identity_; }

 private:
  friend class OutputFile;
  bool Map(int descriptor, std::string* error);

  unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
  FileIdentity identity_;
  int slot_ = -1;  // where a fault in its bytes finds its name (POSIX)
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  // Finds what path names, creating nothing, and refuses what must not be
  // written: a directory, a block device, a socket, a symbolic link to
  // nothing. A regular file, or none yet, is replaced when committed; one
  // reached through a symbolic link is replaced where the link leads, and
  // the link stays. A character device or a pipe (/dev/null, /dev/stdout)
  // is written through: it gets the whole output when committed, nothing
  // before; so is the file this process's standard output or error already
  // writes to, through that descriptor (/dev/stdout, appending when the
  // shell appends). Opening a named pipe that no program reads fails at once.
  // On Windows a device that the system knows by its name in every folder
  // (NUL, CON, COM1, also as DIR\nul.txt) and a named pipe (\\.\pipe\NAME)
  // are written through as character devices are, and a disk or volume
  // (\\.\C:) is refused as a block device is; so is a ':' past the drive,
  // which would name a stream inside a file.
  bool Prepare(const std::string& path, std::string* error);
  const FileIdentity& Identity() const { return identity_; }
  bool WritesThrough() const { return throughDescriptor_ >= 0; }

  // Creates the temporary file, beside the target (a name that fits
  // wherever the target's name fits; on Windows within MAX_PATH too) or,
  // written through, unnamed (on Windows in the temporary folder, deleted by
  // the system when it is closed).
  bool Open(std::string* error);
  FILE* Stream() const { return stream_; }

  // What has been written so far, mapped for reading it back.
  bool ReadBack(MappedFile* file, std::string* error);

  // Closes the temporary file and gives it the target's name (or copies it
  // into the device or pipe).
  bool Commit(std::string* error);
  // Closes and removes the temporary file.
  void Discard();

 private:
  friend bool CommitTogether(OutputFile* const* files, size_t count, size_t* failed, std::string* error);
  bool FinishWriting(std::string* error);
  bool CopyThrough(std::string* error);
  // A temporary file with a name stays when closed (on Windows it is marked
  // for deletion until then). False with the error.
  bool KeepWhenClosed(std::string* error);
  void Release();

  // Whether the folder the output goes to is still the one it was in
  // when its temporary file was made there.
  bool FolderUnchanged() const;

  std::string path_;       // where the output goes (a link's destination)
  std::string tempPath_;   // empty when the temporary file has no name
  FileIdentity folder_;    // of the temporary file's folder
  int folderHandle_ = -1;  // on it, where the system has one (POSIX)
  FileIdentity identity_;
  FILE* stream_ = nullptr;
  int throughDescriptor_ = -1;  // the device or pipe written through
  int slot_ = -1;
  bool prepared_ = false;
};

// Commits every file or none: a file whose commit fails puts back those
// before it (the files they replaced included), and all the temporary
// files are removed. Interrupts wait until it is over. Commits of several
// files to the same first output take turns (a lock file beside it), so
// that one process's outputs are always found together and a failing
// commit puts back only what it moved itself. An output whose folder was
// moved or replaced since its temporary file was made there fails, and
// the temporary file goes. On failure *failed is the index of the file
// the error is about.
bool CommitTogether(OutputFile* const* files, size_t count, size_t* failed, std::string* error);

// Interrupts (SIGINT, SIGTERM, SIGHUP, SIGQUIT), a broken pipe, a file size
// or time limit, an abort and a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL)
// remove the open temporary files first; then the signal takes its course.
// On Windows the temporary files are marked for deletion until they are
// committed, so that the system deletes them however the process ends
// (killed too); Ctrl+C, Ctrl+Break and closing the console wait for a
// commit under way and end the process with STATUS_CONTROL_C_EXIT.
void InstallInterruptCleanup();

bool IsDirectory(const std::string& path);
enum class PathKind { Missing, Directory, Other };
PathKind KindOfPath(const std::string& path);
// The names in a directory, "." and ".." left out; none when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dir);
// Creates a directory; "" or the problem.
std::string MakeDirectory(const std::string& path);
void RemoveDirectory(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
// The last name of path, as the system splits paths: behind the last '/'
// on POSIX; behind the last '\' or '/', or a drive's ':', on Windows.
std::string BaseName(const std::string& path);

// The temporary name kept beside a file called name, in a directory whose
// names may be up to nameMax bytes long; XXXXXX is made unique when the
// file is created. Within nameMax whatever name is, and no longer than
// name itself once name is long enough to be cut.
std::string TemporaryNameFor(const std::string& name, size_t nameMax);

// The lock file beside a file called name that commits of several outputs
// take turns at: the temporary name with ".lock" for its suffix.
std::string LockNameFor(const std::string& name, size_t nameMax);

// Six letters and digits made from seed, for the XXXXXX of such a name.
std::string TemporarySuffix(uint64_t seed);

}  // namespace builder
