// The files of a tovipack command: inputs opened with the checks every
// command makes of them, outputs found and opened under temporary names,
// the payload found in an installer, and where the report may go. Each
// returns false (or an exit code) with the failure already told on err.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "cli/command_line.h"
#include "files/file_io.h"
#include "payload/payload.h"

// An input to encode or to read: present, a regular file, readable, not
// empty, below 4 GiB. emptyProblem says what an empty file is not;
// missingRemedy, what to do when it is not there; tooLarge, why 4 GiB is
// too much.
bool OpenInput(const Context& c, const std::string& path, const char* emptyProblem, builder::MappedFile* file,
               int* exitCode, const std::string& missingRemedy = "",
               const char* tooLarge = "a member's length is a 32-bit field");

// The installer's file, which must not be empty or 2 GiB and more.
bool OpenInstaller(const Context& c, const std::string& path, builder::MappedFile* file, int* exitCode);

// Finds what an output path names; false (with the error reported) when it
// must not be written.
bool PrepareOutput(const Context& c, const std::string& path, builder::OutputFile* file, int* exitCode);

// Opens a prepared output under its temporary name.
bool OpenOutput(const Context& c, const std::string& path, builder::OutputFile* file, int* exitCode);

// Where a command's report goes: never into one of its outputs (an output
// of /dev/stdout), else the bytes it wrote would be followed by text.
FILE* ReportStream(const Context& c, std::initializer_list<const builder::OutputFile*> outputs);

// The payload of the installer at path, found the way the installer finds
// it: EXIT_OK, or EXIT_FAILED with what is wrong told. A file too short
// for what its PE header gives is called cut short; any other file without
// a payload, not an installer.
int FindInstallerPayload(const Context& c, const std::string& path, const unsigned char* data, uint64_t size,
                         PayloadLayout* layout);

// OpenInstaller, then FindInstallerPayload: EXIT_OK or the failure's code.
int OpenInstallerPayload(const Context& c, const std::string& path, builder::MappedFile* installer,
                         PayloadLayout* layout);
