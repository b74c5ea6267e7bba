// The code each failure of verify, summary and list carries in its JSON
// report, on a table of damaged installers: every code the manual page
// lists must come out of at least one of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/payload_format.h"
#include "installer_fixture.h"
#include "small_stub.h"
#include "tools/payload/failure_code.h"
#include "tools/payload/payload.h"
#include "tools/pe/installer_stub.h"
#include "tovipack_in_process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

std::string Marker() {
  char m[MARKER_BUFFER];
  BuildMarker(m);
  return m;
}

const unsigned char* U8(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

PayloadLayout Layout(const Bytes& f) {
  PayloadLayout layout;
  EXPECT_EQ(LocatePayload(U8(f), f.size(), &layout), "");
  return layout;
}

void Put32(Bytes& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) f[at + i] = static_cast<char>(v >> (8 * i));
}

// The installer's own checksum record made to hold its payload's checksum
// again, so that the damage behind it is what the check finds.
void Restamp(Bytes& f, uint32_t was) {
  uint32_t now = CoveredChecksum(U8(f), Layout(f));
  char old[4];
  for (int i = 0; i < 4; i++) old[i] = static_cast<char>(was >> (8 * i));
  size_t at = f.find(std::string(old, 4));
  ASSERT_NE(at, std::string::npos);
  Put32(f, at, now);
  uint32_t record = 0;
  ASSERT_TRUE(ReadChecksumRecord(U8(f), f.size(), &record));
  ASSERT_EQ(record, now);
}

// The marker's four bytes behind one more of its first byte, which the
// reader's matcher takes as a start and so passes over the marker.
void PlantHeldBackMarker(Bytes& f, size_t at) {
  std::string m = Marker();
  f[at] = m[0];
  std::memcpy(&f[at + 1], m.data(), MARKER_LENGTH);
}

struct Fixture {
  std::string root, files, stub, installer;
  Bytes built;
  uint32_t checksum = 0;
};

struct CodeCase {
  const char* name;
  const char* command;  // verify, summary or list
  // The installer's bytes from the good one's (null: left as built).
  std::function<void(Bytes& f, const Fixture& x)> damage;
  // The arguments behind INSTALLER (the damaged one's path) and --json.
  std::function<std::vector<std::string>(const Fixture& x, const std::string& installer)> args;
  FailureCode code;
};

using Args = std::vector<std::string>;

std::vector<CodeCase> CodeCases() {
  auto none = [](const Fixture&, const std::string&) { return Args(); };
  auto withChecksum = [](const Fixture& x, const std::string&) {
    return Args{"--checksum", std::to_string(x.checksum)};
  };
  auto withFiles = [](const Fixture& x, const std::string&) { return Args{x.files}; };
  return {
      {"missing file", "verify", nullptr,
       [](const Fixture& x, const std::string&) { return Args{"--", x.root + "/absent.exe"}; },
       FailureCode::CannotRead},
      {"empty file", "verify", [](Bytes& f, const Fixture&) { f.clear(); }, none, FailureCode::Empty},
      {"cut in half", "verify", [](Bytes& f, const Fixture&) { f.resize(f.size() / 2); }, none,
       FailureCode::CutShort},
      {"cut in member 5, listed", "list", [](Bytes& f, const Fixture&) { f.resize(Layout(f).members[5].begin + 10); },
       none,
       FailureCode::CutShort},
      {"shorter than published", "verify", nullptr,
       [](const Fixture& x, const std::string&) { return Args{"--expect-size", std::to_string(x.built.size() + 1)}; },
       FailureCode::CutShort},
      {"longer than published", "verify", nullptr,
       [](const Fixture& x, const std::string&) { return Args{"--expect-size", std::to_string(x.built.size() - 1)}; },
       FailureCode::LongerThanPublished},
      {"the stub without a payload", "verify", [](Bytes& f, const Fixture& x) {
         std::ifstream in(x.stub, std::ios::binary);
         f.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
       },
       none, FailureCode::NotAnInstaller},
      {"payload alone, one stray marker", "list", [](Bytes& f, const Fixture&) { f = "program " + Marker() + " text"; },
       none, FailureCode::NotAnInstaller},
      {"marker ahead of the payload", "verify", [](Bytes& f, const Fixture&) { f.replace(0x300, 4, Marker()); }, none,
       FailureCode::MarkerAhead},
      {"marker's bytes held back ahead of the payload", "list",
       [](Bytes& f, const Fixture&) { PlantHeldBackMarker(f, 0x300); }, none, FailureCode::MarkerAhead},
      {"partial marker just ahead of the payload", "verify",
       [](Bytes& f, const Fixture&) { f[Layout(f).members[0].marker - 1] = Marker()[0]; }, none,
       FailureCode::MarkerHidden},
      {"marker of member 5 damaged", "list",
       [](Bytes& f, const Fixture&) { f[Layout(f).members[5].marker + 1] ^= 0x20; }, none,
       FailureCode::MarkerDamaged},
      {"marker's bytes held back inside member 3", "verify",
       [](Bytes& f, const Fixture& x) {
         PlantHeldBackMarker(f, Layout(f).members[3].begin + 20);
         Restamp(f, x.checksum);
       },
       none, FailureCode::MarkerInMember},
      {"marker's bytes held back inside member 3, listed", "list",
       [](Bytes& f, const Fixture& x) {
         PlantHeldBackMarker(f, Layout(f).members[3].begin + 20);
         Restamp(f, x.checksum);
       },
       none, FailureCode::MarkerInMember},
      {"closing marker damaged", "verify",
       [](Bytes& f, const Fixture&) { f[Layout(f).members[10].end + MARKER_LENGTH] = '#'; }, none,
       FailureCode::PayloadEndMissing},
      {"byte of member 3 changed", "verify",
       [](Bytes& f, const Fixture&) { f[Layout(f).members[3].begin + 10] ^= 0x10; }, none,
       FailureCode::RecordDiffers},
      {"byte of member 3 changed, listed", "list",
       [](Bytes& f, const Fixture&) { f[Layout(f).members[3].begin + 10] ^= 0x10; }, none,
       FailureCode::RecordDiffers},
      {"another checksum given", "verify", nullptr,
       [](const Fixture&, const std::string&) { return Args{"--checksum", "0x12345678"}; },
       FailureCode::ChecksumDiffers},
      {"no record and no reference", "verify",
       [](Bytes& f, const Fixture&) { f = BuildInstallerFile(SampleMembers(), "ahead", "behind").bytes; }, none,
       FailureCode::NoReference},
      {"missing checksum header", "verify", nullptr,
       [](const Fixture& x, const std::string&) { return Args{"--checksum-header", x.root + "/absent.h"}; },
       FailureCode::ChecksumHeaderUnusable},
      {"checksum header without the define", "summary", nullptr,
       [](const Fixture& x, const std::string&) { return Args{"--checksum-header", x.files + "/readme.txt"}; },
       FailureCode::ChecksumHeaderUnusable},
      {"length of member 3 beyond its coded bytes", "verify",
       [](Bytes& f, const Fixture& x) {
         Put32(f, Layout(f).members[3].begin, 0x7FFFFFFF);
         Restamp(f, x.checksum);
       },
       none, FailureCode::MemberDamaged},
      {"length of member 3 zero", "verify", [](Bytes& f, const Fixture&) { Put32(f, Layout(f).members[3].begin, 0); },
       none, FailureCode::MemberDamaged},
      {"member 9 differs from its file", "verify",
       [](Bytes& f, const Fixture& x) {
         // Decodes well, to other bytes: an installer of other files.
         f[Layout(f).members[9].begin + 40] ^= 0x01;
         Restamp(f, x.checksum);
       },
       withFiles, FailureCode::MemberDiffers},
      {"DIR lacks a file", "verify", nullptr,
       [](const Fixture& x, const std::string&) {
         fs::create_directories(x.root + "/fewer");
         for (int k = 1; k < INSTALL_FILE_COUNT; k++)
           fs::copy_file(x.files + "/" + InstallFileTable[k], x.root + "/fewer/" + InstallFileTable[k],
                         fs::copy_options::overwrite_existing);
         return Args{x.root + "/fewer"};
       },
       FailureCode::MemberFileMissing},
      {"DIR missing", "summary", nullptr,
       [](const Fixture& x, const std::string&) { return Args{x.root + "/no-such-dir"}; }, FailureCode::DirMissing},
      {"certificate table inside the payload", "verify",
       [](Bytes& f, const Fixture&) {
         // The security directory, fifth of the optional header's.
         size_t security = small_stub::OPTIONAL_AT + 96 + 4 * 8;
         Put32(f, security, static_cast<uint32_t>(Layout(f).members[1].marker));
         Put32(f, security + 4, 8);
       },
       withChecksum, FailureCode::SignatureInsidePayload},
      {"another SHA-256 published", "verify", nullptr,
       [](const Fixture&, const std::string&) { return Args{"--expect-sha256", std::string(64, '0')}; },
       FailureCode::Sha256Differs},
  };
}

// The codes the manual page lists for failure.code, up to build's.
std::set<std::string> ManualCodes() {
  std::ifstream in(std::string(SOURCE_DIR) + "/packaging/tovipack.1");
  std::string line, previous;
  bool inList = false;
  std::set<std::string> codes;
  while (std::getline(in, line)) {
    if (line == ".BR failure.code :") inList = true;
    if (inList && line.rfind(".B build", 0) == 0) break;
    if (inList && previous == ".TP") {
      std::string names = line.substr(line.find(' ') + 1);
      for (size_t at; (at = names.find("\\-")) != std::string::npos;) names.replace(at, 2, "-");
      // ".B name" or ".BR name1 \", \" name2"
      for (size_t at = 0; (at = names.find_first_of("abcdefghijklmnopqrstuvwxyz0123456789-", at)) != std::string::npos;) {
        size_t end = names.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at);
        codes.insert(names.substr(at, end - at));
        at = end;
      }
    }
    previous = line;
  }
  return codes;
}

class FailureCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = fs::path(TOVIPACK_PATH).parent_path().parent_path() / "test-tmp";
    fs::create_directories(base);
    std::string pattern = base + "/codes-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    x.root = pattern;
    x.files = x.root + "/files";
    fs::create_directories(x.files);
    std::vector<std::string> members = SampleMembers();
    for (int k = 0; k < INSTALL_FILE_COUNT; k++) WriteFile(x.files + "/" + InstallFileTable[k], members[k]);
    small_stub::Bytes stub = small_stub::MakeStub();
    x.stub = x.root + "/stub.exe";
    WriteFile(x.stub, Bytes(stub.begin(), stub.end()));
    x.installer = x.root + "/setup32.exe";
    TovipackOutcome built = RunTovipackInProcess({"build", x.files, "-o", x.installer, "--stub", x.stub});
    ASSERT_EQ(built.code, 0) << built.err;
    ASSERT_TRUE(ReadFile(x.installer, &x.built));
    x.checksum = CoveredChecksum(U8(x.built), Layout(x.built));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(x.root, ignored);
  }
  Fixture x;
};

// failure.code of a JSON report, or "(none)".
std::string CodeIn(const std::string& json) {
  size_t failure = json.find("\"failure\": {");
  const std::string key = "\"code\": \"";
  size_t at = failure == std::string::npos ? failure : json.find(key, failure);
  if (at == std::string::npos) return "(none)";
  at += key.size();
  return json.substr(at, json.find('"', at) - at);
}

TEST_F(FailureCodes, EveryFailureCarriesTheCodeOfWhatWasFound) {
  std::set<std::string> seen;
  std::vector<CodeCase> cases = CodeCases();
  for (size_t i = 0; i < cases.size(); i++) {
    const CodeCase& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = x.installer;
    if (c.damage) {
      Bytes f = x.built;
      c.damage(f, x);
      if (HasFatalFailure()) return;
      path = x.root + "/case" + std::to_string(i) + ".exe";
      WriteFile(path, f);
    }
    Args args = c.args(x, path);
    Args line = {c.command};
    if (args.empty() || args[0] != "--") line.push_back(path);
    for (const std::string& a : args)
      if (a != "--") line.push_back(a);
    Args text = line;
    line.push_back("--json");
    TovipackOutcome json = RunTovipackInProcess(line);
    EXPECT_EQ(json.code, 1) << json.out << json.err;
    EXPECT_EQ(CodeIn(json.out), FailureCodeName(c.code)) << json.out;
    // The text report fails the same way.
    EXPECT_EQ(RunTovipackInProcess(text).code, 1);
    seen.insert(CodeIn(json.out));
  }
  // An installer of 2 GiB is refused before anything of it is read.
  std::string huge = x.root + "/huge.exe";
  WriteFile(huge, "MZ");
  ASSERT_EQ(truncate(huge.c_str(), 0x80000000ll), 0);
  for (const char* command : {"verify", "list"}) {
    TovipackOutcome o = RunTovipackInProcess({command, huge, "--json"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(CodeIn(o.out), "too-large") << o.out;
    seen.insert(CodeIn(o.out));
  }
  std::set<std::string> named;
  for (FailureCode code : ALL_FAILURE_CODES) named.insert(FailureCodeName(code));
  std::set<std::string> manual = ManualCodes();
  EXPECT_EQ(manual, named) << "the manual page's codes are the checks' codes";
  for (const std::string& code : manual) EXPECT_TRUE(seen.count(code)) << code << " is given by no case";
}

}  // namespace
