// Seed corpora for the fuzz targets, made with the test support's stream
// builder: member streams for fuzz_member_decoder, code lists for
// fuzz_member_codes, installer files (a control byte, then the file) for
// fuzz_scanner, inputs for each of fuzz_encoder's generators, and the
// plain files behind them for the builder, and stubs of every shape the
// test support makes (the hostile ones too) for fuzz_stub. Every
// well-formed seed is checked against the engine before it is written, so
// a seed is what it claims to be.
//   make_seeds DIR     (one subdirectory per target, and plain/)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/commit.h"
#include "engine/install_session.h"
#include "engine/member_decoder.h"
#include "engine/payload_format.h"
#include "file_system_faults.h"
#include "installer_fixture.h"
#include "journal_fixture.h"
#include "member_stream_builder.h"
#include "small_stub.h"

namespace fs = std::filesystem;

namespace {

int written = 0;

void Seed(const std::string& dir, const std::string& name, const std::string& bytes) {
  WriteFile(dir + "/" + name, bytes);
  written++;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
  std::exit(1);
}

// Greedy LZ over the decoder's ring: the longest earlier match of 3 to 60
// bytes within 4096, with the ring's leading spaces as history. Good enough
// to give seeds real copies; the builder's encoder does better.
std::vector<Code> GreedyCodes(const std::string& data) {
  const std::string h = std::string(RING_START, ' ') + data;
  std::vector<Code> codes;
  for (size_t p = RING_START; p < h.size();) {
    size_t bestLength = 0, bestDistance = 0;
    size_t first = p > RING_SIZE ? p - RING_SIZE : 0;
    for (size_t j = first; j < p; j++) {
      size_t n = 0;
      while (n < MAX_COPY && p + n < h.size() && h[j + n] == h[p + n]) n++;
      if (n > bestLength || (n == bestLength && n > 0 && p - j < bestDistance)) {
        bestLength = n;
        bestDistance = p - j;
      }
    }
    if (bestLength > COPY_THRESHOLD) {
      codes.push_back(Copy(static_cast<int>(bestLength), static_cast<int>(bestDistance - 1)));
      p += bestLength;
    } else {
      codes.push_back(Literal(static_cast<unsigned char>(h[p])));
      p++;
    }
  }
  return codes;
}

// Decodes stream with the engine; the output, or a failure.
bool Decode(const std::string& stream, std::string* out) {
  FILE* in = std::tmpfile();
  FILE* outFile = std::tmpfile();
  if (!in || !outFile) Fail("no temporary file");
  std::fwrite(stream.data(), 1, stream.size(), in);
  std::rewind(in);
  int ok = DecodeMember(in, outFile);
  std::rewind(outFile);
  out->clear();
  for (int c; (c = std::getc(outFile)) != EOF;) out->push_back(static_cast<char>(c));
  std::fclose(in);
  std::fclose(outFile);
  return ok == 1;
}

// A member stream of data that the engine decodes back to data (a last copy
// may run past; greedy copies never do).
std::string Member(const std::string& data, bool greedy = true) {
  std::string stream = greedy ? BuildMemberStream(static_cast<uint32_t>(data.size()), GreedyCodes(data))
                              : LiteralMemberStream(data);
  std::string back;
  if (!Decode(stream, &back) || back != data) Fail("a seed member does not decode to its data");
  return stream;
}

std::string Marker() {
  char m[MARKER_BUFFER];
  BuildMarker(m);
  return m;
}

// ahead + eleven members + two markers + CR LF + behind, each member a
// stream as given. Refuses a file the reader would split elsewhere.
std::string Installer(const std::vector<std::string>& streams, const std::string& ahead, const std::string& behind,
                      bool closed = true) {
  const std::string marker = Marker();
  std::string f = ahead;
  std::vector<size_t> offsets;
  for (const std::string& s : streams) {
    offsets.push_back(f.size());
    f += marker + s;
  }
  if (closed) {
    offsets.push_back(f.size());
    f += marker + marker + "\r\n";
  }
  f += behind;
  int32_t state = 0;
  std::vector<size_t> found;
  for (size_t i = 0; i < f.size() && found.size() < offsets.size(); i++) {
    MatchEvent e = MatchMarkerByte(marker.c_str(), &state, static_cast<unsigned char>(f[i]));
    if (e == MATCH_BROKEN) state = 0;
    if (e == MATCH_MARKER) found.push_back(i + 1 - MARKER_LENGTH);
  }
  if (found != offsets) Fail("a seed installer would not split at its markers");
  return f;
}

std::vector<std::string> Streams(const std::vector<std::string>& members) {
  std::vector<std::string> s;
  for (const std::string& m : members) s.push_back(Member(m));
  return s;
}

// Eleven tiny members: the fastest complete installations.
std::vector<std::string> TinyMembers() {
  std::vector<std::string> m;
  for (int i = 0; i < INSTALL_FILE_COUNT; i++)
    m.push_back(std::string("[") + InstallFileTable[i] + "] key=value key=value " + std::to_string(i * 37) + "\r\n");
  return m;
}

void DecoderSeeds(const std::string& dir) {
  std::vector<std::string> samples = SampleMembers(1);
  for (int i : {0, 4, 10}) Seed(dir, "sample-" + std::to_string(i), Member(samples[i]));
  Seed(dir, "literals", Member("plain literal bytes \x01\x02\xfe\xff", false));
  Seed(dir, "long-text", Member(SampleMembers(6)[5]));

  std::vector<Code> run{Literal('x')};
  for (int k = 0; k < 20; k++) run.push_back(Copy(MAX_COPY, 0));
  Seed(dir, "run-of-one-byte", BuildMemberStream(1 + 20 * MAX_COPY, run));
  Seed(dir, "copy-first", BuildMemberStream(MAX_COPY + 1, {Copy(MAX_COPY, 4035), Literal('z')}));

  // Every copy length, at positions all over the ring.
  std::vector<Code> lengths;
  uint32_t total = 0;
  for (int i = 0; i < 64; i++, total++) lengths.push_back(Literal(static_cast<unsigned char>(i * 4)));
  for (int n = COPY_THRESHOLD + 1; n <= MAX_COPY; n++) {
    lengths.push_back(Copy(n, (n * 71) % RING_SIZE));
    total += n;
  }
  Seed(dir, "all-copy-lengths", BuildMemberStream(total, lengths));
  // A last copy that runs past the declared length.
  Seed(dir, "copy-past-end", BuildMemberStream(5, {Literal('q'), Copy(MAX_COPY, 0)}));

  // Enough codes for the tree to be rebuilt (root weight 0x8000).
  Seed(dir, "rebuild", Member(std::string(WEIGHT_LIMIT + 100, 'a'), false));

  // The length checks: empty, cut short, zero, one past the bound, the bound.
  Seed(dir, "empty", "");
  Seed(dir, "length-cut", std::string("\x10\x00\x00", 3));
  Seed(dir, "length-zero", std::string("\0\0\0\0\x55", 5));
  std::string coded(8, '\0');
  uint32_t bound = static_cast<uint32_t>(coded.size()) * MAX_OUTPUT_PER_CODED_BYTE;
  for (uint32_t length : {bound + 1, bound}) {
    std::string s;
    for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    Seed(dir, "length-" + std::to_string(length) + "-of-8", s + coded);
  }
}

void ScannerSeeds(const std::string& dir) {
  const std::vector<std::string> tiny = Streams(TinyMembers());
  const std::string ahead = "MZ\x90 code and data ahead of the payload, AR ARN AAR ";
  const std::string small = Installer(tiny, ahead, "\r\nbehind the payload");
  auto seed = [&](const std::string& name, unsigned control, const std::string& file) {
    Seed(dir, name, std::string(1, static_cast<char>(control)) + file);
  };
  // Each circumstance of the control byte (FIXED_CHECKSUM 1, EXISTING_FILES 2,
  // MAKE_BACKUPS 4, KEEP_SETTINGS 8, OLDER_BACKUP 16, NO_FILE_BAR 32,
  // CHECK_CONTENTS 64, INJECT_FAULT 128).
  seed("fresh", 0x00, small);
  seed("fresh-contents", 0x40, small);
  seed("existing-keep-ini-contents", 0x4E, small);
  seed("fixed-checksum", 0x01, small);
  seed("existing-replaced", 0x02, small);
  seed("existing-backups", 0x06, small);
  seed("existing-backups-keep-ini", 0x0E, small);
  seed("existing-older-backup", 0x16, small);
  seed("existing-older-no-backups", 0x12, small);
  seed("no-file-bar", 0x20, small);

  seed("sample-members", 0x40, Installer(Streams(SampleMembers(1)), ahead, ""));
  // The file ends inside member 5: that member ends with the file.
  std::vector<std::string> six(tiny.begin(), tiny.begin() + 6);
  seed("ends-in-member-5", 0x40, Installer(six, ahead, "", false));
  // A member of length 0, and one longer than its coded bytes allow.
  std::vector<std::string> bad = tiny;
  bad[3] = std::string("\0\0\0\0\x12\x34", 6);
  seed("member-length-zero", 0x00, Installer(bad, ahead, ""));
  bad = tiny;
  bad[7] = std::string("\xff\xff\x00\x00\x01\x02", 6);
  seed("member-length-too-big", 0x00, Installer(bad, ahead, ""));
  seed("no-marker", 0x00, "MZ nothing but the program itself, AR ARN");
  // INJECT_FAULT 128: the second byte is the index of the file call that fails.
  for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 9, 12, 16, 24, 40})
    seed("fault-" + std::to_string(k), 0x80 | 0x16, std::string(1, static_cast<char>(k)) + small);
  // The first marker split across the end of the first slice.
  seed("marker-across-slice", 0x00, Installer(tiny, std::string(SCAN_SLICE_BYTES - 2, 'M'), ""));
}

}  // namespace

// Codes for fuzz_member_codes: its own compact form (see there).
void CodeSeeds(const std::string& dir) {
  std::string mixed(1, '\0');
  for (int i = 0; i < 40; i++) {
    mixed += std::string(1, '\0') + static_cast<char>('a' + i % 26);
    mixed += std::string(1, static_cast<char>(0x80 + i)) + static_cast<char>(i >> 2) + static_cast<char>(i * 37);
  }
  Seed(dir, "mixed", mixed);
  // Repeated forty times: over 32,454 codes, so the tree is rebuilt.
  std::string many(1, '\x80');
  for (int i = 0; i < 900; i++) many += std::string(1, '\0') + static_cast<char>(i % 7 ? 'e' : 'x');
  Seed(dir, "rebuilds", many);
}

// Inputs for fuzz_encoder (see there): a control byte, then what its
// generator reads. Each generator with each kind of marker, and the files
// that once made the optimal parse walk back from an unpriced end.
void EncoderSeeds(const std::string& dir) {
  auto seed = [&](const std::string& name, unsigned control, const std::string& rest) {
    Seed(dir, name, std::string(1, static_cast<char>(control)) + rest);
  };
  auto word = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  auto bytes = [](std::initializer_list<int> v) {
    std::string b;
    for (int c : v) b.push_back(static_cast<char>(c));
    return b;
  };
  const unsigned MEDIUM = 0x40;  // inputs up to 4,608 bytes
  const unsigned LARGE = 0xC0;   // inputs up to 16 KiB
  const std::string text = SampleMembers(1)[4];
  struct Generated {
    const char* name;
    unsigned generator;
    std::string parameters;
  };
  // Lengths are a byte of bits, then a word masked by them.
  const Generated generated[] = {
      {"bytes", 0, text.substr(0, 6000)},
      {"repeat", 1, word(6) + bytes({13}) + word(0xFFFF) + "abcdefg"},
      {"near-repeats", 2, word(1000) + bytes({5}) + word(333) + bytes({3}) + "seed"},
      {"period-ring", 3, bytes({14, 13}) + word(0x1FFF) + bytes({16}) + "seed"},
      {"period-copy-limit", 3, bytes({3, 13}) + word(0x1FFF) + bytes({0}) + "seed"},
      {"equal-words", 4, bytes({2, 32, 13}) + word(0x1FFF) + "seed"},
      // one segment: a run (kind 1) at 4,350 - 2 and a copy from 1,000 back at 4,350
      {"segment-end", 5, bytes({0}) + word(77) + bytes({64, 1, 126, 1, 16, 128, 0, 8}) + word(1000)},
      {"mixture", 6, bytes({0, 10}) + word(500) + bytes({1, 8}) + word(300) + bytes({2, 11}) + word(2000) +
                         bytes({3, 8}) + word(200) + word(700)},
      {"spaces-then-bytes", 7, word(300) + text.substr(0, 3000)},
  };
  for (const Generated& g : generated) {
    for (unsigned marker : {0u, 1u, 2u}) {
      std::string rest = marker == 2 ? bytes({'A', 'A', 'R', 'N'}) + g.parameters : g.parameters;
      seed(std::string("encoder-") + g.name + "-marker" + std::to_string(marker),
           MEDIUM | g.generator << 1 | marker << 4, rest);
    }
    seed(std::string("encoder-") + g.name + "-greedy", MEDIUM | g.generator << 1 | 1, g.parameters);
    seed(std::string("encoder-") + g.name + "-short", g.generator << 1, g.parameters);
  }
  // Three segments, each with a run and a copy near its look-ahead's end.
  std::string ends = bytes({2}) + word(78) + bytes({32});
  for (int k = 0; k < 3; k++) ends += bytes({1, 126, 1, 0, 128, 0, 0}) + word(4000);
  seed("encoder-segment-ends-large", LARGE | 5 << 1, ends);

  // A long copy two bytes before the first look-ahead's end (4,352).
  std::string lone(6000, 0);
  uint32_t x = 12345;
  for (char& c : lone) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  lone.replace(4350, 100, lone.substr(1000, 100));
  lone[4349] = static_cast<char>(lone[999] ^ 1);
  seed("encoder-lone-long-copy", LARGE, lone);
  // Runs in step with the segments: the walk back from the second
  // look-ahead's end once followed the first segment's copies.
  std::string runs(9000, 0);
  for (char& c : runs) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  runs.replace(3931, 4500 - 3931, std::string(4500 - 3931, 'Z'));
  runs.replace(8221, 8700 - 8221, std::string(8700 - 8221, 'Y'));
  seed("encoder-runs-in-step", LARGE, runs);
  seed("encoder-runs-in-step-greedy", LARGE | 1, runs);
}

// The plain files behind the seeds, for the builder to encode and pack:
// plain/tiny and plain/sample, each with the eleven names of the table.
void PlainFiles(const std::string& dir) {
  const std::vector<std::string> sets[2] = {TinyMembers(), SampleMembers(1)};
  const char* names[2] = {"tiny", "sample"};
  for (int k = 0; k < 2; k++) {
    std::string d = dir + "/" + names[k];
    fs::create_directories(d);
    for (int i = 0; i < INSTALL_FILE_COUNT; i++) WriteFile(d + "/" + InstallFileTable[i], sets[k][i]);
  }
}

// Stubs: the plain one, the shapes a stub may lawfully take, and those
// the stub reader refuses for sharing bytes or being laid out where the
// loader cannot load them, small enough for the target's inputs.
void StubSeeds(const std::string& dir) {
  auto seed = [&](const char* name, const small_stub::StubShape& shape) {
    small_stub::Bytes b = small_stub::MakeStub(shape);
    Seed(dir, name, std::string(b.begin(), b.end()));
  };
  small_stub::StubShape shape;
  seed("plain.exe", shape);
  shape.resources = [](uint32_t rva) { return small_stub::SharedDataEntrySection(rva, 4000, 4000); };
  seed("shared-data-entry.exe", shape);
  shape.resources = [](uint32_t rva) { return small_stub::OverlappingNamesSection(rva, 400, 200); };
  seed("overlapping-names.exe", shape);
  shape.resources = small_stub::OverlappingDataSection;
  seed("overlapping-data.exe", shape);
  shape = small_stub::StubShape();
  shape.relocationTableInResources = true;
  seed("relocations-in-rsrc.exe", shape);
  shape = small_stub::StubShape();
  shape.resourceDirectorySize = 5;
  seed("resource-directory-size.exe", shape);
  shape = small_stub::StubShape();
  shape.alignment = 0x200;
  seed("small-alignment.exe", shape);
  shape.atFileOffsets = true;
  seed("small-alignment-at-offsets.exe", shape);
  shape = small_stub::StubShape();
  shape.codeText = "A" + small_stub::Marker();
  seed("half-marker.exe", shape);
}

// Journals written by the commit itself, stopped by a failing move right
// after it wrote its journal (where a kill leaves one), and every cut of
// it; each behind member layouts (see journal_fixture.h) that reach the
// recovery's paths: all moved forward, and a mix of every kind of place.
void JournalSeeds(const std::string& dir, const std::string& scratch) {
  fs::remove_all(scratch);
  const std::string d = scratch + "/tovi";
  fs::create_directories(d);
  std::memset(&session, 0, sizeof session);
  std::snprintf(session.destinationDir, sizeof session.destinationDir, "%s", d.c_str());
  session.memberIndex = INSTALL_FILE_COUNT;
  for (int m = 0; m < INSTALL_FILE_COUNT; m++) {
    const std::string path = d + "/" + InstallFileTable[m] + ".tovi-new";
    WriteFile(path, JournalMemberContent(m));
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || !StreamContent(f, &session.newContent[m])) Fail("cannot read " + path);
    std::fclose(f);
  }
  // What an earlier unfinished installation left at a name: a second entry.
  session.memberOurs[6] = 1;
  session.oursContent[6] = session.newContent[5];
  PlanFault(1);  // the journal's open is the first call counted, the first move the second
  const CommitResult result = CommitInstallation();
  const bool stopped = result != COMMIT_DONE && Fault().call == "move";
  PlanFault(-1);
  if (!stopped) Fail("the commit did not stop right after writing its journal");
  std::string journal;
  if (!ReadFile(d + "/tovi.tovi-journal", &journal)) Fail("the commit wrote no journal");
  JournalEntry entries[JOURNAL_ENTRIES];
  if (ParseJournal(journal.data(), journal.size(), entries) != INSTALL_FILE_COUNT + 1)
    Fail("the commit's journal does not read back");
  fs::remove_all(scratch);

  std::string forward(INSTALL_FILE_COUNT, static_cast<char>(LAYOUT_NEW | LAYOUT_NEW_IS_NEW));
  forward[1] = static_cast<char>(forward[1] | LAYOUT_UNDO);
  const unsigned char kinds[] = {LAYOUT_NEW | LAYOUT_NEW_IS_NEW,
                                 LAYOUT_NEW | LAYOUT_NEW_IS_NEW | LAYOUT_UNDO | LAYOUT_BACKUP_UNDO,
                                 LAYOUT_NAME | LAYOUT_NAME_IS_NEW | LAYOUT_NEW | LAYOUT_NEW_IS_NEW,
                                 LAYOUT_NAME | LAYOUT_UNDO,
                                 LAYOUT_NEW,
                                 LAYOUT_NEW_IS_FOLDER | LAYOUT_UNDO,
                                 LAYOUT_NEW | LAYOUT_NEW_IS_NEW | LAYOUT_BACKUP | LAYOUT_BACKUP_UNDO,
                                 0x7F,
                                 0,
                                 LAYOUT_NAME | LAYOUT_NAME_IS_NEW,
                                 LAYOUT_BACKUP_UNDO};
  std::string mixed(reinterpret_cast<const char*>(kinds), sizeof kinds);
  static_assert(sizeof kinds == INSTALL_FILE_COUNT, "one layout a member");
  Seed(dir, "forward-whole", forward + journal);
  Seed(dir, "mixed-whole", mixed + journal);
  for (size_t cut = 0; cut < journal.size(); cut++) Seed(dir, "forward-cut-" + std::to_string(cut), forward + journal.substr(0, cut));
}

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: make_seeds DIR");
  const std::string dir = argv[1];
  for (const char* sub : {"fuzz_member_decoder", "fuzz_member_codes", "fuzz_scanner", "fuzz_encoder", "fuzz_stub", "fuzz_journal", "plain"})
    fs::create_directories(dir + "/" + sub);
  DecoderSeeds(dir + "/fuzz_member_decoder");
  CodeSeeds(dir + "/fuzz_member_codes");
  ScannerSeeds(dir + "/fuzz_scanner");
  EncoderSeeds(dir + "/fuzz_encoder");
  PlainFiles(dir + "/plain");
  StubSeeds(dir + "/fuzz_stub");
  JournalSeeds(dir + "/fuzz_journal", dir + "/journal-scratch");
  std::printf("make_seeds: %d seeds\n", written);
  return 0;
}
