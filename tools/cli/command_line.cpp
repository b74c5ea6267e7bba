#include "cli/command_line.h"

namespace {
FailureRecord lastFailure;
}

const FailureRecord& LastFailure() { return lastFailure; }

void ForgetFailure() { lastFailure = FailureRecord(); }

int Fail(const Context& c, const std::string& file, const std::string& problem, FailureCode code) {
  std::fprintf(c.err, "tovipack: %s: %s\n", file.c_str(), problem.c_str());
  lastFailure = {true, file, problem, code};
  return EXIT_FAILED;
}

int UsageError(const Context& c, const std::string& command, const std::string& problem) {
  std::fprintf(c.err, "tovipack %s: %s (see 'tovipack %s --help')\n", command.c_str(), problem.c_str(),
               command.c_str());
  return EXIT_USAGE;
}

bool ParseArguments(int argc, char** argv, const std::map<std::string, std::string>& known,
                    Arguments* args, std::string* problem) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; i++) {
    std::string a = argv[i];
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      args->positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      args->help = true;
      continue;
    }
    std::string name = a, value;
    bool inlineValue = false;
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    auto it = known.find(name);
    if (it == known.end()) {
      *problem = "unknown option '" + name + "'";
      return false;
    }
    if (it->second == "--json") {
      if (inlineValue) {
        *problem = "option '--json' takes no value";
        return false;
      }
      if (args->json) {
        *problem = "option '--json' given twice";
        return false;
      }
      args->json = true;
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        *problem = "option '" + name + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (args->options.count(it->second)) {
      *problem = "option '" + name + "' given twice";
      return false;
    }
    args->options[it->second] = value;
  }
  return true;
}

int ReadParseOption(const Context& c, const char* command, const Arguments& args, ParseMode* mode) {
  auto parse = args.options.find("--parse");
  if (parse == args.options.end()) return REQUEST_USABLE;
  if (parse->second == "optimal") {
    *mode = ParseMode::Optimal;
  } else if (parse->second == "greedy") {
    *mode = ParseMode::Greedy;
  } else {
    return UsageError(c, command, "--parse takes optimal or greedy, not '" + parse->second + "'");
  }
  return REQUEST_USABLE;
}

const char* ParseModeName(ParseMode mode) { return mode == ParseMode::Greedy ? "greedy" : "optimal"; }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
