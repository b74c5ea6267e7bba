// What a published installer is beyond its payload: its SHA-256, and what
// its PE header says about the file's size and its Authenticode signature.
// The header lies at the file's start, so a copy cut short in transfer still
// carries the size the whole file should have.
#pragma once

#include <cstdint>
#include <string>

namespace release {

// SHA-256 of data, as 64 lower-case hex digits.
std::string Sha256Hex(const unsigned char* data, uint64_t size);

// True when text is 64 hex digits (either case); *lower gets them in lower case.
bool ParseSha256Hex(const std::string& text, std::string* lower);

struct PeFacts {
  bool isPe = false;          // MZ, a PE signature and a PE32 or PE32+ optional header
  uint64_t describedEnd = 0;  // where the last section, symbol table or certificate table ends
  bool endIsLowerBound = false;  // a symbol table whose string table size was cut off
  uint32_t headerChecksum = 0;
  uint64_t certOffset = 0;    // the certificate table (Authenticode), if any
  uint64_t certSize = 0;
  uint16_t certRevision = 0;  // of its first entry, when it lies inside the file
  uint16_t certType = 0;
};

// Reads the headers of a PE file. A file too short to hold its headers, or
// not a PE at all, gives isPe false.
PeFacts ReadPeFacts(const unsigned char* data, uint64_t size);

}  // namespace release
