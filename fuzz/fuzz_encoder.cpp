// The builder's encoder on any input, in either parse, checked against the
// installer's own decoder and matcher: the member decodes to the input
// exactly, uses no bit beyond its end, holds the marker's four bytes
// nowhere in a row and leaves the matcher at rest, so that the reader
// finds the markers around it at their places. An input it cannot carry is
// refused with the reason, never with an internal fault. Its work stays
// within EncodeWorkBound, its processor time and its memory within fixed
// bounds per input byte (see TIME_ and MEMORY_ below).
//
// Input: a control byte, then what the generator it names reads.
//   bit 0      the greedy parse (else the optimal one)
//   bits 1-3   generator: 0 the bytes as they are; 1 a unit repeated;
//              2 a block of 60 to 4,096 bytes repeated with changes;
//              3 a period near the copy limit or the ring's size; 4 words of
//              one length; 5 long copies and runs near the parse's segment
//              ends; 6 a mixture of pieces; 7 spaces, then the bytes
//   bits 4-5   marker: 1 four coded bytes from the middle of the plain
//              coding, which recur when the coding does; 2 the next four
//              input bytes; 0 and 3 the payload marker
//   bits 6-7   how long the input may become: 0 up to 1 KiB; 1 and 2 up
//              to 4,608 bytes, past the first look-ahead's end; 3 up to
//              16 KiB, past three of them. Longer inputs fill the corpus
//              (their codes run more often) and slow every execution; tree
//              rebuilds (after 32,454 codes) are left to the unit tests
//              and the sweep of real files.
// libFuzzer finds long copies and segment ends slowly from raw bytes
// alone: hence the generators. TOVI_FUZZ_VERBOSE=1 prints what each input
// became and how long it took.
#include <sanitizer/allocator_interface.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/member_decoder.h"
#include "engine/payload_format.h"
#include "fuzz_require.h"
#include "scripted_ui.h"
#include "tools/encoder/encoder.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t INPUT_CAPS[4] = {1024, 4608, 4608, 16 * 1024};
size_t inputCap;  // the most bytes this input may become

// Under the sanitizers and coverage an encoding takes 1 to 5 us of
// processor time per input byte; marker fixes may multiply that by about
// 20 (their work budget). 200 us per byte and 2 s leave room for a slow or
// busy machine, and still catch a loop or a blow-up of the fixes.
constexpr double TIME_BASE_SECONDS = 2.0;
constexpr double TIME_PER_BYTE_SECONDS = 200e-6;

// What the encoder may allocate at once: tables of fixed size (finder,
// parse, checkpoints: about 0.3 MiB), the matches of one segment (at most
// 2 MiB, about 0.1 MiB in practice), a copy of the input (its window), the
// codes (24 bytes each, at most one per byte) and coded bytes of up to
// sixteen segments, and the member handed to us while it grows. A random
// input of 60,000 bytes takes 2.1 MiB. Nothing may grow with the input
// beyond that; the encoder's own count of what it holds is tested level.
constexpr size_t MEMORY_BASE_BYTES = size_t(3) << 20;
constexpr size_t MEMORY_PER_BYTE = 48;

// Heap in use, and its peak since last reset, from the sanitizer's hooks.
size_t heapNow = 0;
size_t heapPeak = 0;

void OnMalloc(const volatile void* p, size_t size) {
  (void)p;
  heapNow += size;
  heapPeak = std::max(heapPeak, heapNow);
}

void OnFree(const volatile void* p) {
  size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
  heapNow = size > heapNow ? 0 : heapNow - size;
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Reads the input front to back; zeros once it is used up.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned Byte() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned Word() {
    unsigned low = Byte();
    return low | Byte() << 8;
  }
  Bytes Rest() {
    Bytes rest(data_ + at_, data_ + size_);
    at_ = size_;
    return rest;
  }
  // A seed from what is left, for generators that need much material.
  uint64_t Seed() {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (unsigned char b : Rest()) h = (h ^ b) * 0x100000001B3ull;
    return h;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// splitmix64: cheap, and the same on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
  unsigned char Byte() { return static_cast<unsigned char>(Next()); }

 private:
  uint64_t state_;
};

void AppendRandom(Bytes* out, size_t n, Random& random) {
  for (size_t i = 0; i < n && out->size() < inputCap; i++) out->push_back(random.Byte());
}

// A length up to 32 KiB (then cut to the input's tier), spread evenly over
// its number of bits: most inputs stay small (and quick).
size_t Length(Reader& in) {
  unsigned bits = in.Byte() % 16;
  return 1 + (in.Word() & ((1u << bits) - 1));
}

// Repeats unit up to length bytes in all.
Bytes Repeat(const Bytes& unit, size_t length) {
  Bytes out;
  for (size_t i = 0; i < length; i++) out.push_back(unit[i % unit.size()]);
  return out;
}

Bytes GenerateRepeat(Reader& in) {
  size_t unitLength = 1 + in.Word() % 512;
  size_t length = Length(in);
  Bytes unit = in.Rest();
  if (unit.empty()) unit.push_back('a');
  unit.resize(std::min(unit.size(), unitLength));
  return Repeat(unit, length);
}

Bytes GenerateNearRepeats(Reader& in) {
  size_t block = MAX_COPY + in.Word() % (RING_SIZE - MAX_COPY + 1);
  unsigned copies = 2 + in.Byte() % 7;
  unsigned gap = 1 + in.Word() % RING_SIZE;  // bytes between changes
  unsigned shift = in.Byte() % 9;            // bytes put between copies, at most
  Random random(in.Seed());
  Bytes base;
  AppendRandom(&base, block, random);
  Bytes out;
  for (unsigned c = 0; c < copies && out.size() < inputCap; c++) {
    for (size_t i = 0; i < block && out.size() < inputCap; i++)
      out.push_back((i + c) % gap == 0 ? static_cast<unsigned char>(base[i] ^ (1 + random.Below(255))) : base[i]);
    AppendRandom(&out, shift ? random.Below(shift + 1) : 0, random);
  }
  return out;
}

Bytes GeneratePeriodNearLimits(Reader& in) {
  static const unsigned PERIODS[] = {
      MAX_COPY - 3,  MAX_COPY - 2,  MAX_COPY - 1,  MAX_COPY,      MAX_COPY + 1,  MAX_COPY + 2,
      2 * MAX_COPY - 1, 2 * MAX_COPY, 2 * MAX_COPY + 1, RING_START - 1, RING_START, RING_START + 1,
      RING_SIZE - 4, RING_SIZE - 2, RING_SIZE - 1, RING_SIZE,     RING_SIZE + 1, RING_SIZE + 2,
      RING_SIZE + 4, RING_SIZE + MAX_COPY};
  unsigned period = PERIODS[in.Byte() % (sizeof PERIODS / sizeof *PERIODS)];
  size_t length = Length(in);
  size_t prefix = in.Byte();
  Random random(in.Seed());
  Bytes out;
  AppendRandom(&out, prefix, random);
  Bytes unit;
  AppendRandom(&unit, period, random);
  Bytes body = Repeat(unit, length);
  out.insert(out.end(), body.begin(), body.begin() + std::min(body.size(), inputCap - out.size()));
  return out;
}

// Words of one length: many matches of equal length at many distances.
Bytes GenerateEqualWords(Reader& in) {
  unsigned wordLength = 3 + in.Byte() % 8;
  unsigned words = 2 + in.Byte() % 63;
  size_t length = Length(in);
  Random random(in.Seed());
  std::vector<Bytes> vocabulary(words);
  for (Bytes& w : vocabulary)
    for (unsigned i = 0; i < wordLength; i++) w.push_back(static_cast<unsigned char>('a' + random.Below(26)));
  Bytes out;
  while (out.size() < length) {
    const Bytes& w = vocabulary[random.Below(words)];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(random.Below(8) ? ' ' : '\n');
  }
  out.resize(length);
  return out;
}

// The optimal parse works through 4,352 positions at a time and keeps the
// first 4,096: long copies and runs near every multiple of 4,096 plus
// 4,350, where a copy can start two bytes before a look-ahead's end.
Bytes GenerateSegmentEnds(Reader& in) {
  // The first look-ahead ends at 4,352; up to three more, as far as they fit.
  size_t fit = inputCap > 4352 + 255 ? (inputCap - 4352 - 255) / 4096 : 0;
  unsigned segments = in.Byte() % (1 + std::min<size_t>(fit, 3));
  Random random(in.Word() * 0x2545F4914F6CDD1Dull + 1);
  Bytes out;
  AppendRandom(&out, segments * 4096 + 4352 + in.Byte(), random);
  for (unsigned k = 0; k < segments; k++) {
    for (unsigned f = 0, features = 1 + in.Byte() % 4; f < features; f++) {
      int delta = static_cast<int>(in.Byte()) - 128;
      size_t at = static_cast<size_t>(static_cast<int>(k * 4096 + 4350) + delta);
      unsigned kind = in.Byte();
      size_t length = MAX_COPY + in.Byte() * 2;
      if (at >= out.size()) continue;
      length = std::min(length, out.size() - at);
      if (kind & 1) {  // a run
        std::fill(out.begin() + at, out.begin() + at + length, static_cast<unsigned char>(kind));
      } else {  // a copy from within the ring
        size_t distance = 1 + (in.Word() % RING_SIZE);
        if (distance > at) distance = at;
        if (distance == 0) continue;
        for (size_t i = 0; i < length; i++) out[at + i] = out[at + i - distance];
      }
    }
  }
  return out;
}

Bytes GenerateMixture(Reader& in) {
  Random random(0x5EED);
  Bytes out;
  for (unsigned piece = 0; piece < 64 && out.size() < inputCap; piece++) {
    unsigned kind = in.Byte();
    size_t length = Length(in) % 8192;
    random = Random(random.Next() ^ kind);
    switch (kind % 4) {
      case 0:
        AppendRandom(&out, length, random);
        break;
      case 1:
        out.insert(out.end(), std::min(length, inputCap - out.size()), static_cast<unsigned char>(kind));
        break;
      case 2:
        for (size_t i = 0; i < length && out.size() < inputCap; i++)
          out.push_back(static_cast<unsigned char>(i % 7 == 6 ? ' ' : 'a' + random.Below(4)));
        break;
      default: {
        if (out.empty()) break;
        size_t distance = 1 + in.Word() % std::min<size_t>(out.size(), RING_SIZE + 8);
        distance = std::min(distance, out.size());
        for (size_t i = 0; i < std::min<size_t>(length % 301 + 3, inputCap - out.size()); i++)
          out.push_back(out[out.size() - distance]);
      }
    }
  }
  return out;
}

Bytes Generate(unsigned generator, Reader& in) {
  switch (generator) {
    case 1:
      return GenerateRepeat(in);
    case 2:
      return GenerateNearRepeats(in);
    case 3:
      return GeneratePeriodNearLimits(in);
    case 4:
      return GenerateEqualWords(in);
    case 5:
      return GenerateSegmentEnds(in);
    case 6:
      return GenerateMixture(in);
    case 7: {
      Bytes out(in.Word() % 8192, ' ');
      Bytes rest = in.Rest();
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    }
    default:
      return in.Rest();
  }
}

ssize_t AppendWrite(void* cookie, const char* data, size_t size) {
  static_cast<Bytes*>(cookie)->insert(static_cast<Bytes*>(cookie)->end(), data, data + size);
  return static_cast<ssize_t>(size);
}

// The installer's DecodeMember over the member's bytes, followed by bytes
// of ones so that a code reaching past the end would read them; also
// requires that every bit it used lies within the member (it reads ahead,
// and keeps the bits it did not use in its buffer).
Bytes Decode(const Bytes& member) {
  Bytes source = member;
  source.insert(source.end(), 16, 0xFF);
  FILE* in = fmemopen(source.data(), source.size(), "rb");
  Bytes out;
  FILE* target = fopencookie(&out, "wb", cookie_io_functions_t{nullptr, AppendWrite, nullptr, nullptr});
  REQUIRE(in && target);
  ResetUi();
  Ui().fileBarWidth = 0;
  REQUIRE(DecodeMember(in, target) == 1);
  uint64_t usedBits = uint64_t(std::ftell(in)) * 8 - decoder.bitCount;
  REQUIRE(usedBits <= uint64_t(member.size()) * 8);
  std::fclose(target);
  std::fclose(in);
  ResetUi();
  return out;
}

// The reader's matcher over marker, member, marker (as in a payload) finds
// the two markers at their places and nothing else.
void RequireReaderSplitsAtMarkers(const Bytes& member, const char* marker) {
  Bytes file(marker, marker + MARKER_LENGTH);
  file.insert(file.end(), member.begin(), member.end());
  file.insert(file.end(), marker, marker + MARKER_LENGTH);
  int32_t s = 0;
  std::vector<size_t> found;
  for (size_t i = 0; i < file.size(); i++) {
    MatchEvent e = MatchMarkerByte(marker, &s, file[i]);
    if (e == MATCH_BROKEN) s = 0;
    if (e == MATCH_MARKER) found.push_back(i + 1 - MARKER_LENGTH);
  }
  REQUIRE(found.size() == 2 && found[0] == 0 && found[1] == MARKER_LENGTH + member.size());
}

// What the last Check measured, for TOVI_FUZZ_VERBOSE.
struct Measured {
  double seconds;
  size_t heap;
  uint64_t work;
} measured;

void Check(const Bytes& input, const EncodeOptions& options, const char* marker) {
  Bytes member;
  heapNow = 0;
  heapPeak = 0;
  double start = CpuSeconds();
  EncodeResult r = EncodeMemberToVector(input.data(), input.size(), options, &member);
  double seconds = CpuSeconds() - start;
  size_t heap = heapPeak;
  measured = {seconds, heap, r.stats.work};

  if (r.internalFault) std::fprintf(stderr, "encoder: %s\n", r.error.c_str());
  REQUIRE(!r.internalFault);
  REQUIRE(!r.sinkFailed);
  REQUIRE(r.stats.work <= EncodeWorkBound(input.size(), options));
  if (seconds > TIME_BASE_SECONDS + TIME_PER_BYTE_SECONDS * input.size())
    std::fprintf(stderr, "encoder: %.2f s for %zu bytes\n", seconds, input.size());
  REQUIRE(seconds <= TIME_BASE_SECONDS + TIME_PER_BYTE_SECONDS * input.size());
  if (heap > MEMORY_BASE_BYTES + MEMORY_PER_BYTE * input.size())
    std::fprintf(stderr, "encoder: %zu bytes of heap for %zu bytes\n", heap, input.size());
  REQUIRE(heap <= MEMORY_BASE_BYTES + MEMORY_PER_BYTE * input.size());

  if (input.empty()) {
    REQUIRE(!r.ok && r.error.rfind("is empty", 0) == 0);
    return;
  }
  if (!r.ok) {
    // The coding cannot be steered around the marker: said so, as such.
    REQUIRE(r.error.rfind("cannot be carried: ", 0) == 0);
    return;
  }
  REQUIRE(r.stats.memberBytes == member.size());
  REQUIRE(member.size() >= 5);
  uint32_t length = member[0] | member[1] << 8 | member[2] << 16 | uint32_t(member[3]) << 24;
  REQUIRE(length == input.size());
  REQUIRE(FindMarkerBytes(marker, member.data(), member.size()) == member.size());
  RequireReaderSplitsAtMarkers(member, marker);
  REQUIRE(Decode(member) == input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  unsigned control = in.Byte();
  EncodeOptions options;
  options.parse = control & 1 ? ParseMode::Greedy : ParseMode::Optimal;
  unsigned markerMode = (control >> 4) & 3;
  char marker[MARKER_BUFFER] = {};
  BuildMarker(marker);
  if (markerMode == 2)
    for (int i = 0; i < MARKER_LENGTH; i++) marker[i] = static_cast<char>(in.Byte());
  inputCap = INPUT_CAPS[control >> 6];
  Bytes input = Generate((control >> 1) & 7, in);
  input.resize(std::min(input.size(), inputCap));

  if (markerMode == 1 && input.size() >= 8) {
    // Four bytes of the plain coding: a marker that recurs with it.
    Bytes plain;
    EncodeOptions first = options;
    if (EncodeMemberToVector(input.data(), input.size(), first, &plain).ok && plain.size() >= 12) {
      size_t at = 4 + (plain.size() - 8) / 2;
      std::memcpy(marker, plain.data() + at, MARKER_LENGTH);
    }
  }
  unsigned char markerBytes[MARKER_LENGTH];
  std::memcpy(markerBytes, marker, MARKER_LENGTH);
  options.marker = markerBytes;
  Check(input, options, marker);
  if (std::getenv("TOVI_FUZZ_VERBOSE")) {
    double n = static_cast<double>(input.size());
    std::fprintf(stderr,
                 "generator %u marker %u parse %u: %zu bytes, encoded in %.2f ms (%.2f of its bound), heap %.2f MiB "
                 "(%.2f of its bound), work %.2f of its bound\n",
                 (control >> 1) & 7, markerMode, control & 1, input.size(), measured.seconds * 1e3,
                 measured.seconds / (TIME_BASE_SECONDS + TIME_PER_BYTE_SECONDS * n), measured.heap / 1048576.0,
                 measured.heap / (MEMORY_BASE_BYTES + MEMORY_PER_BYTE * n),
                 double(measured.work) / EncodeWorkBound(input.size(), options));
  }
  return 0;
}
