// The command table and the entry point: which handler runs for which
// command, with which options, and the help that tells of them.
#include "cli/commands.h"

#include <exception>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "cli/command_handlers.h"
#include "cli/help_texts.h"
#include "files/file_io.h"

namespace {

struct Command {
  const char* name;
  const char* help;
  int (*run)(const Context&, const Arguments&);
  std::map<std::string, std::string> options;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"build", BUILD_HELP, RunBuild,
       {{"-o", "--output"}, {"--output", "--output"}, {"--stub", "--stub"},
        {"--checksum-header", "--checksum-header"}, {"--parse", "--parse"}, {"--json", "--json"}}},
      {"pack", PACK_HELP, RunPack,
       {{"-o", "--output"}, {"--output", "--output"}, {"--checksum-header", "--checksum-header"},
        {"--parse", "--parse"}}},
      {"verify", VERIFY_HELP, RunVerify,
       {{"--checksum", "--checksum"}, {"--checksum-header", "--checksum-header"},
        {"--expect-size", "--expect-size"}, {"--expect-sha256", "--expect-sha256"}, {"--json", "--json"}}},
      {"summary", SUMMARY_HELP, RunSummary,
       {{"--checksum", "--checksum"}, {"--checksum-header", "--checksum-header"}, {"--started", "--started"},
        {"--json", "--json"}}},
      {"list", LIST_HELP, RunList, {{"--json", "--json"}}},
      {"extract", EXTRACT_HELP, RunExtract, {}},
      {"encode", ENCODE_HELP, RunEncode, {{"--parse", "--parse"}}},
      {"decode", DECODE_HELP, RunDecode, {}},
  };
  return commands;
}

}  // namespace

int TovipackMain(int argc, char** argv, FILE* out, FILE* err) {
  Context c{out, err};
  if (argc < 2) {
    std::fputs(GENERAL_HELP, err);
    return EXIT_USAGE;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    if (name == "help" && argc > 2) {
      for (const Command& command : Commands()) {
        if (argv[2] == std::string(command.name)) {
          std::fputs(command.help, out);
          return EXIT_OK;
        }
      }
    }
    std::fputs(GENERAL_HELP, out);
    return EXIT_OK;
  }
  if (name == "--version") return RunVersion(c);
  for (const Command& command : Commands()) {
    if (name != command.name) continue;
    Arguments args;
    std::string problem;
    bool parsed = ParseArguments(argc - 2, argv + 2, command.options, &args, &problem);
    if (args.help) {
      std::fputs(command.help, out);
      return EXIT_OK;
    }
    if (!parsed) return UsageError(c, command.name, problem);
    builder::InstallInterruptCleanup();
    ForgetFailure();
    // A fault of tovipack ends as an error like any other; unwinding has
    // removed the temporary files by the time it is reported.
    try {
      return command.run(c, args);
    } catch (const std::bad_alloc&) {
      std::fprintf(err, "tovipack %s: ran out of memory; nothing was written\n", command.name);
    } catch (const std::exception& e) {
      std::fprintf(err, "tovipack %s: internal fault (%s); nothing was written; please report it\n", command.name,
                   e.what());
    } catch (...) {
      std::fprintf(err, "tovipack %s: internal fault; nothing was written; please report it\n", command.name);
    }
    return EXIT_FAILED;
  }
  std::fprintf(err, "tovipack: unknown command '%s' (see 'tovipack --help')\n", name.c_str());
  return EXIT_USAGE;
}
