// Where the installer keeps PAYLOAD_CHECKSUM: a small record in a section of
// its own. The installer program is linked once, as a stub, with a zero
// there; tovipack build finds the section by its name in the section table
// (no symbol table needed) and writes the checksum of the payload it puts
// into the resources. The record holds nothing else: no offset, size or
// address of the payload. Shared by the installer and the builder.
#pragma once

#include <cstdint>

// As GCC's section attribute needs it, and as the PE section table holds it
// (eight bytes at most, so the name sits in the header itself).
#define PAYLOAD_CHECKSUM_SECTION ".tovisum"

enum {
  SECTION_NAME_LENGTH = 8,
  CHECKSUM_TAG_LENGTH = 8,
};

// Tells the record from whatever else a section of that name might hold;
// the last character is the record's version.
constexpr char PAYLOAD_CHECKSUM_TAG[CHECKSUM_TAG_LENGTH + 1] = "TOVISUM1";

struct PayloadChecksumRecord {
  char tag[CHECKSUM_TAG_LENGTH];  // PAYLOAD_CHECKSUM_TAG, without a terminator
  uint32_t checksum;              // little-endian, as the x86 reads it
};
static_assert(sizeof(PayloadChecksumRecord) == 12, "the builder writes the record at fixed offsets");

enum {
  CHECKSUM_RECORD_SIZE = sizeof(PayloadChecksumRecord),
  CHECKSUM_FIELD_OFFSET = CHECKSUM_TAG_LENGTH,  // of checksum within the record
};
