// Encoder and decoder figures for a set of files: for each, the coded size
// and speed of the greedy baseline and of the optimal parse, and the speed
// of the installer's decoder reading the member from a file, as it does.
//   tovipack_bench DIR [FILE...]   (default: the eleven payload files)
// Speeds are input megabytes (10^6) per second of processor time.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "files/file_io.h"
#include "member_decoder.h"
#include "payload_format.h"

using builder::IsDirectory;
using builder::JoinPath;
using builder::MappedFile;
using builder::OutputFile;

namespace {

// Processor time of this process: the figures stay meaningful on a
// machine busy with other work.
double Now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct Figures {
  uint64_t coded = 0;
  double seconds = 0;
};

Figures Encode(const MappedFile& file, ParseMode mode, std::vector<unsigned char>* member) {
  EncodeOptions options;
  options.parse = mode;
  double start = Now();
  EncodeResult r = EncodeMemberToVector(file.Data(), file.Size(), options, member);
  Figures f;
  f.seconds = Now() - start;
  if (!r.ok) {
    std::fprintf(stderr, "tovipack_bench: %s\n", r.error.c_str());
    std::exit(1);
  }
  f.coded = member->size() - MEMBER_LENGTH_BYTES;
  return f;
}

// Decodes from a real file into /dev/null, both through stdio as the
// installer's temporary member file and target are.
double Decode(const std::vector<unsigned char>& member, uint64_t expected) {
  FILE* source = std::tmpfile();
  FILE* sink = std::fopen("/dev/null", "wb");
  if (!source || !sink) std::exit(1);
  std::fwrite(member.data(), 1, member.size(), source);
  std::fflush(source);
  double best = 1e30;
  for (int run = 0; run < 3; run++) {
    std::rewind(source);
    double start = Now();
    int ok = DecodeMember(source, sink);
    std::fflush(sink);
    double t = Now() - start;
    if (!ok) {
      std::fprintf(stderr, "tovipack_bench: decoding failed\n");
      std::exit(1);
    }
    if (t < best) best = t;
  }
  (void)expected;
  std::fclose(source);
  std::fclose(sink);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tovipack_bench DIR [FILE...]\n");
    return 2;
  }
  std::string dir = argv[1];
  std::vector<std::string> names;
  for (int i = 2; i < argc; i++) names.push_back(argv[i]);
  if (names.empty()) names.assign(InstallFileTable, InstallFileTable + INSTALL_FILE_COUNT);

  std::printf("%-16s %10s %10s %7s %8s %10s %7s %8s %7s %8s\n", "file", "size", "greedy", "ratio", "MB/s",
              "optimal", "ratio", "MB/s", "gain", "dec MB/s");
  uint64_t totalSize = 0, totalGreedy = 0, totalOptimal = 0;
  double greedySeconds = 0, optimalSeconds = 0, decodeSeconds = 0;
  for (const std::string& name : names) {
    MappedFile file;
    std::string problem;
    if (!file.Open(JoinPath(dir, name), &problem) || file.Size() == 0) {
      std::fprintf(stderr, "tovipack_bench: %s: %s\n", JoinPath(dir, name).c_str(),
                   problem.empty() ? "is empty" : problem.c_str());
      return 1;
    }
    std::vector<unsigned char> member;
    Figures greedy = Encode(file, ParseMode::Greedy, &member);
    Figures optimal = Encode(file, ParseMode::Optimal, &member);
    double decode = Decode(member, file.Size());
    double mb = file.Size() / 1e6;
    std::printf("%-16s %10llu %10llu %6.1f%% %8.1f %10llu %6.1f%% %8.1f %6.2f%% %8.1f\n", name.c_str(),
                (unsigned long long)file.Size(), (unsigned long long)greedy.coded,
                100.0 * greedy.coded / file.Size(), mb / greedy.seconds, (unsigned long long)optimal.coded,
                100.0 * optimal.coded / file.Size(), mb / optimal.seconds,
                100.0 * (1.0 - double(optimal.coded) / greedy.coded), mb / decode);
    totalSize += file.Size();
    totalGreedy += greedy.coded;
    totalOptimal += optimal.coded;
    greedySeconds += greedy.seconds;
    optimalSeconds += optimal.seconds;
    decodeSeconds += decode;
  }
  double mb = totalSize / 1e6;
  std::printf("%-16s %10llu %10llu %6.1f%% %8.1f %10llu %6.1f%% %8.1f %6.2f%% %8.1f\n", "total",
              (unsigned long long)totalSize, (unsigned long long)totalGreedy, 100.0 * totalGreedy / totalSize,
              mb / greedySeconds, (unsigned long long)totalOptimal, 100.0 * totalOptimal / totalSize,
              mb / optimalSeconds, 100.0 * (1.0 - double(totalOptimal) / totalGreedy), mb / decodeSeconds);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
