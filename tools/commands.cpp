#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "encoder.h"
#include "file_io.h"
#include "payload.h"

using builder::IsDirectory;
using builder::JoinPath;
using builder::MappedFile;
using builder::OutputFile;

namespace {

const char* const GENERAL_HELP =
    "tovipack - builds the payload of the Tovi installer and checks built installers\n"
    "\n"
    "Usage: tovipack COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  pack DIR -o PAYLOAD [--checksum-header FILE.h]\n"
    "        encode the eleven files of DIR into the installer's payload\n"
    "  verify INSTALLER (--checksum VALUE | --checksum-header FILE.h) [DIR]\n"
    "        read an installer the way it reads itself and check its payload\n"
    "  list INSTALLER\n"
    "        show the members of an installer's payload\n"
    "  extract INSTALLER DIR\n"
    "        decode every member of an installer into DIR\n"
    "  encode IN OUT\n"
    "        encode one file into one member stream\n"
    "  decode IN OUT\n"
    "        decode one member stream back into its file\n"
    "\n"
    "Run 'tovipack COMMAND --help' for one command's details.\n"
    "\n"
    "Example:\n"
    "  tovipack pack files -o build/payload.bin --checksum-header build/payload_checksum.h\n"
    "  tovipack verify build/setup32.exe --checksum-header build/payload_checksum.h files\n";

const char* const PACK_HELP =
    "Usage: tovipack pack DIR -o PAYLOAD [--checksum-header FILE.h] [--parse optimal|greedy]\n"
    "\n"
    "Reads the eleven files the installer carries from DIR (tovi32.exe, tovilink32.exe,\n"
    "tovi.hlp, ircintro.hlp, readme.txt, versions.txt, tovi.ini, aliases.ini, popups.ini,\n"
    "servers.ini, urls.ini), encodes them in that order and writes the payload: a marker\n"
    "ahead of each member, two markers and CR LF at the end. The payload is checked by\n"
    "decoding it again before it is kept.\n"
    "\n"
    "  -o, --output PAYLOAD       where the payload goes (the installer's TOVIALL resource)\n"
    "  --checksum-header FILE.h   also write a header defining PAYLOAD_CHECKSUM, the\n"
    "                             payload's weighted checksum, for the installer build\n"
    "  --parse optimal|greedy     how copies are chosen; greedy is the plain longest-match\n"
    "                             baseline, for comparison (default: optimal)\n"
    "\n"
    "Files are written under a temporary name and renamed when complete.\n"
    "\n"
    "Example:\n"
    "  tovipack pack files -o build/payload.bin --checksum-header build/payload_checksum.h\n";

const char* const VERIFY_HELP =
    "Usage: tovipack verify INSTALLER (--checksum VALUE | --checksum-header FILE.h) [DIR]\n"
    "\n"
    "Runs the installer's own marker matcher over INSTALLER from its first byte and checks\n"
    "what the installer relies on: the first twelve markers found are the payload's, so no\n"
    "marker lies ahead of it; a thirteenth marker and CR LF close it; its eleven members\n"
    "decode to their lengths; its weighted checksum equals the one the installer was built\n"
    "with. With DIR, every member must also decode to the same bytes as DIR's file.\n"
    "Exits with 1 and one line saying what is wrong on the first failure.\n"
    "\n"
    "  --checksum VALUE           the installer's PAYLOAD_CHECKSUM, decimal or 0x-hex\n"
    "  --checksum-header FILE.h   read it from the header 'tovipack pack' wrote\n"
    "\n"
    "Example:\n"
    "  tovipack verify build/setup32.exe --checksum-header build/payload_checksum.h files\n";

const char* const LIST_HELP =
    "Usage: tovipack list INSTALLER\n"
    "\n"
    "Finds the payload in INSTALLER the way the installer does and shows each member:\n"
    "its index, file name, decoded length, coded size and the offset of its marker.\n"
    "\n"
    "Example:\n"
    "  tovipack list build/setup32.exe\n";

const char* const EXTRACT_HELP =
    "Usage: tovipack extract INSTALLER DIR\n"
    "\n"
    "Decodes every member of INSTALLER's payload into DIR under its file name, with the\n"
    "installer's own decoder. DIR is created when it does not exist. Nothing is kept\n"
    "unless every member decodes.\n"
    "\n"
    "Example:\n"
    "  tovipack extract build/setup32.exe unpacked\n";

const char* const ENCODE_HELP =
    "Usage: tovipack encode IN OUT [--parse optimal|greedy]\n"
    "\n"
    "Encodes the file IN into one member stream, OUT: its decoded length as four bytes,\n"
    "least significant first, then the coded bits. The stream never holds the payload's\n"
    "marker and never ends in a part of it.\n"
    "\n"
    "  --parse optimal|greedy     how copies are chosen (default: optimal)\n"
    "\n"
    "Example:\n"
    "  tovipack encode readme.txt readme.member\n";

const char* const DECODE_HELP =
    "Usage: tovipack decode IN OUT\n"
    "\n"
    "Decodes one member stream IN (as 'tovipack encode' writes it) into OUT with the\n"
    "installer's own decoder.\n"
    "\n"
    "Example:\n"
    "  tovipack decode readme.member readme.txt\n";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// 1234567 as "1,234,567".
std::string Grouped(uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

double Percent(uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }

struct Context {
  FILE* out;
  FILE* err;
};

int Fail(const Context& c, const std::string& file, const std::string& problem) {
  std::fprintf(c.err, "tovipack: %s: %s\n", file.c_str(), problem.c_str());
  return EXIT_FAILED;
}

int UsageError(const Context& c, const std::string& command, const std::string& problem) {
  std::fprintf(c.err, "tovipack %s: %s (see 'tovipack %s --help')\n", command.c_str(), problem.c_str(),
               command.c_str());
  return EXIT_USAGE;
}

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // by canonical name
  bool help = false;
};

// Reads "--name value", "--name=value", short aliases and "--" for the
// options named in 'known' (alias -> canonical name).
bool ParseArguments(int argc, char** argv, const std::map<std::string, std::string>& known,
                    Arguments* args, std::string* problem) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; i++) {
    std::string a = argv[i];
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      args->positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      args->help = true;
      continue;
    }
    std::string name = a, value;
    bool inlineValue = false;
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    auto it = known.find(name);
    if (it == known.end()) {
      *problem = "unknown option '" + name + "'";
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        *problem = "option '" + name + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (args->options.count(it->second)) {
      *problem = "option '" + name + "' given twice";
      return false;
    }
    args->options[it->second] = value;
  }
  return true;
}

bool ParseMode_(const std::string& text, ParseMode* mode) {
  if (text == "optimal") {
    *mode = ParseMode::Optimal;
  } else if (text == "greedy") {
    *mode = ParseMode::Greedy;
  } else {
    return false;
  }
  return true;
}

// An input to encode or to read: present, a regular file, readable, not
// empty, below 4 GiB. 'what' names what an empty file is not.
bool OpenInput(const Context& c, const std::string& path, const char* emptyProblem, MappedFile* file,
               int* exitCode) {
  std::string problem;
  if (!file->Open(path, &problem)) {
    *exitCode = Fail(c, path, problem);
    return false;
  }
  if (file->Size() == 0) {
    *exitCode = Fail(c, path, emptyProblem);
    return false;
  }
  if (file->Size() > MEMBER_SIZE_LIMIT) {
    *exitCode = Fail(c, path, Format("is 4 GiB or larger (%s bytes): a member's length is a 32-bit field",
                                     Grouped(file->Size()).c_str()));
    return false;
  }
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int RunEncode(const Context& c, const Arguments& args) {
  if (args.positional.size() != 2)
    return UsageError(c, "encode", args.positional.size() < 2 ? "needs IN and OUT" : "takes only IN and OUT");
  EncodeOptions options;
  auto parse = args.options.find("--parse");
  if (parse != args.options.end() && !ParseMode_(parse->second, &options.parse))
    return UsageError(c, "encode", "--parse takes optimal or greedy, not '" + parse->second + "'");
  const std::string& inPath = args.positional[0];
  const std::string& outPath = args.positional[1];
  MappedFile in;
  int code = EXIT_OK;
  if (!OpenInput(c, inPath, "is empty: a member must hold at least one byte", &in, &code)) return code;
  OutputFile out;
  std::string problem;
  if (!out.Open(outPath, &problem)) return Fail(c, outPath, problem);
  auto start = std::chrono::steady_clock::now();
  FILE* stream = out.Stream();
  EncodeResult result = EncodeMember(in.Data(), in.Size(), options, [stream](const unsigned char* p, size_t n) {
    return std::fwrite(p, 1, n, stream) == n;
  });
  if (result.sinkFailed) return Fail(c, outPath, std::string("cannot be written: ") + std::strerror(errno));
  if (!result.ok) return Fail(c, inPath, result.error);
  if (!out.Commit(&problem)) return Fail(c, outPath, problem);
  double seconds = SecondsSince(start);
  std::fprintf(c.out, "%s: %s bytes -> %s: %s bytes (%.1f%%), %.1f MB/s\n", inPath.c_str(),
               Grouped(in.Size()).c_str(), outPath.c_str(), Grouped(result.stats.memberBytes).c_str(),
               Percent(result.stats.memberBytes, in.Size()), seconds > 0 ? in.Size() / seconds / 1e6 : 0.0);
  return EXIT_OK;
}

int RunDecode(const Context& c, const Arguments& args) {
  if (args.positional.size() != 2)
    return UsageError(c, "decode", args.positional.size() < 2 ? "needs IN and OUT" : "takes only IN and OUT");
  const std::string& inPath = args.positional[0];
  const std::string& outPath = args.positional[1];
  MappedFile in;
  int code = EXIT_OK;
  if (!OpenInput(c, inPath, "is empty: not a member stream", &in, &code)) return code;
  OutputFile out;
  std::string problem;
  if (!out.Open(outPath, &problem)) return Fail(c, outPath, problem);
  bool refused = false;
  problem = DecodeMemberBytes(in.Data(), in.Size(), out.Stream(), DecodedSink(), &refused);
  if (refused) return Fail(c, outPath, std::string("cannot be written: ") + std::strerror(errno));
  if (!problem.empty()) return Fail(c, inPath, "not a whole member stream: " + problem);
  if (!out.Commit(&problem)) return Fail(c, outPath, problem);
  return EXIT_OK;
}

// Entries of dir that the payload does not carry, for a note.
std::vector<std::string> StrayFiles(const std::string& dir) {
  std::vector<std::string> stray;
  std::set<std::string> carried(InstallFileTable, InstallFileTable + INSTALL_FILE_COUNT);
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != ".." && !carried.count(name)) stray.push_back(name);
    }
    closedir(d);
  }
  std::sort(stray.begin(), stray.end());
  return stray;
}

// Reads the payload just written back like an installer would, and decodes
// every member against its input: what pack keeps has been read once.
std::string CheckWrittenPayload(const std::string& tempPath, const MappedFile (&files)[INSTALL_FILE_COUNT],
                                uint32_t checksum) {
  MappedFile written;
  std::string problem;
  if (!written.Open(tempPath, &problem)) return problem;
  PayloadLayout layout;
  problem = LocatePayload(written.Data(), written.Size(), &layout);
  if (!problem.empty()) return problem;
  if (layout.members[0].marker != 0 || layout.end != written.Size()) return "the payload's bounds are wrong";
  if (CoveredChecksum(written.Data(), layout) != checksum) return "the checksum does not read back";
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    const unsigned char* expected = files[k].Data();
    uint64_t size = files[k].Size(), at = 0;
    bool same = true;
    problem = DecodeMemberBytes(written.Data() + m.begin, m.end - m.begin, nullptr,
                                [&](const unsigned char* p, size_t n) {
                                  same = same && at + n <= size && std::memcmp(expected + at, p, n) == 0;
                                  at += n;
                                  return same;
                                });
    if (!same || (problem.empty() && at != size))
      return Format("member %d (%s) does not decode to its file", k, InstallFileTable[k]);
    if (!problem.empty()) return Format("member %d (%s) %s", k, InstallFileTable[k], problem.c_str());
  }
  return "";
}

int RunPack(const Context& c, const Arguments& args) {
  if (args.positional.size() != 1)
    return UsageError(c, "pack", args.positional.empty() ? "needs DIR, the folder with the eleven files"
                                                         : "takes one DIR");
  auto output = args.options.find("--output");
  if (output == args.options.end()) return UsageError(c, "pack", "needs -o PAYLOAD, where the payload goes");
  EncodeOptions options;
  auto parse = args.options.find("--parse");
  if (parse != args.options.end() && !ParseMode_(parse->second, &options.parse))
    return UsageError(c, "pack", "--parse takes optimal or greedy, not '" + parse->second + "'");
  auto headerOption = args.options.find("--checksum-header");
  const std::string& dir = args.positional[0];
  const std::string& payloadPath = output->second;

  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return Fail(c, dir, "no such directory");
  if (!S_ISDIR(st.st_mode)) return Fail(c, dir, "is not a directory");
  MappedFile files[INSTALL_FILE_COUNT];
  PackInput inputs[INSTALL_FILE_COUNT];
  uint64_t totalSize = 0;
  int code = EXIT_OK;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    std::string path = JoinPath(dir, InstallFileTable[k]);
    if (!OpenInput(c, path, "is empty: a member must hold at least one byte", &files[k], &code)) return code;
    inputs[k] = {files[k].Data(), files[k].Size()};
    totalSize += files[k].Size();
  }

  std::string problem;
  OutputFile payload, header;
  if (!payload.Open(payloadPath, &problem)) return Fail(c, payloadPath, problem);
  if (headerOption != args.options.end() && !header.Open(headerOption->second, &problem))
    return Fail(c, headerOption->second, problem);

  std::fprintf(c.out, "Packing %d files from %s into %s%s\n\n", INSTALL_FILE_COUNT, dir.c_str(),
               payloadPath.c_str(), options.parse == ParseMode::Greedy ? " (greedy parse)" : "");
  std::vector<std::string> stray = StrayFiles(dir);
  if (!stray.empty()) {
    std::string names;
    for (size_t i = 0; i < stray.size() && i < 5; i++) names += (i ? ", " : "") + stray[i];
    if (stray.size() > 5) names += ", ...";
    std::fprintf(c.out, "note: %s also holds %zu file%s the payload does not carry: %s\n\n", dir.c_str(),
                 stray.size(), stray.size() == 1 ? "" : "s", names.c_str());
  }
  auto start = std::chrono::steady_clock::now();
  PackResult packed = WritePayload(inputs, options, payload.Stream());
  if (!packed.ok) {
    if (packed.failedMember < 0) return Fail(c, payloadPath, packed.error);
    return Fail(c, JoinPath(dir, InstallFileTable[packed.failedMember]), packed.error);
  }
  double encodeSeconds = SecondsSince(start);
  if (std::fflush(payload.Stream()) != 0)
    return Fail(c, payloadPath, std::string("cannot be written: ") + std::strerror(errno));
  problem = CheckWrittenPayload(payload.TempPath(), files, packed.checksum);
  if (!problem.empty()) return Fail(c, payloadPath, "the payload written does not read back: " + problem);
  double totalSeconds = SecondsSince(start);

  if (header.Stream()) {
    std::string text = ChecksumHeaderText(packed.checksum);
    if (std::fwrite(text.data(), 1, text.size(), header.Stream()) != text.size())
      return Fail(c, headerOption->second, std::string("cannot be written: ") + std::strerror(errno));
  }
  if (!payload.Commit(&problem)) return Fail(c, payloadPath, problem);
  if (header.Stream() && !header.Commit(&problem)) return Fail(c, headerOption->second, problem);

  std::fprintf(c.out, "   #  %-16s %13s %13s %7s\n", "file", "size", "coded", "ratio");
  uint64_t totalCoded = 0;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    uint64_t coded = packed.members[k].memberBytes - 4;
    totalCoded += coded;
    std::fprintf(c.out, "  %2d  %-16s %13s %13s %6.1f%%\n", k, InstallFileTable[k], Grouped(files[k].Size()).c_str(),
                 Grouped(coded).c_str(), Percent(coded, files[k].Size()));
  }
  std::fprintf(c.out, "      %-16s %13s %13s %6.1f%%\n\n", "total", Grouped(totalSize).c_str(),
               Grouped(totalCoded).c_str(), Percent(totalCoded, totalSize));
  std::fprintf(c.out, "payload   %s: %s bytes (11 members, 13 markers, CR LF)\n", payloadPath.c_str(),
               Grouped(packed.payloadBytes).c_str());
  if (headerOption != args.options.end()) {
    std::fprintf(c.out, "checksum  0x%08X, in %s\n", packed.checksum, headerOption->second.c_str());
  } else {
    std::fprintf(c.out, "checksum  0x%08X\n", packed.checksum);
  }
  std::fprintf(c.out, "time      %.2f s encoding (%.1f MB/s), %.2f s with the read-back check\n", encodeSeconds,
               encodeSeconds > 0 ? totalSize / encodeSeconds / 1e6 : 0.0, totalSeconds);
  return EXIT_OK;
}

// The installed installer's file must not be empty or 4 GiB and more.
bool OpenInstaller(const Context& c, const std::string& path, MappedFile* file, int* exitCode) {
  return OpenInput(c, path, "is empty: not an installer", file, exitCode);
}

int RunVerify(const Context& c, const Arguments& args) {
  if (args.positional.empty() || args.positional.size() > 2)
    return UsageError(c, "verify", args.positional.empty() ? "needs INSTALLER" : "takes INSTALLER and at most one DIR");
  auto value = args.options.find("--checksum");
  auto headerOption = args.options.find("--checksum-header");
  bool haveValue = value != args.options.end(), haveHeader = headerOption != args.options.end();
  if (haveValue == haveHeader)
    return UsageError(c, "verify",
                      haveValue ? "give the checksum once: --checksum or --checksum-header, not both"
                                : "needs the checksum the installer was built with: --checksum VALUE or "
                                  "--checksum-header FILE.h");
  uint32_t expected = 0;
  std::string source;
  if (haveValue) {
    if (!ParseChecksumValue(value->second, &expected))
      return UsageError(c, "verify", "--checksum takes a 32-bit number, not '" + value->second + "'");
    source = "the checksum given";
  } else {
    MappedFile headerFile;
    std::string problem;
    if (!headerFile.Open(headerOption->second, &problem)) return Fail(c, headerOption->second, problem);
    std::string text(reinterpret_cast<const char*>(headerFile.Data()), headerFile.Size());
    if (!ParseChecksumHeader(text, &expected))
      return Fail(c, headerOption->second, "holds no line '#define PAYLOAD_CHECKSUM value'");
    source = "PAYLOAD_CHECKSUM of " + headerOption->second;
  }
  const std::string& path = args.positional[0];
  MappedFile installer;
  int code = EXIT_OK;
  if (!OpenInstaller(c, path, &installer, &code)) return code;
  std::string dir = args.positional.size() > 1 ? args.positional[1] : "";
  if (!dir.empty() && !IsDirectory(dir)) return Fail(c, dir, "no such directory");

  PayloadLayout layout;
  std::string problem = LocatePayload(installer.Data(), installer.Size(), &layout);
  if (!problem.empty()) return Fail(c, path, problem);
  uint32_t checksum = CoveredChecksum(installer.Data(), layout);
  if (checksum != expected)
    return Fail(c, path, Format("payload checksum 0x%08X differs from 0x%08X, %s: the installer would "
                                "report itself as corrupt",
                                checksum, expected, source.c_str()));
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    const unsigned char* member = installer.Data() + m.begin;
    if (dir.empty()) {
      problem = DecodeMemberBytes(member, m.end - m.begin, nullptr, DecodedSink());
      if (!problem.empty()) return Fail(c, path, Format("member %d (%s) ", k, InstallFileTable[k]) + problem);
      continue;
    }
    std::string filePath = JoinPath(dir, InstallFileTable[k]);
    MappedFile file;
    if (!file.Open(filePath, &problem)) return Fail(c, filePath, problem);
    uint64_t at = 0, differsAt = ~0ull;
    problem = DecodeMemberBytes(member, m.end - m.begin, nullptr, [&](const unsigned char* p, size_t n) {
      for (size_t i = 0; i < n; i++) {
        if (at + i >= file.Size() || file.Data()[at + i] != p[i]) {
          differsAt = at + i;
          return false;
        }
      }
      at += n;
      return true;
    });
    if (differsAt != ~0ull)
      return Fail(c, path, Format("member %d (%s) differs from %s at byte %s", k, InstallFileTable[k],
                                  filePath.c_str(), Grouped(differsAt).c_str()));
    if (!problem.empty()) return Fail(c, path, Format("member %d (%s) ", k, InstallFileTable[k]) + problem);
    if (at != file.Size())
      return Fail(c, path, Format("member %d (%s) decodes to %s bytes, %s holds %s", k, InstallFileTable[k],
                                  Grouped(at).c_str(), filePath.c_str(), Grouped(file.Size()).c_str()));
  }
  std::fprintf(c.out,
               "%s: ok: payload of 11 members at offsets %s to %s (%s bytes), no marker ahead of it, "
               "checksum 0x%08X%s\n",
               path.c_str(), Grouped(layout.members[0].marker).c_str(), Grouped(layout.end).c_str(),
               Grouped(layout.end - layout.members[0].marker).c_str(), checksum,
               dir.empty() ? "" : (", every member equal to its file in " + dir).c_str());
  return EXIT_OK;
}

int RunList(const Context& c, const Arguments& args) {
  if (args.positional.size() != 1)
    return UsageError(c, "list", args.positional.empty() ? "needs INSTALLER" : "takes one INSTALLER");
  const std::string& path = args.positional[0];
  MappedFile installer;
  int code = EXIT_OK;
  if (!OpenInstaller(c, path, &installer, &code)) return code;
  PayloadLayout layout;
  std::string problem = LocatePayload(installer.Data(), installer.Size(), &layout);
  if (!problem.empty()) return Fail(c, path, problem);
  std::fprintf(c.out, "%s: payload at offset %s, %s bytes, checksum 0x%08X\n\n", path.c_str(),
               Grouped(layout.members[0].marker).c_str(), Grouped(layout.end - layout.members[0].marker).c_str(),
               CoveredChecksum(installer.Data(), layout));
  std::fprintf(c.out, "   #  %-16s %13s %13s %13s\n", "file", "decoded", "coded", "offset");
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    std::fprintf(c.out, "  %2d  %-16s %13s %13s %13s\n", k, InstallFileTable[k], Grouped(m.length).c_str(),
                 Grouped(m.end - m.begin - 4).c_str(), Grouped(m.marker).c_str());
  }
  return EXIT_OK;
}

int RunExtract(const Context& c, const Arguments& args) {
  if (args.positional.size() != 2)
    return UsageError(c, "extract", args.positional.size() < 2 ? "needs INSTALLER and DIR" : "takes only INSTALLER and DIR");
  const std::string& path = args.positional[0];
  const std::string& dir = args.positional[1];
  MappedFile installer;
  int code = EXIT_OK;
  if (!OpenInstaller(c, path, &installer, &code)) return code;
  PayloadLayout layout;
  std::string problem = LocatePayload(installer.Data(), installer.Size(), &layout);
  if (!problem.empty()) return Fail(c, path, problem);

  bool created = false;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (mkdir(dir.c_str(), 0777) != 0) return Fail(c, dir, std::string("cannot be created: ") + std::strerror(errno));
    created = true;
  } else if (!S_ISDIR(st.st_mode)) {
    return Fail(c, dir, "is not a directory");
  }
  OutputFile outputs[INSTALL_FILE_COUNT];
  int result = EXIT_OK;
  for (int k = 0; k < INSTALL_FILE_COUNT && result == EXIT_OK; k++) {
    std::string target = JoinPath(dir, InstallFileTable[k]);
    if (!outputs[k].Open(target, &problem)) {
      result = Fail(c, target, problem);
      break;
    }
    const MemberSpan& m = layout.members[k];
    bool refused = false;
    problem = DecodeMemberBytes(installer.Data() + m.begin, m.end - m.begin, outputs[k].Stream(), DecodedSink(),
                                &refused);
    if (refused) {
      result = Fail(c, target, std::string("cannot be written: ") + std::strerror(errno));
    } else if (!problem.empty()) {
      result = Fail(c, path, Format("member %d (%s) ", k, InstallFileTable[k]) + problem);
    }
  }
  for (int k = 0; k < INSTALL_FILE_COUNT && result == EXIT_OK; k++) {
    if (!outputs[k].Commit(&problem)) result = Fail(c, JoinPath(dir, InstallFileTable[k]), problem);
  }
  if (result != EXIT_OK) {
    for (OutputFile& o : outputs) o.Discard();
    if (created) rmdir(dir.c_str());
    return result;
  }
  std::fprintf(c.out, "%s: extracted %d files into %s\n", path.c_str(), INSTALL_FILE_COUNT, dir.c_str());
  return EXIT_OK;
}

struct Command {
  const char* name;
  const char* help;
  int (*run)(const Context&, const Arguments&);
  std::map<std::string, std::string> options;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"pack", PACK_HELP, RunPack,
       {{"-o", "--output"}, {"--output", "--output"}, {"--checksum-header", "--checksum-header"},
        {"--parse", "--parse"}}},
      {"verify", VERIFY_HELP, RunVerify,
       {{"--checksum", "--checksum"}, {"--checksum-header", "--checksum-header"}}},
      {"list", LIST_HELP, RunList, {}},
      {"extract", EXTRACT_HELP, RunExtract, {}},
      {"encode", ENCODE_HELP, RunEncode, {{"--parse", "--parse"}}},
      {"decode", DECODE_HELP, RunDecode, {}},
  };
  return commands;
}

}  // namespace

int TovipackMain(int argc, char** argv, FILE* out, FILE* err) {
  Context c{out, err};
  if (argc < 2) {
    std::fputs(GENERAL_HELP, err);
    return EXIT_USAGE;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    if (name == "help" && argc > 2) {
      for (const Command& command : Commands()) {
        if (argv[2] == std::string(command.name)) {
          std::fputs(command.help, out);
          return EXIT_OK;
        }
      }
    }
    std::fputs(GENERAL_HELP, out);
    return EXIT_OK;
  }
  for (const Command& command : Commands()) {
    if (name != command.name) continue;
    Arguments args;
    std::string problem;
    bool parsed = ParseArguments(argc - 2, argv + 2, command.options, &args, &problem);
    if (args.help) {
      std::fputs(command.help, out);
      return EXIT_OK;
    }
    if (!parsed) return UsageError(c, command.name, problem);
    builder::InstallInterruptCleanup();
    return command.run(c, args);
  }
  std::fprintf(err, "tovipack: unknown command '%s' (see 'tovipack --help')\n", name.c_str());
  return EXIT_USAGE;
}
