// tovipack build: a complete installer from the eleven files and the stub,
// with no compiler: the payload packed, put into a copy of the stub, and
// checked the way make installer checks an installer, before the file is
// given its name.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// positional holds DIR; options, by their long names: --output (needed),
// --stub, --checksum-header, --parse. Returns the process exit code.
int RunBuildCommand(FILE* out, FILE* err, const std::vector<std::string>& positional,
                    const std::map<std::string, std::string>& options);
