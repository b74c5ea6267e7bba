#include "payload_format.h"

#include <cstdio>
#include <cstring>

const char* const InstallFileTable[INSTALL_FILE_COUNT] = {
    "tovi32.exe",  "tovilink32.exe", "tovi.hlp",    "ircintro.hlp",
    "readme.txt",  "versions.txt",   "tovi.ini",    "aliases.ini",
    "popups.ini",  "servers.ini",    "urls.ini",
};

void BuildMarker(char* out) {
  // Through a volatile pointer the compiler cannot fold "A" + "RNI" into one
  // four-byte constant, which would put the marker into our own code.
  static const char tail[] = {'R', 'N', 'I', 0};
  const char* volatile rest = tail;
  out[0] = 'A';
  out[1] = 0;
  std::strcat(out, rest);
}

MatchEvent MatchMarkerByte(const char* marker, int32_t* s, unsigned char byte) {
  if (byte == static_cast<unsigned char>(marker[*s])) {
    if (++*s == MARKER_LENGTH) {
      *s = 0;
      return MATCH_MARKER;
    }
    return MATCH_HELD;
  }
  // The breaking byte is not looked at again as a possible marker start.
  return MATCH_BROKEN;
}

void ChecksumReset(PayloadChecksum* c) {
  c->total = 0;
  c->weight = 1;
}

int FormatTargetPath(char* out, size_t outSize, const char* dir, int index) {
  out[0] = 0;
  if (index < 0 || index >= INSTALL_FILE_COUNT) return 1;
  int n = std::snprintf(out, outSize, "%s\\%s", dir, InstallFileTable[index]);
  if (n < 0 || static_cast<size_t>(n) >= outSize) {
    out[0] = 0;
    return 0;
  }
  return 1;
}
