// tovipack verify and summary: whether an installer is intact, and what a
// release of it needs: what it carries, its size and its SHA-256.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command_handlers.h"
#include "cli/installer_check.h"
#include "cli/json_report.h"
#include "cli/member_table.h"
#include "files/file_io.h"
#include "payload_checksum_record.h"
#include "text_format.h"

using text::ByteCount;
using text::Format;
using text::Grouped;

namespace {

std::string SizeLine(const VerifyRequest& r, const VerifyFindings& f) {
  std::string line = ByteCount(f.size);
  if (!f.pe.isPe) return line + " (not a PE file: no size recorded in it)";
  if (f.size > f.pe.describedEnd)
    line += Format(", %s more than its PE header gives (appended behind it; the installer never reads them)",
                   ByteCount(f.size - f.pe.describedEnd).c_str());
  else
    line += ", as its PE header gives";
  return line + (r.haveSize ? ", as published" : "");
}

std::string PayloadLine(const VerifyFindings& f) {
  return Format("11 members at offsets %s to %s (%s bytes), no marker's bytes ahead of it or in a member",
                Grouped(f.layout.members[0].marker).c_str(), Grouped(f.layout.end).c_str(),
                Grouped(f.layout.end - f.layout.members[0].marker).c_str());
}

std::string ChecksumLine(const VerifyRequest& r, const VerifyFindings& f) {
  std::string line = Format("0x%08X", f.checksum);
  if (f.haveRecord) line += ", equal to its " PAYLOAD_CHECKSUM_SECTION " record";
  if (r.haveChecksum) return line + (f.haveRecord ? " and to " : ", equal to ") + r.checksumSource;
  if (!f.haveRecord) line += " (not compared: no record and no --checksum given; the SHA-256 covers it)";
  return line;
}

std::string MembersLine(const VerifyRequest& r) {
  return r.dir.empty() ? "each decodes to its length" : "each decodes to its file in " + r.dir;
}

std::string SignatureLine(const VerifyFindings& f) {
  if (!f.pe.certSize) return "none";
  std::string kind = f.pe.certRevision == 0x0200 && f.pe.certType == 0x0002
                         ? "Authenticode (PKCS #7 signed data)"
                         : Format("certificate table (revision 0x%04X, type %u)", f.pe.certRevision, f.pe.certType);
  return Format("%s, %s bytes at offset %s, behind the payload (osslsigncode verify checks it)", kind.c_str(),
                Grouped(f.pe.certSize).c_str(), Grouped(f.pe.certOffset).c_str());
}

// The name as one word of the command line that checks it: quoted when it
// holds anything a shell or the Windows command line would split or take.
std::string CommandLineWord(const std::string& name) {
  for (unsigned char c : name)
    if (!std::isalnum(c) && !std::strchr("._+-:@,/\\", c)) return "\"" + name + "\"";
  return name;
}

// What summary prints of an installer that passed: started is when the
// build began (0 when not known), checkStart when the check did.
std::string SummaryText(const VerifyRequest& r, const VerifyFindings& f, double started,
                        std::chrono::steady_clock::time_point checkStart) {
  std::string name = builder::BaseName(r.path);
  std::string text = r.path + ": ok, the installer is intact\n\n";
  MemberSizes sizes[INSTALL_FILE_COUNT];
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) sizes[k] = {f.layout.members[k].length, CodedSize(f.layout.members[k])};
  text += MemberTableText(sizes);
  text += "installer  " + name + ", " + SizeLine(r, f) + "\n";
  text += "payload    " + PayloadLine(f) + "\n";
  text += "checksum   " + ChecksumLine(r, f) + "\n";
  text += "members    " + MembersLine(r) + "\n";
  text += "signature  " + SignatureLine(f) + "\n";
  text += "sha256     " + f.sha256 + "\n";
  if (started > 0) {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    text += Format("time       %.1f s to build%s and verify\n", now - started, f.pe.certSize ? ", sign" : "");
  } else {
    text += Format("time       %.2f s to verify\n", SecondsSince(checkStart));
  }
  text += "\nPublish " + name + " with its size and SHA-256. To check a downloaded copy:\n";
  text += "  tovipack verify " + CommandLineWord(name) + Format(" --expect-size %llu --expect-sha256 ", static_cast<unsigned long long>(f.size)) +
          f.sha256 + "\n";
  return text;
}

}  // namespace

int RunVerify(const Context& c, const Arguments& args) {
  VerifyRequest r;
  int code = ParseVerifyRequest(c, "verify", args, &r);
  if (code == EXIT_FAILED && args.json) return RequestFailedAsJson(c, "verify", r.path, code);
  if (code != REQUEST_USABLE) return code;
  if (args.json) return CheckAsJson(c, "verify", r, 0);
  VerifyFindings f;
  if ((code = CheckInstaller(c, r, &f)) != EXIT_OK) return code;
  std::fprintf(c.out, "%s: ok, the installer is intact\n", r.path.c_str());
  std::fprintf(c.out, "  size       %s\n", SizeLine(r, f).c_str());
  std::fprintf(c.out, "  payload    %s\n", PayloadLine(f).c_str());
  std::fprintf(c.out, "  checksum   %s\n", ChecksumLine(r, f).c_str());
  std::fprintf(c.out, "  members    %s\n", MembersLine(r).c_str());
  std::fprintf(c.out, "  signature  %s\n", SignatureLine(f).c_str());
  std::fprintf(c.out, "  sha256     %s%s\n", f.sha256.c_str(), r.sha256.empty() ? "" : ", as published");
  return EXIT_OK;
}

int RunSummary(const Context& c, const Arguments& args) {
  auto start = std::chrono::steady_clock::now();
  double started = 0;
  auto startedOption = args.options.find("--started");
  if (startedOption != args.options.end()) {
    char* end = nullptr;
    started = std::strtod(startedOption->second.c_str(), &end);
    if (startedOption->second.empty() || *end != '\0' || !(started > 0))
      return UsageError(c, "summary",
                        "--started takes a time in seconds since 1970 (date +%s.%N), not '" + startedOption->second +
                            "'");
  }
  VerifyRequest r;
  int code = ParseVerifyRequest(c, "summary", args, &r);
  if (code == EXIT_FAILED && args.json) return RequestFailedAsJson(c, "summary", r.path, code);
  if (code != REQUEST_USABLE) return code;
  if (args.json) return CheckAsJson(c, "summary", r, started);
  VerifyFindings f;
  if ((code = CheckInstaller(c, r, &f)) != EXIT_OK) return code;
  std::fputs(SummaryText(r, f, started, start).c_str(), c.out);
  return EXIT_OK;
}

int SummarizeBuiltInstaller(FILE* err, const std::string& name, const unsigned char* data, uint64_t size,
                            const std::string& dir, uint32_t checksum, double startedAt, std::string* text) {
  auto start = std::chrono::steady_clock::now();
  Context c{nullptr, err};
  VerifyRequest r;
  r.path = name;
  r.dir = dir;
  r.haveChecksum = true;
  r.checksum = checksum;
  r.checksumSource = "the checksum of the payload as packed";
  VerifyFindings f;
  int code = CheckInstallerBytes(c, r, data, size, &f);
  if (code == EXIT_OK) *text = SummaryText(r, f, startedAt, start);
  return code;
}
