// tovipack build: a complete installer from the eleven files and the stub,
// with no compiler: the payload packed, put into a copy of the stub, and
// checked the way make installer checks an installer, before the file is
// given its name.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "cli/command_files.h"
#include "cli/command_handlers.h"
#include "cli/json_report.h"
#include "files/file_io.h"
#include "payload/payload.h"
#include "pe/installer_stub.h"
#include "pe/release_info.h"
#include "pe/stub_locator.h"
#include "text_format.h"
#include "tovipack_version.h"

using builder::JoinPath;
using builder::MappedFile;
using builder::OutputFile;
using builder::SameFile;
using text::Format;
using text::Grouped;

namespace {

// The eleven files pack takes, with the same checks.
int OpenMembers(const Context& c, const std::string& dir, MappedFile (&files)[INSTALL_FILE_COUNT],
                PackInput (&inputs)[INSTALL_FILE_COUNT]) {
  if (!builder::IsDirectory(dir)) return Fail(c, dir, "no such directory; give the folder that holds the eleven files");
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    std::string path = JoinPath(dir, InstallFileTable[k]);
    std::string problem;
    if (!files[k].Open(path, &problem)) {
      if (problem.compare(0, 12, "no such file") == 0)
        problem += "; " + dir + " must hold all eleven files (see 'tovipack build --help')";
      return Fail(c, path, problem);
    }
    if (files[k].Size() == 0)
      return Fail(c, path, "is empty: a member must hold at least one byte; put the real file there");
    if (files[k].Size() > MEMBER_SIZE_LIMIT)
      return Fail(c, path, "is 4 GiB or larger: a member's length is a 32-bit field");
    inputs[k] = {files[k].Data(), files[k].Size()};
  }
  return EXIT_OK;
}

// What build was asked to do.
struct BuildRequest {
  std::string dir, outputPath, headerPath, stubPath;  // header and stub: empty when not given
  EncodeOptions encode;
};

int ParseBuildRequest(const Context& c, const Arguments& args, BuildRequest* r) {
  if (args.positional.size() != 1)
    return UsageError(c, "build", args.positional.empty() ? "needs DIR, the folder with the eleven files"
                                                          : "takes one DIR");
  auto output = args.options.find("--output");
  if (output == args.options.end()) return UsageError(c, "build", "needs -o INSTALLER, where the installer goes");
  int code = ReadParseOption(c, "build", args, &r->encode.parse);
  if (code != REQUEST_USABLE) return code;
  r->dir = args.positional[0];
  r->outputPath = output->second;
  auto header = args.options.find("--checksum-header"), stub = args.options.find("--stub");
  if (header != args.options.end()) r->headerPath = header->second;
  if (stub != args.options.end()) r->stubPath = stub->second;
  return REQUEST_USABLE;
}

// The installer and the header, each a file of its own and never one of
// the inputs (the stub or DIR's files, by any name or link): found before
// anything is encoded.
int PrepareOutputs(const Context& c, const BuildRequest& r, const StubSource& stub,
                   const MappedFile (&files)[INSTALL_FILE_COUNT], OutputFile* installer, OutputFile* header) {
  std::string problem;
  if (!installer->Prepare(r.outputPath, &problem)) return Fail(c, r.outputPath, problem);
  if (!r.headerPath.empty() && !header->Prepare(r.headerPath, &problem)) return Fail(c, r.headerPath, problem);
  struct Input {
    const builder::FileIdentity& identity;  // of tovipack.exe for the stub it carries
    std::string path;
  };
  std::vector<Input> inputs = {{stub.file.Identity().known ? stub.file.Identity() : stub.carrier, stub.name}};
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) inputs.push_back({files[k].Identity(), JoinPath(r.dir, InstallFileTable[k])});
  for (const OutputFile* output : {installer, header}) {
    if (output == header && r.headerPath.empty()) continue;
    const std::string& path = output == installer ? r.outputPath : r.headerPath;
    for (const Input& input : inputs)
      if (SameFile(output->Identity(), input.identity))
        return Fail(c, path, "is " + input.path + ", an input of the build; give another name");
  }
  if (!r.headerPath.empty() && SameFile(header->Identity(), installer->Identity()))
    return Fail(c, r.headerPath, "is the installer's own name; give the header another");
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
  // Where the reader passes over them (behind a byte that starts a match of
  // its own), the stub's bytes still break the rule the check holds the
  // installer to; they are the stub's, not the output's.
  std::vector<uint64_t> ahead = FindRawMarkers(stamped.bytes.data(), stamped.payloadOffset, 1);
  if (problem.empty() && !ahead.empty())
    problem = Format("the marker's four bytes stand at offset %s, ahead of the payload at offset %s",
                     Grouped(ahead[0]).c_str(), Grouped(stamped.payloadOffset).c_str());
  return problem;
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

// What build did, for its JSON report: filled as far as it got.
struct BuildRecord {
  bool json = false;
  BuildRequest request;
  std::string stubName;  // as the failures name it, found or not
  bool haveStub = false, stubEmbedded = false;
  uint64_t stubSize = 0;
  std::string stubSha256;
  bool reportToErr = false;  // the output is the standard output's file
  bool packed = false;
  uint32_t checksum = 0;
  bool verifying = false, verified = false;
  std::vector<unsigned char> installer;  // as written and checked
  double encodeSeconds = 0, stampSeconds = 0, verifySeconds = 0;
};

int Build(const Context& c, const Arguments& args, BuildRecord* record) {
  auto start = std::chrono::steady_clock::now();
  double startedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  BuildRequest& r = record->request;
  int code = ParseBuildRequest(c, args, &r);
  if (code != REQUEST_USABLE) return code;

  // The stub first: one that is not ours is refused before anything is written.
  StubSource stub;
  std::string problem = r.stubPath.empty() ? OpenDefaultStub(&stub) : OpenStubFile(r.stubPath, &stub);
  record->stubName = stub.name;
  if (problem.empty() && record->json) {
    record->haveStub = true;
    record->stubEmbedded = stub.embedded;
    record->stubSize = stub.size;
    record->stubSha256 = release::Sha256Hex(stub.data, stub.size);
  }
  StubFacts facts;
  if (problem.empty()) problem = ReadStub(stub.data, stub.size, &facts);
  if (!problem.empty()) return Fail(c, stub.name, problem);
  MappedFile files[INSTALL_FILE_COUNT];
  PackInput inputs[INSTALL_FILE_COUNT];
  if ((code = OpenMembers(c, r.dir, files, inputs)) != EXIT_OK) return code;
  OutputFile installer, header;
  if ((code = PrepareOutputs(c, r, stub, files, &installer, &header)) != EXIT_OK) return code;
  // Never into one of the outputs (an output of /dev/stdout).
  FILE* report = ReportStream(c, {&installer, r.headerPath.empty() ? nullptr : &header});
  record->reportToErr = report != c.out;
  if (!record->json)
    std::fprintf(report, "Building %s from the eleven files of %s and the stub %s\n\n", r.outputPath.c_str(),
                 r.dir.c_str(), stub.name.c_str());
  // Everything under temporary names until the installer has passed.
  if (!installer.Open(&problem)) return Fail(c, r.outputPath, problem);
  if (!r.headerPath.empty() && !header.Open(&problem)) return Fail(c, r.headerPath, problem);

  auto encodeStart = std::chrono::steady_clock::now();
  // Room for the payload at the start: growing would copy it, with both
  // copies held at once. Pages reserved and never written take no memory.
  std::vector<unsigned char> payload;
  uint64_t inputBytes = 0;
  for (const PackInput& input : inputs) inputBytes += input.size;
  payload.reserve(static_cast<size_t>(inputBytes + inputBytes / 8 + (1 << 16)));
  PackResult packed = WritePayload(inputs, r.encode, [&payload](const unsigned char* p, size_t n) {
    payload.insert(payload.end(), p, p + n);
    return true;
  });
  if (!packed.ok)
    return Fail(c, packed.failedMember == FAILED_OUTPUT ? r.outputPath : JoinPath(r.dir, InstallFileTable[packed.failedMember]),
                packed.error);
  double encodeSeconds = SecondsSince(encodeStart);
  record->packed = true;
  record->checksum = packed.checksum;
  record->encodeSeconds = encodeSeconds;

  // The check decodes against DIR's files afresh; held meanwhile, their
  // bytes would add to the peak.
  for (MappedFile& file : files) file.Close();

  auto stampStart = std::chrono::steady_clock::now();
  StampedInstaller stamped;
  problem = StampStub(stub.data, facts, payload.data(), payload.size(), packed.checksum, &stamped);
  if (!problem.empty())
    return stamped.stubAtFault ? Fail(c, stub.name, problem) : Fail(c, r.dir, "the payload of its files " + problem);
  problem = CheckReaderFindsPayload(stamped);
  if (!problem.empty()) return Fail(c, stub.name, "cannot carry a payload: in the installer built from it, " + problem);
  std::vector<unsigned char>().swap(payload);  // the installer holds it now
  if (std::fwrite(stamped.bytes.data(), 1, stamped.bytes.size(), installer.Stream()) != stamped.bytes.size())
    return Fail(c, r.outputPath, std::string("cannot be written: ") + std::strerror(errno));
  std::vector<unsigned char>().swap(stamped.bytes);  // the check reads them back from the file
  double stampSeconds = SecondsSince(stampStart);
  record->stampSeconds = stampSeconds;

  // The check make installer ends with, on the bytes as written, named as
  // they will be named.
  auto verifyStart = std::chrono::steady_clock::now();
  std::string summary;
  {
    MappedFile written;
    if (!installer.ReadBack(&written, &problem)) return Fail(c, r.outputPath, problem);
    record->verifying = true;
    code = SummarizeBuiltInstaller(c.err, r.outputPath, written.Data(), written.Size(), r.dir, packed.checksum,
                                   startedAt, &summary);
    if (code != EXIT_OK) return code;
    record->verifying = false;
    record->verified = true;
    // What the JSON report tells of the installer, read from the bytes written.
    if (record->json) record->installer.assign(written.Data(), written.Data() + written.Size());
  }
  double verifySeconds = SecondsSince(verifyStart);
  record->verifySeconds = verifySeconds;
  if (!r.headerPath.empty()) {
    std::string text = ChecksumHeaderText(packed.checksum);
    if (std::fwrite(text.data(), 1, text.size(), header.Stream()) != text.size())
      return Fail(c, r.headerPath, std::string("cannot be written: ") + std::strerror(errno));
  }
  // Both or neither: an installer beside an older header, or the other way
  // round, would not verify against each other.
  OutputFile* written[2] = {&installer, &header};
  size_t failed = 0;
  if (!builder::CommitTogether(written, r.headerPath.empty() ? 1 : 2, &failed, &problem))
    return Fail(c, failed == 0 ? r.outputPath : r.headerPath, problem);

  if (record->json) return EXIT_OK;
  ReportStub(report, r, stub, facts, stamped, packed.checksum);
  std::fputs(summary.c_str(), report);
  std::fprintf(report, "build      %.3f s encoding (%s parse), %.3f s building around the stub, %.3f s verifying, "
               "%.3f s in all\n",
               encodeSeconds, ParseModeName(r.encode.parse), stampSeconds, verifySeconds, SecondsSince(start));
  return EXIT_OK;
}

// The code of a failure of build: the check's own for the installer that
// failed it, else by which file it concerns.
std::string BuildFailureCode(const BuildRecord& record, const FailureRecord& failure) {
  const BuildRequest& r = record.request;
  if (!failure.told) return "";
  if (record.verifying) return InstallerFailureCode(failure);
  if (failure.file == record.stubName) return "stub-unusable";
  if (failure.file == r.outputPath) return "output-unwritable";
  if (!r.headerPath.empty() && failure.file == r.headerPath) return "header-unwritable";
  return "input-unusable";
}

void WriteBuildJson(FILE* out, const BuildRecord& record, int code, double seconds) {
  const BuildRequest& r = record.request;
  JsonWriter j;
  j.Object().String("tovipack", TOVIPACK_VERSION).String("command", "build").String("output", r.outputPath);
  j.String("verdict", code == EXIT_OK ? "ok" : "failed").Number("exit_code", static_cast<uint64_t>(code));
  WriteFailure(&j, LastFailure(), BuildFailureCode(record, LastFailure()));
  j.String("dir", r.dir);
  if (r.headerPath.empty())
    j.Null("header");
  else
    j.String("header", r.headerPath);
  j.String("parse", ParseModeName(r.encode.parse));
  if (record.haveStub)
    j.Object("stub")
        .String("name", record.stubName)
        .Bool("embedded", record.stubEmbedded)
        .Number("size", record.stubSize)
        .String("sha256", record.stubSha256)
        .End();
  else
    j.Null("stub");
  if (record.packed)
    j.Object("checksum").Number("value", record.checksum).String("hex", text::Format("0x%08X", record.checksum)).End();
  else
    j.Null("checksum");
  if (record.verified)
    j.String("verify", "ok");
  else if (record.verifying)
    j.String("verify", "failed");
  else
    j.Null("verify");
  if (code == EXIT_OK) {
    j.Object("installer");
    WriteInstallerFacts(&j, record.installer.data(), record.installer.size());
    j.End();
  } else {
    j.Null("installer");
  }
  j.Object("seconds")
      .Fraction("encoding", record.encodeSeconds)
      .Fraction("stub", record.stampSeconds)
      .Fraction("verifying", record.verifySeconds)
      .Fraction("total", seconds)
      .End();
  j.End();
  std::fputs(j.Text().c_str(), out);
}

}  // namespace

int RunBuild(const Context& c, const Arguments& args) {
  BuildRecord record;
  if (!args.json) return Build(c, args, &record);
  auto start = std::chrono::steady_clock::now();
  record.json = true;
  int code = Build(c, args, &record);
  if (code == EXIT_USAGE) return code;
  WriteBuildJson(record.reportToErr ? c.err : c.out, record, code, SecondsSince(start));
  return code;
}
