// Any bytes as an installer file for the builder's reader, the part of
// verify, list and extract that reads what a user hands them: finding the
// payload, the rule on the marker's raw bytes, and the one decode of each
// member. Beyond what the sanitizers catch: a payload found lies exactly
// where the reader's matcher puts its markers; the raw rule holds exactly
// when the marker's four bytes stand nowhere but at the thirteen markers;
// a member the one decode takes gives its declared length, and gives the
// same bytes again with other bytes behind its end (so it took none of
// them); and saying cut short or not never depends on being told the file
// may be cut short.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/member_decoder.h"
#include "engine/payload_format.h"
#include "fuzz_require.h"
#include "scripted_ui.h"
#include "tools/payload/payload.h"

namespace {

const unsigned char* MarkerBytes() {
  static char marker[MARKER_BUFFER];
  if (!marker[0]) BuildMarker(marker);
  return reinterpret_cast<const unsigned char*>(marker);
}

size_t RawCount(const uint8_t* data, size_t size) {
  size_t n = 0;
  for (size_t i = 0; i + MARKER_LENGTH <= size; i++)
    if (std::memcmp(data + i, MarkerBytes(), MARKER_LENGTH) == 0) n++;
  return n;
}

ssize_t AppendWrite(void* cookie, const char* data, size_t size) {
  static_cast<std::string*>(cookie)->append(data, size);
  return static_cast<ssize_t>(size);
}

// The member decoded on its own by DecodeMember, with bytes of ones behind
// its end: what it gives when it takes nothing from there.
std::string DecodeWithOnesBehind(const uint8_t* member, size_t size) {
  std::vector<char> bytes(member, member + size);
  bytes.insert(bytes.end(), 64, '\xFF');
  FILE* source = fmemopen(bytes.data(), bytes.size(), "rb");
  REQUIRE(source);
  std::string out;
  FILE* target = fopencookie(&out, "wb", cookie_io_functions_t{nullptr, AppendWrite, nullptr, nullptr});
  REQUIRE(target);
  DecodeMember(source, target);
  std::fclose(target);
  std::fclose(source);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetUi();
  PayloadLayout layout, again;
  FailureCode code = FailureCode::None, wholeCode = FailureCode::None;
  std::string problem = LocatePayload(data, size, &layout, true, &code);
  std::string whole = LocatePayload(data, size, &again, false, &wholeCode);
  REQUIRE(problem.empty() == whole.empty());
  // Every problem carries its code; a file not known to be cut short is
  // called no installer where the other would call it cut short.
  REQUIRE(problem.empty() == (code == FailureCode::None) && whole.empty() == (wholeCode == FailureCode::None));
  REQUIRE(wholeCode != FailureCode::CutShort);
  if (!problem.empty()) return 0;

  // Where the reader's matcher finds the markers.
  std::vector<uint64_t> markers = FindMarkers(data, size, INSTALL_FILE_COUNT + 2);
  REQUIRE(markers.size() == INSTALL_FILE_COUNT + 2);
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    REQUIRE(m.marker == markers[k] && m.begin == m.marker + MARKER_LENGTH && m.end == markers[k + 1]);
    REQUIRE(m.end - m.begin >= 5 && m.length != 0);
    REQUIRE(std::memcmp(&m.length, data + m.begin, 4) == 0);
  }
  REQUIRE(markers[INSTALL_FILE_COUNT + 1] == markers[INSTALL_FILE_COUNT] + MARKER_LENGTH);
  REQUIRE(layout.end == markers[INSTALL_FILE_COUNT + 1] + MARKER_LENGTH + 2 && layout.end <= size);
  REQUIRE(data[layout.end - 2] == '\r' && data[layout.end - 1] == '\n');

  // The raw rule: thirteen occurrences up to the payload's end, no more.
  bool rawClean = RawCount(data, layout.end) == INSTALL_FILE_COUNT + 2;
  FailureCode rawCode = FailureCode::None;
  REQUIRE(CheckRawMarkers(data, layout, &rawCode).empty() == rawClean);
  REQUIRE(rawClean == (rawCode == FailureCode::None));

  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    // Both decodes start from the same ring: its last bytes are what the
    // previous member left, and a stream may read them.
    unsigned char tail[RING_SIZE - RING_START];
    std::memcpy(tail, decoder.ring + RING_START, sizeof tail);
    std::string out;
    problem = DecodeMemberBytes(data + m.begin, m.end - m.begin, nullptr, [&](const unsigned char* p, size_t n) {
      out.append(reinterpret_cast<const char*>(p), n);
      return true;
    });
    if (!problem.empty()) continue;
    REQUIRE(out.size() == m.length);
    std::memcpy(decoder.ring + RING_START, tail, sizeof tail);
    REQUIRE(DecodeWithOnesBehind(data + m.begin, m.end - m.begin) == out);
  }
  ResetUi();
  return 0;
}
