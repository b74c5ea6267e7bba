// One member decoded both ways, for the tests and the fuzz target that hold
// the builder's decoding from memory to the installer's: DecodeMember
// reading a stream of the member's bytes, and DecodeCodedBytes reading them
// from memory, each from the same decoder state (the ring's tail of the
// member before included) and the same file bar.
#pragma once

#include <cstdint>
#include <string>

// Whether the builder decodes member at all: a length field, a length above
// 0 and no more than the coded bytes can give.
bool BuilderTakesMember(const std::string& member);

// Decodes member (one the builder takes) both ways, with a file bar of
// barWidth pixels and a target that refuses every byte from writeLimit on,
// and says what differs: the result, the bytes written, and unless the
// target failed, the progress drawn, the bar's erasing, the decoder state
// left behind (bit buffer, tree, ring) and the bytes read against the bits
// the memory path counts. "" when nothing does. Leaves the decoder as the
// stream left it.
std::string DecodingPathsDiffer(const std::string& member, uint32_t barWidth, uint64_t writeLimit);
