// The check that verify and summary make of an installer, and build of the
// one it has just made: what it is checked against, read from the command
// line, and what an installer that passed was found to hold.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command_line.h"
#include "payload/payload.h"
#include "pe/release_info.h"

// What verify and summary check an installer against.
struct VerifyRequest {
  std::string path;
  std::string dir;  // the files it should carry, or empty
  bool haveChecksum = false;
  uint32_t checksum = 0;
  std::string checksumSource;  // where the checksum came from, for the texts
  bool haveSize = false;
  uint64_t size = 0;
  std::string sha256;  // published, lower case; empty when not given
};

// What they found in an installer that passed.
struct VerifyFindings {
  uint64_t size = 0;
  release::PeFacts pe;
  PayloadLayout layout;
  uint32_t checksum = 0;
  bool haveRecord = false;  // the installer's own checksum record, .tovisum
  uint32_t record = 0;
  std::string sha256;
};

// What the installer in data would itself refuse of its payload (layout):
// a checksum that differs from its record (*record filled, when it has
// one), or the marker's four bytes where its reader relies on their
// absence. "" or the problem, with what the installer would then show,
// and its code in *code when given.
std::string InstallerRefusal(const unsigned char* data, uint64_t size, const PayloadLayout& layout,
                             bool* haveRecord = nullptr, uint32_t* record = nullptr, FailureCode* code = nullptr);


// Reads the arguments of verify or summary (command) into r:
// REQUEST_USABLE, or the exit code of the error already told.
int ParseVerifyRequest(const Context& c, const char* command, const Arguments& args, VerifyRequest* r);

// Everything verify checks, on the file r names: EXIT_OK with *f filled,
// or the exit code of the failure already told.
int CheckInstaller(const Context& c, const VerifyRequest& r, VerifyFindings* f);

// The same on an installer's bytes held in memory, called r.path.
int CheckInstallerBytes(const Context& c, const VerifyRequest& r, const unsigned char* data, uint64_t size,
                        VerifyFindings* f);
