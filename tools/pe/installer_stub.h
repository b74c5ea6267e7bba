// The installer stub, setup32-stub.exe: the installer program linked once
// with its icons, dialogs, group icons, version block and manifest but no
// payload, and its PAYLOAD_CHECKSUM record set to 0. Here it is told from
// other files, and given a payload: the resource section rebuilt with
// "TOVIALL" where windres would have put it, the checksum record set, and
// every header field that depends on sizes made right, so that the result
// equals the installer linked with that payload in its resource script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_image.h"
#include "pe/resource_section.h"

// The payload resource: RT_RCDATA "TOVIALL", language neutral.
extern const char* const PAYLOAD_RESOURCE_NAME;

struct StubFacts {
  pe::Image image;
  size_t resourceSection = 0;  // index of .rsrc
  size_t checksumSection = 0;  // index of the section holding the record
  rsrc::Tree resources;
  uint32_t recordedChecksum = 0;  // what the stub's record holds
};

// Reads a stub and checks that it is one of ours and can take a payload:
// a 32-bit x86 PE program, stripped, unsigned, with nothing behind its
// sections; the checksum record in its section; a resource section that
// reads as a tree, shares no bytes, lays out within its own size and 64 KiB
// and carries no payload yet; behind .rsrc at most the base relocations,
// their table outside .rsrc and none of them patching .rsrc or anything
// behind it; below the page size, every section at its file offset. Returns ""
// or one sentence saying what is wrong, for the file's name to precede.
std::string ReadStub(const unsigned char* data, uint64_t size, StubFacts* facts);

// The PAYLOAD_CHECKSUM that the program in data compares its payload with:
// the value of its checksum record. False when it holds no record (not a
// readable PE file, no .tovisum section, or one without the record's tag).
bool ReadChecksumRecord(const unsigned char* data, uint64_t size, uint32_t* checksum);

struct StampedInstaller {
  std::vector<unsigned char> bytes;
  uint64_t payloadOffset = 0;  // of the payload's first byte in the file
  uint32_t resourceSize = 0;   // the new .rsrc's virtual size
  std::vector<std::string> moved;  // sections that moved behind .rsrc
  bool stubAtFault = false;  // the problem StampStub told is the stub's, not the payload's
};

// The installer: the stub of facts (read by ReadStub from stub) with the
// payload as its TOVIALL resource and checksum in its record, the PE
// checksum last. Returns "" or what is wrong (a payload too large for the
// installer to read).
std::string StampStub(const unsigned char* stub, const StubFacts& facts, const unsigned char* payload,
                      uint64_t payloadSize, uint32_t checksum, StampedInstaller* out);
