#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "build_command.h"
#include "encoder.h"
#include "file_io.h"
#include "member_table.h"
#include "payload.h"
#include "release_info.h"
#include "text_format.h"

using builder::IsDirectory;
using builder::JoinPath;
using builder::MappedFile;
using builder::OutputFile;
using text::ByteCount;
using text::Format;
using text::Grouped;
using text::Percent;

namespace {

const char* const GENERAL_HELP =
    "tovipack - builds the payload of the Tovi installer and checks installers before and\n"
    "after they are published\n"
    "\n"
    "Usage: tovipack COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  build DIR -o INSTALLER [--stub FILE]\n"
    "        make a whole installer from the eleven files of DIR and the installer stub\n"
    "  pack DIR -o PAYLOAD [--checksum-header FILE.h]\n"
    "        encode the eleven files of DIR into the installer's payload\n"
    "  verify INSTALLER [DIR] (--checksum VALUE | --checksum-header FILE.h | --expect-sha256 HEX)\n"
    "        tell whether an installer is intact and, if not, what is wrong with it\n"
    "  summary INSTALLER [DIR] (--checksum VALUE | --checksum-header FILE.h)\n"
    "        verify a built installer and show what it carries and what to publish\n"
    "  list INSTALLER\n"
    "        show the members of an installer's payload\n"
    "  extract INSTALLER DIR\n"
    "        decode every member of an installer into DIR\n"
    "  encode IN OUT\n"
    "        encode one file into one member stream\n"
    "  decode IN OUT\n"
    "        decode one member stream back into its file\n"
    "\n"
    "Run 'tovipack COMMAND --help' for one command's details. 'make installer PAYLOAD_DIR=DIR'\n"
    "runs build and then summary.\n"
    "\n"
    "Files: inputs must be regular files. Every output is written under a temporary\n"
    "name beside it and renamed only when whole, so a failure or an interrupt leaves\n"
    "nothing behind. An output that is one of the inputs (also through a link), two\n"
    "outputs that are one file, and an output that is a directory, a block device or a\n"
    "socket are refused before anything is read. An output that is a symbolic link is\n"
    "written where the link leads. A character device or a pipe (/dev/null, /dev/stdout)\n"
    "gets the whole output once it is complete, and nothing when the command fails.\n"
    "\n"
    "Exit codes: 0 done; 1 an input is damaged or an output cannot be written; 2 wrong\n"
    "arguments.\n"
    "\n"
    "Example:\n"
    "  tovipack pack files -o build/payload.bin --checksum-header build/payload_checksum.h\n"
    "  tovipack verify build/setup32.exe --checksum-header build/payload_checksum.h files\n"
    "  tovipack verify Downloads/setup32.exe --expect-size 103424 --expect-sha256 HEX\n";

const char* const BUILD_HELP =
    "Usage: tovipack build DIR -o INSTALLER [--stub FILE] [--checksum-header FILE.h]\n"
    "                      [--parse optimal|greedy]\n"
    "\n"
    "Makes the whole installer, with no compiler: packs the eleven files of DIR as 'pack'\n"
    "does, puts the payload into a copy of the installer stub (setup32-stub.exe, the\n"
    "installer program without a payload) and sets its payload checksum, then checks the\n"
    "result as 'summary' does: the installer's own reader finds exactly this payload, its\n"
    "checksum holds and every member decodes to its file in DIR. Only then is INSTALLER\n"
    "written (under a temporary name, renamed when complete). Sign it afterwards.\n"
    "\n"
    "The payload becomes the resource TOVIALL (RCDATA, language neutral): the resource\n"
    "section is laid out again as the resource compiler and the linker lay it out, behind\n"
    "the icons and dialogs and ahead of the group icons, version block and manifest, and\n"
    "the headers that depend on its size are made right (section sizes, the size of the\n"
    "image, the data directories, the PE checksum). A file that is not a stub of this\n"
    "installer is refused with what is wrong with it, and nothing is written.\n"
    "\n"
    "  -o, --output INSTALLER     where the installer goes\n"
    "  --stub FILE                the stub (default: setup32-stub.exe beside tovipack;\n"
    "                             tovipack.exe carries its own)\n"
    "  --checksum-header FILE.h   also write the header with PAYLOAD_CHECKSUM, for\n"
    "                             'verify' and 'summary' later\n"
    "  --parse optimal|greedy     how copies are chosen (default: optimal)\n"
    "\n"
    "Example:\n"
    "  tovipack build tovi-5.5 -o setup32.exe --checksum-header payload_checksum.h\n"
    "  osslsigncode sign -certs release.crt -key release.key -h sha256 -in setup32.exe -out signed.exe\n"
    "  tovipack summary signed.exe tovi-5.5 --checksum-header payload_checksum.h\n";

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
    "Both files are written under a temporary name and kept together or not at all;\n"
    "neither may be one of the eleven files, nor the two one file.\n"
    "\n"
    "Example:\n"
    "  tovipack pack files -o build/payload.bin --checksum-header build/payload_checksum.h\n";

const char* const VERIFY_HELP =
    "Usage: tovipack verify INSTALLER [DIR] [--checksum VALUE | --checksum-header FILE.h]\n"
    "                       [--expect-size BYTES] [--expect-sha256 HEX]\n"
    "\n"
    "Tells whether INSTALLER is intact and, if not, what is wrong with it. It checks:\n"
    "  - its size, against --expect-size and against the size its own PE header gives;\n"
    "    the header lies at the file's start, so a copy cut short still tells how many\n"
    "    bytes it lacks\n"
    "  - its payload, read the way the installer reads itself: the first twelve markers\n"
    "    found from byte 0 are the payload's, so none lies ahead of it; a thirteenth\n"
    "    marker and CR LF close it; and the marker's four bytes stand nowhere ahead of\n"
    "    it and in no member, not even where the installer's reader would pass over them\n"
    "  - the payload's weighted checksum, against the one the installer was built with\n"
    "  - its eleven members: each decodes to its length; with DIR, to DIR's file\n"
    "  - its signature, when it has one: the certificate table lies behind the payload,\n"
    "    where the installer never reads (the signature itself: 'osslsigncode verify')\n"
    "  - its SHA-256, against --expect-sha256\n"
    "It needs one reference at least: the checksum it was built with, or the published\n"
    "SHA-256. On success it prints \"ok\" and what it checked; otherwise it exits with 1\n"
    "and one line saying what is wrong and what to do.\n"
    "\n"
    "  --checksum VALUE           the installer's PAYLOAD_CHECKSUM, decimal or 0x-hex\n"
    "  --checksum-header FILE.h   read it from the header 'tovipack pack' wrote\n"
    "  --expect-size BYTES        the published size ('tovipack summary' prints it)\n"
    "  --expect-sha256 HEX        the published SHA-256 ('tovipack summary' prints it)\n"
    "\n"
    "What a failure means:\n"
    "  cut short, size or SHA-256 differs   the copy is incomplete or was changed on the\n"
    "                                       way: get it again\n"
    "  payload checksum differs             the installer would refuse to install (error\n"
    "                                       13): a damaged copy, or a build against\n"
    "                                       another payload's checksum header\n"
    "  marker ahead of the payload          the installer would take it for its payload:\n"
    "                                       the code or resources hold the marker's bytes\n"
    "  marker's bytes in a member           the payload breaks the rule its reader relies\n"
    "                                       on: pack it again with this tovipack\n"
    "  not an installer                     a whole program or file without a payload\n"
    "  member differs from DIR              the installer carries other files than DIR\n"
    "\n"
    "Example:\n"
    "  tovipack verify build/setup32.exe --checksum-header build/payload_checksum.h files\n"
    "  tovipack verify Downloads/setup32.exe --expect-size 103424 --expect-sha256 HEX\n";

const char* const SUMMARY_HELP =
    "Usage: tovipack summary INSTALLER [DIR] (--checksum VALUE | --checksum-header FILE.h)\n"
    "                        [--started UNIX-TIME]\n"
    "\n"
    "Verifies INSTALLER as 'tovipack verify' does and, when it is intact, shows what a\n"
    "release needs: each file it carries with its size, coded size and ratio, the totals,\n"
    "the payload and its checksum, the signature, the installer's size and its SHA-256,\n"
    "and the command that checks a downloaded copy against them. 'make installer' ends\n"
    "with it.\n"
    "\n"
    "  --checksum VALUE           the installer's PAYLOAD_CHECKSUM, decimal or 0x-hex\n"
    "  --checksum-header FILE.h   read it from the header 'tovipack pack' wrote\n"
    "  --started UNIX-TIME        when the build began (date +%s.%N), for the time taken\n"
    "\n"
    "Example:\n"
    "  tovipack summary build/setup32.exe --checksum-header build/payload_checksum.h files\n";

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
    "unless every member decodes: the eleven files are written under temporary names\n"
    "and replace what DIR holds only together. A name of DIR that is the installer\n"
    "itself or a directory, or two names that are one file, are refused before\n"
    "anything is decoded.\n"
    "\n"
    "Example:\n"
    "  tovipack extract build/setup32.exe unpacked\n";

const char* const ENCODE_HELP =
    "Usage: tovipack encode IN OUT [--parse optimal|greedy]\n"
    "\n"
    "Encodes the file IN into one member stream, OUT: its decoded length as four bytes,\n"
    "least significant first, then the coded bits. The stream never holds the payload's\n"
    "marker and never ends in a part of it. Before OUT is kept, the stream is decoded\n"
    "with the installer's own decoder and compared with IN; a difference is an error\n"
    "and nothing is written.\n"
    "\n"
    "  --parse optimal|greedy     how copies are chosen (default: optimal)\n"
    "\n"
    "Example:\n"
    "  tovipack encode readme.txt readme.member\n";

const char* const DECODE_HELP =
    "Usage: tovipack decode IN OUT\n"
    "\n"
    "Decodes one member stream IN (as 'tovipack encode' writes it) into OUT with the\n"
    "installer's own decoder. A stream that needs bits beyond its end is refused.\n"
    "\n"
    "Example:\n"
    "  tovipack decode readme.member readme.txt\n"
    "  tovipack decode readme.member /dev/stdout | less\n";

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
// empty, below 4 GiB. emptyProblem says what an empty file is not;
// missingRemedy, what to do when it is not there; tooLarge, why 4 GiB is
// too much.
bool OpenInput(const Context& c, const std::string& path, const char* emptyProblem, MappedFile* file,
               int* exitCode, const std::string& missingRemedy = "",
               const char* tooLarge = "a member's length is a 32-bit field") {
  std::string problem;
  if (!file->Open(path, &problem)) {
    if (problem.compare(0, 12, "no such file") == 0) problem += missingRemedy;
    *exitCode = Fail(c, path, problem);
    return false;
  }
  if (file->Size() == 0) {
    *exitCode = Fail(c, path, emptyProblem);
    return false;
  }
  if (file->Size() > MEMBER_SIZE_LIMIT) {
    *exitCode = Fail(c, path, Format("is 4 GiB or larger (%s bytes): %s", Grouped(file->Size()).c_str(), tooLarge));
    return false;
  }
  return true;
}

// Finds what an output path names; false (with the error reported) when it
// must not be written.
bool PrepareOutput(const Context& c, const std::string& path, OutputFile* file, int* exitCode) {
  std::string problem;
  if (file->Prepare(path, &problem)) return true;
  *exitCode = Fail(c, path, problem);
  return false;
}

bool OpenOutput(const Context& c, const std::string& path, OutputFile* file, int* exitCode) {
  std::string problem;
  if (file->Open(&problem)) return true;
  *exitCode = Fail(c, path, problem);
  return false;
}

// Where a command's report goes: never into one of its outputs (an output
// of /dev/stdout), else the bytes it wrote would be followed by text.
FILE* ReportStream(const Context& c, std::initializer_list<const OutputFile*> outputs) {
  for (const OutputFile* o : outputs)
    if (o && builder::WritesTo(o->Identity(), c.out)) return c.err;
  return c.out;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "the input IN as well" or, when the two names are the same, "the input as well".
std::string SameAsInput(const std::string& outPath, const std::string& inPath) {
  return outPath == inPath ? "is the input as well" : "is the input " + inPath + " as well";
}

const char* const TOVIPACK_FAULT = "this is a fault of tovipack: please report it with this file";

// Reads back the member stream just written and decodes it against its
// input: what encode keeps has been decoded once by the installer's decoder.
std::string CheckWrittenMember(OutputFile* out, const MappedFile& in) {
  MappedFile written;
  std::string problem;
  if (!out->ReadBack(&written, &problem)) return problem;
  return CheckMemberStream(written.Data(), written.Size(), in.Data(), in.Size());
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
  OutputFile out;
  int code = EXIT_OK;
  if (!OpenInput(c, inPath, "is empty: a member must hold at least one byte; give a file that is not empty", &in,
                 &code) ||
      !PrepareOutput(c, outPath, &out, &code))
    return code;
  if (builder::SameFile(out.Identity(), in.Identity()))
    return Fail(c, outPath, SameAsInput(outPath, inPath) + "; give the member stream another name");
  if (!OpenOutput(c, outPath, &out, &code)) return code;
  auto start = std::chrono::steady_clock::now();
  FILE* stream = out.Stream();
  EncodeResult result = EncodeCatching(in.Data(), in.Size(), options, [stream](const unsigned char* p, size_t n) {
    return std::fwrite(p, 1, n, stream) == n;
  });
  if (result.sinkFailed) return Fail(c, outPath, std::string("cannot be written: ") + std::strerror(errno));
  if (!result.ok) return Fail(c, inPath, result.error);
  double seconds = SecondsSince(start);
  std::string problem = CheckWrittenMember(&out, in);
  if (!problem.empty()) return Fail(c, inPath, problem + "; " + TOVIPACK_FAULT);
  if (!out.Commit(&problem)) return Fail(c, outPath, problem);
  std::fprintf(ReportStream(c, {&out}), "%s: %s bytes -> %s: %s bytes (%.1f%%), %.1f MB/s\n", inPath.c_str(),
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
  OutputFile out;
  int code = EXIT_OK;
  if (!OpenInput(c, inPath, "is empty: not a member stream", &in, &code) || !PrepareOutput(c, outPath, &out, &code))
    return code;
  if (builder::SameFile(out.Identity(), in.Identity()))
    return Fail(c, outPath, SameAsInput(outPath, inPath) + "; give the decoded file another name");
  if (!OpenOutput(c, outPath, &out, &code)) return code;
  bool refused = false;
  std::string problem = DecodeMemberBytes(in.Data(), in.Size(), out.Stream(), DecodedSink(), &refused);
  if (refused) return Fail(c, outPath, std::string("cannot be written: ") + std::strerror(errno));
  if (!problem.empty())
    return Fail(c, inPath, "not a whole member stream: " + problem + "; give a file that 'tovipack encode' wrote");
  if (!out.Commit(&problem)) return Fail(c, outPath, problem);
  return EXIT_OK;
}

// Entries of dir that the payload does not carry, for a note.
std::vector<std::string> StrayFiles(const std::string& dir) {
  std::vector<std::string> stray;
  std::set<std::string> carried(InstallFileTable, InstallFileTable + INSTALL_FILE_COUNT);
  for (const std::string& name : builder::DirectoryEntries(dir))
    if (!carried.count(name)) stray.push_back(name);
  std::sort(stray.begin(), stray.end());
  return stray;
}

// Reads the payload just written back like an installer would, and decodes
// every member against its input: what pack keeps has been read once.
std::string CheckWrittenPayload(OutputFile* payload, const MappedFile (&files)[INSTALL_FILE_COUNT],
                                uint32_t checksum) {
  MappedFile written;
  std::string problem;
  if (!payload->ReadBack(&written, &problem)) return problem;
  PayloadLayout layout;
  problem = LocatePayload(written.Data(), written.Size(), &layout);
  if (!problem.empty()) return problem;
  if (layout.members[0].marker != 0 || layout.end != written.Size()) return "the payload's bounds are wrong";
  if (CoveredChecksum(written.Data(), layout) != checksum) return "the checksum does not read back";
  problem = CheckRawMarkers(written.Data(), layout);
  if (!problem.empty()) return problem;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    MemberComparison compared = DecodeAgainst(written.Data() + m.begin, m.end - m.begin, files[k].Data(),
                                              files[k].Size());
    if (compared.differsAt != ~0ull || (compared.problem.empty() && compared.decoded != files[k].Size()))
      return Format("member %d (%s) does not decode to its file", k, InstallFileTable[k]);
    if (!compared.problem.empty()) return Format("member %d (%s) %s", k, InstallFileTable[k], compared.problem.c_str());
  }
  return "";
}

int RunBuild(const Context& c, const Arguments& args) {
  return RunBuildCommand(c.out, c.err, args.positional, args.options);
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
  const bool wantHeader = headerOption != args.options.end();
  const std::string& dir = args.positional[0];
  const std::string& payloadPath = output->second;
  const std::string headerPath = wantHeader ? headerOption->second : "";

  const char* giveDir = "; give the folder that holds the eleven files";
  builder::PathKind kind = builder::KindOfPath(dir);
  if (kind != builder::PathKind::Directory)
    return Fail(c, dir, std::string(kind == builder::PathKind::Missing ? "no such directory" : "is not a directory") +
                            giveDir);
  MappedFile files[INSTALL_FILE_COUNT];
  PackInput inputs[INSTALL_FILE_COUNT];
  uint64_t totalSize = 0;
  int code = EXIT_OK;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    std::string path = JoinPath(dir, InstallFileTable[k]);
    if (!OpenInput(c, path, "is empty: a member must hold at least one byte; put the real file there", &files[k],
                   &code, "; " + dir + " must hold all eleven files (see 'tovipack pack --help')"))
      return code;
    inputs[k] = {files[k].Data(), files[k].Size()};
    totalSize += files[k].Size();
  }

  // Nothing is encoded unless both outputs are files of their own.
  OutputFile payload, header;
  if (!PrepareOutput(c, payloadPath, &payload, &code) || (wantHeader && !PrepareOutput(c, headerPath, &header, &code)))
    return code;
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    std::string input = JoinPath(dir, InstallFileTable[k]);
    std::string problem = "is one of the eleven files it packs (" + input + "), which are read, never written";
    if (builder::SameFile(payload.Identity(), files[k].Identity()))
      return Fail(c, payloadPath, problem + "; give the payload another place");
    if (wantHeader && builder::SameFile(header.Identity(), files[k].Identity()))
      return Fail(c, headerPath, problem + "; give the checksum header another place");
  }
  if (wantHeader && builder::SameFile(payload.Identity(), header.Identity()))
    return Fail(c, headerPath, "is the payload's file " + payloadPath + " as well; give the checksum header a file of its own");
  if (!OpenOutput(c, payloadPath, &payload, &code) || (wantHeader && !OpenOutput(c, headerPath, &header, &code)))
    return code;
  FILE* report = ReportStream(c, {&payload, wantHeader ? &header : nullptr});

  std::fprintf(report, "Packing %d files from %s into %s%s\n\n", INSTALL_FILE_COUNT, dir.c_str(),
               payloadPath.c_str(), options.parse == ParseMode::Greedy ? " (greedy parse)" : "");
  std::vector<std::string> stray = StrayFiles(dir);
  if (!stray.empty()) {
    std::string names;
    for (size_t i = 0; i < stray.size() && i < 5; i++) names += (i ? ", " : "") + stray[i];
    if (stray.size() > 5) names += ", ...";
    std::fprintf(report, "note: %s also holds %zu file%s the payload does not carry: %s\n\n", dir.c_str(),
                 stray.size(), stray.size() == 1 ? "" : "s", names.c_str());
  }
  auto start = std::chrono::steady_clock::now();
  PackResult packed = WritePayload(inputs, options, payload.Stream());
  if (!packed.ok) {
    if (packed.failedMember < 0) return Fail(c, payloadPath, packed.error);
    return Fail(c, JoinPath(dir, InstallFileTable[packed.failedMember]), packed.error);
  }
  double encodeSeconds = SecondsSince(start);
  std::string problem = CheckWrittenPayload(&payload, files, packed.checksum);
  if (!problem.empty())
    return Fail(c, payloadPath, "the payload written does not read back: " + problem +
                                    "; this is a fault of tovipack: please report it with the eleven files");
  double totalSeconds = SecondsSince(start);

  if (wantHeader) {
    std::string text = ChecksumHeaderText(packed.checksum);
    if (std::fwrite(text.data(), 1, text.size(), header.Stream()) != text.size())
      return Fail(c, headerPath, std::string("cannot be written: ") + std::strerror(errno));
  }
  // Both or neither: a payload beside an old checksum header would build an
  // installer that calls itself damaged.
  OutputFile* written[2] = {&payload, &header};
  size_t failed = 0;
  if (!builder::CommitTogether(written, wantHeader ? 2 : 1, &failed, &problem))
    return Fail(c, failed == 0 ? payloadPath : headerPath, problem);

  MemberSizes sizes[INSTALL_FILE_COUNT];
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) sizes[k] = {files[k].Size(), packed.members[k].memberBytes - 4};
  std::fputs(MemberTableText(sizes).c_str(), report);
  std::fprintf(report, "payload   %s: %s bytes (11 members, 13 markers, CR LF)\n", payloadPath.c_str(),
               Grouped(packed.payloadBytes).c_str());
  if (wantHeader) {
    std::fprintf(report, "checksum  0x%08X, in %s\n", packed.checksum, headerPath.c_str());
  } else {
    std::fprintf(report, "checksum  0x%08X\n", packed.checksum);
  }
  std::fprintf(report, "time      %.2f s encoding (%.1f MB/s), %.2f s with the read-back check\n", encodeSeconds,
               encodeSeconds > 0 ? totalSize / encodeSeconds / 1e6 : 0.0, totalSeconds);
  return EXIT_OK;
}

// The installed installer's file must not be empty or 4 GiB and more.
bool OpenInstaller(const Context& c, const std::string& path, MappedFile* file, int* exitCode) {
  return OpenInput(c, path, "is empty: not an installer", file, exitCode, "",
                   "not an installer, which is a 32-bit Windows program and far smaller");
}

// Whether a file without a whole payload may be an installer cut short: its
// PE header says it should be longer. A whole PE file, or no PE file at
// all, without its payload is not an installer.
bool MayBeCutShort(const unsigned char* data, uint64_t size) {
  release::PeFacts pe = release::ReadPeFacts(data, size);
  return pe.isPe && size < pe.describedEnd;
}

// What verify and summary check an installer against.
struct VerifyRequest {
  std::string path;
  std::string dir;  // the files it should carry, or empty
  bool haveChecksum = false;
  uint32_t checksum = 0;
  std::string checksumSource;  // where the checksum came from, for the texts
  bool haveSize = false;
  uint64_t size = 0;
  std::string sha256;  // published, lower case; empty when not given
};

// What they found in an installer that passed.
struct VerifyFindings {
  uint64_t size = 0;
  release::PeFacts pe;
  PayloadLayout layout;
  uint32_t checksum = 0;
  std::string sha256;
};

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

// Reads the arguments of verify or summary into r; returns -1 when they are
// usable, else the exit code of the usage error already reported.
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
  if (!haveValue && !haveHeader && !haveSha)
    return UsageError(c, command,
                      std::string("needs a reference to check against: --checksum VALUE or --checksum-header "
                                  "FILE.h (what it was built with)") +
                          (std::string(command) == "verify" ? ", or --expect-sha256 HEX (what was published)" : ""));
  if (haveValue) {
    if (!ParseChecksumValue(value->second, &r->checksum))
      return UsageError(c, command, "--checksum takes a 32-bit number, not '" + value->second + "'");
    r->haveChecksum = true;
    r->checksumSource = "the checksum given";
  }
  if (haveHeader) {
    MappedFile headerFile;
    std::string problem;
    if (!headerFile.Open(header->second, &problem)) {
      Fail(c, header->second, problem + "; give the header that 'tovipack pack --checksum-header' wrote");
      return EXIT_FAILED;
    }
    std::string text(reinterpret_cast<const char*>(headerFile.Data()), headerFile.Size());
    if (!ParseChecksumHeader(text, &r->checksum)) {
      Fail(c, header->second,
           "holds no line '#define PAYLOAD_CHECKSUM value'; give the header that 'tovipack pack "
           "--checksum-header' wrote");
      return EXIT_FAILED;
    }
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
  if (!r->dir.empty() && !IsDirectory(r->dir)) {
    Fail(c, r->dir, "no such directory; give the folder of the eleven files the installer was built from");
    return EXIT_FAILED;
  }
  return -1;
}

// The size checks: the published size first, then the one the PE header
// gives, which a copy cut short still carries.
int CheckSize(const Context& c, const VerifyRequest& r, const VerifyFindings& f) {
  if (r.haveSize && f.size < r.size)
    return Fail(c, r.path, Format("is cut short: %s %s missing (it has %s of the %s published); get the file again",
                                  ByteCount(r.size - f.size).c_str(), r.size - f.size == 1 ? "is" : "are",
                                  Grouped(f.size).c_str(), ByteCount(r.size).c_str()));
  if (r.haveSize && f.size > r.size)
    return Fail(c, r.path, Format("is %s longer than the %s published (it has %s): it is not the published file; "
                                  "get the file again",
                                  ByteCount(f.size - r.size).c_str(), ByteCount(r.size).c_str(),
                                  Grouped(f.size).c_str()));
  if (f.pe.isPe && f.size < f.pe.describedEnd) {
    const char* atLeast = f.pe.endIsLowerBound ? "at least " : "";
    uint64_t missing = f.pe.describedEnd - f.size;
    return Fail(c, r.path, Format("is cut short: %s%s %s missing (it has %s of the %s%s its PE header gives); "
                                  "get the file again",
                                  atLeast, ByteCount(missing).c_str(), missing == 1 ? "is" : "are",
                                  Grouped(f.size).c_str(), atLeast, ByteCount(f.pe.describedEnd).c_str()));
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
        return Fail(c, r.path, Format("member %d (%s) ", k, InstallFileTable[k]) + problem + damaged);
      continue;
    }
    std::string filePath = JoinPath(r.dir, InstallFileTable[k]);
    MappedFile file;
    if (!file.Open(filePath, &problem))
      return Fail(c, filePath, problem + "; " + r.dir + " must hold the eleven files the installer carries");
    MemberComparison compared = DecodeAgainst(member, m.end - m.begin, file.Data(), file.Size());
    if (compared.differsAt != ~0ull)
      return Fail(c, r.path, Format("member %d (%s) differs from %s at byte %s", k, InstallFileTable[k],
                                    filePath.c_str(), Grouped(compared.differsAt).c_str()) +
                                 otherFiles);
    if (!compared.problem.empty())
      return Fail(c, r.path, Format("member %d (%s) ", k, InstallFileTable[k]) + compared.problem + damaged);
    if (compared.decoded != file.Size())
      return Fail(c, r.path, Format("member %d (%s) decodes to %s bytes, %s holds %s", k, InstallFileTable[k],
                                    Grouped(compared.decoded).c_str(), filePath.c_str(),
                                    Grouped(file.Size()).c_str()) +
                                 otherFiles);
  }
  return EXIT_OK;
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
  std::string problem = LocatePayload(data, size, &f->layout, MayBeCutShort(data, size));
  if (!problem.empty()) return Fail(c, r.path, problem + " (see 'tovipack verify --help' for what to do)");
  f->checksum = CoveredChecksum(data, f->layout);
  if (r.haveChecksum && f->checksum != r.checksum)
    return Fail(c, r.path, Format("payload checksum 0x%08X differs from 0x%08X, %s: the installer would "
                                  "report itself as corrupt (see 'tovipack verify --help' for what to do)",
                                  f->checksum, r.checksum, r.checksumSource.c_str()));
  problem = CheckRawMarkers(data, f->layout);
  if (!problem.empty()) return Fail(c, r.path, problem + " (see 'tovipack verify --help' for what to do)");
  if ((code = CheckMembers(c, r, data, f->layout)) != EXIT_OK) return code;
  if (f->pe.certSize && f->pe.certOffset < f->layout.end)
    return Fail(c, r.path, Format("its certificate table, at offset %s, lies inside the payload, which ends at "
                                  "offset %s; sign the finished installer",
                                  Grouped(f->pe.certOffset).c_str(), Grouped(f->layout.end).c_str()));
  f->sha256 = release::Sha256Hex(data, size);
  if (!r.sha256.empty() && f->sha256 != r.sha256)
    return Fail(c, r.path, "its SHA-256 is " + f->sha256 + ", not the published " + r.sha256 +
                               ": the copy was changed on the way; get the file again");
  return EXIT_OK;
}

int CheckInstaller(const Context& c, const VerifyRequest& r, VerifyFindings* f) {
  MappedFile installer;
  int code = EXIT_OK;
  if (!OpenInstaller(c, r.path, &installer, &code)) return code;
  return CheckInstallerBytes(c, r, installer.Data(), installer.Size(), f);
}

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
  if (r.haveChecksum) return Format("0x%08X, equal to %s", f.checksum, r.checksumSource.c_str());
  return Format("0x%08X (not compared: no --checksum given; the SHA-256 covers it)", f.checksum);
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

int RunVerify(const Context& c, const Arguments& args) {
  VerifyRequest r;
  int code = ParseVerifyRequest(c, "verify", args, &r);
  if (code >= 0) return code;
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
  text += "  tovipack verify " + name + Format(" --expect-size %llu --expect-sha256 ", static_cast<unsigned long long>(f.size)) +
          f.sha256 + "\n";
  return text;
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
  if (code >= 0) return code;
  VerifyFindings f;
  if ((code = CheckInstaller(c, r, &f)) != EXIT_OK) return code;
  std::fputs(SummaryText(r, f, started, start).c_str(), c.out);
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
  std::string problem = LocatePayload(installer.Data(), installer.Size(), &layout, MayBeCutShort(installer.Data(), installer.Size()));
  if (!problem.empty()) return Fail(c, path, problem + " (see 'tovipack verify --help' for what to do)");
  std::fprintf(c.out, "%s: payload at offset %s, %s bytes, checksum 0x%08X\n\n", path.c_str(),
               Grouped(layout.members[0].marker).c_str(), Grouped(layout.end - layout.members[0].marker).c_str(),
               CoveredChecksum(installer.Data(), layout));
  std::fprintf(c.out, "   #  %-16s %13s %13s %13s\n", "file", "decoded", "coded", "offset");
  for (int k = 0; k < INSTALL_FILE_COUNT; k++) {
    const MemberSpan& m = layout.members[k];
    std::fprintf(c.out, "  %2d  %-16s %13s %13s %13s\n", k, InstallFileTable[k], Grouped(m.length).c_str(),
                 Grouped(CodedSize(m)).c_str(), Grouped(m.marker).c_str());
  }
  return EXIT_OK;
}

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
      return Fail(c, path, Format("member %d (%s) ", k, InstallFileTable[k]) + problem +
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

int RunExtract(const Context& c, const Arguments& args) {
  if (args.positional.size() != 2)
    return UsageError(c, "extract", args.positional.size() < 2 ? "needs INSTALLER and DIR" : "takes only INSTALLER and DIR");
  const std::string& path = args.positional[0];
  const std::string& dir = args.positional[1];
  MappedFile installer;
  int code = EXIT_OK;
  if (!OpenInstaller(c, path, &installer, &code)) return code;
  PayloadLayout layout;
  std::string problem = LocatePayload(installer.Data(), installer.Size(), &layout, MayBeCutShort(installer.Data(), installer.Size()));
  if (!problem.empty()) return Fail(c, path, problem + " (see 'tovipack verify --help' for what to do)");

  bool created = false;
  builder::PathKind kind = builder::KindOfPath(dir);
  if (kind == builder::PathKind::Missing) {
    problem = builder::MakeDirectory(dir);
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

// options maps each accepted spelling to the name under which the handler looks the value up, so
// -o and --output end in one entry. -h and --help need no entry, as ParseArguments takes them
// before it consults the map.
struct Command {
  const char* name;
  const char* help;
  int (*run)(const Context&, const Arguments&);
  std::map<std::string, std::string> options;
};

// Built on the first call and kept until the program ends, so references into the table stay valid
// while a handler runs.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"build", BUILD_HELP, RunBuild,
       {{"-o", "--output"}, {"--output", "--output"}, {"--stub", "--stub"},
        {"--checksum-header", "--checksum-header"}, {"--parse", "--parse"}}},
      {"pack", PACK_HELP, RunPack,
       {{"-o", "--output"}, {"--output", "--output"}, {"--checksum-header", "--checksum-header"},
        {"--parse", "--parse"}}},
      {"verify", VERIFY_HELP, RunVerify,
       {{"--checksum", "--checksum"}, {"--checksum-header", "--checksum-header"},
        {"--expect-size", "--expect-size"}, {"--expect-sha256", "--expect-sha256"}}},
      {"summary", SUMMARY_HELP, RunSummary,
       {{"--checksum", "--checksum"}, {"--checksum-header", "--checksum-header"}, {"--started", "--started"}}},
      {"list", LIST_HELP, RunList, {}},
      {"extract", EXTRACT_HELP, RunExtract, {}},
      {"encode", ENCODE_HELP, RunEncode, {{"--parse", "--parse"}}},
      {"decode", DECODE_HELP, RunDecode, {}},
  };
  return commands;
}

}  // namespace

int SummarizeBuiltInstaller(FILE* err, const std::string& name, const unsigned char* data, uint64_t size,
                            const std::string& dir, uint32_t checksum, double startedAt, std::string* text) {
  auto start = std::chrono::steady_clock::now();
  Context c{nullptr, err};
  VerifyRequest r;
  r.path = name;
  r.dir = dir;
  r.haveChecksum = true;
  r.checksum = checksum;
  r.checksumSource = "the one its record was set to";
  VerifyFindings f;
  int code = CheckInstallerBytes(c, r, data, size, &f);
  if (code == EXIT_OK) *text = SummaryText(r, f, startedAt, start);
  return code;
}

int TovipackMain(int argc, char** argv, FILE* out, FILE* err) {
  Context c{out, err};
  if (argc < 2) {
    std::fputs(GENERAL_HELP, err);
    return EXIT_USAGE;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    // Without a command name, or with one not in the table, this falls through to the general help
    // and still returns EXIT_OK.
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
    // Tested before parsed, so "build --help --bogus" prints the help although parsing failed. In
    // "build --bogus --help" parsing stops at the first option, help is never set, and the usage
    // error is told.
    if (args.help) {
      std::fputs(command.help, out);
      return EXIT_OK;
    }
    if (!parsed) return UsageError(c, command.name, problem);
    // Reached only when a handler is about to run: help and usage errors have returned by now.
    builder::InstallInterruptCleanup();
    // A fault of tovipack ends as an error like any other; unwinding has
    // removed the temporary files by the time it is reported.
    try {
      return command.run(c, args);
    } catch (const std::bad_alloc&) {
      // std::bad_alloc derives from std::exception, so its handler must stay ahead of the general
      // one to be chosen.
      std::fprintf(err, "tovipack %s: ran out of memory; nothing was written\n", command.name);
    } catch (const std::exception& e) {
      std::fprintf(err, "tovipack %s: internal fault (%s); nothing was written; please report it\n", command.name,
                   e.what());
    } catch (...) {
      std::fprintf(err, "tovipack %s: internal fault; nothing was written; please report it\n", command.name);
    }
    // Only the catch blocks lead here; a handler that returns has already left with its own code.
    return EXIT_FAILED;
  }
  std::fprintf(err, "tovipack: unknown command '%s' (see 'tovipack --help')\n", name.c_str());
  return EXIT_USAGE;
}
