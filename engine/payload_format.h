// The payload container carried inside the installer: marker, member order,
// destination names and the weighted checksum. Shared, unchanged, by the
// installer's reader and by the builder, so writer and reader cannot drift.
// No Windows header here: this builds natively for the builder and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  INSTALL_FILE_COUNT = 11,  // members in every payload
  MARKER_LENGTH = 4,        // bytes of the marker that opens each member
  MEMBER_LENGTH_BYTES = 4,  // a member's first bytes: its decoded length, least significant first
  MARKER_BUFFER = 8,        // room for the marker text and its terminator
  PATH_BUFFER = 300,        // path buffers, terminator included
};

// Destination file names in member order; member i is installed as entry i.
extern const char* const InstallFileTable[INSTALL_FILE_COUNT];

// Writes the marker text into out (at least MARKER_BUFFER bytes) at run time.
// The four bytes never stand together in our code or data: a constant of
// them ahead of the payload would be taken for its start.
void BuildMarker(char* out);

// The reader's matcher: s counts marker bytes matched and held back.
enum MatchEvent {
  MATCH_HELD = 0,    // byte matched the marker so far; held back
  MATCH_MARKER = 1,  // byte completed a marker; s is back at 0
  MATCH_BROKEN = 2,  // byte broke a match (or never started one): the
                     // *s held-back bytes, then this byte, are plain data;
                     // *s is left for the caller to write them and clear
};
MatchEvent MatchMarkerByte(const char* marker, int32_t* s, unsigned char byte);

// The producer's rule is about the raw bytes: the marker's four bytes may
// stand in a row nowhere ahead of the payload and nowhere in a member's
// bytes (length field included), even where the matcher above would miss
// them, as in "AARNI" (the second A broke a match and is not looked at
// again). Builder-side checks; inline, so the installer carries none of it.
inline bool IsMarkerAt(const char* marker, const unsigned char* p) {
  for (int i = 0; i < MARKER_LENGTH; i++)
    if (p[i] != static_cast<unsigned char>(marker[i])) return false;
  return true;
}

// Offset of the first place in data[0, size) where the marker's four bytes
// stand in a row, or size when there is none.
inline uint64_t FindMarkerBytes(const char* marker, const unsigned char* data, uint64_t size) {
  for (uint64_t i = 0; i + MARKER_LENGTH <= size; i++)
    if (IsMarkerAt(marker, data + i)) return i;
  return size;
}

// Weighted checksum: weights +1, +2, +3, -4, +1, ... over the covered bytes.
// Arithmetic is 32-bit with wrap-around; unsigned so wrapping is defined.
struct PayloadChecksum {
  uint32_t total;
  uint32_t weight;  // 1 to 4, weight of the next byte
};
void ChecksumReset(PayloadChecksum* c);
inline void ChecksumAdd(PayloadChecksum* c, unsigned char b) {
  if (c->weight < 4) {
    c->total += static_cast<uint32_t>(b) * c->weight;
    c->weight++;
  } else {
    c->total -= static_cast<uint32_t>(b) * 4u;
    c->weight = 1;
  }
}

// out = dir + "\" + InstallFileTable[index]; empty for an index outside the
// table. Returns 0 (and leaves out empty) when the result would not fit in
// outSize characters with its terminator, so a long directory never turns
// into a truncated, wrong path.
int FormatTargetPath(char* out, size_t outSize, const char* dir, int index);
