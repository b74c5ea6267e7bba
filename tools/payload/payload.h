// The payload container on the builder's side: writing one from eleven
// inputs, finding one inside a file exactly as the installer's reader does
// (its matcher, run from byte 0), and decoding members through the
// installer's own decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "payload/failure_code.h"
#include "payload_format.h"

// Offsets where the reader's matcher completes a marker (offset of the
// marker's first byte), scanning data from byte 0; at most 'limit'.
std::vector<uint64_t> FindMarkers(const unsigned char* data, uint64_t size, size_t limit);

// Offsets where the marker's four bytes stand in data, whatever the
// reader's matcher makes of them; at most 'limit'.
std::vector<uint64_t> FindRawMarkers(const unsigned char* data, uint64_t size, size_t limit);

struct MemberSpan {
  uint64_t marker;  // offset of the marker that opens it
  uint64_t begin;   // its bytes: [begin, end), the length field first
  uint64_t end;
  uint32_t length;  // decoded length from its length field
};

// A member's coded bytes: all of it but the length field.
inline uint64_t CodedSize(const MemberSpan& m) { return m.end - m.begin - MEMBER_LENGTH_BYTES; }

struct PayloadLayout {
  MemberSpan members[INSTALL_FILE_COUNT];
  uint64_t end;  // just past the closing CR LF
};

// Finds the payload the way the installer would and checks the container:
// twelve markers from the reader's matcher with nothing ahead of the first,
// a thirteenth marker and CR LF right behind the twelfth, every member
// long enough to hold its length and a length above 0. Returns "" or one
// sentence saying what is wrong. A file with fewer than twelve markers and
// no payload's end is called cut short when it may be (mayBeCutShort),
// else not an installer. *code, when given, gets the problem's code.
std::string LocatePayload(const unsigned char* data, uint64_t size, PayloadLayout* layout,
                          bool mayBeCutShort = true, FailureCode* code = nullptr);

// The producer's rule, on the raw bytes of a located payload: the marker's
// four bytes stand nowhere ahead of the payload and in no member, also
// where the reader's matcher would pass over them. "" or the problem, with
// its code in *code when given.
std::string CheckRawMarkers(const unsigned char* data, const PayloadLayout& layout, FailureCode* code = nullptr);

// The same rule for one member stream on its own: no marker's four bytes
// in it, and it does not end in a match the reader would still hold (it
// starts one right behind a marker). "" or the problem.
std::string CheckMemberMarkers(const unsigned char* member, uint64_t size);

// The weighted checksum over the covered bytes: from behind the first
// marker through the twelfth.
uint32_t CoveredChecksum(const unsigned char* data, const PayloadLayout& layout);

// Receives decoded bytes; false stops decoding.
using DecodedSink = std::function<bool(const unsigned char* data, size_t size)>;

// Decodes one member stream held in memory, once, with the installer's
// decoding loop (DecodeCodedBytes). The bytes go to target (a stream) or,
// when target is null, to sink. A member
// whose decoding takes more bits than it holds (the decoder reads zeros
// behind its end) is reported as cut short, whatever the output.
// Returns "" or the problem ("its length field is cut short", ...); sets
// *outputRefused when the failure was the target's or the sink's.
std::string DecodeMemberBytes(const unsigned char* member, uint64_t size, FILE* target,
                              const DecodedSink& sink, bool* outputRefused = nullptr);

// A member decoded against the bytes it must give.
struct MemberComparison {
  std::string problem;          // the stream's own problem, when it has one
  uint64_t differsAt = ~0ull;   // the first byte that differs, if one does
  uint64_t decoded = 0;         // the bytes it gave that were equal
};
// It gives exactly expected when problem is empty, differsAt is ~0 and
// decoded is expectedSize.
MemberComparison DecodeAgainst(const unsigned char* member, uint64_t size, const unsigned char* expected,
                               uint64_t expectedSize);

// What encode checks before it keeps a member stream: it holds no marker,
// ends in no part of one, and decodes to exactly input. "" or the problem.
std::string CheckMemberStream(const unsigned char* member, uint64_t size, const unsigned char* input,
                              uint64_t inputSize);

// EncodeMember, with an exception from it (out of memory, an internal
// fault) turned into an error about the input.
EncodeResult EncodeCatching(const unsigned char* data, uint64_t size, const EncodeOptions& options,
                            const ByteSink& sink);

struct PackInput {
  const unsigned char* data;
  uint64_t size;
};

struct PackedMember {
  uint64_t memberBytes;  // length field and coded bytes
  EncodeStats stats;
  double seconds;
};

// PackResult's failedMember when the error is the output's.
enum { FAILED_OUTPUT = -1 };

struct PackResult {
  bool ok = false;
  int failedMember = FAILED_OUTPUT;  // the input the error is about, or FAILED_OUTPUT
  std::string error;
  PackedMember members[INSTALL_FILE_COUNT];
  uint64_t payloadBytes = 0;
  uint32_t checksum = 0;
};

// Writes the payload of the eleven inputs, in table order, to out.
PackResult WritePayload(const PackInput (&inputs)[INSTALL_FILE_COUNT], const EncodeOptions& options,
                        FILE* out);
// The same, passing the payload's bytes to sink; a refusal is told as the
// output's "cannot be written" with errno's reason.
PackResult WritePayload(const PackInput (&inputs)[INSTALL_FILE_COUNT], const EncodeOptions& options,
                        const ByteSink& sink);

// The checksum header the installer build includes.
std::string ChecksumHeaderText(uint32_t checksum);

// Reads PAYLOAD_CHECKSUM back from such a header (or any file with a line
// "#define PAYLOAD_CHECKSUM value"). Returns false when there is none.
bool ParseChecksumHeader(const std::string& text, uint32_t* checksum);

// Parses a checksum given on the command line: decimal or 0x-hex, 32 bits.
bool ParseChecksumValue(const std::string& text, uint32_t* checksum);
