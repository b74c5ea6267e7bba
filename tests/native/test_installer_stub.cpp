// The stub and tovipack build, on small stubs that the test support makes as
// the linker lays one out, and in the shapes of hostile ones: the payload
// goes in where windres would put it, every header field that depends on a
// size follows, the base relocations move; a file that is not a stub of
// ours, or cannot carry a payload, is refused with what is wrong and
// nothing is written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/payload_checksum_record.h"
#include "engine/payload_format.h"
#include "fifo_reader.h"
#include "small_stub.h"
#include "tools/pe/installer_stub.h"
#include "tools/payload/payload.h"
#include "tools/text_format.h"
#include "tovipack_in_process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using rsrc::Key;

using namespace small_stub;

// A payload as the installer carries it: eleven members of one byte each
// is enough for the stub's part.
Bytes SmallPayload(size_t filler = 0) {
  // Puts a marker ahead of each member, then ends with two markers in a row and a line end. A
  // member is a 4-byte length of 1, low byte first, and the coded byte 0x55.
  Bytes payload;
  std::string marker = Marker();
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    payload.insert(payload.end(), marker.begin(), marker.end());
    Bytes member = {1, 0, 0, 0, 0x55};
    // Only the sixth member takes the filler, behind its coded byte and without a change to its
    // length field. The payload therefore grows by exactly filler bytes, which lets the size
    // parameter move the end of .rsrc byte by byte.
    member.resize(member.size() + (k == 5 ? filler : 0), 0x21);
    payload.insert(payload.end(), member.begin(), member.end());
  }
  payload.insert(payload.end(), marker.begin(), marker.end());
  payload.insert(payload.end(), marker.begin(), marker.end());
  payload.push_back('\r');
  payload.push_back('\n');
  return payload;
}

// Finds a section that the test expects to exist. If it is missing the test is marked as failed
// but runs on, with an all-zero section in place of a null pointer; that one is static because a
// reference to it is returned.
const pe::Section& Named(const pe::Image& image, const char* name) {
  const pe::Section* s = pe::FindSection(image, name);
  EXPECT_NE(s, nullptr) << name;
  static const pe::Section none{};
  return s ? *s : none;
}

// Its parameter is the filler size. The instantiated tests register as Sizes/StampedPayload, so
// the plain TEST of the same suite name further down does not collide with this fixture.
class StampedPayload : public ::testing::TestWithParam<size_t> {};

// Payload sizes that put .rsrc's end on and around file and section
// alignments, and far beyond them.
INSTANTIATE_TEST_SUITE_P(Sizes, StampedPayload, ::testing::Values(0, 1, 7, 500, 3000, 4096, 70001, 1 << 20));

TEST_P(StampedPayload, LiesWhereWindresPutsItWithEveryHeaderFieldMadeRight) {
  Bytes stub = MakeStub();
  Bytes payload = SmallPayload(GetParam());
  StubFacts facts;
  // Fatal on failure, because StampStub works from the facts and would have nothing valid to go
  // on.
  ASSERT_EQ(ReadStub(stub.data(), stub.size(), &facts), "");
  StampedInstaller out;
  ASSERT_EQ(StampStub(stub.data(), facts, payload.data(), payload.size(), 0x1234ABCD, &out), "");

  pe::Image image;
  ASSERT_EQ(pe::ReadImage(out.bytes.data(), out.bytes.size(), &image), "");
  const pe::Section &rsrcBefore = Named(facts.image, ".rsrc"), &rsrcAfter = Named(image, ".rsrc");
  const pe::Section &relocBefore = Named(facts.image, ".reloc"), &relocAfter = Named(image, ".reloc");
  // The resources: the installer's and the payload, in windres's order and layout.
  rsrc::Tree expected = facts.resources;
  // Builds the expected section apart from StampStub: the payload is inserted into a copy of the
  // tree ReadStub found, and the whole is laid out at the unchanged address.
  rsrc::Insert(&expected, Key::Id(10), Key::Name("TOVIALL"), Key::Id(0), payload.data(),
               static_cast<uint32_t>(payload.size()));
  Bytes section = rsrc::LayOut(expected, rsrcBefore.virtualAddress);
  EXPECT_EQ(rsrcAfter.virtualAddress, rsrcBefore.virtualAddress);
  EXPECT_EQ(rsrcAfter.virtualSize, section.size());
  EXPECT_EQ(rsrcAfter.rawSize, pe::AlignUp(section.size(), FILE_ALIGNMENT));
  EXPECT_EQ(0, std::memcmp(&out.bytes[rsrcAfter.rawOffset], section.data(), section.size()));
  EXPECT_EQ(image.directories[pe::DIRECTORY_RESOURCE].rva, rsrcAfter.virtualAddress);
  EXPECT_EQ(image.directories[pe::DIRECTORY_RESOURCE].size, rsrcAfter.virtualSize);
  // Checks the reported offset by itself, since comparing the section does not show that
  // payloadOffset points at the payload.
  EXPECT_EQ(0, std::memcmp(&out.bytes[out.payloadOffset], payload.data(), payload.size()));
  // The relocations: the same bytes, behind the new .rsrc, and pointed at.
  EXPECT_EQ(relocAfter.virtualAddress,
            pe::AlignUp(uint64_t(rsrcAfter.virtualAddress) + rsrcAfter.virtualSize, SECTION_ALIGNMENT));
  // The raw data follows .rsrc without a gap, whereas the address checked just above is rounded up
  // to a whole page.
  EXPECT_EQ(relocAfter.rawOffset, rsrcAfter.rawOffset + rsrcAfter.rawSize);
  EXPECT_EQ(0, std::memcmp(&out.bytes[relocAfter.rawOffset], &stub[relocBefore.rawOffset], relocBefore.rawSize));
  EXPECT_EQ(image.directories[pe::DIRECTORY_BASERELOC].rva, relocAfter.virtualAddress);
  EXPECT_EQ(image.directories[pe::DIRECTORY_BASERELOC].size, relocBefore.virtualSize);
  EXPECT_EQ(out.moved, std::vector<std::string>{".reloc"});
  // The sizes of the whole, the file's end, and the checksums.
  EXPECT_EQ(image.sizeOfImage, pe::AlignUp(uint64_t(relocAfter.virtualAddress) + relocAfter.virtualSize,
                                           SECTION_ALIGNMENT));
  // The sum is taken from left to right, so the unsigned arithmetic adds the new raw size before
  // it takes the old one away.
  EXPECT_EQ(image.sizeOfInitializedData, facts.image.sizeOfInitializedData + rsrcAfter.rawSize - rsrcBefore.rawSize);
  EXPECT_EQ(out.bytes.size(), uint64_t(relocAfter.rawOffset) + relocAfter.rawSize);
  EXPECT_EQ(image.checksum, pe::ComputeChecksum(out.bytes.data(), out.bytes.size(), pe::ChecksumOffset(image)));
  const pe::Section& record = Named(image, PAYLOAD_CHECKSUM_SECTION);
  // The checksum argument must land in the record as it was given; StampStub is not expected to
  // derive it from the payload here.
  EXPECT_EQ(pe::Get32(&out.bytes[record.rawOffset + CHECKSUM_FIELD_OFFSET]), 0x1234ABCDu);
  // Nothing else moved: headers but for the fields above, and the sections ahead.
  EXPECT_EQ(0, std::memcmp(&out.bytes[HEADERS], &stub[HEADERS], rsrcBefore.rawOffset - HEADERS - FILE_ALIGNMENT))
      << ".text";
}

// Stamps twice from the same facts, so it also shows that the first call leaves the stub and the
// facts fit for another. The result is then read as if it were a stub and must be turned down for
// the payload it now has.
TEST(StampedPayload, OfAStampedStubIsTheSameOnceMore) {
  // The checksum record is the stamp's only trace in the sections ahead.
  Bytes stub = MakeStub();
  Bytes payload = SmallPayload(100);
  StubFacts facts;
  StampedInstaller first, second;
  ASSERT_EQ(ReadStub(stub.data(), stub.size(), &facts), "");
  ASSERT_EQ(StampStub(stub.data(), facts, payload.data(), payload.size(), 7, &first), "");
  ASSERT_EQ(StampStub(stub.data(), facts, payload.data(), payload.size(), 7, &second), "");
  EXPECT_EQ(first.bytes, second.bytes);
  StubFacts again;
  EXPECT_NE(ReadStub(first.bytes.data(), first.bytes.size(), &again).find("already carries a payload"),
            std::string::npos);
}

// A stub changed one way: what ReadStub says of it.
struct Refusal {
  // Printed when the case fails, as the generated test names carry only an index.
  const char* what;
  // A plain function pointer: the lambdas in the table capture nothing and convert to it. It gets
  // a fresh good stub and may resize or replace it.
  void (*change)(Bytes*);
  // Only a part of the message, searched for anywhere in what ReadStub returns.
  const char* says;
};

void SetField(Bytes* b, size_t at, uint32_t v) { pe::Put32(&(*b)[at], v); }
// Walks the table in 40-byte steps up to HEADERS and returns the file offset of the matching
// header, or 0 if there is none. Comparing at most 8 characters handles both a short name, which
// ends at its NUL, and .tovisum, which has none. b must still hold its full headers.
uint32_t SectionHeader(const Bytes& b, const char* name) {
  for (uint32_t at = TABLE_AT; at + 40 <= HEADERS; at += 40)
    if (std::strncmp(reinterpret_cast<const char*>(&b[at]), name, 8) == 0) return at;
  return 0;
}

// Offsets added to SectionHeader are fields of a section header: 12 is the address, 20 the file
// offset. The damaged resources case writes at byte 20 of .rsrc: the root directory takes 16
// bytes, its first entry has the id at 16 and the offset at 20. That entry is type 3, the lowest,
// and 0x80007000 sends it to a subtable at 0x7000, past the section's end. Cutting 0x300 bytes
// removes more than the 0x200 of .reloc, so the cut also reaches into .rsrc.
const Refusal REFUSALS[] = {
    {"a text file", [](Bytes* b) { *b = Bytes{'h', 'e', 'l', 'l', 'o'}; }, "does not start with MZ"},
    {"MZ alone", [](Bytes* b) { b->resize(2); }, "is cut short"},
    {"no PE header", [](Bytes* b) { (*b)[PE_AT] = 'X'; }, "has no PE header"},
    {"a 64-bit program", [](Bytes* b) { Put16(*b, OPTIONAL_AT, 0x20b); }, "64-bit program"},
    {"another processor", [](Bytes* b) { Put16(*b, PE_AT + 4, 0x8664); }, "another processor (machine 0x8664)"},
    {"cut inside its sections", [](Bytes* b) { b->erase(b->end() - 0x300, b->end()); }, "is cut short: section"},
    {"no checksum section", [](Bytes* b) { (*b)[SectionHeader(*b, ".tovisum") + 1] = 'x'; },
     "has no .tovisum section"},
    {"another record in it",
     [](Bytes* b) { (*b)[pe::Get32(&(*b)[SectionHeader(*b, ".tovisum") + 20]) + 7] = '2'; },
     "does not hold the checksum record"},
    {"signed", [](Bytes* b) { SetField(b, OPTIONAL_AT + 96 + 8 * 4 + 4, 1544); }, "is signed"},
    {"a symbol table", [](Bytes* b) { SetField(b, PE_AT + 12, 0x4000); }, "has a symbol table"},
    {"bytes appended", [](Bytes* b) { b->insert(b->end(), 100, 'x'); }, "has 100 bytes behind its last section"},
    {"no resources", [](Bytes* b) { (*b)[SectionHeader(*b, ".rsrc") + 2] = 'x'; }, "has no resource section"},
    {"damaged resources", [](Bytes* b) { SetField(b, pe::Get32(&(*b)[SectionHeader(*b, ".rsrc") + 20]) + 20, 0x80007000); },
     "has a damaged resource section: the table of type 3"},
    {"a damaged section table", [](Bytes* b) { SetField(b, SectionHeader(*b, ".rsrc") + 12, 0x2000); },
     "overlaps the one before it"},
    {"data of two sections in one place", [](Bytes* b) { SetField(b, SectionHeader(*b, ".tovisum") + 20, HEADERS); },
     "has the data of section .tovisum inside another's"},
};

class StubRefused : public ::testing::TestWithParam<Refusal> {};

// Each case starts from a new good stub, so the message can be traced to the single change made to
// it.
TEST_P(StubRefused, SaysWhatIsWrong) {
  Bytes stub = MakeStub();
  GetParam().change(&stub);
  StubFacts facts;
  std::string problem = ReadStub(stub.data(), stub.size(), &facts);
  EXPECT_NE(problem.find(GetParam().says), std::string::npos) << GetParam().what << ": " << problem;
}

INSTANTIATE_TEST_SUITE_P(OneChange, StubRefused, ::testing::ValuesIn(REFUSALS));

TEST(StubRefused, WhenItCannotCarryAPayloadByItsMake) {
  struct Case {
    const char* what;
    StubShape shape;
    const char* says;
  };
  auto with = [](void (*set)(StubShape&)) {
    StubShape shape;
    set(shape);
    return shape;
  };
  Case cases[] = {
      {"a payload already", with([](StubShape& s) { s.payloadAlready = true; }), "already carries a payload"},
      {"a section behind the relocations", with([](StubShape& s) { s.sectionBehindRelocations = true; }),
       "has the section .extra behind .rsrc"},
      {"a relocation into the resources", with([](StubShape& s) { s.relocationIntoResources = true; }),
       "has a base relocation at 0x3008"},
  };
  for (const Case& c : cases) {
    Bytes stub = MakeStub(c.shape);
    StubFacts facts;
    std::string problem = ReadStub(stub.data(), stub.size(), &facts);
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.what << ": " << problem;
  }
}

// A refusal counts as a pass, whatever its wording, because a changed byte may or may not matter.
// Only a stub that is accepted has more to prove.
TEST(StubRefused, EveryCutAndEveryHeaderByteChangedIsReadOrRefusedWithinItsBytes) {
  // Under the sanitizers; what is read must also stamp into a program that
  // reads back with its payload where it was put.
  Bytes good = MakeStub();
  Bytes payload = SmallPayload(3);
  // The ASSERT macros return from this lambda alone, which is why it returns nothing; the loops go
  // on with the next stub.
  auto tryStub = [&](const Bytes& stub, const std::string& how) {
    StubFacts facts;
    if (!ReadStub(stub.data(), stub.size(), &facts).empty()) return;
    StampedInstaller out;
    ASSERT_EQ(StampStub(stub.data(), facts, payload.data(), payload.size(), 1, &out), "") << how;
    pe::Image image;
    ASSERT_EQ(pe::ReadImage(out.bytes.data(), out.bytes.size(), &image), "") << how;
    // Must come before the comparison, which would otherwise read past the end if payloadOffset
    // were wrong.
    ASSERT_LE(out.payloadOffset + payload.size(), out.bytes.size()) << how;
    EXPECT_EQ(0, std::memcmp(&out.bytes[out.payloadOffset], payload.data(), payload.size())) << how;
  };
  // Steps of 7 begin with an empty file and, being odd, reach cuts at unaligned places inside
  // fields and sections.
  for (size_t size = 0; size < good.size(); size += 7) tryStub(Bytes(good.begin(), good.begin() + static_cast<long>(size)), "cut");
  // Runs from the first byte through the four section headers of the default stub, 0x178 + 160 =
  // 536 positions with five values each.
  for (size_t at = 0; at < TABLE_AT + 40 * 4; at++) {
    // The lowest values, the highest, and the two on either side of a byte's top bit, so that
    // sizes and offsets become zero, huge or, read as signed, negative.
    for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes stub = good;
      stub[at] = value;
      tryStub(stub, "byte " + std::to_string(at) + " = " + std::to_string(value));
    }
  }
}

// --- tovipack build, in this process -------------------------------------

using Outcome = TovipackOutcome;
Outcome Tovipack(std::vector<std::string> args) { return RunTovipackInProcess(std::move(args)); }

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives an empty result, not an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Keeps the inputs in files, the stub directly under root and the results in out. With out holding
// nothing but what a test or a build puts there, its listing shows whether something was left
// behind.
class BuildCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovipack-build-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and root
    // may be set only afterwards. A failure here keeps the test body from running.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    root = pattern;
    files = root + "/files";
    out = root + "/out";
    fs::create_directories(files);
    fs::create_directories(out);
    for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
      // Sizes go up by 37 from 200 and the text is shifted by k, so no two inputs are alike and a
      // mix-up of members cannot pass the verify step.
      Bytes data(200 + 37 * k);
      for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>("tovi settings\r\n"[i % 15] + k);
      WriteFile(files + "/" + InstallFileTable[k], data);
    }
    stub = root + "/setup32-stub.exe";
    WriteFile(stub, MakeStub());
  }
  void TearDown() override { fs::remove_all(root); }

  // Returns a sorted set because directory_iterator gives no fixed order. Names come without their
  // directory.
  std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  // A failure: exit 1, one line on stderr naming the file, nothing written.
  void ExpectRefused(const Outcome& o, const std::string& file, const std::string& says) {
    EXPECT_EQ(o.code, EXIT_FAILED) << o.err;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(o.err.rfind("tovipack: " + file + ": ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // Needs out to be empty before the command runs. Taking begin() of the listing is sound, as
    // the streamed message is evaluated only when the set is not empty.
    EXPECT_TRUE(Entries(out).empty()) << "left in " << out << ": " << *Entries(out).begin();
  }

  std::string root, files, out, stub;
};

TEST_F(BuildCommand, MakesAnInstallerThatVerifiesAndWritesItsChecksumHeader) {
  Outcome o = Tovipack({"build", files, "-o", out + "/setup32.exe", "--stub", stub, "--checksum-header",
                        out + "/checksum.h"});
  ASSERT_EQ(o.code, 0) << o.err;
  // An exact match of the listing, so a temporary file left beside the results fails the test as
  // well.
  EXPECT_EQ(Entries(out), (std::set<std::string>{"checksum.h", "setup32.exe"}));
  EXPECT_NE(o.out.find(out + "/setup32.exe: ok, the installer is intact"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Publish setup32.exe with its size"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find(".tmp-"), std::string::npos) << "a temporary name shows: " << o.out;
  EXPECT_NE(o.out.find("\nbuild      "), std::string::npos) << o.out;

  // Checks the result by a second command, against the original files and the header, and not only
  // by the check that build reports on its own.
  Outcome verified = Tovipack({"verify", out + "/setup32.exe", files, "--checksum-header", out + "/checksum.h"});
  EXPECT_EQ(verified.code, 0) << verified.err;
  // The record holds what the header says, and the file is the stub with it.
  Bytes installer = ReadFile(out + "/setup32.exe");
  uint32_t checksum = 0;
  Bytes header = ReadFile(out + "/checksum.h");
  // Stops here if the header cannot be parsed, since the comparison below would otherwise run
  // against the initial 0.
  ASSERT_TRUE(ParseChecksumHeader(std::string(header.begin(), header.end()), &checksum));
  pe::Image image;
  ASSERT_EQ(pe::ReadImage(installer.data(), installer.size(), &image), "");
  const pe::Section& record = Named(image, PAYLOAD_CHECKSUM_SECTION);
  EXPECT_EQ(pe::Get32(&installer[record.rawOffset + CHECKSUM_FIELD_OFFSET]), checksum);
}

// The check it suggests is a command line that works as printed, whatever
// the installer's name.
TEST_F(BuildCommand, SuggestsAVerifyCommandThatTakesTheNameAsOneWord) {
  // A plain name stays unquoted; a space, parentheses or an ampersand bring quotes around it. The
  // expected command has the bare file name although the build was given a full path.
  struct Case {
    const char* name;
    const char* inCommand;
  } cases[] = {
      {"setup32.exe", "tovipack verify setup32.exe --expect-size "},
      {"tovi setup (5.5).exe", "tovipack verify \"tovi setup (5.5).exe\" --expect-size "},
      {"a&b.exe", "tovipack verify \"a&b.exe\" --expect-size "},
  };
  for (const Case& c : cases) {
    Outcome o = Tovipack({"build", files, "-o", out + "/" + c.name, "--stub", stub});
    ASSERT_EQ(o.code, 0) << c.name << ": " << o.err;
    EXPECT_NE(o.out.find(c.inCommand), std::string::npos) << c.name << ": " << o.out;
    fs::remove(out + "/" + c.name);
  }
}

// The cases share one out directory that must stay empty throughout, so a file left by one of them
// would also fail those after it.
TEST_F(BuildCommand, RefusesWhatItCannotBuildFromAndWritesNothing) {
  std::string target = out + "/setup32.exe", header = out + "/checksum.h";
  // Asks for the checksum header too, so that the check for leftovers covers both outputs.
  auto build = [&](const std::string& stubPath, const std::string& dir) {
    return Tovipack({"build", dir, "-o", target, "--stub", stubPath, "--checksum-header", header});
  };
  ExpectRefused(build(root + "/none.exe", files), root + "/none.exe", "no such file");
  WriteFile(root + "/readme.txt", Bytes{'h', 'i'});
  ExpectRefused(build(root + "/readme.txt", files), root + "/readme.txt", "is not a Windows program");
  StubShape marked;
  marked.markerInCode = true;
  WriteFile(root + "/marked.exe", MakeStub(marked));
  ExpectRefused(build(root + "/marked.exe", files), root + "/marked.exe", "cannot carry a payload");
  // Data right ahead of the payload (dialog 1537's 864 bytes need no
  // padding) ending in three letters of the marker would swallow its first.
  StubShape partial;
  // Type 10 sorts between 5 and 14, and 1537 is the last entry of type 5, so the payload's data
  // comes right behind this dialog.
  partial.lastDialogTail = Marker().substr(0, 3);
  WriteFile(root + "/partial.exe", MakeStub(partial));
  ExpectRefused(build(root + "/partial.exe", files), root + "/partial.exe", "cannot carry a payload");
  ExpectRefused(build(stub, root + "/nowhere"), root + "/nowhere", "no such directory");
  // Kept for last, since it spoils the input directory for any build after it.
  fs::remove(files + "/tovi.ini");
  ExpectRefused(build(stub, files), files + "/tovi.ini", "no such file; " + files + " must hold all eleven files");
}

// An output may be an input under another name, so the cases go through the direct path, a
// symbolic link and a hard link. The error starts with the name as given on the command line,
// while its text names the input that was hit.
TEST_F(BuildCommand, NeverWritesOverItsInputs) {
  Bytes before = ReadFile(files + "/tovi32.exe"), stubBefore = ReadFile(stub);
  // Both links are made in out, so the final listing has to contain exactly these two. The hard
  // link works because stub and out lie under the same root.
  fs::create_symlink(files + "/urls.ini", out + "/link.ini");
  fs::create_hard_link(stub, out + "/hard.exe");
  struct Case {
    std::vector<std::string> args;
    std::string named, says;
  } cases[] = {
      {{"-o", files + "/tovi32.exe"}, files + "/tovi32.exe", "is " + files + "/tovi32.exe, an input of the build"},
      {{"-o", stub}, stub, "is " + stub + ", an input of the build"},
      {{"-o", out + "/link.ini"}, out + "/link.ini", "is " + files + "/urls.ini, an input of the build"},
      {{"-o", out + "/hard.exe"}, out + "/hard.exe", "is " + stub + ", an input of the build"},
      {{"-o", out + "/setup32.exe", "--checksum-header", out + "/../out/./setup32.exe"}, out + "/../out/./setup32.exe",
       "is the installer's own name"},
      {{"-o", out + "/setup32.exe", "--checksum-header", files + "/tovi.ini"}, files + "/tovi.ini", "an input of the build"},
      {{"-o", out + "/setup32.exe", "--checksum-header", out + "/setup32.exe"}, out + "/setup32.exe",
       "is the installer's own name"},
  };
  // The header cases also give the installer's path, in one of them spelled with extra dots. No
  // installer exists at that point, so the match cannot rest on comparing two existing files.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"build", files, "--stub", stub};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Tovipack(args);
    EXPECT_EQ(o.code, EXIT_FAILED) << o.err;
    EXPECT_EQ(o.err.rfind("tovipack: " + c.named + ": ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
  // The messages alone would not show that an input was left untouched, so the bytes are compared
  // with those read before the first command.
  EXPECT_EQ(ReadFile(files + "/tovi32.exe"), before);
  EXPECT_EQ(ReadFile(stub), stubBefore);
  EXPECT_EQ(Entries(out), (std::set<std::string>{"hard.exe", "link.ini"}));
}

// A pipe gets the installer once it has passed, the bytes a file gets; the
// check reads them back from the temporary file that has no name.
TEST_F(BuildCommand, WritesThroughAPipeTheBytesAFileGets) {
  // This build to an ordinary file supplies the bytes to compare with. The pipe lies outside out,
  // so the listing at the end must still show this one file.
  ASSERT_EQ(Tovipack({"build", files, "-o", out + "/setup32.exe", "--stub", stub}).code, 0);
  Outcome o;
  // The build runs inside the callback while the other end is being read; without a reader,
  // opening a pipe for writing would block.
  Bytes got = ReadFifoWhile(root + "/pipe", [&]() { o = Tovipack({"build", files, "-o", root + "/pipe", "--stub", stub}); });
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find(root + "/pipe: ok, the installer is intact"), std::string::npos) << o.out;
  // Compares inside EXPECT_TRUE so that a mismatch prints a size and not the contents of both
  // installers.
  EXPECT_TRUE(got == ReadFile(out + "/setup32.exe")) << got.size() << " bytes through the pipe";
  EXPECT_EQ(Entries(out), (std::set<std::string>{"setup32.exe"}));
}

TEST_F(BuildCommand, AnOutputThatCannotBeWrittenIsNamed) {
  // The parent directory is missing, and the build must report that under the output's name
  // instead of creating it.
  Outcome o = Tovipack({"build", files, "-o", root + "/missing/setup32.exe", "--stub", stub});
  EXPECT_EQ(o.code, EXIT_FAILED);
  EXPECT_EQ(o.err.rfind("tovipack: " + root + "/missing/setup32.exe: cannot be written", 0), 0u) << o.err;
}

// These mistakes lie in the command line itself, so they end with EXIT_USAGE and a pointer to the
// help, unlike the EXIT_FAILED of a build that was asked for properly.
TEST_F(BuildCommand, WrongArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"build"}, "needs DIR"},
      {{"build", files}, "needs -o INSTALLER"},
      {{"build", files, files, "-o", "x.exe"}, "takes one DIR"},
      {{"build", files, "-o", "x.exe", "--parse", "best"}, "--parse takes optimal or greedy"},
      {{"build", files, "-o", "x.exe", "--stub"}, "option '--stub' needs a value"},
  };
  for (const Case& c : cases) {
    Outcome o = Tovipack(c.args);
    EXPECT_EQ(o.code, EXIT_USAGE) << c.says;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("tovipack build --help"), std::string::npos) << o.err;
  }
  // Asking for help is no error: the exit code is 0 and the text goes to standard output, where
  // the hints above go to standard error.
  Outcome help = Tovipack({"build", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: tovipack build DIR -o INSTALLER"), std::string::npos);
}

// --- hostile stubs, and the checks against the installer's own record ----

// Stubs someone may hand over: refused by the stub's name before anything
// is laid out, and nothing written. The first shapes crashed the build
// (offsets added in 32 bits), swelled it to gigabytes or were accepted.
TEST_F(BuildCommand, RefusesAStubThatWouldCrashOrSwellTheBuild) {
  struct Case {
    const char* what;
    StubShape shape;
    const char* says;
  };
  auto crafted = [](std::function<Bytes(uint32_t)> section) {
    StubShape s;
    s.resources = std::move(section);
    return s;
  };
  StubShape relocationTable, smallAlignment, halfMarker;
  relocationTable.relocationTableInResources = true;
  smallAlignment.alignment = 0x200;
  halfMarker.codeText = "A" + Marker();
  Case cases[] = {
      {"65,535 languages sharing one data entry of 65,540 bytes",
       crafted([](uint32_t rva) { return SharedDataEntrySection(rva, 65535, 65540); }),
       "has a damaged resource section: the data entry of type 10, name 1, language 0 and the data entry of type "
       "10, name 1, language 1 share bytes"},
      {"named entries sharing overlapping names", crafted([](uint32_t rva) { return OverlappingNamesSection(rva, 2000, 1000); }),
       "share bytes"},
      {"two resources whose data overlap", crafted(OverlappingDataSection), "share bytes at offset 0x140"},
      {"a root that lists its types out of order", crafted(UnorderedTypesSection),
       "has a damaged resource section: the root lists type 10 out of order, after type 14"},
      {"its base relocation table inside .rsrc", relocationTable, "inside .rsrc, where the payload will go"},
      {"a section alignment below the page size, sections off their file offsets", smallAlignment,
       "below the page size, with section .text at address 0x1000 but file offset 0x400"},
      {"the marker behind an A in its code", halfMarker,
       "cannot carry a payload: in the installer built from it, the marker's four bytes stand at offset 1,089"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = root + "/hostile.exe";
    WriteFile(path, MakeStub(c.shape));
    ExpectRefused(Tovipack({"build", files, "-o", out + "/setup32.exe", "--stub", path, "--checksum-header",
                            out + "/checksum.h"}),
                  path, c.says);
  }
}

// Shapes a stub may lawfully have: the built installer's headers are made
// right whatever the stub's were.
TEST_F(BuildCommand, BuildsFromStubsOfOtherShapesWithTheirHeadersMadeRight) {
  StubShape wrongDirectory, fileMapped;
  wrongDirectory.resourceDirectorySize = 5;
  fileMapped.alignment = 0x200;
  fileMapped.atFileOffsets = true;
  for (const StubShape* shape : {&wrongDirectory, &fileMapped}) {
    SCOPED_TRACE(shape == &fileMapped ? "every section at its file offset" : "a wrong resource directory size");
    WriteFile(stub, MakeStub(*shape));
    Outcome o = Tovipack({"build", files, "-o", out + "/setup32.exe", "--stub", stub});
    ASSERT_EQ(o.code, 0) << o.err;
    Bytes built = ReadFile(out + "/setup32.exe");
    pe::Image image;
    ASSERT_EQ(pe::ReadImage(built.data(), built.size(), &image), "");
    const pe::Section& rsrc = Named(image, ".rsrc");
    EXPECT_EQ(image.directories[pe::DIRECTORY_RESOURCE].size, rsrc.virtualSize);
    if (shape == &fileMapped) {
      for (const pe::Section& s : image.sections) EXPECT_EQ(s.virtualAddress, s.rawOffset) << s.name;
    }
  }
}

TEST(ResourceLayout, ItsSizeIsCountedSoThatItCannotWrap) {
  // The layout's size as the layout itself comes out, and none past 32 bits.
  Resources resources = InstallerResources(StubShape());
  EXPECT_EQ(rsrc::LaidOutSize(resources.tree), rsrc::LayOut(resources.tree, 0x3000).size());
  static const unsigned char none = 0;
  rsrc::Tree huge = resources.tree;
  rsrc::Insert(&huge, Key::Id(10), Key::Id(1), Key::Id(0), &none, 0xFFFFFFF0u);
  rsrc::Insert(&huge, Key::Id(10), Key::Id(2), Key::Id(0), &none, 0xFFFFFFF0u);
  EXPECT_GT(rsrc::LaidOutSize(huge), uint64_t(2) * 0xFFFFFFF0u);
  EXPECT_TRUE(rsrc::LayOut(huge, 0x3000).empty());
}

uint64_t RecordAt(const Bytes& installer) {
  pe::Image image;
  EXPECT_EQ(pe::ReadImage(installer.data(), installer.size(), &image), "");
  return Named(image, PAYLOAD_CHECKSUM_SECTION).rawOffset + CHECKSUM_FIELD_OFFSET;
}

// What the installer reads decides whether it installs: every check says
// so of a copy whose record or payload was changed, and extract writes
// nothing of it.
TEST_F(BuildCommand, EveryCheckHoldsThePayloadToTheRecordTheInstallerReads) {
  std::string built = out + "/setup32.exe", header = root + "/checksum.h";
  ASSERT_EQ(Tovipack({"build", files, "-o", built, "--stub", stub, "--checksum-header", header}).code, 0);
  Bytes good = ReadFile(built);
  fs::remove(built);
  uint64_t recordAt = RecordAt(good);
  uint32_t checksum = pe::Get32(&good[recordAt]);
  PayloadLayout layout;
  ASSERT_EQ(LocatePayload(good.data(), good.size(), &layout), "");

  struct Case {
    const char* what;
    std::function<void(Bytes*)> change;
    std::string says;
  } cases[] = {
      {"its record one more", [&](Bytes* b) { pe::Put32(&(*b)[recordAt], checksum + 1); },
       text::Format("its .tovisum record holds the payload checksum 0x%08X, but its payload's checksum is 0x%08X: "
                    "the installer would refuse to install, with error [13] \"The installation file seems to be "
                    "corrupt!\"",
                    checksum + 1, checksum)},
      {"a member's length set to 1", [&](Bytes* b) { pe::Put32(&(*b)[layout.members[4].begin], 1); },
       "its .tovisum record holds the payload checksum"},
      {"the marker behind an A in its code",
       [&](Bytes* b) { std::memcpy(&(*b)[HEADERS + CODE_TEXT_AT], ("A" + Marker()).data(), 5); },
       "the marker's four bytes stand at offset 1089, ahead of the payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = root + "/damaged.exe";
    Bytes bytes = good;
    c.change(&bytes);
    WriteFile(damaged, bytes);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"verify", damaged, "--checksum-header", header},
             {"verify", damaged, "--checksum", text::Format("0x%08X", checksum)},
             {"verify", damaged},
             {"summary", damaged, files, "--checksum-header", header},
             {"list", damaged},
             {"extract", damaged, out + "/extracted"}}) {
      Outcome o = Tovipack(args);
      EXPECT_EQ(o.code, EXIT_FAILED) << args[0] << " " << args.size();
      EXPECT_EQ(o.err.rfind("tovipack: " + damaged + ": ", 0), 0u) << o.err;
      EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      if (args[0] == "list") {
        EXPECT_NE(o.out.find("  10  urls.ini"), std::string::npos) << o.out;
      } else {
        EXPECT_EQ(o.out.find("ok"), std::string::npos) << o.out;
      }
    }
    EXPECT_TRUE(Entries(out).empty());
  }

  // Intact, the record alone is a complete check.
  WriteFile(built, good);
  Outcome alone = Tovipack({"verify", built});
  EXPECT_EQ(alone.code, 0) << alone.err;
  EXPECT_NE(alone.out.find(text::Format("checksum   0x%08X, equal to its .tovisum record\n", checksum)),
            std::string::npos)
      << alone.out;
  Outcome both = Tovipack({"summary", built, files, "--checksum-header", header});
  EXPECT_EQ(both.code, 0) << both.err;
  EXPECT_NE(both.out.find("equal to its .tovisum record and to PAYLOAD_CHECKSUM of " + header), std::string::npos)
      << both.out;
}

}  // namespace
