// The reports of verify, summary, list and build as one JSON document each,
// for pipelines (--json). Each gives what the text report gives, a verdict
// and, on a failure, its text sentence beside a stable code; the exit code
// is the text report's. The schema is in the manual page, tovipack(1).
#pragma once

#include <cstdint>
#include <string>

#include "cli/command_line.h"
#include "cli/installer_check.h"
#include "cli/json_writer.h"

// verify or summary (command) of the installer r names, as JSON on c.out.
// started: when the build began for summary's time, 0 when not known.
int CheckAsJson(const Context& c, const char* command, const VerifyRequest& r, double started);

// A request of verify or summary that failed before the check (its
// checksum header, its DIR): the failure as JSON on c.out; returns code.
int RequestFailedAsJson(const Context& c, const char* command, const std::string& installer, int code);

// list of the installer at path, as JSON on c.out.
int ListAsJson(const Context& c, const std::string& path);

// The stable code the check gave a failure it told ("cut-short",
// "checksum-differs", ...); "" when none was told.
std::string InstallerFailureCode(const FailureRecord& failure);

// "failure": null, or the failure's code, file and sentence.
void WriteFailure(JsonWriter* j, const FailureRecord& failure, const std::string& code);

// What an installer's bytes hold, as far as they can be read: size, PE
// size, payload, checksum, members, signature, SHA-256.
void WriteInstallerFacts(JsonWriter* j, const unsigned char* data, uint64_t size);
