// tovipack list and extract: the members of an installer's payload, shown
// or decoded into a folder with the installer's own decoder.
#include <cerrno>
#include <cstring>
#include <string>

#include "cli/command_files.h"
#include "cli/command_handlers.h"
#include "cli/installer_check.h"
#include "cli/json_report.h"
#include "text_format.h"

using builder::JoinPath;
using builder::MappedFile;
using builder::OutputFile;
using text::Grouped;

namespace {

// Every member into its file in dir, or none: the eleven targets are
// checked before anything is decoded, and kept only when all decoded.
int ExtractInto(const Context& c, const std::string& path, const MappedFile& installer, const PayloadLayout& layout,
                const std::string& dir, FILE** report) {
  OutputFile outputs[INSTALL_FILE_COUNT];
  std::string targets[INSTALL_FILE_COUNT];
  int code = EXIT_OK;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    targets[k] = JoinPath(dir, InstallFileTable[k]);
    if (!PrepareOutput(c, targets[k], &outputs[k], &code)) return code;
    if (builder::SameFile(outputs[k].Identity(), installer.Identity()))
      return Fail(c, targets[k], "is the installer being extracted (" + path + "); extract into another folder");
    for (int j = 0; j < k; j++)
      if (builder::SameFile(outputs[k].Identity(), outputs[j].Identity()))
        return Fail(c, targets[k], "is the same file as " + targets[j] +
                                       " (a link): two members cannot both be written there; extract into another folder");
  }
  std::string problem;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    if (!OpenOutput(c, targets[k], &outputs[k], &code)) return code;
    const MemberSpan& m = layout.members[k];
    bool refused = false;
    problem = DecodeMemberBytes(installer.Data() + m.begin, m.end - m.begin, outputs[k].Stream(), DecodedSink(),
                                &refused);
    if (refused) return Fail(c, targets[k], std::string("cannot be written: ") + std::strerror(errno));
    if (!problem.empty())
      return Fail(c, path, text::Format("member %d (%s) ", k, InstallFileTable[k]) + problem +
                               "; the payload is damaged: get the file again");
  }
  OutputFile* all[INSTALL_FILE_COUNT];
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    all[k] = &outputs[k];
    if (ReportStream(c, {&outputs[k]}) != c.out) *report = c.err;
  }
  size_t failed = 0;
  if (!builder::CommitTogether(all, INSTALL_FILE_COUNT, &failed, &problem)) return Fail(c, targets[failed], problem);
  return EXIT_OK;
}

}  // namespace

int RunList(const Context& c, const Arguments& args) {
  if (args.positional.size() != 1)
    return UsageError(c, "list", args.positional.empty() ? "needs INSTALLER" : "takes one INSTALLER");
  const std::string& path = args.positional[0];
  if (args.json) return ListAsJson(c, path);
  MappedFile installer;
  PayloadLayout layout;
  int code = OpenInstallerPayload(c, path, &installer, &layout);
  if (code != EXIT_OK) return code;
  std::fprintf(c.out, "%s: payload at offset %s, %s bytes, checksum 0x%08X\n\n", path.c_str(),
               Grouped(layout.members[0].marker).c_str(), Grouped(layout.end - layout.members[0].marker).c_str(),
               CoveredChecksum(installer.Data(), layout));
  std::fprintf(c.out, "   #  %-16s %13s %13s %13s\n", "file", "decoded", "coded", "offset");
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    std::fprintf(c.out, "  %2d  %-16s %13s %13s %13s\n", k, InstallFileTable[k], Grouped(m.length).c_str(),
                 Grouped(CodedSize(m)).c_str(), Grouped(m.marker).c_str());
  }
  // The members show either way; what the installer would make of them ends the list.
  FailureCode refused = FailureCode::None;
  std::string refusal = InstallerRefusal(installer.Data(), installer.Size(), layout, nullptr, nullptr, &refused);
  if (!refusal.empty()) {
    std::fflush(c.out);
    return Fail(c, path, refusal + " (see 'tovipack verify --help' for what to do)", refused);
  }
  return EXIT_OK;
}

int RunExtract(const Context& c, const Arguments& args) {
  if (args.positional.size() != 2)
    return UsageError(c, "extract", args.positional.size() < 2 ? "needs INSTALLER and DIR" : "takes only INSTALLER and DIR");
  const std::string& path = args.positional[0];
  const std::string& dir = args.positional[1];
  MappedFile installer;
  PayloadLayout layout;
  int code = OpenInstallerPayload(c, path, &installer, &layout);
  if (code != EXIT_OK) return code;
  // Only what the installer itself would install comes out.
  std::string refusal = InstallerRefusal(installer.Data(), installer.Size(), layout);
  if (!refusal.empty()) return Fail(c, path, refusal + "; nothing was extracted (see 'tovipack verify --help' for what to do)");

  bool created = false;
  builder::PathKind kind = builder::KindOfPath(dir);
  if (kind == builder::PathKind::Missing) {
    std::string problem = builder::MakeDirectory(dir);
    if (!problem.empty()) return Fail(c, dir, problem);
    created = true;
  } else if (kind != builder::PathKind::Directory) {
    return Fail(c, dir, "is not a directory; give a folder to extract into");
  }
  FILE* report = c.out;
  int result = ExtractInto(c, path, installer, layout, dir, &report);
  if (result != EXIT_OK && created) builder::RemoveDirectory(dir);
  if (result == EXIT_OK)
    std::fprintf(report, "%s: extracted %d files into %s\n", path.c_str(), INSTALL_FILE_COUNT, dir.c_str());
  return result;
}
