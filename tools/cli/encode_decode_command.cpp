// tovipack encode and decode: one file into one member stream, checked
// by decoding it again, and one member stream back into its file.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "cli/command_files.h"
#include "cli/command_handlers.h"
#include "text_format.h"

using builder::MappedFile;
using builder::OutputFile;
using text::Grouped;
using text::Percent;

namespace {

// "the input IN as well" or, when the two names are the same, "the input as well".
std::string SameAsInput(const std::string& outPath, const std::string& inPath) {
  return outPath == inPath ? "is the input as well" : "is the input " + inPath + " as well";
}

const char* const TOVIPACK_FAULT = "this is a fault of tovipack: please report it with this file";

// Reads back the member stream just written and decodes it against its
// input: what encode keeps has been decoded once by the installer's decoder.
std::string CheckWrittenMember(OutputFile* out, const MappedFile& in) {
  MappedFile written;
  std::string problem;
  if (!out->ReadBack(&written, &problem)) return problem;
  return CheckMemberStream(written.Data(), written.Size(), in.Data(), in.Size());
}

}  // namespace

int RunEncode(const Context& c, const Arguments& args) {
  if (args.positional.size() != 2)
    return UsageError(c, "encode", args.positional.size() < 2 ? "needs IN and OUT" : "takes only IN and OUT");
  EncodeOptions options;
  int parsed = ReadParseOption(c, "encode", args, &options.parse);
  if (parsed != REQUEST_USABLE) return parsed;
  const std::string& inPath = args.positional[0];
  const std::string& outPath = args.positional[1];
  MappedFile in;
  OutputFile out;
  int code = EXIT_OK;
  if (!OpenInput(c, inPath, "is empty: a member must hold at least one byte; give a file that is not empty", &in,
                 &code) ||
      !PrepareOutput(c, outPath, &out, &code))
    return code;
  if (builder::SameFile(out.Identity(), in.Identity()))
    return Fail(c, outPath, SameAsInput(outPath, inPath) + "; give the member stream another name");
  if (!OpenOutput(c, outPath, &out, &code)) return code;
  auto start = std::chrono::steady_clock::now();
  FILE* stream = out.Stream();
  EncodeResult result = EncodeCatching(in.Data(), in.Size(), options, [stream](const unsigned char* p, size_t n) {
    return std::fwrite(p, 1, n, stream) == n;
  });
  if (result.sinkFailed) return Fail(c, outPath, std::string("cannot be written: ") + std::strerror(errno));
  if (!result.ok) return Fail(c, inPath, result.error);
  double seconds = SecondsSince(start);
  std::string problem = CheckWrittenMember(&out, in);
  if (!problem.empty()) return Fail(c, inPath, problem + "; " + TOVIPACK_FAULT);
  if (!out.Commit(&problem)) return Fail(c, outPath, problem);
  std::fprintf(ReportStream(c, {&out}), "%s: %s bytes -> %s: %s bytes (%.1f%%), %.1f MB/s\n", inPath.c_str(),
               Grouped(in.Size()).c_str(), outPath.c_str(), Grouped(result.stats.memberBytes).c_str(),
               Percent(result.stats.memberBytes, in.Size()), seconds > 0 ? in.Size() / seconds / 1e6 : 0.0);
  return EXIT_OK;
}

int RunDecode(const Context& c, const Arguments& args) {
  if (args.positional.size() != 2)
    return UsageError(c, "decode", args.positional.size() < 2 ? "needs IN and OUT" : "takes only IN and OUT");
  const std::string& inPath = args.positional[0];
  const std::string& outPath = args.positional[1];
  MappedFile in;
  OutputFile out;
  int code = EXIT_OK;
  if (!OpenInput(c, inPath, "is empty: not a member stream", &in, &code) || !PrepareOutput(c, outPath, &out, &code))
    return code;
  if (builder::SameFile(out.Identity(), in.Identity()))
    return Fail(c, outPath, SameAsInput(outPath, inPath) + "; give the decoded file another name");
  if (!OpenOutput(c, outPath, &out, &code)) return code;
  bool refused = false;
  std::string problem = DecodeMemberBytes(in.Data(), in.Size(), out.Stream(), DecodedSink(), &refused);
  if (refused) return Fail(c, outPath, std::string("cannot be written: ") + std::strerror(errno));
  if (!problem.empty())
    return Fail(c, inPath, "not a whole member stream: " + problem + "; give a file that 'tovipack encode' wrote");
  if (!out.Commit(&problem)) return Fail(c, outPath, problem);
  return EXIT_OK;
}
