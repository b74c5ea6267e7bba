// The checksum of the payload this installer carries. The stub is linked
// with 0 here and tovipack build writes the real value into the record when
// it adds the payload; a test build may give PAYLOAD_CHECKSUM itself.
#include <cstdint>

#include "engine/install_session.h"
#include "engine/payload_checksum_record.h"

#ifndef PAYLOAD_CHECKSUM
#define PAYLOAD_CHECKSUM 0u
#endif

// Read-only data of its own section; the read below goes through a volatile
// lvalue, so the compiler cannot fold the zero it sees into the code.
__attribute__((section(PAYLOAD_CHECKSUM_SECTION))) extern const PayloadChecksumRecord payloadChecksumRecord;
const PayloadChecksumRecord payloadChecksumRecord = {
    {PAYLOAD_CHECKSUM_TAG[0], PAYLOAD_CHECKSUM_TAG[1], PAYLOAD_CHECKSUM_TAG[2], PAYLOAD_CHECKSUM_TAG[3],
     PAYLOAD_CHECKSUM_TAG[4], PAYLOAD_CHECKSUM_TAG[5], PAYLOAD_CHECKSUM_TAG[6], PAYLOAD_CHECKSUM_TAG[7]},
    PAYLOAD_CHECKSUM};

uint32_t ExpectedPayloadChecksum() {
  return *static_cast<const volatile uint32_t*>(&payloadChecksumRecord.checksum);
}
