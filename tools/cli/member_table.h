// The table of members that pack and summary print: each file with its
// size, its coded size and their ratio, then the totals.
#pragma once

#include <cstdint>
#include <string>

#include "payload_format.h"

struct MemberSizes {
  uint64_t size;   // the file's bytes
  uint64_t coded;  // its member's coded bytes, the length field aside
};

// The heading, a row a member in table order, the totals and a blank line.
std::string MemberTableText(const MemberSizes (&members)[INSTALL_FILE_COUNT]);
