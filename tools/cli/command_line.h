// What every tovipack command shares: the two streams it reports on, its
// arguments as read from the command line, and its failures, each told as
// one line naming the file or the command and the problem.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "encoder/encoder.h"
#include "payload/failure_code.h"

struct Context {
  FILE* out;
  FILE* err;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // by canonical name
  bool help = false;
  bool json = false;  // --json, for the commands that name it: a JSON report
};

// The last failure told by Fail, with the code its check gave it, for a
// JSON report.
struct FailureRecord {
  bool told = false;
  std::string file;
  std::string problem;
  FailureCode code = FailureCode::None;
};
const FailureRecord& LastFailure();
void ForgetFailure();

// What a request parser returns when the arguments are usable; any other
// value is the exit code of the error it has already told.
enum { REQUEST_USABLE = -1 };

// Reads "--name value", "--name=value", short aliases and "--" for the
// options named in 'known' (alias -> canonical name); --json, when known,
// takes no value and sets json.
bool ParseArguments(int argc, char** argv, const std::map<std::string, std::string>& known,
                    Arguments* args, std::string* problem);

// "tovipack: FILE: PROBLEM" on err; returns EXIT_FAILED. code: what the
// JSON reports call it, for the failures of an installer's checks.
int Fail(const Context& c, const std::string& file, const std::string& problem,
         FailureCode code = FailureCode::None);

// "tovipack COMMAND: PROBLEM (see 'tovipack COMMAND --help')" on err;
// returns EXIT_USAGE.
int UsageError(const Context& c, const std::string& command, const std::string& problem);

// The --parse option of command into *mode (left as it is when the option
// is not given): REQUEST_USABLE, or the usage error's exit code.
int ReadParseOption(const Context& c, const char* command, const Arguments& args, ParseMode* mode);

// "optimal" or "greedy".
const char* ParseModeName(ParseMode mode);

double SecondsSince(std::chrono::steady_clock::time_point start);
