#include "cli/installer_check.h"

#include "cli/command_files.h"
#include "pe/installer_stub.h"
#include "payload_checksum_record.h"
#include "text_format.h"

using builder::JoinPath;
using builder::MappedFile;
using text::ByteCount;
using text::Format;
using text::Grouped;

namespace {

const char* const SEE_VERIFY_HELP = " (see 'tovipack verify --help' for what to do)";

// The published size, as a number of bytes above 0, grouped or not.
bool ParseByteCount(const std::string& text, uint64_t* value) {
  uint64_t v = 0;
  bool digits = false;
  for (char ch : text) {
    if (ch == ',' && digits) continue;  // as the summary groups it
    if (ch < '0' || ch > '9' || v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + uint64_t(ch - '0');
    digits = true;
  }
  *value = v;
  return digits && v > 0;
}

// PAYLOAD_CHECKSUM of the header at path into *checksum; false with the
// failure told.
bool ReadChecksumHeader(const Context& c, const std::string& path, uint32_t* checksum) {
  MappedFile headerFile;
  std::string problem;
  if (!headerFile.Open(path, &problem)) {
    Fail(c, path, problem + "; give the header that 'tovipack pack --checksum-header' wrote",
         FailureCode::ChecksumHeaderUnusable);
    return false;
  }
  std::string text(reinterpret_cast<const char*>(headerFile.Data()), headerFile.Size());
  if (!ParseChecksumHeader(text, checksum)) {
    Fail(c, path,
         "holds no line '#define PAYLOAD_CHECKSUM value'; give the header that 'tovipack pack "
         "--checksum-header' wrote",
         FailureCode::ChecksumHeaderUnusable);
    return false;
  }
  return true;
}

// The size checks: the published size first, then the one the PE header
// gives, which a copy cut short still carries.
int CheckSize(const Context& c, const VerifyRequest& r, const VerifyFindings& f) {
  if (r.haveSize && f.size < r.size)
    return Fail(c, r.path, Format("is cut short: %s %s missing (it has %s of the %s published); get the file again",
                                  ByteCount(r.size - f.size).c_str(), r.size - f.size == 1 ? "is" : "are",
                                  Grouped(f.size).c_str(), ByteCount(r.size).c_str()),
                FailureCode::CutShort);
  if (r.haveSize && f.size > r.size)
    return Fail(c, r.path, Format("is %s longer than the %s published (it has %s): it is not the published file; "
                                  "get the file again",
                                  ByteCount(f.size - r.size).c_str(), ByteCount(r.size).c_str(),
                                  Grouped(f.size).c_str()),
                FailureCode::LongerThanPublished);
  if (f.pe.isPe && f.size < f.pe.describedEnd) {
    const char* atLeast = f.pe.endIsLowerBound ? "at least " : "";
    uint64_t missing = f.pe.describedEnd - f.size;
    return Fail(c, r.path, Format("is cut short: %s%s %s missing (it has %s of the %s%s its PE header gives); "
                                  "get the file again",
                                  atLeast, ByteCount(missing).c_str(), missing == 1 ? "is" : "are",
                                  Grouped(f.size).c_str(), atLeast, ByteCount(f.pe.describedEnd).c_str()),
                FailureCode::CutShort);
  }
  return EXIT_OK;
}

// Decodes every member, against DIR's files when there is a DIR.
int CheckMembers(const Context& c, const VerifyRequest& r, const unsigned char* installer, const PayloadLayout& layout) {
  const char* damaged = "; the payload is damaged: get the file again";
  const char* otherFiles = "; the installer carries other files: build it again from them";
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    const unsigned char* member = installer + m.begin;
    std::string problem;
    if (r.dir.empty()) {
      problem = DecodeMemberBytes(member, m.end - m.begin, nullptr, DecodedSink());
      if (!problem.empty())
        return Fail(c, r.path, Format("member %d (%s) ", k, InstallFileTable[k]) + problem + damaged,
                    FailureCode::MemberDamaged);
      continue;
    }
    std::string filePath = JoinPath(r.dir, InstallFileTable[k]);
    MappedFile file;
    if (!file.Open(filePath, &problem))
      return Fail(c, filePath, problem + "; " + r.dir + " must hold the eleven files the installer carries",
                  FailureCode::MemberFileMissing);
    MemberComparison compared = DecodeAgainst(member, m.end - m.begin, file.Data(), file.Size());
    if (compared.differsAt != ~0ull)
      return Fail(c, r.path, Format("member %d (%s) differs from %s at byte %s", k, InstallFileTable[k],
                                    filePath.c_str(), Grouped(compared.differsAt).c_str()) +
                                 otherFiles,
                  FailureCode::MemberDiffers);
    if (!compared.problem.empty())
      return Fail(c, r.path, Format("member %d (%s) ", k, InstallFileTable[k]) + compared.problem + damaged,
                  FailureCode::MemberDamaged);
    if (compared.decoded != file.Size())
      return Fail(c, r.path, Format("member %d (%s) decodes to %s bytes, %s holds %s", k, InstallFileTable[k],
                                    Grouped(compared.decoded).c_str(), filePath.c_str(),
                                    Grouped(file.Size()).c_str()) +
                                 otherFiles,
                  FailureCode::MemberDiffers);
  }
  return EXIT_OK;
}

}  // namespace

std::string InstallerRefusal(const unsigned char* data, uint64_t size, const PayloadLayout& layout, bool* haveRecord,
                             uint32_t* record, FailureCode* code) {
  uint32_t recorded = 0;
  bool found = ReadChecksumRecord(data, size, &recorded);
  if (haveRecord) *haveRecord = found;
  if (record) *record = recorded;
  uint32_t checksum = CoveredChecksum(data, layout);
  if (found && checksum != recorded) {
    if (code) *code = FailureCode::RecordDiffers;
    return Format("its " PAYLOAD_CHECKSUM_SECTION " record holds the payload checksum 0x%08X, but its payload's "
                  "checksum is 0x%08X: the installer would refuse to install, with error [13] \"The installation "
                  "file seems to be corrupt!\"",
                  recorded, checksum);
  }
  return CheckRawMarkers(data, layout, code);
}

int ParseVerifyRequest(const Context& c, const char* command, const Arguments& args, VerifyRequest* r) {
  if (args.positional.empty() || args.positional.size() > 2)
    return UsageError(c, command, args.positional.empty() ? "needs INSTALLER" : "takes INSTALLER and at most one DIR");
  r->path = args.positional[0];
  r->dir = args.positional.size() > 1 ? args.positional[1] : "";
  auto value = args.options.find("--checksum");
  auto header = args.options.find("--checksum-header");
  auto size = args.options.find("--expect-size");
  auto sha = args.options.find("--expect-sha256");
  bool haveValue = value != args.options.end(), haveHeader = header != args.options.end();
  bool haveSha = sha != args.options.end();
  if (haveValue && haveHeader)
    return UsageError(c, command, "give the checksum once: --checksum or --checksum-header, not both");
  if (haveValue) {
    if (!ParseChecksumValue(value->second, &r->checksum))
      return UsageError(c, command, "--checksum takes a 32-bit number, not '" + value->second + "'");
    r->haveChecksum = true;
    r->checksumSource = "the checksum given";
  }
  if (haveHeader) {
    if (!ReadChecksumHeader(c, header->second, &r->checksum)) return EXIT_FAILED;
    r->haveChecksum = true;
    r->checksumSource = "PAYLOAD_CHECKSUM of " + header->second;
  }
  if (size != args.options.end()) {
    if (!ParseByteCount(size->second, &r->size))
      return UsageError(c, command, "--expect-size takes a number of bytes, not '" + size->second + "'");
    r->haveSize = true;
  }
  if (haveSha && !release::ParseSha256Hex(sha->second, &r->sha256))
    return UsageError(c, command, "--expect-sha256 takes 64 hex digits, not '" + sha->second + "'");
  if (!r->dir.empty() && !builder::IsDirectory(r->dir))
    return Fail(c, r->dir, "no such directory; give the folder of the eleven files the installer was built from",
                FailureCode::DirMissing);
  return REQUEST_USABLE;
}

// Everything verify checks, in the order that names the plainest cause
// first: a copy cut short is reported as such, not as a broken member.
int CheckInstallerBytes(const Context& c, const VerifyRequest& r, const unsigned char* data, uint64_t size,
                        VerifyFindings* f) {
  int code = EXIT_OK;
  f->size = size;
  f->pe = release::ReadPeFacts(data, size);
  if ((code = CheckSize(c, r, *f)) != EXIT_OK) return code;

  // A copy cut short has been told above; what is left without a payload is no installer.
  if ((code = FindInstallerPayload(c, r.path, data, size, &f->layout)) != EXIT_OK) return code;
  f->checksum = CoveredChecksum(data, f->layout);
  // What the installer compares its payload with first, then what it was
  // built with.
  FailureCode refusal = FailureCode::None;
  std::string problem = InstallerRefusal(data, size, f->layout, &f->haveRecord, &f->record, &refusal);
  if (!problem.empty()) return Fail(c, r.path, problem + SEE_VERIFY_HELP, refusal);
  if (r.haveChecksum && f->checksum != r.checksum)
    return Fail(c, r.path, Format("payload checksum 0x%08X differs from 0x%08X, %s: %s (see 'tovipack verify "
                                  "--help' for what to do)",
                                  f->checksum, r.checksum, r.checksumSource.c_str(),
                                  f->haveRecord ? "it carries another payload than the one built with that checksum"
                                                : "the installer would report itself as corrupt"),
                FailureCode::ChecksumDiffers);
  if (!f->haveRecord && !r.haveChecksum && r.sha256.empty())
    return Fail(c, r.path, "has no " PAYLOAD_CHECKSUM_SECTION " record to check its payload's checksum against: "
                           "give the checksum it was built with (--checksum VALUE or --checksum-header FILE.h) or "
                           "the published SHA-256 (--expect-sha256 HEX)",
                FailureCode::NoReference);
  if ((code = CheckMembers(c, r, data, f->layout)) != EXIT_OK) return code;
  if (f->pe.certSize && f->pe.certOffset < f->layout.end)
    return Fail(c, r.path, Format("its certificate table, at offset %s, lies inside the payload, which ends at "
                                  "offset %s; sign the finished installer",
                                  Grouped(f->pe.certOffset).c_str(), Grouped(f->layout.end).c_str()),
                FailureCode::SignatureInsidePayload);
  f->sha256 = release::Sha256Hex(data, size);
  if (!r.sha256.empty() && f->sha256 != r.sha256)
    return Fail(c, r.path, "its SHA-256 is " + f->sha256 + ", not the published " + r.sha256 +
                               ": the copy was changed on the way; get the file again",
                FailureCode::Sha256Differs);
  return EXIT_OK;
}

int CheckInstaller(const Context& c, const VerifyRequest& r, VerifyFindings* f) {
  MappedFile installer;
  int code = EXIT_OK;
  if (!OpenInstaller(c, r.path, &installer, &code)) return code;
  return CheckInstallerBytes(c, r, installer.Data(), installer.Size(), f);
}
