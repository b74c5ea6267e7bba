#include "pe/release_info.h"

#include <algorithm>
#include <cstring>

namespace release {

namespace {

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void Compress(uint32_t (&h)[8], const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
           uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Layout of the headers (offsets from the start of the optional header).
constexpr uint16_t PE32_MAGIC = 0x10b, PE32_PLUS_MAGIC = 0x20b;
constexpr uint64_t COFF_HEADER_SIZE = 20, SECTION_HEADER_SIZE = 40, SYMBOL_SIZE = 18;
constexpr uint64_t CHECKSUM_AT = 64;
constexpr uint32_t SECURITY_DIRECTORY = 4;

}  // namespace

std::string Sha256Hex(const unsigned char* data, uint64_t size) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint64_t whole = size / 64 * 64;
  for (uint64_t at = 0; at < whole; at += 64) Compress(h, data + at);
  // The tail, a one bit, zeros and the length in bits: one or two blocks.
  unsigned char last[128] = {};
  size_t rest = static_cast<size_t>(size - whole);
  if (rest) std::memcpy(last, data + whole, rest);
  last[rest] = 0x80;
  size_t blocks = rest + 1 + 8 <= 64 ? 1 : 2;
  uint64_t bits = size * 8;
  for (int i = 0; i < 8; i++) last[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t b = 0; b < blocks; b++) Compress(h, last + 64 * b);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t word : h)
    for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(word >> shift) & 15];
  return hex;
}

bool ParseSha256Hex(const std::string& text, std::string* lower) {
  if (text.size() != 64) return false;
  std::string out;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      out += ch;
    } else if (ch >= 'a' && ch <= 'f') {
      out += ch;
    } else if (ch >= 'A' && ch <= 'F') {
      out += static_cast<char>(ch - 'A' + 'a');
    } else {
      return false;
    }
  }
  *lower = out;
  return true;
}

PeFacts ReadPeFacts(const unsigned char* data, uint64_t size) {
  PeFacts pe;
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return pe;
  uint64_t peAt = Get32(data + 0x3C);
  if (peAt + 4 + COFF_HEADER_SIZE > size || std::memcmp(data + peAt, "PE\0\0", 4) != 0) return pe;
  const unsigned char* coff = data + peAt + 4;
  uint64_t sections = Get16(coff + 2);
  uint64_t symbols = Get32(coff + 8), symbolCount = Get32(coff + 12);
  uint64_t optionalSize = Get16(coff + 16);
  uint64_t optionalAt = peAt + 4 + COFF_HEADER_SIZE;
  if (optionalSize < 2 || optionalAt + optionalSize > size) return pe;
  const unsigned char* optional = data + optionalAt;
  uint16_t magic = Get16(optional);
  uint64_t countAt = magic == PE32_MAGIC ? 92 : magic == PE32_PLUS_MAGIC ? 108 : 0;
  if (countAt == 0 || countAt + 4 > optionalSize) return pe;
  uint64_t sectionsAt = optionalAt + optionalSize;
  if (sectionsAt + sections * SECTION_HEADER_SIZE > size) return pe;

  pe.isPe = true;
  pe.headerChecksum = Get32(optional + CHECKSUM_AT);
  uint64_t end = sectionsAt + sections * SECTION_HEADER_SIZE;
  for (uint64_t i = 0; i < sections; i++) {
    const unsigned char* s = data + sectionsAt + i * SECTION_HEADER_SIZE;
    uint64_t rawSize = Get32(s + 16), rawAt = Get32(s + 20);
    if (rawSize) end = std::max(end, rawAt + rawSize);
  }
  if (symbols) {
    // The string table follows the symbols and starts with its own size.
    uint64_t stringsAt = symbols + symbolCount * SYMBOL_SIZE;
    uint64_t strings = 4;
    if (stringsAt + 4 <= size) {
      strings = std::max<uint64_t>(Get32(data + stringsAt), 4);
    } else {
      pe.endIsLowerBound = true;
    }
    end = std::max(end, stringsAt + strings);
  }
  uint64_t directories = Get32(optional + countAt);
  uint64_t securityAt = countAt + 4 + SECURITY_DIRECTORY * 8;
  if (directories > SECURITY_DIRECTORY && securityAt + 8 <= optionalSize) {
    // Unlike every other directory, this one holds a file offset.
    pe.certOffset = Get32(optional + securityAt);
    pe.certSize = Get32(optional + securityAt + 4);
    if (pe.certSize) {
      end = std::max(end, pe.certOffset + pe.certSize);
      if (pe.certOffset + 8 <= size) {
        pe.certRevision = Get16(data + pe.certOffset + 4);
        pe.certType = Get16(data + pe.certOffset + 6);
      }
    }
  }
  pe.describedEnd = end;
  return pe;
}

}  // namespace release
