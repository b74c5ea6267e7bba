// Decoder throughput, measured the way the installer decodes: a member file
// opened "rb" with fopen, a target file opened "wb", both buffered stdio
// streams, the file bar's progress step. The installer's DecodeMember runs
// against the classic one-call-per-bit decoder; both outputs are compared
// with the original bytes.
//
//   tovi_decoder_bench [--runs N] WORKDIR DATADIR MEMBERDIR NAME...
//
// NAME is a file of DATADIR; MEMBERDIR/NAME.tvm is its member stream (from
// tovipack encode). Prints one line per file, MB/s of decoded output (best
// of the runs), and a total.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "bench_ui.h"
#include "classic_decoder.h"
#include "install_session.h"
#include "member_decoder.h"

namespace {

double Now() {
#ifdef _WIN32
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
#else
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

bool ReadFile(const std::string& path, std::vector<unsigned char>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  data->clear();
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "tovi_decoder_bench: %s\n", what.c_str());
  std::exit(1);
}

enum Which { INSTALLER, CLASSIC };

struct Run {
  double seconds = 1e30;  // best run
  bool exact = false;
};

// One decode, timed from the first read to the flushed last write.
double DecodeOnce(Which which, const std::string& member, const std::string& out) {
  FILE* source = std::fopen(member.c_str(), "rb");
  FILE* target = std::fopen(out.c_str(), "wb");
  if (!source || !target) Die("cannot open " + member + " or " + out);
  uint32_t paints = 0;
  double start = Now();
  int ok = which == INSTALLER ? DecodeMember(source, target)
                              : ClassicDecodeMember(source, target, BENCH_FILE_BAR_WIDTH, &paints);
  int flushed = std::fflush(target) == 0;
  double seconds = Now() - start;
  std::fclose(source);
  if (std::fclose(target) != 0 || !ok || !flushed) Die("decoding " + member + " failed");
  return seconds;
}

bool SameAs(const std::string& out, const std::vector<unsigned char>& original) {
  std::vector<unsigned char> decoded;
  if (!ReadFile(out, &decoded)) Die("cannot read back " + out);
  return decoded == original;
}

// The two decoders take turns, one decode each a round, so that a machine
// that runs faster or slower for a while does so for both; each keeps its
// best round. At least runs rounds, and at least half a second of both.
void Measure(const std::string& member, const std::string& out,
             const std::vector<unsigned char>& original, int runs, Run* fast, Run* classic) {
  double spent = 0;
  for (int i = 0; i < runs || spent < 0.5; i++) {
    double t = DecodeOnce(INSTALLER, member, out);
    if (i == 0) fast->exact = SameAs(out, original);
    double c = DecodeOnce(CLASSIC, member, out);
    if (i == 0) classic->exact = SameAs(out, original);
    spent += t + c;
    if (t < fast->seconds) fast->seconds = t;
    if (c < classic->seconds) classic->seconds = c;
    if (i > 1000) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
    runs = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first < 4) {
    std::fprintf(stderr, "usage: tovi_decoder_bench [--runs N] WORKDIR DATADIR MEMBERDIR NAME...\n");
    return 2;
  }
  std::string work = argv[first], data = argv[first + 1], members = argv[first + 2];

  std::printf("%-16s %9s %10s %10s %8s %6s\n", "file", "bytes", "MB/s", "classic", "speed-up", "exact");
  double totalBytes = 0, totalSeconds = 0, totalClassic = 0;
  bool allExact = true;
  for (int i = first + 3; i < argc; i++) {
    std::string name = argv[i];
    std::vector<unsigned char> original;
    if (!ReadFile(data + "/" + name, &original)) Die("cannot read " + data + "/" + name);
    std::string member = members + "/" + name + ".tvm";
    std::string out = work + "/" + name + ".out";
    Run fast, classic;
    Measure(member, out, original, runs, &fast, &classic);
    double mb = static_cast<double>(original.size()) / 1e6;
    std::printf("%-16s %9zu %10.1f %10.1f %7.2fx %6s\n", name.c_str(), original.size(), mb / fast.seconds,
                mb / classic.seconds, classic.seconds / fast.seconds,
                fast.exact && classic.exact ? "yes" : "NO");
    totalBytes += static_cast<double>(original.size());
    totalSeconds += fast.seconds;
    totalClassic += classic.seconds;
    allExact = allExact && fast.exact && classic.exact;
    std::remove(out.c_str());
  }
  std::printf("%-16s %9.0f %10.1f %10.1f %7.2fx %6s\n", "total", totalBytes, totalBytes / 1e6 / totalSeconds,
              totalBytes / 1e6 / totalClassic, totalClassic / totalSeconds, allExact ? "yes" : "NO");
  // The installer's own state: fixed, static, one instance each.
  std::printf("static state: DecoderState %u bytes, InstallSession %u bytes, pointer %u bytes\n",
              static_cast<unsigned>(sizeof(DecoderState)), static_cast<unsigned>(sizeof(InstallSession)),
              static_cast<unsigned>(sizeof(void*)));
  return allExact ? 0 : 1;
}
