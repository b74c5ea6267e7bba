#include "payload/payload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <sstream>

#include "member_decoder.h"
#include "payload/memory_decoder.h"
#include "text_format.h"

using text::Format;

namespace {

constexpr uint64_t NOWHERE = ~0ull;
// The markers kept of a file: the payload's thirteen and, for the
// diagnosis of a damaged one, this many ahead of it; a file of nothing but
// markers must not fill the memory with their offsets.
constexpr size_t MARKERS_AHEAD_KEPT = 256;
constexpr size_t MARKERS_KEPT = INSTALL_FILE_COUNT + 2 + MARKERS_AHEAD_KEPT;
constexpr size_t MEMBER_MINIMUM = MEMBER_LENGTH_BYTES + 1;  // the length field and one coded byte

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

std::string MemberName(int k) { return Format("member %d (%s)", k, InstallFileTable[k]); }

// A problem found, with its code told to *out when the caller asked for it.
std::string Found(FailureCode* out, FailureCode code, std::string problem) {
  if (out) *out = code;
  return problem;
}

uint32_t ReadLength(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The payload's end as it is written: marker, marker, CR LF. Returns the
// offset of the first of those markers, the twelfth of the payload.
uint64_t FindPayloadEnd(const unsigned char* data, uint64_t size) {
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  unsigned char pattern[2 * MARKER_LENGTH + 2];
  std::memcpy(pattern, marker, MARKER_LENGTH);
  std::memcpy(pattern + MARKER_LENGTH, marker, MARKER_LENGTH);
  pattern[2 * MARKER_LENGTH] = '\r';
  pattern[2 * MARKER_LENGTH + 1] = '\n';
  const void* hit = memmem(data, size, pattern, sizeof pattern);
  return hit ? static_cast<uint64_t>(static_cast<const unsigned char*>(hit) - data) : NOWHERE;
}

// Says why the reader does not see eleven members followed by the end.
std::string DiagnoseLayout(const unsigned char* data, uint64_t size, const std::vector<uint64_t>& markers,
                           bool mayBeCutShort, FailureCode* code) {
  uint64_t end = FindPayloadEnd(data, size);
  if (end != NOWHERE) {
    auto it = std::find(markers.begin(), markers.end(), end);
    if (it == markers.end() && markers.size() >= MARKERS_KEPT)
      return Found(code, FailureCode::MarkerAhead,
                   Format("more than %zu markers lie ahead of the payload, the first at offset %llu: the installer "
                    "would take it for the payload's start",
                          MARKERS_AHEAD_KEPT, U(markers[0])));
    if (it != markers.end()) {
      size_t index = static_cast<size_t>(it - markers.begin());
      if (index > INSTALL_FILE_COUNT) {
        size_t ahead = index - INSTALL_FILE_COUNT;
        return Found(code, FailureCode::MarkerAhead,
                     Format("%zu marker%s ahead of the payload, the first at offset %llu: the installer "
                      "would take it for the payload's start (the payload begins at offset %llu)",
                            ahead, ahead == 1 ? " lies" : "s lie", U(markers[0]), U(markers[ahead])));
      }
    }
    // The reader loses a marker of the payload: find which one.
    // One at a time: the reader's own are all among the markers kept here.
    uint64_t upTo = std::min(size, end + MARKER_LENGTH);
    for (uint64_t at = 0; at < upTo;) {
      std::vector<uint64_t> raw = FindRawMarkers(data + at, upTo - at, 1);
      if (raw.empty()) break;
      at += raw[0];
      if (!std::binary_search(markers.begin(), markers.end(), at))
        return Found(code, FailureCode::MarkerHidden,
                     Format("the reader misses the marker at offset %llu: the bytes just ahead of it "
                            "start a marker of their own and hold it back",
                            U(at)));
      at++;
    }
    size_t seen = static_cast<size_t>(std::lower_bound(markers.begin(), markers.end(), end) - markers.begin()) + 1;
    return Found(code, FailureCode::MarkerDamaged,
                 Format("a marker inside the payload is damaged: the reader finds %zu markers up to the "
                        "payload's end at offset %llu, 12 expected",
                        seen, U(end)));
  }
  if (markers.empty())
    return Found(code, FailureCode::NotAnInstaller, "holds no marker: no payload found (12 markers expected, found 0)");
  if (markers.size() <= INSTALL_FILE_COUNT) {
    if (!mayBeCutShort)
      return Found(code, FailureCode::NotAnInstaller,
                   Format("is not an installer: it holds %zu marker%s, where an installer's payload has 13, and "
                          "no payload's end (two markers and CR LF)",
                          markers.size(), markers.size() == 1 ? "" : "s"));
    int k = static_cast<int>(markers.size()) - 1;
    return Found(code, FailureCode::CutShort,
                 Format("%s is cut short: the file ends before its closing marker (12 markers expected, "
                        "found %zu)",
                        MemberName(k).c_str(), markers.size()));
  }
  return Found(code, FailureCode::PayloadEndMissing,
               Format("the twelfth marker, at offset %llu, is not followed by the closing marker and CR LF",
                      U(markers[INSTALL_FILE_COUNT])));
}

bool ParseNumber32(std::string text, uint32_t* value) {
  while (!text.empty() && (text.back() == 'u' || text.back() == 'U' || text.back() == 'l' || text.back() == 'L'))
    text.pop_back();
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::vector<uint64_t> FindMarkers(const unsigned char* data, uint64_t size, size_t limit) {
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  std::vector<uint64_t> found;
  int32_t s = 0;
  for (uint64_t i = 0; i < size && found.size() < limit; i++) {
    MatchEvent event = MatchMarkerByte(marker, &s, data[i]);
    if (event == MATCH_MARKER) {
      found.push_back(i + 1 - MARKER_LENGTH);
    } else if (event == MATCH_BROKEN) {
      s = 0;
    }
  }
  return found;
}

std::vector<uint64_t> FindRawMarkers(const unsigned char* data, uint64_t size, size_t limit) {
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  std::vector<uint64_t> found;
  for (uint64_t at = 0; found.size() < limit; at++) {
    at += FindMarkerBytes(marker, data + at, size - at);
    if (at >= size) break;
    found.push_back(at);
  }
  return found;
}

std::string CheckRawMarkers(const unsigned char* data, const PayloadLayout& layout, FailureCode* code) {
  // The marker has no border (no end of it is also its start), so no
  // occurrence can overlap a real marker: every one besides the thirteen
  // lies ahead of the payload or inside a member.
  const char* passed = "the installer's reader passes over them only because the bytes just ahead of "
                       "them hold a match back";
  uint64_t start = layout.members[0].marker;
  std::vector<uint64_t> ahead = FindRawMarkers(data, start, 1);
  if (!ahead.empty())
    return Found(code, FailureCode::MarkerAhead,
                 Format("the marker's four bytes stand at offset %llu, ahead of the payload at offset %llu: %s, "
                        "but no byte ahead of the payload may hold them",
                        U(ahead[0]), U(start), passed));
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    std::vector<uint64_t> inside = FindRawMarkers(data + m.begin, m.end - m.begin, 1);
    if (!inside.empty())
      return Found(code, FailureCode::MarkerInMember,
                   Format("%s holds the marker's four bytes at offset %llu: %s, but no member may hold them",
                          MemberName(k).c_str(), U(m.begin + inside[0]), passed));
  }
  return "";
}

std::string CheckMemberMarkers(const unsigned char* member, uint64_t size) {
  std::vector<uint64_t> inside = FindRawMarkers(member, size, 1);
  if (!inside.empty()) return Format("holds the marker's four bytes at its byte %llu", U(inside[0]));
  // A member follows a marker, so the reader starts it at state 0.
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  int32_t s = 0;
  for (uint64_t i = 0; i < size; i++)
    if (MatchMarkerByte(marker, &s, member[i]) == MATCH_BROKEN) s = 0;
  if (s != 0) return Format("ends in the first %d of the marker's bytes, which would hide the marker behind it", s);
  return "";
}

std::string LocatePayload(const unsigned char* data, uint64_t size, PayloadLayout* layout, bool mayBeCutShort,
                          FailureCode* code) {
  std::vector<uint64_t> markers = FindMarkers(data, size, MARKERS_KEPT);
  const size_t twelfth = INSTALL_FILE_COUNT;
  bool closed = markers.size() > twelfth + 1 && markers[twelfth + 1] == markers[twelfth] + MARKER_LENGTH &&
                markers[twelfth] + 2 * MARKER_LENGTH + 2 <= size &&
                data[markers[twelfth] + 2 * MARKER_LENGTH] == '\r' &&
                data[markers[twelfth] + 2 * MARKER_LENGTH + 1] == '\n';
  if (!closed) return DiagnoseLayout(data, size, markers, mayBeCutShort, code);
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    MemberSpan& m = layout->members[k];
    m.marker = markers[k];
    m.begin = markers[k] + MARKER_LENGTH;
    m.end = markers[k + 1];
    if (m.end - m.begin < MEMBER_MINIMUM)
      return Found(code, FailureCode::MemberDamaged,
                   Format("%s is too short (%llu bytes) to hold a length and coded bits", MemberName(k).c_str(),
                          U(m.end - m.begin)));
    m.length = ReadLength(data + m.begin);
    if (m.length == 0)
      return Found(code, FailureCode::MemberDamaged, Format("%s has a decoded length of 0", MemberName(k).c_str()));
  }
  layout->end = markers[twelfth] + 2 * MARKER_LENGTH + 2;
  return "";
}

uint32_t CoveredChecksum(const unsigned char* data, const PayloadLayout& layout) {
  PayloadChecksum sum;
  ChecksumReset(&sum);
  uint64_t last = layout.members[INSTALL_FILE_COUNT - 1].end + MARKER_LENGTH;
  for (uint64_t i = layout.members[0].begin; i < last; i++) ChecksumAdd(&sum, data[i]);
  return sum.total;
}

std::string DecodeMemberBytes(const unsigned char* member, uint64_t size, FILE* target,
                              const DecodedSink& sink, bool* outputRefused) {
  if (outputRefused) *outputRefused = false;
  if (size < MEMBER_LENGTH_BYTES) return Format("its length field is cut short (%llu bytes)", U(size));
  uint32_t length = ReadLength(member);
  if (length == 0) return "its decoded length is 0";
  uint64_t coded = size - MEMBER_LENGTH_BYTES;
  if (length > coded * MAX_OUTPUT_PER_CODED_BYTE)
    return Format("its length, %u bytes, is more than its %llu coded bytes can hold", length, U(coded));

  // The decoded bytes come in blocks of a megabyte, which a target file
  // takes in large writes: written 4 KiB at a time it costs more than all
  // the rest of the process's system time.
  uint64_t count = 0;
  uint64_t used = 0;
  int result = DecodeCodedBytes(member + MEMBER_LENGTH_BYTES, coded, length, [&](const unsigned char* data, size_t n) {
    if (target && std::fwrite(data, 1, n, target) != n) return false;
    if (sink && !sink(data, n)) return false;
    count += n;
    return true;
  }, &used);
  if (result < 0) return "cannot be decoded: out of memory";
  if (result == 0) {
    if (outputRefused) *outputRefused = true;
    return "its decoded bytes were not taken";
  }
  // More bits than the member has, and some came from behind its end.
  if (used > 8 * coded) return "is cut short: decoding it needs bits beyond its end";
  if (count != length)
    return Format("decodes to %llu bytes, more than its length of %u", U(count), length);
  return "";
}

MemberComparison DecodeAgainst(const unsigned char* member, uint64_t size, const unsigned char* expected,
                               uint64_t expectedSize) {
  MemberComparison c;
  uint64_t at = 0;
  std::string problem = DecodeMemberBytes(member, size, nullptr, [&](const unsigned char* p, size_t n) {
    uint64_t same = std::min<uint64_t>(n, at < expectedSize ? expectedSize - at : 0);
    if (std::memcmp(p, expected + at, static_cast<size_t>(same)) != 0 || same < n) {
      uint64_t i = 0;
      while (i < same && p[i] == expected[at + i]) i++;
      c.differsAt = at + i;
      return false;
    }
    at += n;
    return true;
  });
  c.decoded = at;
  if (c.differsAt != NOWHERE) return c;
  c.problem = problem;
  return c;
}

std::string CheckMemberStream(const unsigned char* member, uint64_t size, const unsigned char* input,
                              uint64_t inputSize) {
  std::string problem = CheckMemberMarkers(member, size);
  if (!problem.empty()) return "the stream written " + problem;
  MemberComparison compared = DecodeAgainst(member, size, input, inputSize);
  if (compared.differsAt != NOWHERE)
    return Format("the stream written decodes to other bytes, from byte %llu on", U(compared.differsAt));
  if (!compared.problem.empty()) return "the stream written " + compared.problem;
  if (compared.decoded != inputSize)
    return Format("the stream written decodes to %llu bytes, not %llu", U(compared.decoded), U(inputSize));
  return "";
}

EncodeResult EncodeCatching(const unsigned char* data, uint64_t size, const EncodeOptions& options,
                            const ByteSink& sink) {
  try {
    return EncodeMember(data, size, options, sink);
  } catch (const std::bad_alloc&) {
    EncodeResult result;
    result.error = "could not be encoded: tovipack ran out of memory; this is a fault of tovipack: please report "
                   "it with this file";
    return result;
  } catch (const std::exception& e) {
    EncodeResult result;
    result.error = Format("could not be encoded: internal fault (%s); this is a fault of tovipack: please report "
                          "it with this file",
                          e.what());
    return result;
  }
}

PackResult WritePayload(const PackInput (&inputs)[INSTALL_FILE_COUNT], const EncodeOptions& options,
                        FILE* out) {
  return WritePayload(inputs, options, [out](const unsigned char* p, size_t n) { return std::fwrite(p, 1, n, out) == n; });
}

PackResult WritePayload(const PackInput (&inputs)[INSTALL_FILE_COUNT], const EncodeOptions& options,
                        const ByteSink& sink) {
  PackResult result;
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  PayloadChecksum sum;
  ChecksumReset(&sum);
  bool covered = false;
  uint64_t written = 0;
  auto put = [&](const unsigned char* p, size_t n) {
    if (covered)
      for (size_t i = 0; i < n; i++) ChecksumAdd(&sum, p[i]);
    written += n;
    return sink(p, n);
  };
  auto writeFailed = [&]() {
    result.failedMember = FAILED_OUTPUT;
    result.error = std::string("cannot be written: ") + std::strerror(errno ? errno : EIO);
    return result;
  };
  const unsigned char* markerBytes = reinterpret_cast<const unsigned char*>(marker);
  if (!put(markerBytes, MARKER_LENGTH)) return writeFailed();
  covered = true;  // from behind the first marker through the twelfth
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    auto start = std::chrono::steady_clock::now();
    uint64_t before = written;
    EncodeResult encoded = EncodeCatching(inputs[k].data, inputs[k].size, options, put);
    if (encoded.sinkFailed) return writeFailed();
    if (!encoded.ok) {
      result.failedMember = k;
      result.error = encoded.error;
      return result;
    }
    result.members[k].memberBytes = written - before;
    result.members[k].stats = encoded.stats;
    result.members[k].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!put(markerBytes, MARKER_LENGTH)) return writeFailed();
  }
  covered = false;
  static const unsigned char crlf[2] = {'\r', '\n'};
  if (!put(markerBytes, MARKER_LENGTH) || !put(crlf, 2)) return writeFailed();
  result.ok = true;
  result.payloadBytes = written;
  result.checksum = sum.total;
  return result;
}

std::string ChecksumHeaderText(uint32_t checksum) {
  char line[64];
  std::snprintf(line, sizeof line, "#define PAYLOAD_CHECKSUM 0x%08Xu\n", checksum);
  return std::string(
             "// Written by tovipack pack: the weighted checksum of the payload it wrote.\n"
             "// Do not edit; pack again when the payload's files change.\n"
             "#pragma once\n") +
         line;
}

bool ParseChecksumHeader(const std::string& text, uint32_t* checksum) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string hash, name, value;
    if (!(words >> hash)) continue;
    if (hash == "#") {
      std::string define;
      if (!(words >> define) || define != "define") continue;
    } else if (hash != "#define") {
      continue;
    }
    if (words >> name >> value && name == "PAYLOAD_CHECKSUM") return ParseNumber32(value, checksum);
  }
  return false;
}

bool ParseChecksumValue(const std::string& text, uint32_t* checksum) { return ParseNumber32(text, checksum); }
