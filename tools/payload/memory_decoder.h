// The builder's decoding of a member held in memory: the installer's own
// decoding loop (member_decoding.h), with a bit source that reads the
// member's bytes from memory rather than from a stream a byte at a time,
// and a target that collects the decoded bytes in a buffer of its own,
// which is the ring too. The tree, the walk, the update and the progress
// are the installer's code; the bits, the bytes written, the progress
// drawn and the decoder state left behind (the ring as well) are those of
// DecodeMember on a stream of the same bytes. A target that fails is told
// so a block later: the output up to where it failed is the same, the
// decoding has gone further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Takes decoded bytes, in order; false when they were not taken.
using DecodedBytes = std::function<bool(const unsigned char* data, size_t size)>;

// Decodes the coded bytes of a member (the bytes behind its length field)
// as DecodeMember does once it has accepted a length of length, giving the
// decoded bytes to take in blocks; behind the end of coded the bits are
// zeros, as the installer reads them. Returns 1, 0 when take refused a
// block, or -1 when there was no memory for the buffer. *bitsTaken is how
// many bits the codes took, those beyond the end included: more than
// 8 * size, and the member is cut short.
int DecodeCodedBytes(const unsigned char* coded, uint64_t size, uint32_t length, const DecodedBytes& take,
                     uint64_t* bitsTaken);
