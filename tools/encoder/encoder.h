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

// The encoder's time is counted in units of work that each take a bounded
// time: a position inserted into the match finder (at most 256 tree nodes
// visited), a position priced by the optimal parse (at most 58 copy
// lengths), a code sent or replayed into the tree, a source looked at or
// 64 bytes searched for another code. Without marker fixes an encoding
// takes at most about 3 units per input byte. Marker fixes (a re-encoding
// costs up to about 21,000 units) are tried only while the work so far is
// within ENCODE_FIX_WORK_BASE + ENCODE_FIX_WORK_PER_BYTE units per input
// byte; an input that needs more is refused. So stats.work never exceeds
// EncodeWorkBound below, whatever the input: that is the time bound.
constexpr uint64_t ENCODE_FIX_WORK_BASE = uint64_t(1) << 22;
constexpr uint64_t ENCODE_FIX_WORK_PER_BYTE = 64;

enum class ParseMode {
  Greedy,   // longest match at every step: the baseline
  Optimal,  // cheapest path under code lengths read from the adaptive tree
};

struct EncodeOptions {
  ParseMode parse = ParseMode::Optimal;
  // The four bytes no member may hold in a row (nor leave pending at its
  // end for the reader's matcher). Null means the payload marker; tests
  // pass other bytes to force the case.
  const unsigned char* marker = nullptr;
  // The work marker fixes may draw on; tests lower it to reach the limit.
  uint64_t fixWorkBase = ENCODE_FIX_WORK_BASE;
  uint64_t fixWorkPerByte = ENCODE_FIX_WORK_PER_BYTE;
  // Tests only: a fault planted in the encoder, to show that its checks
  // turn it into an internal fault instead of a wrong stream.
  enum class Plant { None, UnpricedParseEnd, WrongCopySource } plant = Plant::None;
};

constexpr uint64_t EncodeWorkBound(uint64_t size, const EncodeOptions& options = EncodeOptions()) {
  // The budget, then what the last fix may cost and the encoding behind it.
  return options.fixWorkBase + (options.fixWorkPerByte + 4) * size + (uint64_t(1) << 16);
}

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
  uint64_t work = 0;            // units of work done (see EncodeWorkBound)
  uint64_t peakHeldBytes = 0;   // most held at a segment's start, the input's window aside
};

// Receives the member's bytes in order; false stops the encoding.
using ByteSink = std::function<bool(const unsigned char* data, size_t size)>;

struct EncodeResult {
  bool ok = false;
  bool sinkFailed = false;     // the sink refused bytes; error is empty
  bool internalFault = false;  // the encoder caught a fault of its own; error says which
  std::string error;           // what is wrong with the input, when not ok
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
