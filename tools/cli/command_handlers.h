// The commands that the command table in commands.cpp runs, each in a file
// of its own. Each takes its arguments as read and returns the exit code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/command_line.h"

int RunBuild(const Context& c, const Arguments& args);    // build_command.cpp
int RunPack(const Context& c, const Arguments& args);     // pack_command.cpp
int RunVerify(const Context& c, const Arguments& args);   // verify_summary_command.cpp
int RunSummary(const Context& c, const Arguments& args);  // verify_summary_command.cpp
int RunList(const Context& c, const Arguments& args);     // list_extract_command.cpp
int RunExtract(const Context& c, const Arguments& args);  // list_extract_command.cpp
int RunEncode(const Context& c, const Arguments& args);   // encode_decode_command.cpp
int RunDecode(const Context& c, const Arguments& args);   // encode_decode_command.cpp
int RunVersion(const Context& c);                         // version_command.cpp

// The check that summary makes, on an installer that build holds before it
// is given its name: called name, against DIR's files and the checksum its
// record was set to. EXIT_OK with what summary prints in *text, or the
// failure, told on err as summary tells it.
int SummarizeBuiltInstaller(FILE* err, const std::string& name, const unsigned char* data, uint64_t size,
                            const std::string& dir, uint32_t checksum, double startedAt, std::string* text);
