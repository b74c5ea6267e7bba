// What the POSIX pieces of the file layer share among themselves: the
// identity and the kind of a file as stat gives them, a path's directory,
// the words for a failure, and the temporary files a signal must remove.
// Nothing outside them includes this.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "files/file_io.h"

namespace builder {
namespace posix {

FileIdentity IdentityOf(const struct stat& st, const std::string& name = "");
// What a file that is not a regular one is, for "is a ..., not a file".
const char* KindOf(mode_t mode);
std::string DirectoryOf(const std::string& path);
std::string Problem(const char* what, int error);

// A slot for the name of a temporary file that a signal must remove, taken
// with the name it will have (-1 when none is free or the name is too
// long), given that name once it is known, and given back.
int ClaimSlot(const std::string& path);
void NameSlot(int slot, const std::string& name);
void ReleaseSlot(int slot);

// A slot for an input mapped at data, so that a fault in its bytes (the
// file cut short by another program) is told with its name: -1 when none
// is free; given back with -1 as data.
int ClaimMappedSlot(const unsigned char* data, uint64_t size, const std::string& path);
void ReleaseMappedSlot(int slot);

}  // namespace posix
}  // namespace builder
