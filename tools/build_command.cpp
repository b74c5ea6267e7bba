#include "build_command.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "commands.h"
#include "file_io.h"
#include "installer_stub.h"
#include "payload.h"
#include "same_file.h"
#include "stub_locator.h"
#include "text_format.h"

using builder::JoinPath;
using builder::MappedFile;
using builder::OutputFile;
using text::Format;
using text::Grouped;

namespace {

int Fail(FILE* err, const std::string& file, const std::string& problem) {
  std::fprintf(err, "tovipack: %s: %s\n", file.c_str(), problem.c_str());
  return EXIT_FAILED;
}

int UsageError(FILE* err, const std::string& problem) {
  std::fprintf(err, "tovipack build: %s (see 'tovipack build --help')\n", problem.c_str());
  return EXIT_USAGE;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// The eleven files pack takes, with the same checks.
int OpenMembers(FILE* err, const std::string& dir, MappedFile (&files)[INSTALL_FILE_COUNT],
                PackInput (&inputs)[INSTALL_FILE_COUNT]) {
  if (!builder::IsDirectory(dir)) return Fail(err, dir, "no such directory; give the folder that holds the eleven files");
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    std::string path = JoinPath(dir, InstallFileTable[k]);
    std::string problem;
    if (!files[k].Open(path, &problem)) {
      if (problem.compare(0, 12, "no such file") == 0)
        problem += "; " + dir + " must hold all eleven files (see 'tovipack build --help')";
      return Fail(err, path, problem);
    }
    if (files[k].Size() == 0)
      return Fail(err, path, "is empty: a member must hold at least one byte; put the real file there");
    if (files[k].Size() > MEMBER_SIZE_LIMIT)
      return Fail(err, path, "is 4 GiB or larger: a member's length is a 32-bit field");
    inputs[k] = {files[k].Data(), files[k].Size()};
  }
  return EXIT_OK;
}

// What a tovipack command run in this process printed.
struct Captured {
  int code = EXIT_FAILED;
  std::string out, err;
};

std::string ReadBack(const OutputFile& log) {
  if (std::fflush(log.Stream()) != 0) return "";
  MappedFile file;
  std::string problem;
  if (!file.Open(log.TempPath(), &problem) || file.Size() == 0) return "";
  return std::string(reinterpret_cast<const char*>(file.Data()), static_cast<size_t>(file.Size()));
}

// Runs another command of tovipack on the files build holds under their
// temporary names; its output is caught (in temporary files beside near,
// never kept) so that those names can be told as the files they become.
Captured RunCaptured(const std::string& near, std::vector<std::string> args) {
  Captured c;
  OutputFile out, err;
  std::string problem;
  if (!out.Open(near, &problem) || !err.Open(near, &problem)) {
    c.err = "tovipack: " + near + ": " + problem + "\n";
    return c;
  }
  args.insert(args.begin(), "tovipack");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  c.code = TovipackMain(static_cast<int>(args.size()), argv.data(), out.Stream(), err.Stream());
  c.out = ReadBack(out);
  c.err = ReadBack(err);
  return c;
}

std::string ParseName(ParseMode mode) { return mode == ParseMode::Greedy ? "greedy" : "optimal"; }

// What build was asked to do.
struct BuildRequest {
  std::string dir, outputPath, headerPath, stubPath;  // header and stub: empty when not given
  EncodeOptions encode;
};

// Returns -1 when the arguments are usable, else the usage error's exit code.
int ParseBuildRequest(FILE* err, const std::vector<std::string>& positional,
                      const std::map<std::string, std::string>& options, BuildRequest* r) {
  if (positional.size() != 1)
    return UsageError(err, positional.empty() ? "needs DIR, the folder with the eleven files" : "takes one DIR");
  auto output = options.find("--output");
  if (output == options.end()) return UsageError(err, "needs -o INSTALLER, where the installer goes");
  auto parse = options.find("--parse");
  if (parse != options.end()) {
    if (parse->second == "greedy") {
      r->encode.parse = ParseMode::Greedy;
    } else if (parse->second != "optimal") {
      return UsageError(err, "--parse takes optimal or greedy, not '" + parse->second + "'");
    }
  }
  r->dir = positional[0];
  r->outputPath = output->second;
  auto header = options.find("--checksum-header"), stub = options.find("--stub");
  if (header != options.end()) r->headerPath = header->second;
  if (stub != options.end()) r->stubPath = stub->second;
  return -1;
}

// Never over one of the inputs, the stub or DIR's files (an output that
// does not exist yet is none of them), nor the installer as the header.
int CheckOutputsAreNew(FILE* err, const BuildRequest& r) {
  std::vector<std::string> inputs;
  if (!r.stubPath.empty()) inputs.push_back(r.stubPath);
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) inputs.push_back(JoinPath(r.dir, InstallFileTable[k]));
  std::vector<std::string> outputs = {r.outputPath};
  if (!r.headerPath.empty()) outputs.push_back(r.headerPath);
  for (const std::string& o : outputs)
    for (const std::string& input : inputs)
      if (IsSameFile(o, input)) return Fail(err, o, "is " + input + ", an input of the build; give another name");
  if (!r.headerPath.empty() && (r.headerPath == r.outputPath || IsSameFile(r.headerPath, r.outputPath)))
    return Fail(err, r.headerPath, "is the installer's own name; give the header another");
  return EXIT_OK;
}

// The stub's own bytes end up ahead of the payload: a marker among them, or
// a partial one at their end, would hide the payload from the reader.
std::string CheckReaderFindsPayload(const StampedInstaller& stamped) {
  PayloadLayout layout;
  std::string problem = LocatePayload(stamped.bytes.data(), stamped.bytes.size(), &layout);
  if (problem.empty() && layout.members[0].marker != stamped.payloadOffset)
    problem = Format("the reader finds a payload at offset %s, not at %s where it was put",
                     Grouped(layout.members[0].marker).c_str(), Grouped(stamped.payloadOffset).c_str());
  return problem;
}

// The check make installer ends with (summary, which verifies), run on the
// installer as written under its temporary name, its texts naming it as it
// will be named.
Captured VerifyWritten(const BuildRequest& r, const OutputFile& installer, uint32_t checksum, double startedAt) {
  Captured summary = RunCaptured(r.outputPath, {"summary", installer.TempPath(), r.dir, "--checksum",
                                                Format("0x%08X", checksum), "--started", Format("%.6f", startedAt)});
  for (std::string* text : {&summary.out, &summary.err}) {
    ReplaceAll(text, installer.TempPath(), r.outputPath);
    ReplaceAll(text, BaseName(installer.TempPath()), BaseName(r.outputPath));
  }
  return summary;
}

void ReportStub(FILE* out, const BuildRequest& r, const StubSource& stub, const StubFacts& facts,
                const StampedInstaller& stamped, uint32_t checksum) {
  std::string moved;
  for (const std::string& name : stamped.moved) moved += ", " + name + " moved behind it";
  std::fprintf(out, "stub       %s bytes; .rsrc rebuilt with TOVIALL (%s bytes, %zu resources)%s; checksum record "
               "set to 0x%08X\n",
               Grouped(stub.size).c_str(), Grouped(stamped.resourceSize).c_str(),
               rsrc::ResourceCount(facts.resources) + 1, moved.c_str(), checksum);
  if (!r.headerPath.empty())
    std::fprintf(out, "header     %s: PAYLOAD_CHECKSUM 0x%08X\n", r.headerPath.c_str(), checksum);
}

}  // namespace

int RunBuildCommand(FILE* out, FILE* err, const std::vector<std::string>& positional,
                    const std::map<std::string, std::string>& options) {
  auto start = std::chrono::steady_clock::now();
  double startedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  BuildRequest r;
  int code = ParseBuildRequest(err, positional, options, &r);
  if (code >= 0) return code;

  // The stub first: one that is not ours is refused before anything is written.
  StubSource stub;
  std::string problem = r.stubPath.empty() ? OpenDefaultStub(&stub) : OpenStubFile(r.stubPath, &stub);
  StubFacts facts;
  if (problem.empty()) problem = ReadStub(stub.data, stub.size, &facts);
  if (!problem.empty()) return Fail(err, stub.name, problem);
  std::fprintf(out, "Building %s from the eleven files of %s and the stub %s\n\n", r.outputPath.c_str(),
               r.dir.c_str(), stub.name.c_str());
  MappedFile files[INSTALL_FILE_COUNT];
  PackInput inputs[INSTALL_FILE_COUNT];
  if ((code = OpenMembers(err, r.dir, files, inputs)) != EXIT_OK) return code;
  if ((code = CheckOutputsAreNew(err, r)) != EXIT_OK) return code;

  // Everything under temporary names until the installer has passed.
  OutputFile installer, payloadFile, header;
  if (!installer.Open(r.outputPath, &problem) || !payloadFile.Open(r.outputPath, &problem))
    return Fail(err, r.outputPath, problem);
  if (!r.headerPath.empty() && !header.Open(r.headerPath, &problem)) return Fail(err, r.headerPath, problem);

  auto encodeStart = std::chrono::steady_clock::now();
  PackResult packed = WritePayload(inputs, r.encode, payloadFile.Stream());
  if (!packed.ok)
    return Fail(err, packed.failedMember < 0 ? r.outputPath : JoinPath(r.dir, InstallFileTable[packed.failedMember]),
                packed.error);
  if (std::fflush(payloadFile.Stream()) != 0)
    return Fail(err, r.outputPath, std::string("cannot be written: ") + std::strerror(errno));
  double encodeSeconds = SecondsSince(encodeStart);

  auto stampStart = std::chrono::steady_clock::now();
  MappedFile payload;
  if (!payload.Open(payloadFile.TempPath(), &problem)) return Fail(err, r.outputPath, problem);
  StampedInstaller stamped;
  problem = StampStub(stub.data, facts, payload.Data(), payload.Size(), packed.checksum, &stamped);
  if (!problem.empty()) return Fail(err, r.dir, "the payload of its files " + problem);
  problem = CheckReaderFindsPayload(stamped);
  if (!problem.empty()) return Fail(err, stub.name, "cannot carry a payload: in the installer built from it, " + problem);
  if (std::fwrite(stamped.bytes.data(), 1, stamped.bytes.size(), installer.Stream()) != stamped.bytes.size() ||
      std::fflush(installer.Stream()) != 0)
    return Fail(err, r.outputPath, std::string("cannot be written: ") + std::strerror(errno));
  double stampSeconds = SecondsSince(stampStart);

  auto verifyStart = std::chrono::steady_clock::now();
  Captured summary = VerifyWritten(r, installer, packed.checksum, startedAt);
  double verifySeconds = SecondsSince(verifyStart);
  if (summary.code != EXIT_OK) {
    std::fputs(summary.err.c_str(), err);
    return summary.code;
  }
  if (header.Stream()) {
    std::string text = ChecksumHeaderText(packed.checksum);
    if (std::fwrite(text.data(), 1, text.size(), header.Stream()) != text.size())
      return Fail(err, r.headerPath, std::string("cannot be written: ") + std::strerror(errno));
  }
  if (!installer.Commit(&problem)) return Fail(err, r.outputPath, problem);
  if (header.Stream() && !header.Commit(&problem)) return Fail(err, r.headerPath, problem);

  ReportStub(out, r, stub, facts, stamped, packed.checksum);
  std::fprintf(out, "%s", summary.out.c_str());
  std::fprintf(out, "build      %.3f s encoding (%s parse), %.3f s building around the stub, %.3f s verifying, "
               "%.3f s in all\n",
               encodeSeconds, ParseName(r.encode.parse).c_str(), stampSeconds, verifySeconds, SecondsSince(start));
  return EXIT_OK;
}
