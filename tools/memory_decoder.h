// The builder's decoding of a member held in memory: the installer's own
// decoding loop (member_decoding.h), with a bit source that reads the
// member's bytes from memory rather than a stream a byte at a time. The
// tree, the walk, the update, the ring, the output and the progress are the
// installer's code; the bits, the bytes written, the progress calls, the
// failures and the decoder state left behind are those of DecodeMember on a
// stream of the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>

// Decodes the coded bytes of a member (the bytes behind its length field)
// into target, as DecodeMember does once it has accepted a length of
// length; behind the end of coded the bits are zeros, as the installer
// reads them. Returns 1, or 0 when a write to target failed. *bitsTaken is
// how many bits the codes took, those beyond the end included: more than
// 8 * size, and the member is cut short.
int DecodeCodedBytes(const unsigned char* coded, uint64_t size, uint32_t length, FILE* target,
                     uint64_t* bitsTaken);
