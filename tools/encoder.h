// The builder's LZHUF encoder: one member stream (4-byte little-endian
// decoded length, then the coded bits) in exactly the form DecodeMember
// reads. The adaptive code is driven by the decoder's own tree procedures,
// so encoder and decoder cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class ParseMode {
  Greedy,   // longest match at every step: the baseline
  Optimal,  // cheapest path under code lengths read from the adaptive tree
};

struct EncodeOptions {
  ParseMode parse = ParseMode::Optimal;
  // The four bytes no member may hold, as the reader's matcher sees them.
  // Null means the payload marker; tests pass other bytes to force the case.
  const unsigned char* marker = nullptr;
};

struct EncodeStats {
  uint64_t memberBytes = 0;     // length field and coded bytes
  uint64_t literals = 0;
  uint64_t copies = 0;
  uint32_t maxCodeBits = 0;     // longest symbol code sent
  uint32_t rebuilds = 0;        // tree rebuilds the decoder will also make
  uint32_t markerFixes = 0;     // markers in the coded bytes parsed away
  uint32_t fixAttempts = 0;     // re-encodings tried to do that
  uint32_t trailingFixes = 0;   // pending partial matches broken at the end
  uint32_t paddingBits = 0;     // unused bits in the last coded byte
  uint32_t extraBytes = 0;      // trailing bytes the decoder never uses
};

// Receives the member's bytes in order; false stops the encoding.
using ByteSink = std::function<bool(const unsigned char* data, size_t size)>;

struct EncodeResult {
  bool ok = false;
  bool sinkFailed = false;  // the sink refused bytes; error is empty
  std::string error;        // what is wrong with the input, when not ok
  EncodeStats stats;
};

// Largest input a member can carry: its length is a 32-bit field.
constexpr uint64_t MEMBER_SIZE_LIMIT = 0xFFFFFFFFull;

// Encodes size bytes of data into one member stream passed to sink.
// Refuses an empty input, one of 4 GiB or more, and the one length whose
// four bytes are themselves the marker.
EncodeResult EncodeMember(const unsigned char* data, uint64_t size, const EncodeOptions& options,
                          const ByteSink& sink);

// The same, collecting the member stream in out.
EncodeResult EncodeMemberToVector(const unsigned char* data, uint64_t size,
                                  const EncodeOptions& options, std::vector<unsigned char>* out);
