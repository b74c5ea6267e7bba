// Files as the builder uses them: inputs mapped read-only, with one plain
// sentence for whatever is wrong with them; outputs written under a
// temporary name beside their target and renamed only when complete, so a
// failure or an interrupt never leaves a half-written file behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace builder {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // On failure returns false with the problem in error (without the path):
  // "no such file", "is a directory, not a file", "cannot be read: ...".
  // A file of any size opens; an empty one maps to no bytes.
  bool Open(const std::string& path, std::string* error);

  const unsigned char* Data() const { return data_; }
  uint64_t Size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  // Creates the temporary file in the target's directory.
  bool Open(const std::string& path, std::string* error);
  FILE* Stream() const { return stream_; }
  const std::string& TempPath() const { return tempPath_; }

  // Closes the temporary file and renames it to the target.
  bool Commit(std::string* error);
  // Closes and removes the temporary file.
  void Discard();

 private:
  std::string path_;
  std::string tempPath_;
  FILE* stream_ = nullptr;
  int slot_ = -1;
};

// Interrupts (SIGINT, SIGTERM, SIGHUP) remove open temporary files first.
void InstallInterruptCleanup();

bool IsDirectory(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace builder
