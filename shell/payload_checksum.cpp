// The checksum of the payload this installer carries, from the header that
// the builder wrote when it packed that payload.
#include <cstdint>

#include "engine/install_session.h"
#include "payload_checksum.h"

uint32_t ExpectedPayloadChecksum() { return PAYLOAD_CHECKSUM; }
