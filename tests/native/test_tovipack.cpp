// The builder's commands: pack, verify, list, extract, encode, decode, run
// in-process under the sanitizers (and a few through the real binary), on
// fixtures the builder itself makes. Every bad input must give a non-zero
// exit, one line naming the file, and leave no output behind.
#include <fcntl.h>
#include <sys/stat.h>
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
#include <string>
#include <vector>

#include "engine/payload_format.h"
#include "tools/commands.h"
#include "tools/payload.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

std::string Slurp(FILE* f) {
  std::string s;
  std::rewind(f);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  return s;
}

Outcome Tovipack(std::vector<std::string> args) {
  args.insert(args.begin(), "tovipack");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  int code = TovipackMain(static_cast<int>(args.size()), argv.data(), out, err);
  Outcome o{code, Slurp(out), Slurp(err)};
  std::fclose(out);
  std::fclose(err);
  return o;
}

// Runs the built tovipack, as another user when uid is not -1.
Outcome RunBinary(const std::vector<std::string>& args, const std::string& scratch, int uid = -1) {
  std::string outPath = scratch + "/stdout.txt", errPath = scratch + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(out, 1);
    dup2(err, 2);
    if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(99);
    std::vector<char*> argv;
    std::string program = TOVIPACK_PATH;
    argv.push_back(&program[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(98);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto read = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(outPath), read(errPath)};
  fs::remove(outPath);
  fs::remove(errPath);
  return o;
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

class TovipackTest : public ::testing::Test {
 protected:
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
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           std::string name = BadCases()[param.param].name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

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
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           std::string name = DamageCases()[param.param].name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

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

TEST_F(TovipackTest, VerifyNeedsTheChecksumItWasBuiltWith) {
  Pack();
  std::string installer = MakeInstaller("setup32.exe");
  Outcome none = Tovipack({"verify", installer});
  EXPECT_EQ(none.code, EXIT_USAGE);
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

}  // namespace
