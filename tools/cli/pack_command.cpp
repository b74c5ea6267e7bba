// tovipack pack: the payload of the eleven files, checked by reading it
// back, and the header with its checksum.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/command_files.h"
#include "cli/command_handlers.h"
#include "cli/member_table.h"
#include "text_format.h"

using builder::JoinPath;
using builder::MappedFile;
using builder::OutputFile;
using text::Format;
using text::Grouped;

namespace {

// What pack was asked to do.
struct PackRequest {
  std::string dir, payloadPath, headerPath;  // header: empty when not wanted
  bool wantHeader = false;
  EncodeOptions encode;
};

int ParsePackRequest(const Context& c, const Arguments& args, PackRequest* r) {
  if (args.positional.size() != 1)
    return UsageError(c, "pack", args.positional.empty() ? "needs DIR, the folder with the eleven files"
                                                         : "takes one DIR");
  auto output = args.options.find("--output");
  if (output == args.options.end()) return UsageError(c, "pack", "needs -o PAYLOAD, where the payload goes");
  int code = ReadParseOption(c, "pack", args, &r->encode.parse);
  if (code != REQUEST_USABLE) return code;
  auto header = args.options.find("--checksum-header");
  r->wantHeader = header != args.options.end();
  r->dir = args.positional[0];
  r->payloadPath = output->second;
  if (r->wantHeader) r->headerPath = header->second;
  return REQUEST_USABLE;
}

// DIR's eleven files, each present, not empty and below 4 GiB.
int OpenMembers(const Context& c, const std::string& dir, MappedFile (&files)[INSTALL_FILE_COUNT],
                PackInput (&inputs)[INSTALL_FILE_COUNT]) {
  const char* giveDir = "; give the folder that holds the eleven files";
  builder::PathKind kind = builder::KindOfPath(dir);
  if (kind != builder::PathKind::Directory)
    return Fail(c, dir, std::string(kind == builder::PathKind::Missing ? "no such directory" : "is not a directory") +
                            giveDir);
  int code = EXIT_OK;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    std::string path = JoinPath(dir, InstallFileTable[k]);
    if (!OpenInput(c, path, "is empty: a member must hold at least one byte; put the real file there", &files[k],
                   &code, "; " + dir + " must hold all eleven files (see 'tovipack pack --help')"))
      return code;
    inputs[k] = {files[k].Data(), files[k].Size()};
  }
  return EXIT_OK;
}

// The payload and the header, each a file of its own and none of the
// eleven files: found, then opened, before anything is encoded.
int OpenOutputs(const Context& c, const PackRequest& r, const MappedFile (&files)[INSTALL_FILE_COUNT],
                OutputFile* payload, OutputFile* header) {
  int code = EXIT_OK;
  if (!PrepareOutput(c, r.payloadPath, payload, &code) || (r.wantHeader && !PrepareOutput(c, r.headerPath, header, &code)))
    return code;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    std::string input = JoinPath(r.dir, InstallFileTable[k]);
    std::string problem = "is one of the eleven files it packs (" + input + "), which are read, never written";
    if (builder::SameFile(payload->Identity(), files[k].Identity()))
      return Fail(c, r.payloadPath, problem + "; give the payload another place");
    if (r.wantHeader && builder::SameFile(header->Identity(), files[k].Identity()))
      return Fail(c, r.headerPath, problem + "; give the checksum header another place");
  }
  if (r.wantHeader && builder::SameFile(payload->Identity(), header->Identity()))
    return Fail(c, r.headerPath,
                "is the payload's file " + r.payloadPath + " as well; give the checksum header a file of its own");
  if (!OpenOutput(c, r.payloadPath, payload, &code) || (r.wantHeader && !OpenOutput(c, r.headerPath, header, &code)))
    return code;
  return EXIT_OK;
}

// Entries of dir that the payload does not carry, for a note.
std::vector<std::string> StrayFiles(const std::string& dir) {
  std::vector<std::string> stray;
  std::set<std::string> carried(InstallFileTable, InstallFileTable + INSTALL_FILE_COUNT);
  for (const std::string& name : builder::DirectoryEntries(dir))
    if (!carried.count(name)) stray.push_back(name);
  std::sort(stray.begin(), stray.end());
  return stray;
}

void ReportStrayFiles(FILE* report, const std::string& dir) {
  std::vector<std::string> stray = StrayFiles(dir);
  if (stray.empty()) return;
  std::string names;
  for (size_t i = 0; i < stray.size() && i < 5; i++) names += (i ? ", " : "") + stray[i];
  if (stray.size() > 5) names += ", ...";
  std::fprintf(report, "note: %s also holds %zu file%s the payload does not carry: %s\n\n", dir.c_str(), stray.size(),
               stray.size() == 1 ? "" : "s", names.c_str());
}

// Reads the payload just written back like an installer would, and decodes
// every member against its input: what pack keeps has been read once.
std::string CheckWrittenPayload(OutputFile* payload, const MappedFile (&files)[INSTALL_FILE_COUNT],
                                uint32_t checksum) {
  MappedFile written;
  std::string problem;
  if (!payload->ReadBack(&written, &problem)) return problem;
  PayloadLayout layout;
  problem = LocatePayload(written.Data(), written.Size(), &layout);
  if (!problem.empty()) return problem;
  if (layout.members[0].marker != 0 || layout.end != written.Size()) return "the payload's bounds are wrong";
  if (CoveredChecksum(written.Data(), layout) != checksum) return "the checksum does not read back";
  problem = CheckRawMarkers(written.Data(), layout);
  if (!problem.empty()) return problem;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    MemberComparison compared = DecodeAgainst(written.Data() + m.begin, m.end - m.begin, files[k].Data(),
                                              files[k].Size());
    if (compared.differsAt != ~0ull || (compared.problem.empty() && compared.decoded != files[k].Size()))
      return Format("member %d (%s) does not decode to its file", k, InstallFileTable[k]);
    if (!compared.problem.empty()) return Format("member %d (%s) %s", k, InstallFileTable[k], compared.problem.c_str());
  }
  return "";
}

// The member table, the payload, its checksum and the time taken.
void ReportPacked(FILE* report, const PackRequest& r, const MappedFile (&files)[INSTALL_FILE_COUNT],
                  const PackResult& packed, double encodeSeconds, double totalSeconds) {
  MemberSizes sizes[INSTALL_FILE_COUNT];
  uint64_t totalSize = 0;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    sizes[k] = {files[k].Size(), packed.members[k].memberBytes - MEMBER_LENGTH_BYTES};
    totalSize += files[k].Size();
  }
  std::fputs(MemberTableText(sizes).c_str(), report);
  std::fprintf(report, "payload   %s: %s bytes (11 members, 13 markers, CR LF)\n", r.payloadPath.c_str(),
               Grouped(packed.payloadBytes).c_str());
  if (r.wantHeader) {
    std::fprintf(report, "checksum  0x%08X, in %s\n", packed.checksum, r.headerPath.c_str());
  } else {
    std::fprintf(report, "checksum  0x%08X\n", packed.checksum);
  }
  std::fprintf(report, "time      %.2f s encoding (%.1f MB/s), %.2f s with the read-back check\n", encodeSeconds,
               encodeSeconds > 0 ? totalSize / encodeSeconds / 1e6 : 0.0, totalSeconds);
}

}  // namespace

int RunPack(const Context& c, const Arguments& args) {
  PackRequest r;
  int code = ParsePackRequest(c, args, &r);
  if (code != REQUEST_USABLE) return code;
  MappedFile files[INSTALL_FILE_COUNT];
  PackInput inputs[INSTALL_FILE_COUNT];
  if ((code = OpenMembers(c, r.dir, files, inputs)) != EXIT_OK) return code;
  OutputFile payload, header;
  if ((code = OpenOutputs(c, r, files, &payload, &header)) != EXIT_OK) return code;
  FILE* report = ReportStream(c, {&payload, r.wantHeader ? &header : nullptr});

  std::fprintf(report, "Packing %d files from %s into %s%s\n\n", INSTALL_FILE_COUNT, r.dir.c_str(),
               r.payloadPath.c_str(), r.encode.parse == ParseMode::Greedy ? " (greedy parse)" : "");
  ReportStrayFiles(report, r.dir);
  auto start = std::chrono::steady_clock::now();
  PackResult packed = WritePayload(inputs, r.encode, payload.Stream());
  if (!packed.ok) {
    if (packed.failedMember == FAILED_OUTPUT) return Fail(c, r.payloadPath, packed.error);
    return Fail(c, JoinPath(r.dir, InstallFileTable[packed.failedMember]), packed.error);
  }
  double encodeSeconds = SecondsSince(start);
  std::string problem = CheckWrittenPayload(&payload, files, packed.checksum);
  if (!problem.empty())
    return Fail(c, r.payloadPath, "the payload written does not read back: " + problem +
                                      "; this is a fault of tovipack: please report it with the eleven files");
  double totalSeconds = SecondsSince(start);

  if (r.wantHeader) {
    std::string text = ChecksumHeaderText(packed.checksum);
    if (std::fwrite(text.data(), 1, text.size(), header.Stream()) != text.size())
      return Fail(c, r.headerPath, std::string("cannot be written: ") + std::strerror(errno));
  }
  // Both or neither: a payload beside an old checksum header would build an
  // installer that calls itself damaged.
  OutputFile* written[2] = {&payload, &header};
  size_t failed = 0;
  if (!builder::CommitTogether(written, r.wantHeader ? 2 : 1, &failed, &problem))
    return Fail(c, failed == 0 ? r.payloadPath : r.headerPath, problem);
  ReportPacked(report, r, files, packed, encodeSeconds, totalSeconds);
  return EXIT_OK;
}
