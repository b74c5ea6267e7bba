#include "cli/json_report.h"

#include <chrono>
#include <cstdio>

#include "cli/command_files.h"
#include "payload/payload.h"
#include "pe/release_info.h"
#include "text_format.h"
#include "tovipack_version.h"

using builder::MappedFile;

namespace {

void WriteMembers(JsonWriter* j, const PayloadLayout& layout) {
  uint64_t totalSize = 0, totalCoded = 0;
  j->Array("members");
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    totalSize += m.length;
    totalCoded += CodedSize(m);
    j->Object()
        .Number("index", k)
        .String("name", InstallFileTable[k])
        .Number("size", m.length)
        .Number("coded", CodedSize(m))
        .Fraction("ratio", text::Percent(CodedSize(m), m.length) / 100)
        .Number("offset", m.marker)
        .End();
  }
  j->End();
  j->Object("totals")
      .Number("size", totalSize)
      .Number("coded", totalCoded)
      .Fraction("ratio", text::Percent(totalCoded, totalSize) / 100)
      .End();
}

void WriteSignature(JsonWriter* j, const release::PeFacts& pe) {
  if (!pe.certSize) {
    j->Null("signature");
    return;
  }
  j->Object("signature")
      .String("kind", pe.certRevision == 0x0200 && pe.certType == 0x0002 ? "authenticode" : "certificate-table")
      .Number("offset", pe.certOffset)
      .Number("size", pe.certSize)
      .End();
}

void WriteHead(JsonWriter* j, const char* command, const std::string& installer) {
  j->Object().String("tovipack", TOVIPACK_VERSION).String("command", command).String("installer", installer);
}

void WriteVerdict(JsonWriter* j, int code) {
  j->String("verdict", code == EXIT_OK ? "ok" : "failed").Number("exit_code", static_cast<uint64_t>(code));
  const FailureRecord& failure = LastFailure();
  WriteFailure(j, failure, InstallerFailureCode(failure));
}

void WriteExpected(JsonWriter* j, const VerifyRequest& r) {
  j->Object("expected");
  if (r.haveChecksum)
    j->Number("checksum", r.checksum).String("checksum_source", r.checksumSource);
  else
    j->Null("checksum").Null("checksum_source");
  if (r.haveSize)
    j->Number("size", r.size);
  else
    j->Null("size");
  if (r.sha256.empty())
    j->Null("sha256");
  else
    j->String("sha256", r.sha256);
  if (r.dir.empty())
    j->Null("dir");
  else
    j->String("dir", r.dir);
  j->End();
}

// The summary's advice, for an installer that passed.
void WritePublish(JsonWriter* j, const VerifyRequest& r, const unsigned char* data, uint64_t size) {
  std::string name = builder::BaseName(r.path), sha = release::Sha256Hex(data, size);
  j->Object("publish")
      .String("name", name)
      .Number("size", size)
      .String("sha256", sha)
      .String("check", text::Format("tovipack verify %s --expect-size %llu --expect-sha256 %s",
                                    name.c_str(), static_cast<unsigned long long>(size), sha.c_str()))
      .End();
}

}  // namespace

std::string InstallerFailureCode(const FailureRecord& failure) {
  return failure.told ? FailureCodeName(failure.code) : "";
}

void WriteFailure(JsonWriter* j, const FailureRecord& failure, const std::string& code) {
  if (!failure.told) {
    j->Null("failure");
    return;
  }
  j->Object("failure").String("code", code).String("file", failure.file).String("message", failure.problem).End();
}

void WriteInstallerFacts(JsonWriter* j, const unsigned char* data, uint64_t size) {
  release::PeFacts pe = release::ReadPeFacts(data, size);
  j->Number("size", size);
  if (pe.isPe)
    j->Number("pe_size", pe.describedEnd);
  else
    j->Null("pe_size");
  PayloadLayout layout;
  bool located = LocatePayload(data, size, &layout, pe.isPe && size < pe.describedEnd).empty();
  if (located) {
    uint64_t start = layout.members[0].marker;
    j->Object("payload").Number("offset", start).Number("end", layout.end).Number("size", layout.end - start).End();
    uint32_t checksum = CoveredChecksum(data, layout);
    bool haveRecord = false;
    uint32_t record = 0;
    InstallerRefusal(data, size, layout, &haveRecord, &record);
    j->Object("checksum").Number("value", checksum).String("hex", text::Format("0x%08X", checksum));
    if (haveRecord)
      j->Number("record", record);
    else
      j->Null("record");
    j->End();
    WriteMembers(j, layout);
  } else {
    j->Null("payload").Null("checksum").Null("members").Null("totals");
  }
  WriteSignature(j, pe);
  j->String("sha256", release::Sha256Hex(data, size));
}

int CheckAsJson(const Context& c, const char* command, const VerifyRequest& r, double started) {
  auto start = std::chrono::steady_clock::now();
  MappedFile installer;
  int code = EXIT_OK;
  bool opened = OpenInstaller(c, r.path, &installer, &code);
  VerifyFindings f;
  if (opened) code = CheckInstallerBytes(c, r, installer.Data(), installer.Size(), &f);
  JsonWriter j;
  WriteHead(&j, command, r.path);
  WriteVerdict(&j, code);
  WriteExpected(&j, r);
  if (opened) {
    WriteInstallerFacts(&j, installer.Data(), installer.Size());
  } else {
    j.Null("size").Null("pe_size").Null("payload").Null("checksum").Null("members").Null("totals").Null("signature")
        .Null("sha256");
  }
  if (std::string(command) == "summary") {
    if (code == EXIT_OK)
      WritePublish(&j, r, installer.Data(), installer.Size());
    else
      j.Null("publish");
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    j.Fraction("seconds", started > 0 ? now - started : SecondsSince(start));
  }
  j.End();
  std::fputs(j.Text().c_str(), c.out);
  return code;
}

int RequestFailedAsJson(const Context& c, const char* command, const std::string& installer, int code) {
  JsonWriter j;
  WriteHead(&j, command, installer);
  WriteVerdict(&j, code);
  j.Null("expected").Null("size").Null("pe_size").Null("payload").Null("checksum").Null("members").Null("totals")
      .Null("signature").Null("sha256");
  if (std::string(command) == "summary") j.Null("publish").Null("seconds");
  j.End();
  std::fputs(j.Text().c_str(), c.out);
  return code;
}

int ListAsJson(const Context& c, const std::string& path) {
  MappedFile installer;
  PayloadLayout layout;
  int code = EXIT_OK;
  bool opened = OpenInstaller(c, path, &installer, &code);
  if (opened) code = FindInstallerPayload(c, path, installer.Data(), installer.Size(), &layout);
  // As the text list: what the installer would refuse ends it as a failure.
  if (opened && code == EXIT_OK) {
    FailureCode refused = FailureCode::None;
    std::string refusal = InstallerRefusal(installer.Data(), installer.Size(), layout, nullptr, nullptr, &refused);
    if (!refusal.empty()) code = Fail(c, path, refusal + " (see 'tovipack verify --help' for what to do)", refused);
  }
  JsonWriter j;
  WriteHead(&j, "list", path);
  WriteVerdict(&j, code);
  if (opened)
    WriteInstallerFacts(&j, installer.Data(), installer.Size());
  else
    j.Null("size").Null("pe_size").Null("payload").Null("checksum").Null("members").Null("totals").Null("signature")
        .Null("sha256");
  j.End();
  std::fputs(j.Text().c_str(), c.out);
  return code;
}
