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

}  // namespace

int RunBuildCommand(FILE* out, FILE* err, const std::vector<std::string>& positional,
                    const std::map<std::string, std::string>& options) {
  auto start = std::chrono::steady_clock::now();
  double startedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (positional.size() != 1)
    return UsageError(err, positional.empty() ? "needs DIR, the folder with the eleven files" : "takes one DIR");
  auto output = options.find("--output");
  if (output == options.end()) return UsageError(err, "needs -o INSTALLER, where the installer goes");
  EncodeOptions encode;
  auto parse = options.find("--parse");
  if (parse != options.end()) {
    if (parse->second == "greedy") {
      encode.parse = ParseMode::Greedy;
    } else if (parse->second != "optimal") {
      return UsageError(err, "--parse takes optimal or greedy, not '" + parse->second + "'");
    }
  }
  auto headerOption = options.find("--checksum-header");
  auto stubOption = options.find("--stub");
  const std::string& dir = positional[0];
  const std::string& outputPath = output->second;

  // The stub first: one that is not ours is refused before anything is written.
  StubSource stub;
  std::string problem = stubOption != options.end() ? OpenStubFile(stubOption->second, &stub) : OpenDefaultStub(&stub);
  if (!problem.empty()) return Fail(err, stub.name, problem);
  StubFacts facts;
  problem = ReadStub(stub.data, stub.size, &facts);
  if (!problem.empty()) return Fail(err, stub.name, problem);

  std::fprintf(out, "Building %s from the eleven files of %s and the stub %s\n\n", outputPath.c_str(), dir.c_str(),
               stub.name.c_str());
  MappedFile files[INSTALL_FILE_COUNT];
  PackInput inputs[INSTALL_FILE_COUNT];
  int code = OpenMembers(err, dir, files, inputs);
  if (code != EXIT_OK) return code;

  // Never over one of the inputs: the stub or DIR's files (an output that
  // does not exist yet is none of them), nor the installer as the header.
  std::vector<std::string> inputNames;
  if (stubOption != options.end()) inputNames.push_back(stubOption->second);
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) inputNames.push_back(JoinPath(dir, InstallFileTable[k]));
  std::vector<std::string> outputs = {outputPath};
  if (headerOption != options.end()) outputs.push_back(headerOption->second);
  for (const std::string& o : outputs)
    for (const std::string& input : inputNames)
      if (IsSameFile(o, input)) return Fail(err, o, "is " + input + ", an input of the build; give another name");
  if (outputs.size() > 1 && (outputs[0] == outputs[1] || IsSameFile(outputs[0], outputs[1])))
    return Fail(err, outputs[1], "is the installer's own name; give the header another");

  // Everything under temporary names until the installer has passed.
  OutputFile installer, payloadFile, header;
  if (!installer.Open(outputPath, &problem) || !payloadFile.Open(outputPath, &problem))
    return Fail(err, outputPath, problem);
  if (headerOption != options.end() && !header.Open(headerOption->second, &problem))
    return Fail(err, headerOption->second, problem);

  auto encodeStart = std::chrono::steady_clock::now();
  PackResult packed = WritePayload(inputs, encode, payloadFile.Stream());
  if (!packed.ok) {
    if (packed.failedMember < 0) return Fail(err, outputPath, packed.error);
    return Fail(err, JoinPath(dir, InstallFileTable[packed.failedMember]), packed.error);
  }
  if (std::fflush(payloadFile.Stream()) != 0)
    return Fail(err, outputPath, std::string("cannot be written: ") + std::strerror(errno));
  double encodeSeconds = SecondsSince(encodeStart);

  auto stampStart = std::chrono::steady_clock::now();
  MappedFile payload;
  if (!payload.Open(payloadFile.TempPath(), &problem)) return Fail(err, outputPath, problem);
  StampedInstaller stamped;
  problem = StampStub(stub.data, facts, payload.Data(), payload.Size(), packed.checksum, &stamped);
  if (!problem.empty()) return Fail(err, dir, "the payload of its files " + problem);
  // The stub's own bytes end up ahead of the payload: a marker among them,
  // or a partial one at their end, would hide the payload from the reader.
  PayloadLayout layout;
  problem = LocatePayload(stamped.bytes.data(), stamped.bytes.size(), &layout);
  if (problem.empty() && layout.members[0].marker != stamped.payloadOffset)
    problem = Format("the reader finds a payload at offset %s, not at %s where it was put",
                     Grouped(layout.members[0].marker).c_str(), Grouped(stamped.payloadOffset).c_str());
  if (!problem.empty())
    return Fail(err, stub.name, "cannot carry a payload: in the installer built from it, " + problem);
  if (std::fwrite(stamped.bytes.data(), 1, stamped.bytes.size(), installer.Stream()) != stamped.bytes.size() ||
      std::fflush(installer.Stream()) != 0)
    return Fail(err, outputPath, std::string("cannot be written: ") + std::strerror(errno));
  double stampSeconds = SecondsSince(stampStart);

  // The check make installer ends with, on the file as written.
  auto verifyStart = std::chrono::steady_clock::now();
  std::string checksum = Format("0x%08X", packed.checksum);
  Captured summary = RunCaptured(outputPath, {"summary", installer.TempPath(), dir, "--checksum", checksum,
                                              "--started", Format("%.6f", startedAt)});
  double verifySeconds = SecondsSince(verifyStart);
  for (std::string* text : {&summary.out, &summary.err}) {
    ReplaceAll(text, installer.TempPath(), outputPath);
    ReplaceAll(text, BaseName(installer.TempPath()), BaseName(outputPath));
  }
  if (summary.code != EXIT_OK) {
    std::fputs(summary.err.c_str(), err);
    return summary.code;
  }

  if (header.Stream()) {
    std::string text = ChecksumHeaderText(packed.checksum);
    if (std::fwrite(text.data(), 1, text.size(), header.Stream()) != text.size())
      return Fail(err, headerOption->second, std::string("cannot be written: ") + std::strerror(errno));
  }
  if (!installer.Commit(&problem)) return Fail(err, outputPath, problem);
  if (header.Stream() && !header.Commit(&problem)) return Fail(err, headerOption->second, problem);

  std::string moved;
  for (const std::string& name : stamped.moved) moved += ", " + name + " moved behind it";
  std::fprintf(out, "stub       %s bytes; .rsrc rebuilt with TOVIALL (%s bytes, %zu resources)%s; checksum record "
               "set to %s\n",
               Grouped(stub.size).c_str(), Grouped(stamped.resourceSize).c_str(),
               rsrc::ResourceCount(facts.resources) + 1, moved.c_str(), checksum.c_str());
  if (headerOption != options.end())
    std::fprintf(out, "header     %s: PAYLOAD_CHECKSUM %s\n", headerOption->second.c_str(), checksum.c_str());
  std::fprintf(out, "%s", summary.out.c_str());
  std::fprintf(out, "build      %.3f s encoding (%s parse), %.3f s building around the stub, %.3f s verifying, "
               "%.3f s in all\n",
               encodeSeconds, ParseName(encode.parse).c_str(), stampSeconds, verifySeconds, SecondsSince(start));
  return EXIT_OK;
}
