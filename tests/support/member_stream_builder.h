// Builds member streams from an explicit list of codes, by walking the same
// adaptive tree the decoder walks. Lets tests state exactly which literal
// and copy codes a stream holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Code {
  int symbol;    // 0..255 literal, 256..313 copy of symbol - 253 bytes
  int position;  // copy position 0..4095 (ignored for literals)
};

inline Code Literal(unsigned char byte) { return Code{byte, 0}; }
inline Code Copy(int length, int position) { return Code{length + 253, position}; }

// The member stream: 4-byte little-endian length, then the codes' bits,
// padded with zero bits to a whole byte.
std::string BuildMemberStream(uint32_t length, const std::vector<Code>& codes);

// A stream of literals only: a valid encoding of any non-empty data.
std::string LiteralMemberStream(const std::string& data);

// Bytes 0 to 8 in counts that grow like a Fibonacci chain on top of the
// leaves that stay at weight 1: the deepest tree the weight limit allows
// before a rebuild, where a byte not in the data has a code of 17 bits or
// more.
std::string DeepTreeData();
