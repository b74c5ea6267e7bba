// Installer-shaped files for engine tests: bytes ahead of the payload, the
// payload container with eleven members, and bytes behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InstallerFile {
  std::string bytes;
  uint32_t checksum;                 // of the covered bytes
  std::vector<size_t> markerOffsets;  // the thirteen markers
};

// members: the eleven decoded files, in table order.
InstallerFile BuildInstallerFile(const std::vector<std::string>& members, const std::string& ahead,
                                 const std::string& behind);

// Eleven small, distinct member files of the given sizes (defaults: a few
// hundred bytes each), free of the marker.
std::vector<std::string> SampleMembers(size_t scale = 1);

// The weighted checksum of the bytes after the first marker up to the end
// of the file or the twelfth marker, whichever comes first.
uint32_t CoveredChecksum(const std::string& file);

// Test directories and files, in the platform's own path form.
std::string FreshTestDir(const std::string& name);
std::string JoinPath(const std::string& dir, const std::string& name);
void WriteFile(const std::string& path, const std::string& bytes);
bool ReadFile(const std::string& path, std::string* bytes);
bool PathExists(const std::string& path);
void MakeDir(const std::string& path);
void RemoveFile(const std::string& path);
std::vector<std::string> ListDir(const std::string& dir);  // sorted names
