// The builder's commands: pack, verify, list, extract, encode, decode, run
// in-process under the sanitizers (and a few through the real binary), on
// fixtures the builder itself makes. Every bad input must give a non-zero
// exit, one line naming the file, and leave no output behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/payload_format.h"
#include "fifo_reader.h"
#include "small_stub.h"
#include "tovipack_in_process.h"
#include "tools/cli/commands.h"
#include "tools/files/file_io.h"
#include "tools/payload/payload.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using Outcome = TovipackOutcome;

Outcome Tovipack(std::vector<std::string> args) { return RunTovipackInProcess(std::move(args)); }

// Starts the built tovipack with its output in scratch; inChild runs in
// the child before it (limits, a user).
pid_t StartBinary(const std::vector<std::string>& args, const std::string& scratch,
                  const std::function<void()>& inChild = nullptr) {
  std::string outPath = scratch + "/stdout.txt", errPath = scratch + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(out, 1);
    dup2(err, 2);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (inChild) inChild();
    std::vector<char*> argv;
    std::string program = TOVIPACK_PATH;
    argv.push_back(&program[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(98);
  }
  return pid;
}

// Waits for it; a run longer than timeout seconds is killed and gets code -2.
Outcome FinishBinary(pid_t pid, const std::string& scratch, int* signalled = nullptr, int timeout = 120) {
  int status = 0;
  bool timedOut = false;
  for (int waited = 0;; waited++) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (waited > timeout * 100) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      timedOut = true;
      break;
    }
    usleep(10000);
  }
  if (signalled) *signalled = WIFSIGNALED(status) && !timedOut ? WTERMSIG(status) : 0;
  std::string outPath = scratch + "/stdout.txt", errPath = scratch + "/stderr.txt";
  auto read = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  Outcome o{timedOut ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(outPath), read(errPath)};
  fs::remove(outPath);
  fs::remove(errPath);
  return o;
}

// Runs the built tovipack, as another user when uid is not -1.
Outcome RunBinary(const std::vector<std::string>& args, const std::string& scratch, int uid = -1) {
  pid_t pid = StartBinary(args, scratch, [uid]() {
    if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(99);
  });
  return FinishBinary(pid, scratch);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string Marker() {
  char m[MARKER_BUFFER];
  BuildMarker(m);
  return m;
}

// Bytes without the marker's first letter: nothing in them can start one.
Bytes Filler(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) {
    b = static_cast<unsigned char>(rng());
    if (b == static_cast<unsigned char>(Marker()[0])) b++;
  }
  return out;
}

// A PE header of one section that runs from byte 512 to the file's end, as
// a built installer's sections run to its end: enough for verify to tell
// from the header how long the whole file is.
constexpr size_t PE_HEADER_BYTES = 512;
constexpr size_t PE_SECTION_TABLE = 0x58 + 0xE0;

void Put32(Bytes& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The section's raw size, so that the header describes exactly f.size() bytes.
void SetPeEnd(Bytes& f) { Put32(f, PE_SECTION_TABLE + 16, static_cast<uint32_t>(f.size() - PE_HEADER_BYTES)); }

Bytes PeHeader() {
  Bytes h(PE_HEADER_BYTES, 0);
  h[0] = 'M';
  h[1] = 'Z';
  Put32(h, 0x3C, 0x40);
  std::memcpy(&h[0x40], "PE\0\0", 4);
  h[0x44] = 0x4C;  // i386
  h[0x45] = 0x01;
  h[0x46] = 1;     // one section
  h[0x54] = 0xE0;  // optional header size
  h[0x58] = 0x0B;  // PE32
  h[0x59] = 0x01;
  Put32(h, 0x58 + 92, 16);  // data directories
  std::memcpy(&h[PE_SECTION_TABLE], ".rsrc", 5);
  Put32(h, PE_SECTION_TABLE + 20, PE_HEADER_BYTES);
  return h;
}

// Eleven small files of the kinds the installer carries.
void MakeFiles(const std::string& dir) {
  fs::create_directories(dir);
  std::mt19937 rng(7);
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    Bytes data;
    size_t size = 300 + 2000 * static_cast<size_t>(INSTALL_FILE_COUNT - k);
    std::string line = std::string("n") + std::to_string(k) + "=irc.example.net:6667 GROUP:Example\r\n";
    while (data.size() < size) {
      if (k < 4 && rng() % 3 == 0) {
        for (int i = 0; i < 64; i++) data.push_back(static_cast<unsigned char>(rng()));  // code-like
      } else {
        data.insert(data.end(), line.begin(), line.end());
      }
    }
    data.resize(size);
    WriteBytes(dir + "/" + InstallFileTable[k], data);
  }
}

// A case's name as a test's name.
std::string TestName(std::string name) {
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Public: the tables of cases below prepare their files through it.
class TovipackTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string base = fs::path(TOVIPACK_PATH).parent_path().parent_path() / "test-tmp";
    fs::create_directories(base);
    std::string pattern = base + "/tovipack-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    root = pattern;
    files = root + "/files";
    out = root + "/out";
    MakeFiles(files);
    fs::create_directories(out);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root, fs::perms::all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
  }

  // Packs files into out/payload.bin and out/checksum.h.
  void Pack() {
    Outcome o = Tovipack({"pack", files, "-o", out + "/payload.bin", "--checksum-header", out + "/checksum.h"});
    ASSERT_EQ(o.code, 0) << o.err;
  }

  // A PE header and code (prefix bytes), the payload, trailing bytes, as a
  // built installer lays them out.
  std::string MakeInstaller(const std::string& name, size_t prefix = 5000) {
    Bytes installer = PeHeader();
    Bytes code = Filler(prefix - installer.size(), 1);
    installer.insert(installer.end(), code.begin(), code.end());
    Bytes payload = ReadBytes(out + "/payload.bin");
    installer.insert(installer.end(), payload.begin(), payload.end());
    std::string tail = "version block " + Marker() + " and more";  // never read
    installer.insert(installer.end(), tail.begin(), tail.end());
    SetPeEnd(installer);
    std::string path = root + "/" + name;
    WriteBytes(path, installer);
    return path;
  }

  PayloadLayout Layout(const std::string& path) {
    Bytes data = ReadBytes(path);
    PayloadLayout layout;
    EXPECT_EQ(LocatePayload(data.data(), data.size(), &layout), "");
    return layout;
  }

  std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
  }

  std::string root, files, out;
};

TEST_F(TovipackTest, PackVerifyExtractRoundTrip) {
  Pack();
  std::string header(reinterpret_cast<const char*>(ReadBytes(out + "/checksum.h").data()),
                     ReadBytes(out + "/checksum.h").size());
  uint32_t checksum = 0;
  ASSERT_TRUE(ParseChecksumHeader(header, &checksum)) << header;

  std::string installer = MakeInstaller("setup32.exe");
  Outcome verify = Tovipack({"verify", installer, "--checksum-header", out + "/checksum.h", files});
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_NE(verify.out.find("ok"), std::string::npos);
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", checksum);
  EXPECT_EQ(Tovipack({"verify", installer, "--checksum", value}).code, 0);

  Outcome extract = Tovipack({"extract", installer, root + "/unpacked"});
  ASSERT_EQ(extract.code, 0) << extract.err;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++)
    EXPECT_TRUE(ReadBytes(root + "/unpacked/" + InstallFileTable[k]) == ReadBytes(files + "/" + InstallFileTable[k]))
        << InstallFileTable[k];
  EXPECT_EQ(Entries(root + "/unpacked").size(), static_cast<size_t>(INSTALL_FILE_COUNT));
}

TEST_F(TovipackTest, PackIsDeterministicAndChecksumMatchesTheRule) {
  Pack();
  Bytes first = ReadBytes(out + "/payload.bin"), firstHeader = ReadBytes(out + "/checksum.h");
  Pack();
  EXPECT_TRUE(ReadBytes(out + "/payload.bin") == first);
  EXPECT_TRUE(ReadBytes(out + "/checksum.h") == firstHeader);
  // The header's value is the weighted sum from behind the first marker
  // through the twelfth, computed here independently of the layout code.
  PayloadChecksum sum;
  ChecksumReset(&sum);
  for (size_t i = MARKER_LENGTH; i + MARKER_LENGTH + 2 < first.size(); i++) ChecksumAdd(&sum, first[i]);
  uint32_t fromHeader = 0;
  ASSERT_TRUE(ParseChecksumHeader(std::string(firstHeader.begin(), firstHeader.end()), &fromHeader));
  EXPECT_EQ(fromHeader, sum.total);
  EXPECT_EQ(std::string(first.end() - 6, first.end()), Marker() + "\r\n");
}

TEST_F(TovipackTest, ListShowsEveryMemberWhereTheReaderFindsIt) {
  Pack();
  std::string installer = MakeInstaller("setup32.exe", 777);
  Outcome list = Tovipack({"list", installer});
  ASSERT_EQ(list.code, 0) << list.err;
  PayloadLayout layout = Layout(installer);
  EXPECT_EQ(layout.members[0].marker, 777u);
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    char expected[128];
    std::snprintf(expected, sizeof expected, "%2d  %-16s", k, InstallFileTable[k]);
    size_t at = list.out.find(expected);
    ASSERT_NE(at, std::string::npos) << expected << "\n" << list.out;
    std::string row = list.out.substr(at, list.out.find('\n', at) - at);
    auto grouped = [](uint64_t v) {
      std::string d = std::to_string(v), g;
      for (size_t i = 0; i < d.size(); i++) {
        if (i && (d.size() - i) % 3 == 0) g += ',';
        g += d[i];
      }
      return g;
    };
    uint64_t size = fs::file_size(files + "/" + InstallFileTable[k]);
    EXPECT_NE(row.find(" " + grouped(size) + " "), std::string::npos) << row;
    EXPECT_NE(row.find(" " + grouped(m.end - m.begin - 4) + " "), std::string::npos) << row;
    EXPECT_EQ(row.substr(row.size() - grouped(m.marker).size()), grouped(m.marker)) << row;
  }
}

// A bad input: what to break, the command, and what the one error line says.
struct BadCase {
  const char* name;
  std::function<void(TovipackTest&, std::vector<std::string>&)> prepare;
  int code;
  std::string fileInLine;  // relative to root
  std::string problem;
};

class TovipackBadInput : public TovipackTest, public ::testing::WithParamInterface<size_t> {};

std::vector<std::string> PackArgs(const std::string& r) {
  return {"pack", r + "/files", "-o", r + "/out/payload.bin", "--checksum-header", r + "/out/checksum.h"};
}

std::vector<BadCase> BadCases() {
  return {
      {"missing dir",
       [](TovipackTest&, std::vector<std::string>& a) { a[1] += "-nowhere"; },
       EXIT_FAILED, "files-nowhere", "no such directory"},
      {"missing file",
       [](TovipackTest&, std::vector<std::string>& a) { fs::remove(a[1] + "/readme.txt"); },
       EXIT_FAILED, "files/readme.txt", "no such file"},
      {"empty file",
       [](TovipackTest&, std::vector<std::string>& a) { fs::resize_file(a[1] + "/popups.ini", 0); },
       EXIT_FAILED, "files/popups.ini", "is empty"},
      {"directory instead of a file",
       [](TovipackTest&, std::vector<std::string>& a) {
         fs::remove(a[1] + "/urls.ini");
         fs::create_directory(a[1] + "/urls.ini");
       },
       EXIT_FAILED, "files/urls.ini", "is a directory"},
      {"file of 4 GiB",
       [](TovipackTest&, std::vector<std::string>& a) {
         ASSERT_EQ(truncate((a[1] + "/tovi.hlp").c_str(), off_t(1) << 32), 0);  // sparse: no disk used
       },
       EXIT_FAILED, "files/tovi.hlp", "is 4 GiB or larger"},
      {"output directory missing",
       [](TovipackTest&, std::vector<std::string>& a) { a[3] = fs::path(a[3]).parent_path() / "gone/payload.bin"; },
       EXIT_FAILED, "out/gone/payload.bin", "cannot be written"},
      {"unknown option",
       [](TovipackTest&, std::vector<std::string>& a) { a.push_back("--fast"); },
       EXIT_USAGE, "", "unknown option '--fast'"},
      {"no output named",
       [](TovipackTest&, std::vector<std::string>& a) { a.erase(a.begin() + 2, a.begin() + 4); },
       EXIT_USAGE, "", "needs -o PAYLOAD"},
  };
}

TEST_P(TovipackBadInput, FailsWithOneLineAndNoOutput) {
  BadCase c = BadCases()[GetParam()];
  std::vector<std::string> args = PackArgs(root);
  c.prepare(*this, args);
  std::set<std::string> before = Entries(out);
  Outcome o = Tovipack(args);
  EXPECT_EQ(o.code, c.code);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_NE(o.err.find(c.problem), std::string::npos) << o.err;
  if (!c.fileInLine.empty()) {
    EXPECT_NE(o.err.find(root + "/" + c.fileInLine + ": "), std::string::npos) << o.err;
  }
  EXPECT_EQ(Entries(out), before);
}

INSTANTIATE_TEST_SUITE_P(Tovipack, TovipackBadInput, ::testing::Range<size_t>(0, BadCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) { return TestName(BadCases()[p.param].name); });

// Damaged installers given to verify, list and extract.
struct DamageCase {
  const char* name;
  std::function<void(Bytes&, const PayloadLayout&)> damage;
  std::string verifyProblem;  // what verify says
  bool structural;            // list and extract refuse it too
  std::string listProblem;    // what they say, when not what verify says
  bool checksumFollows;       // verify gets the damaged payload's own checksum
};

// The marker's four bytes behind one more of its first byte: the reader's
// matcher takes that byte as a start, breaks on the marker's own first byte
// and never sees the marker.
void PlantHeldBackMarker(Bytes& f, size_t at) {
  std::string m = Marker();
  f[at] = static_cast<unsigned char>(m[0]);
  std::memcpy(&f[at + 1], m.data(), MARKER_LENGTH);
}

std::vector<DamageCase> DamageCases() {
  return {
      {"truncated in member 5",
       [](Bytes& f, const PayloadLayout& l) {
         f.resize(l.members[5].begin + (l.members[5].end - l.members[5].begin) / 2);
       },
       "is cut short: ", true, "member 5 (versions.txt) is cut short", false},
      {"byte flipped in member 3",
       [](Bytes& f, const PayloadLayout& l) { f[l.members[3].begin + 10] ^= 0x10; },
       "payload checksum", false, "", false},
      {"marker planted ahead of the payload",
       [](Bytes& f, const PayloadLayout&) {
         std::string m = Marker();
         std::memcpy(&f[1000], m.data(), MARKER_LENGTH);
       },
       "1 marker lies ahead of the payload, the first at offset 1000", true, "", false},
      {"marker held back by its first byte ahead of the payload",
       [](Bytes& f, const PayloadLayout&) { PlantHeldBackMarker(f, 1000); },
       "the marker's four bytes stand at offset 1001, ahead of the payload at offset 5000", false, "", false},
      {"marker held back by its first byte inside member 3",
       [](Bytes& f, const PayloadLayout& l) { PlantHeldBackMarker(f, l.members[3].begin + 20); },
       "member 3 (ircintro.hlp) holds the marker's four bytes at offset", false, "", true},
      {"partial marker just ahead of the payload",
       [](Bytes& f, const PayloadLayout& l) { f[l.members[0].marker - 1] = static_cast<unsigned char>(Marker()[0]); },
       "the reader misses the marker at offset 5000", true, "", false},
      {"closing marker damaged",
       [](Bytes& f, const PayloadLayout& l) { f[l.members[10].end + MARKER_LENGTH] = '#'; },
       "is not followed by the closing marker", true, "", false},
      {"no payload at all",
       [](Bytes& f, const PayloadLayout&) {
         f.resize(3000);
         SetPeEnd(f);
       },
       "holds no marker", true, "", false},
      {"a whole program with one stray marker",
       [](Bytes& f, const PayloadLayout&) {
         f.resize(3000);
         std::string m = Marker();
         std::memcpy(&f[2000], m.data(), MARKER_LENGTH);
         SetPeEnd(f);
       },
       "is not an installer: it holds 1 marker", true, "", false},
  };
}

class TovipackDamaged : public TovipackTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TovipackDamaged, IsReportedByVerifyListAndExtract) {
  DamageCase c = DamageCases()[GetParam()];
  Pack();
  std::string installer = MakeInstaller("setup32.exe");
  Bytes data = ReadBytes(installer);
  c.damage(data, Layout(installer));
  WriteBytes(installer, data);

  std::vector<std::string> reference = {"--checksum-header", out + "/checksum.h"};
  if (c.checksumFollows) {
    PayloadLayout layout;
    ASSERT_EQ(LocatePayload(data.data(), data.size(), &layout), "");
    reference = {"--checksum", std::to_string(CoveredChecksum(data.data(), layout))};
  }
  Outcome verify = Tovipack({"verify", installer, reference[0], reference[1], files});
  EXPECT_EQ(verify.code, EXIT_FAILED);
  EXPECT_EQ(std::count(verify.err.begin(), verify.err.end(), '\n'), 1) << verify.err;
  EXPECT_EQ(verify.err.find("tovipack: " + installer + ": "), 0u) << verify.err;
  EXPECT_NE(verify.err.find(c.verifyProblem), std::string::npos) << verify.err;

  if (c.structural) {
    Outcome list = Tovipack({"list", installer});
    EXPECT_EQ(list.code, EXIT_FAILED);
    EXPECT_NE(list.err.find(c.listProblem.empty() ? c.verifyProblem : c.listProblem), std::string::npos) << list.err;
    Outcome extract = Tovipack({"extract", installer, root + "/unpacked"});
    EXPECT_EQ(extract.code, EXIT_FAILED);
    EXPECT_FALSE(fs::exists(root + "/unpacked"));
  }
}

INSTANTIATE_TEST_SUITE_P(Tovipack, TovipackDamaged, ::testing::Range<size_t>(0, DamageCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) { return TestName(DamageCases()[p.param].name); });

TEST_F(TovipackTest, VerifyComparesMembersWithTheDirectory) {
  Pack();
  std::string installer = MakeInstaller("setup32.exe");
  Bytes changed = ReadBytes(files + "/servers.ini");
  changed[100] ^= 1;
  WriteBytes(files + "/servers.ini", changed);
  Outcome o = Tovipack({"verify", installer, "--checksum-header", out + "/checksum.h", files});
  EXPECT_EQ(o.code, EXIT_FAILED);
  EXPECT_NE(o.err.find("member 9 (servers.ini) differs from " + files + "/servers.ini at byte 100"),
            std::string::npos)
      << o.err;
}

// These installers carry no checksum record: only a reference tells
// whether their payload is the one they were built with.
TEST_F(TovipackTest, VerifyWithoutARecordNeedsTheChecksumItWasBuiltWith) {
  Pack();
  std::string installer = MakeInstaller("setup32.exe");
  Outcome none = Tovipack({"verify", installer});
  EXPECT_EQ(none.code, EXIT_FAILED);
  EXPECT_EQ(none.err.rfind("tovipack: " + installer + ": has no .tovisum record", 0), 0u) << none.err;
  EXPECT_NE(none.err.find("--checksum VALUE or --checksum-header FILE.h"), std::string::npos) << none.err;
  Outcome wrong = Tovipack({"verify", installer, "--checksum", "0x12345678"});
  EXPECT_EQ(wrong.code, EXIT_FAILED);
  EXPECT_NE(wrong.err.find("differs from 0x12345678"), std::string::npos) << wrong.err;
  WriteBytes(out + "/other.h", Bytes{'/', '/', '\n'});
  Outcome noDefine = Tovipack({"verify", installer, "--checksum-header", out + "/other.h"});
  EXPECT_EQ(noDefine.code, EXIT_FAILED);
  EXPECT_NE(noDefine.err.find(out + "/other.h: holds no line"), std::string::npos) << noDefine.err;
}

TEST_F(TovipackTest, EncodeAndDecodeOneMember) {
  std::string in = files + "/versions.txt", member = out + "/versions.member", back = out + "/versions.txt";
  ASSERT_EQ(Tovipack({"encode", in, member}).code, 0);
  Outcome decode = Tovipack({"decode", member, back});
  ASSERT_EQ(decode.code, 0) << decode.err;
  EXPECT_TRUE(ReadBytes(back) == ReadBytes(in));
  Bytes m = ReadBytes(member);
  EXPECT_EQ(m[0] | m[1] << 8 | m[2] << 16 | m[3] << 24, static_cast<int>(fs::file_size(in)));
  // A greedy member decodes to the same file and is no smaller.
  ASSERT_EQ(Tovipack({"encode", in, out + "/greedy.member", "--parse", "greedy"}).code, 0);
  EXPECT_GE(fs::file_size(out + "/greedy.member"), m.size());
}

TEST_F(TovipackTest, EncodeAndDecodeRefuseBadInput) {
  struct Case {
    std::vector<std::string> args;
    std::string file, problem;
  };
  WriteBytes(out + "/empty", Bytes());
  WriteBytes(out + "/zero-length.member", Bytes{0, 0, 0, 0, 0x55});
  WriteBytes(out + "/short.member", Bytes{1, 0});
  WriteBytes(out + "/overlong.member", Bytes{0xFF, 0xFF, 0, 0, 0x55});
  // Sparse files: refused from their size and length alone, nothing read.
  WriteBytes(out + "/huge", Bytes());
  ASSERT_EQ(truncate((out + "/huge").c_str(), off_t(1) << 32), 0);
  std::string m = Marker();
  uint32_t markerLength = uint32_t(uint8_t(m[0])) | uint32_t(uint8_t(m[1])) << 8 | uint32_t(uint8_t(m[2])) << 16 |
                          uint32_t(uint8_t(m[3])) << 24;
  WriteBytes(out + "/huge5", Bytes());
  ASSERT_EQ(truncate((out + "/huge5").c_str(), off_t(5) << 30), 0);
  WriteBytes(out + "/marker-long", Bytes());
  ASSERT_EQ(truncate((out + "/marker-long").c_str(), off_t(markerLength)), 0);
  std::vector<Case> cases = {
      {{"encode", out + "/empty", out + "/x"}, out + "/empty", "is empty"},
      {{"encode", out + "/missing", out + "/x"}, out + "/missing", "no such file"},
      {{"encode", out + "/huge", out + "/x"}, out + "/huge", "is 4 GiB or larger"},
      {{"encode", out + "/marker-long", out + "/x"}, out + "/marker-long", "is itself the marker's four bytes"},
      {{"decode", out + "/zero-length.member", out + "/x"}, out + "/zero-length.member", "decoded length is 0"},
      {{"decode", out + "/short.member", out + "/x"}, out + "/short.member", "length field is cut short"},
      {{"decode", out + "/overlong.member", out + "/x"}, out + "/overlong.member",
       "more than its 1 coded bytes can hold"},
      {{"encode", out + "/empty"}, "", "needs IN and OUT"},
      {{"verify", out + "/huge5", "--checksum", "1"}, out + "/huge5",
       "is 4 GiB or larger (5,368,709,120 bytes): not an installer"},
  };
  for (const Case& c : cases) {
    Outcome o = Tovipack(c.args);
    EXPECT_NE(o.code, 0) << c.args[1];
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    if (!c.file.empty()) {
      EXPECT_NE(o.err.find(c.file + ": "), std::string::npos) << o.err;
    }
    EXPECT_NE(o.err.find(c.problem), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out + "/x"));
  }
  for (const std::string& name : Entries(out)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST_F(TovipackTest, UnreadableFileIsNamed) {
  fs::permissions(files + "/aliases.ini", fs::perms::none);
  Outcome o;
  if (geteuid() == 0) {
    // Root reads anything: run the real tool as an ordinary user.
    for (const std::string& p : {root, files, out})
      fs::permissions(p, fs::perms::all, fs::perm_options::add);
    o = RunBinary({"pack", files, "-o", out + "/payload.bin"}, root, 65534);
  } else {
    o = Tovipack({"pack", files, "-o", out + "/payload.bin"});
  }
  EXPECT_EQ(o.code, EXIT_FAILED);
  EXPECT_NE(o.err.find(files + "/aliases.ini: cannot be read: permission denied"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(out + "/payload.bin"));
}

TEST_F(TovipackTest, TheBuiltToolPacksVerifiesAndHelps) {
  Outcome pack = RunBinary({"pack", files, "-o", out + "/payload.bin", "--checksum-header", out + "/c.h"}, root);
  ASSERT_EQ(pack.code, 0) << pack.err;
  EXPECT_NE(pack.out.find("total"), std::string::npos) << pack.out;
  EXPECT_NE(pack.out.find("checksum  0x"), std::string::npos) << pack.out;
  std::string installer = MakeInstaller("setup32.exe");
  EXPECT_EQ(RunBinary({"verify", installer, "--checksum-header", out + "/c.h", files}, root).code, 0);

  Outcome help = RunBinary({"--help"}, root);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Example:"), std::string::npos);
  for (const char* command : {"pack", "verify", "list", "extract", "encode", "decode"}) {
    Outcome h = RunBinary({command, "--help"}, root);
    EXPECT_EQ(h.code, 0) << command;
    EXPECT_NE(h.out.find(std::string("Usage: tovipack ") + command), std::string::npos) << command;
    EXPECT_NE(h.out.find("Example:"), std::string::npos) << command;
  }
  Outcome unknown = RunBinary({"bundle"}, root);
  EXPECT_EQ(unknown.code, EXIT_USAGE);
  EXPECT_NE(unknown.err.find("unknown command 'bundle'"), std::string::npos);
}

// Every file under dir, with what it is: its kind, and its bytes or where
// it leads. Two snapshots differ wherever a file was made, changed,
// replaced or removed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string path = e.path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_ino) + ":";
    if (S_ISREG(st.st_mode)) {
      Bytes data = ReadBytes(path);
      what += std::string(data.begin(), data.end());
    } else if (S_ISLNK(st.st_mode)) {
      what += fs::read_symlink(path).string();
    }
    files[path] = what;
  }
  return files;
}

// The paths of two snapshots that differ, for a failure message.
std::string Changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::string changed;
  for (const auto& [path, what] : after) {
    auto it = before.find(path);
    if (it == before.end()) changed += " made " + path;
    else if (it->second != what) changed += " changed " + path;
  }
  for (const auto& [path, what] : before)
    if (!after.count(path)) changed += " removed " + path;
  return changed;
}

// A file the builder was not asked to write, or asked to write somewhere it
// must not: what is there, the command, what it says, and what it may
// change on disk (paths relative to root; everything else must stay).
struct SafetyCase {
  const char* name;
  bool needsRoot;
  std::function<std::vector<std::string>(TovipackTest&)> prepare;
  int code;
  std::string file;     // the file the error line names, relative to root
  std::string problem;
  std::vector<std::string> mayChange;
  std::function<void(TovipackTest&)> check;  // what else must hold afterwards
};

void MakeInstallerIn(TovipackTest& t, const std::string& path);

std::string Member(TovipackTest& t) {
  std::string member = t.root + "/out/readme.member";
  EXPECT_EQ(Tovipack({"encode", t.files + "/readme.txt", member}).code, 0);
  return member;
}

std::vector<SafetyCase> SafetyCases() {
  auto in = [](TovipackTest& t) { return t.files + "/readme.txt"; };
  return {
      {"encode onto its own input", false,
       [in](TovipackTest& t) { return std::vector<std::string>{"encode", in(t), in(t)}; },
       EXIT_FAILED, "files/readme.txt", "is the input as well", {}, nullptr},
      {"encode onto a hard link of its input", false,
       [in](TovipackTest& t) {
         fs::create_hard_link(in(t), t.out + "/link");
         return std::vector<std::string>{"encode", in(t), t.out + "/link"};
       },
       EXIT_FAILED, "out/link", "is the input " , {}, nullptr},
      {"encode onto a symbolic link to its input", false,
       [in](TovipackTest& t) {
         fs::create_symlink(in(t), t.out + "/link");
         return std::vector<std::string>{"encode", in(t), t.out + "/link"};
       },
       EXIT_FAILED, "out/link", "is the input ", {}, nullptr},
      {"decode onto its own input", false,
       [](TovipackTest& t) {
         std::string m = Member(t);
         return std::vector<std::string>{"decode", m, m};
       },
       EXIT_FAILED, "out/readme.member", "is the input as well", {}, nullptr},
      {"pack onto one of its inputs", false,
       [](TovipackTest& t) { return std::vector<std::string>{"pack", t.files, "-o", t.files + "/urls.ini"}; },
       EXIT_FAILED, "files/urls.ini", "is one of the eleven files it packs", {}, nullptr},
      {"pack's header onto an input through a link", false,
       [](TovipackTest& t) {
         fs::create_symlink(t.files + "/tovi.ini", t.out + "/checksum.h");
         return std::vector<std::string>{"pack", t.files, "-o", t.out + "/p.bin", "--checksum-header",
                                         t.out + "/checksum.h"};
       },
       EXIT_FAILED, "out/checksum.h", "is one of the eleven files it packs (" , {}, nullptr},
      {"pack's payload and header one file", false,
       [](TovipackTest& t) {
         return std::vector<std::string>{"pack", t.files, "-o", t.out + "/same.bin", "--checksum-header",
                                         t.out + "/same.bin"};
       },
       EXIT_FAILED, "out/same.bin", "is the payload's file", {}, nullptr},
      {"pack's payload and header one existing file, named apart", false,
       [](TovipackTest& t) {
         WriteBytes(t.out + "/same.bin", Bytes{'o', 'l', 'd'});
         return std::vector<std::string>{"pack", t.files, "-o", t.out + "/same.bin", "--checksum-header",
                                         t.out + "/../out/./same.bin"};
       },
       EXIT_FAILED, "out/../out/./same.bin", "is the payload's file", {}, nullptr},
      {"extract over the installer itself", false,
       [](TovipackTest& t) {
         fs::create_directories(t.out + "/x");
         MakeInstallerIn(t, t.out + "/x/tovi32.exe");
         return std::vector<std::string>{"extract", t.out + "/x/tovi32.exe", t.out + "/x"};
       },
       EXIT_FAILED, "out/x/tovi32.exe", "is the installer being extracted", {}, nullptr},
      {"extract where a member's file links to the installer", false,
       [](TovipackTest& t) {
         fs::create_directories(t.out + "/x");
         MakeInstallerIn(t, t.out + "/setup32.exe");
         fs::create_symlink(t.out + "/setup32.exe", t.out + "/x/urls.ini");
         return std::vector<std::string>{"extract", t.out + "/setup32.exe", t.out + "/x"};
       },
       EXIT_FAILED, "out/x/urls.ini", "is the installer being extracted", {}, nullptr},
      {"extract where two members' files are one", false,
       [](TovipackTest& t) {
         fs::create_directories(t.out + "/x");
         MakeInstallerIn(t, t.out + "/setup32.exe");
         WriteBytes(t.out + "/x/tovi.ini", Bytes{'o', 'l', 'd'});
         fs::create_hard_link(t.out + "/x/tovi.ini", t.out + "/x/urls.ini");
         return std::vector<std::string>{"extract", t.out + "/setup32.exe", t.out + "/x"};
       },
       EXIT_FAILED, "out/x/urls.ini", "is the same file as " , {}, nullptr},
      {"extract where a member's file is a directory", false,
       [](TovipackTest& t) {
         fs::create_directories(t.out + "/x/urls.ini");
         WriteBytes(t.out + "/x/readme.txt", Bytes{'o', 'l', 'd'});
         MakeInstallerIn(t, t.out + "/setup32.exe");
         return std::vector<std::string>{"extract", t.out + "/setup32.exe", t.out + "/x"};
       },
       EXIT_FAILED, "out/x/urls.ini", "is a directory, not a file", {}, nullptr},
      {"extract with a member that does not decode keeps nothing", false,
       [](TovipackTest& t) {
         WriteBytes(t.out + "/x-readme.txt", Bytes{'o', 'l', 'd'});
         fs::create_directories(t.out + "/x");
         WriteBytes(t.out + "/x/readme.txt", Bytes{'o', 'l', 'd'});
         MakeInstallerIn(t, t.out + "/setup32.exe");
         Bytes data = ReadBytes(t.out + "/setup32.exe");
         PayloadLayout layout;
         EXPECT_EQ(LocatePayload(data.data(), data.size(), &layout), "");
         Put32(data, layout.members[9].begin, 0xFFFFFF);  // more than its coded bytes can give
         WriteBytes(t.out + "/setup32.exe", data);
         return std::vector<std::string>{"extract", t.out + "/setup32.exe", t.out + "/x"};
       },
       EXIT_FAILED, "out/setup32.exe", "member 9 (servers.ini) its length", {}, nullptr},
      {"encode into a directory", false,
       [in](TovipackTest& t) { return std::vector<std::string>{"encode", in(t), t.out}; },
       EXIT_FAILED, "out", "is a directory, not a file", {}, nullptr},
      {"encode into a name that ends in a slash", false,
       [in](TovipackTest& t) { return std::vector<std::string>{"encode", in(t), t.out + "/new/"}; },
       EXIT_FAILED, "out/new/", "ends in '/'", {}, nullptr},
      {"encode into a character device writes through it", true,
       [in](TovipackTest& t) {
         EXPECT_EQ(mknod((t.out + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // a null device
         return std::vector<std::string>{"encode", in(t), t.out + "/null"};
       },
       EXIT_OK, "", "", {}, nullptr},
      {"encode into a block device", true,
       [in](TovipackTest& t) {
         EXPECT_EQ(mknod((t.out + "/disk").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0);
         return std::vector<std::string>{"encode", in(t), t.out + "/disk"};
       },
       EXIT_FAILED, "out/disk", "is a block device", {}, nullptr},
      {"encode into a socket", false,
       [in](TovipackTest& t) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = t.out + "/socket";
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
         EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
         close(fd);
         return std::vector<std::string>{"encode", in(t), path};
       },
       EXIT_FAILED, "out/socket", "is a socket", {}, nullptr},
      {"encode through a link to nothing", false,
       [in](TovipackTest& t) {
         fs::create_symlink(t.out + "/nowhere", t.out + "/link");
         return std::vector<std::string>{"encode", in(t), t.out + "/link"};
       },
       EXIT_FAILED, "out/link", "is a symbolic link to nothing", {}, nullptr},
      {"encode through a link replaces the file it leads to", false,
       [in](TovipackTest& t) {
         WriteBytes(t.out + "/real", Bytes{'o', 'l', 'd'});
         fs::create_symlink("real", t.out + "/link");
         return std::vector<std::string>{"encode", in(t), t.out + "/link"};
       },
       EXIT_OK, "", "", {"out/real"},
       [](TovipackTest& t) {
         EXPECT_TRUE(fs::is_symlink(t.out + "/link"));
         Bytes member = ReadBytes(t.out + "/real"), decoded;
         EXPECT_EQ(DecodeMemberBytes(member.data(), member.size(), nullptr,
                                     [&](const unsigned char* p, size_t n) {
                                       decoded.insert(decoded.end(), p, p + n);
                                       return true;
                                     }),
                   "");
         EXPECT_TRUE(decoded == ReadBytes(t.files + "/readme.txt"));
       }},
      {"encode through a link another user put in a shared directory", true,
       [in](TovipackTest& t) {
         WriteBytes(t.out + "/mine", Bytes{'o', 'l', 'd'});
         fs::create_directories(t.out + "/shared");
         fs::permissions(t.out + "/shared", fs::perms::all | fs::perms::sticky_bit);
         fs::create_symlink(t.out + "/mine", t.out + "/shared/payload.bin");
         EXPECT_EQ(lchown((t.out + "/shared/payload.bin").c_str(), 65534, 65534), 0);
         return std::vector<std::string>{"encode", in(t), t.out + "/shared/payload.bin"};
       },
       EXIT_FAILED, "out/shared/payload.bin", "is a symbolic link that another user put in a shared directory", {},
       nullptr},
      {"encode into a named pipe that no program reads", false,
       [in](TovipackTest& t) {
         EXPECT_EQ(mkfifo((t.out + "/pipe").c_str(), 0666), 0);
         return std::vector<std::string>{"encode", in(t), t.out + "/pipe"};
       },
       EXIT_FAILED, "out/pipe", "is a named pipe that no program reads", {}, nullptr},
      {"pack a named pipe with no writer", false,
       [](TovipackTest& t) {
         fs::remove(t.files + "/readme.txt");
         EXPECT_EQ(mkfifo((t.files + "/readme.txt").c_str(), 0666), 0);
         return std::vector<std::string>{"pack", t.files, "-o", t.out + "/p.bin"};
       },
       EXIT_FAILED, "files/readme.txt", "is a named pipe, not a file", {}, nullptr},
      {"encode a character device", false,
       [](TovipackTest& t) { return std::vector<std::string>{"encode", "/dev/zero", t.out + "/x"}; },
       EXIT_FAILED, "", "/dev/zero: is a character device, not a file", {}, nullptr},
  };
}

void MakeInstallerIn(TovipackTest& t, const std::string& path) {
  Outcome o = Tovipack({"pack", t.files, "-o", t.out + "/payload.bin"});
  ASSERT_EQ(o.code, 0) << o.err;
  fs::rename(t.MakeInstaller("made.exe"), path);
  fs::remove(t.out + "/payload.bin");
}

class TovipackSafety : public TovipackTest, public ::testing::WithParamInterface<size_t> {};

// Through the built binary, with a time limit: a case that waits on a pipe
// must fail, not hang the tests.
TEST_P(TovipackSafety, NothingIsLostOrReplaced) {
  SafetyCase c = SafetyCases()[GetParam()];
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to make device nodes";
  std::vector<std::string> args = c.prepare(*this);
  auto before = Snapshot(root);
  Outcome o = FinishBinary(StartBinary(args, root), root, nullptr, 20);
  auto after = Snapshot(root);
  EXPECT_EQ(o.code, c.code) << o.err;
  if (c.code != EXIT_OK) {
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    if (!c.file.empty()) {
      EXPECT_EQ(o.err.find("tovipack: " + root + "/" + c.file + ": "), 0u) << o.err;
    }
    EXPECT_NE(o.err.find(c.problem), std::string::npos) << o.err;
  }
  for (const std::string& p : c.mayChange) {
    before.erase(root + "/" + p);
    after.erase(root + "/" + p);
  }
  EXPECT_EQ(Changes(before, after), "");
  if (c.check) c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Tovipack, TovipackSafety, ::testing::Range<size_t>(0, SafetyCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) { return TestName(SafetyCases()[p.param].name); });

// What encode checks before it keeps a stream, on streams that are not
// what the encoder wrote.
TEST(MemberStreamCheck, RefusesAStreamThatDoesNotGiveItsInputBack) {
  Bytes input;
  for (int i = 0; input.size() < 20000; i++) {
    std::string line = "line " + std::to_string(i % 97) + " of the file\r\n";
    input.insert(input.end(), line.begin(), line.end());
  }
  Bytes member;
  ASSERT_TRUE(EncodeMemberToVector(input.data(), input.size(), EncodeOptions(), &member).ok);
  std::string m = Marker();
  struct Case {
    const char* name;
    std::function<void(Bytes& member, Bytes& expected)> change;
    std::string problem;
  };
  std::vector<Case> cases = {
      {"as written", [](Bytes&, Bytes&) {}, ""},
      {"a coded byte changed", [](Bytes& b, Bytes&) { b[b.size() / 2] ^= 0x20; }, "decodes to other bytes, from byte"},
      {"another input", [](Bytes&, Bytes& e) { e[12345] ^= 1; }, "decodes to other bytes, from byte 12345 on"},
      {"a longer input", [](Bytes&, Bytes& e) { e.push_back('x'); }, "bytes, not "},
      // Decoded from zeros, its last codes give other bytes.
      {"its last bytes missing", [](Bytes& b, Bytes&) { b.erase(b.end() - 2, b.end()); }, "decodes to other bytes"},
      {"the marker's bytes in it, held back",
       [m](Bytes& b, Bytes&) {
         b[100] = static_cast<unsigned char>(m[0]);
         std::memcpy(&b[101], m.data(), MARKER_LENGTH);
       },
       "holds the marker's four bytes at its byte 101"},
      {"ending in the marker's first two bytes",
       [m](Bytes& b, Bytes&) { b.insert(b.end(), m.begin(), m.begin() + 2); },
       "ends in the first 2 of the marker's bytes"},
  };
  for (const Case& c : cases) {
    Bytes changed = member, expected = input;
    c.change(changed, expected);
    std::string problem = CheckMemberStream(changed.data(), changed.size(), expected.data(), expected.size());
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
  }
}

// The one decode tells a stream cut short by the bits the decoder takes
// beyond its end. The encoder knows how many bits its codes fill (all of
// the coded bytes, less the padding and a byte that only breaks a partial
// marker): every cut that loses one of them must be refused, every other
// length taken.
TEST(CutShortStreams, AreThoseMissingABitOfTheirCodes) {
  std::mt19937 rng(3);
  Bytes text, random(3000), zeros(5000, 0), program;
  for (int i = 0; text.size() < 6000; i++) {
    std::string word = "word" + std::to_string(rng() % 50) + (i % 9 ? " " : "\r\n");
    text.insert(text.end(), word.begin(), word.end());
  }
  for (auto& b : random) b = static_cast<unsigned char>(rng());
  for (int i = 0; program.size() < 8000; i++) {  // code, then the zeros a program ends in
    Bytes part = i < 40 ? Filler(100, static_cast<unsigned>(i)) : Bytes(100, 0);
    program.insert(program.end(), part.begin(), part.end());
  }
  int cuts = 0, refused = 0;
  for (const Bytes* input : {&text, &random, &zeros, &program}) {
    for (ParseMode parse : {ParseMode::Optimal, ParseMode::Greedy}) {
      EncodeOptions options;
      options.parse = parse;
      Bytes member;
      EncodeResult r = EncodeMemberToVector(input->data(), input->size(), options, &member);
      ASSERT_TRUE(r.ok) << r.error;
      uint64_t coded = member.size() - 4;
      uint64_t codeBits = 8 * (coded - r.stats.extraBytes) - r.stats.paddingBits;
      for (uint64_t keep = coded >= 24 ? coded - 24 : 0; keep <= coded; keep++) {
        std::string problem = DecodeMemberBytes(member.data(), 4 + keep, nullptr, DecodedSink());
        bool lacksBits = 8 * keep < codeBits;
        cuts++;
        refused += lacksBits;
        if (lacksBits) {
          EXPECT_NE(problem.find("is cut short: decoding it needs bits beyond its end"), std::string::npos)
              << input->size() << " bytes, " << keep << " of " << coded << " coded bytes kept: " << problem;
        } else {
          EXPECT_EQ(problem, "") << input->size() << " bytes, " << keep << " of " << coded << " coded bytes kept";
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, cuts);
}

// Temporary names: within the directory's limit, never longer than a long
// name, never through a character of several bytes.
TEST(TemporaryNames, FitWhereTheNameFits) {
  std::string e = "\xC3\xA9";  // one character, two bytes
  struct Case {
    std::string name;
    size_t nameMax;
  };
  std::vector<Case> cases = {{"a", 255},
                             {"payload.bin", 255},
                             {std::string(23, 'n'), 255},
                             {std::string(24, 'n'), 255},
                             {std::string(243, 'n'), 255},
                             {std::string(244, 'n'), 255},
                             {std::string(255, 'n'), 255},
                             {"x" + [&] { std::string s; for (int i = 0; i < 127; i++) s += e; return s; }(), 255},
                             {std::string(20, 'n'), 30},
                             {"payload.bin", 14}};
  for (const Case& c : cases) {
    std::string t = builder::TemporaryNameFor(c.name, c.nameMax);
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(t[0], '.');
    EXPECT_EQ(t.substr(t.size() - 11), ".tmp-XXXXXX");
    EXPECT_LE(t.size(), std::max<size_t>(c.nameMax, 12));
    if (c.name.size() >= 24) {
      EXPECT_LE(t.size(), c.name.size());
    }
    std::string kept = t.substr(1, t.size() - 12);
    EXPECT_EQ(c.name.compare(0, kept.size(), kept), 0);
    if (kept.size() < c.name.size()) {
      EXPECT_NE(static_cast<unsigned char>(c.name[kept.size()]) & 0xC0, 0x80u) << "cut inside a character";
    }
  }
}

TEST_F(TovipackTest, OutputNamesUpToTheLongestTheDirectoryTakes) {
  for (size_t length : {243, 244, 250, 255}) {
    std::string name = std::string(length - 2, 'n') + ".m";
    Outcome encode = Tovipack({"encode", files + "/readme.txt", out + "/" + name});
    EXPECT_EQ(encode.code, 0) << length << ": " << encode.err;
    Outcome pack = Tovipack({"pack", files, "-o", out + "/p.bin", "--checksum-header", out + "/" + name + "h"});
    if (length < 255) {
      EXPECT_EQ(pack.code, 0) << length << ": " << pack.err;
    }
    EXPECT_TRUE(fs::exists(out + "/" + name)) << length;
  }
  for (const std::string& name : Entries(out)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// A pipe is written through, and only once the output is whole.
TEST_F(TovipackTest, APipeGetsTheWholeStream) {
  std::string pipe = out + "/pipe";
  Outcome o;
  Bytes got = ReadFifoWhile(pipe, [&]() { o = Tovipack({"encode", files + "/versions.txt", pipe}); });
  EXPECT_EQ(o.code, 0) << o.err;
  Bytes decoded;
  EXPECT_EQ(DecodeMemberBytes(got.data(), got.size(), nullptr,
                              [&](const unsigned char* p, size_t n) {
                                decoded.insert(decoded.end(), p, p + n);
                                return true;
                              }),
            "");
  EXPECT_TRUE(decoded == ReadBytes(files + "/versions.txt"));
  EXPECT_TRUE(fs::is_fifo(pipe));
}

// /dev/stdout is the file or pipe the standard output already goes to: it
// gets the output through that descriptor, the report goes to the error
// stream, and a shell's append is kept.
TEST_F(TovipackTest, TheStandardOutputIsWrittenThrough) {
  std::string in = files + "/versions.txt", member = out + "/versions.member";
  ASSERT_EQ(Tovipack({"encode", in, member}).code, 0);
  Bytes original = ReadBytes(in);

  Outcome decoded = FinishBinary(StartBinary({"decode", member, "/dev/stdout"}, root), root);
  EXPECT_EQ(decoded.code, 0) << decoded.err;
  EXPECT_TRUE(Bytes(decoded.out.begin(), decoded.out.end()) == original);

  Outcome encoded = FinishBinary(StartBinary({"encode", in, "/dev/stdout"}, root), root);
  EXPECT_EQ(encoded.code, 0) << encoded.err;
  EXPECT_TRUE(Bytes(encoded.out.begin(), encoded.out.end()) == ReadBytes(member));
  EXPECT_NE(encoded.err.find("-> /dev/stdout"), std::string::npos) << encoded.err;

  std::string appended = out + "/appended.txt";
  WriteBytes(appended, Bytes{'f', 'i', 'r', 's', 't', '\n'});
  Outcome append = FinishBinary(StartBinary({"decode", member, "/dev/stdout"}, root, [appended]() {
                                  dup2(open(appended.c_str(), O_WRONLY | O_APPEND), 1);
                                }),
                                root);
  EXPECT_EQ(append.code, 0) << append.err;
  Bytes expected{'f', 'i', 'r', 's', 't', '\n'};
  expected.insert(expected.end(), original.begin(), original.end());
  EXPECT_TRUE(ReadBytes(appended) == expected);

  // A failure sends nothing.
  Bytes cut = ReadBytes(member);
  cut.resize(cut.size() / 2);
  WriteBytes(member, cut);
  Outcome failed = FinishBinary(StartBinary({"decode", member, "/dev/stdout"}, root), root);
  EXPECT_EQ(failed.code, EXIT_FAILED);
  EXPECT_EQ(failed.out, "");
}

// Faults and signals while a member is being encoded: whatever ends the
// process, its temporary file goes with it and nothing else changes.
struct FaultCase {
  const char* name;
  int signal;                                     // sent once the temporary file is there, or 0
  std::function<void()> inChild;                  // a limit the fault comes from
  std::function<void(const std::string& input)> duringRun;  // done once it runs
  int endsBySignal;                               // or 0: exits 1 with an error about the input
  std::string problem;
  bool pack = false;                              // pack the folder (the large file its tovi32.exe), not encode
  bool aboutOutput = false;                       // the error names the output, not the input
};

std::vector<FaultCase> FaultCases() {
  auto limit = [](int resource, rlim_t value) {
    return [resource, value]() {
      struct rlimit l = {value, value};
      setrlimit(resource, &l);
    };
  };
  std::vector<FaultCase> cases;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGXCPU})
    cases.push_back({strsignal(sig), sig, nullptr, nullptr, sig, ""});
  cases.push_back({"file size limit", 0, limit(RLIMIT_FSIZE, 64 * 1024), nullptr, 0, "cannot be written: File too large",
                   false, true});
  cases.push_back({"input cut short while mapped", 0, nullptr,
                   [](const std::string& input) { ASSERT_EQ(truncate(input.c_str(), 0), 0); }, 0,
                   "changed while it was read (another program cut it short); nothing was written"});
  cases.push_back({"out of memory", 0, limit(RLIMIT_DATA, 1 << 20), nullptr, 0, "ran out of memory"});
  cases.push_back({"pack out of memory", 0, limit(RLIMIT_DATA, 1 << 20), nullptr, 0, "ran out of memory", true});
  cases.push_back({"pack interrupted", SIGINT, nullptr, nullptr, SIGINT, "", true});
  cases.push_back({"member cut short while mapped", 0, nullptr,
                   [](const std::string& input) { ASSERT_EQ(truncate(input.c_str(), 4096), 0); }, 0,
                   "changed while it was read (another program cut it short); nothing was written", true});
  return cases;
}

class TovipackFault : public TovipackTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TovipackFault, LeavesNoTemporaryFile) {
  FaultCase c = FaultCases()[GetParam()];
  // Large enough to take a second or more to encode.
  std::string input = root + "/large.bin";
  Bytes large;
  for (int k = 0; large.size() < 8000000; k++) {
    Bytes part = ReadBytes(files + "/" + InstallFileTable[k % INSTALL_FILE_COUNT]);
    part[k % part.size()] = static_cast<unsigned char>(k);
    large.insert(large.end(), part.begin(), part.end());
  }
  WriteBytes(input, large);
  std::vector<std::string> args = {"encode", input, out + "/large.member"};
  if (c.pack) {
    input = files + "/tovi32.exe";
    WriteBytes(input, large);
    args = {"pack", files, "-o", out + "/payload.bin", "--checksum-header", out + "/checksum.h"};
  }
  pid_t pid = StartBinary(args, root, c.inChild);
  if (c.signal || c.duringRun) {
    // The temporary file appears before the encoding starts.
    for (int i = 0; i < 20000 && Entries(out).empty(); i++) usleep(500);
    ASSERT_FALSE(Entries(out).empty()) << "no temporary file appeared";
    if (c.signal) kill(pid, c.signal);
    if (c.duringRun) c.duringRun(input);
  }
  int signalled = 0;
  Outcome o = FinishBinary(pid, root, &signalled);
  if (c.endsBySignal) {
    EXPECT_EQ(signalled, c.endsBySignal) << o.err;
  } else {
    EXPECT_EQ(o.code, EXIT_FAILED);
    std::string named = c.aboutOutput ? args[c.pack ? 3 : 2] : input;
    EXPECT_EQ(o.err.find("tovipack: " + named + ": "), 0u) << o.err;
    EXPECT_NE(o.err.find(c.problem), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  EXPECT_TRUE(Entries(out).empty()) << *Entries(out).begin();
}

INSTANTIATE_TEST_SUITE_P(Tovipack, TovipackFault, ::testing::Range<size_t>(0, FaultCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) { return TestName(FaultCases()[p.param].name); });

// A commit of several files that fails part of the way puts back what it
// had done: the files replaced before the failure hold their old bytes.
TEST_F(TovipackTest, ACommitOfSeveralFilesIsAllOrNothing) {
  std::string a = out + "/a", b = out + "/b", c = out + "/c";
  WriteBytes(a, Bytes{'o', 'l', 'd', 'a'});
  builder::OutputFile outputs[3];
  std::string problem;
  for (int k = 0; k < 3; k++) {
    std::string path = k == 0 ? a : k == 1 ? b : c;
    ASSERT_TRUE(outputs[k].Prepare(path, &problem)) << problem;
    ASSERT_TRUE(outputs[k].Open(&problem)) << problem;
    std::fputs("new", outputs[k].Stream());
  }
  // c becomes a directory with something in it: its rename must fail.
  fs::create_directories(c + "/inside");
  builder::OutputFile* all[3] = {&outputs[0], &outputs[1], &outputs[2]};
  size_t failed = 99;
  EXPECT_FALSE(builder::CommitTogether(all, 3, &failed, &problem));
  EXPECT_EQ(failed, 2u);
  EXPECT_NE(problem.find("cannot be replaced"), std::string::npos) << problem;
  EXPECT_TRUE(ReadBytes(a) == (Bytes{'o', 'l', 'd', 'a'}));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::is_directory(c + "/inside"));
  EXPECT_EQ(Entries(out), (std::set<std::string>{"a", "c"}));

  // And when every rename can be done, all are.
  fs::remove_all(c);
  builder::OutputFile again[3];
  for (int k = 0; k < 3; k++) {
    std::string path = k == 0 ? a : k == 1 ? b : c;
    ASSERT_TRUE(again[k].Prepare(path, &problem) && again[k].Open(&problem)) << problem;
    std::fputs("new", again[k].Stream());
    all[k] = &again[k];
  }
  EXPECT_TRUE(builder::CommitTogether(all, 3, &failed, &problem)) << problem;
  for (const std::string& p : {a, b, c}) EXPECT_TRUE(ReadBytes(p) == (Bytes{'n', 'e', 'w'})) << p;
  EXPECT_EQ(Entries(out), (std::set<std::string>{"a", "b", "c"}));
}

// Two builds to the same installer and header: the second to commit
// waits for the first (it is held between its two renames here), so the
// outputs found are always one build's pair, and both succeed.
TEST_F(TovipackTest, BuildsToTheSameOutputsTakeTurnsAtTheirCommit) {
  std::string stub = root + "/stub.exe", other = root + "/other";
  WriteBytes(stub, small_stub::MakeStub());
  fs::copy(files, other);
  WriteBytes(other + "/readme.txt", Bytes{'o', 't', 'h', 'e', 'r', '\r', '\n'});
  std::string installer = out + "/setup32.exe", header = out + "/setup32.h";
  auto build = [&](const std::string& dir, const std::string& scratch, const char* pause) {
    fs::create_directories(scratch);
    return StartBinary({"build", dir, "-o", installer, "--checksum-header", header, "--stub", stub}, scratch,
                       [pause]() { setenv("TOVIPACK_TEST_COMMIT_PAUSE_MS", pause, 1); });
  };
  for (int round = 0; round < 2; round++) {  // onto nothing, then onto a pair already there
    SCOPED_TRACE(round);
    Bytes before = fs::exists(installer) ? ReadBytes(installer) : Bytes();
    pid_t first = build(files, root + "/first", "1500");
    // Its installer is in place: it waits before its header's rename.
    for (int i = 0; i < 20000 && (!fs::exists(installer) || ReadBytes(installer) == before); i++) usleep(500);
    ASSERT_NE(ReadBytes(installer), before) << "the first build did not start its commit";
    Outcome second = FinishBinary(build(other, root + "/second", "0"), root + "/second");
    Outcome firstDone = FinishBinary(first, root + "/first");
    EXPECT_EQ(firstDone.code, 0) << firstDone.err;
    EXPECT_EQ(second.code, 0) << second.err;
    Outcome verified = Tovipack({"verify", installer, other, "--checksum-header", header});
    EXPECT_EQ(verified.code, 0) << "the installer and header of two builds: " << verified.err;
    EXPECT_EQ(Entries(out), (std::set<std::string>{"setup32.exe", "setup32.h"}));
  }
}

// The folder named for the outputs is no longer the one their temporary
// files are in: the commit fails naming it, and neither folder keeps one.
TEST_F(TovipackTest, AnOutputWhoseFolderWasMovedIsNotWrittenAndLeavesNothing) {
  for (size_t count : {size_t(1), size_t(2)}) {
    SCOPED_TRACE(count);
    std::string folder = out + "/od2", moved = out + "/od2moved";
    fs::create_directories(folder);
    builder::OutputFile outputs[2];
    builder::OutputFile* all[2] = {&outputs[0], &outputs[1]};
    std::string problem;
    for (size_t k = 0; k < count; k++) {
      ASSERT_TRUE(outputs[k].Prepare(folder + (k ? "/x.h" : "/x.exe"), &problem)) << problem;
      ASSERT_TRUE(outputs[k].Open(&problem)) << problem;
      std::fputs("new", outputs[k].Stream());
    }
    fs::rename(folder, moved);
    fs::create_directories(folder);
    size_t failed = 99;
    EXPECT_FALSE(builder::CommitTogether(all, count, &failed, &problem));
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(problem, "cannot be written: its folder " + folder + "/ was moved or replaced while the command ran; "
                       "nothing was written");
    EXPECT_TRUE(Entries(folder).empty()) << *Entries(folder).begin();
    EXPECT_TRUE(Entries(moved).empty()) << *Entries(moved).begin();
    fs::remove_all(folder);
    fs::remove_all(moved);
  }
}

// A file of nothing but markers keeps a few of their offsets, not all;
// one of 2 GiB or more is no installer, refused before it is read.
TEST_F(TovipackTest, ListKeepsABoundedNumberOfMarkersAndRefusesFilesOf2GiB) {
  std::string markers = root + "/markers.bin";
  {
    std::string m = Marker(), block;
    for (int i = 0; i < (1 << 18); i++) block += m;
    std::ofstream f(markers, std::ios::binary);
    for (int i = 0; i < 64; i++) f.write(block.data(), static_cast<std::streamsize>(block.size()));  // 64 MiB
    f.write("\r\n", 2);  // and the payload's end as its last two markers would close it
  }
  // Far less address space than the offsets of sixteen million markers take.
  pid_t pid = StartBinary({"list", markers}, root, []() {
    struct rlimit l = {160 << 20, 160 << 20};
    setrlimit(RLIMIT_AS, &l);
  });
  Outcome listed = FinishBinary(pid, root);
  EXPECT_EQ(listed.code, EXIT_FAILED);
  EXPECT_EQ(listed.err, "tovipack: " + markers + ": more than 256 markers lie ahead of the payload, the first at "
                        "offset 0: the installer would take it for the payload's start (see 'tovipack verify --help' "
                        "for what to do)\n");
  fs::remove(markers);

  std::string huge = root + "/huge.exe";
  WriteBytes(huge, Bytes{'M', 'Z'});
  ASSERT_EQ(truncate(huge.c_str(), off_t(1) << 31), 0);
  for (const char* command : {"list", "verify"}) {
    Outcome o = Tovipack({command, huge});
    EXPECT_EQ(o.code, EXIT_FAILED);
    EXPECT_EQ(o.err, "tovipack: " + huge + ": is 2 GiB or larger (2,147,483,648 bytes): not an installer, which "
                     "reads files below 2 GiB\n");
  }
}

}  // namespace
