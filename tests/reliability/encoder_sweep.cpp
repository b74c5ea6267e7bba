// The builder's encoder over real files: each file is encoded with the
// default parse, as `tovipack encode` does, decoded with the installer's
// DecodeMember and compared; the member must also hold the marker's bytes
// nowhere and end with the reader's matcher at rest. Each file runs in a
// process of its own, under a limit of processor time (over it: a hang),
// of wall-clock time and of memory, so that one file that hangs or crashes
// is counted and the rest still run.
//
//   tovi_encoder_sweep [--jobs N] RESULTS < LIST
//
// LIST holds the paths, each ended by a NUL byte (find -print0). RESULTS
// gets one line per file: kind, size, encoding seconds, member bytes,
// markers parsed away, a hash of the member (to compare two builds' output),
// detail, path (tab-separated). Prints the files tried, the failures by
// kind, the files the format cannot carry (refused by name), the files
// that needed marker fixes and the slowest encodings; exits 1 when any
// file failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "member_decoder.h"
#include "payload_format.h"

namespace {

// Normal encoding takes 0.1 to 0.2 s per MB; marker fixes may take about
// twenty times that (their work budget). Beyond this a file is hung.
constexpr double CPU_SECONDS_BASE = 5;
constexpr double CPU_SECONDS_PER_MB = 5;
constexpr unsigned WALL_FACTOR = 4;  // wall clock allowed per processor second: a busy machine
constexpr rlim_t MEMORY_LIMIT = rlim_t(1) << 30;

// What became of one file.
enum Kind {
  KIND_OK,
  KIND_REFUSED,     // the format cannot carry it: the encoder says why
  KIND_UNREADABLE,  // vanished or unreadable since it was listed
  KIND_FAULT,       // the encoder reported a fault of its own
  KIND_WRONG,       // decodes to other bytes
  KIND_MARKER,      // holds the marker's bytes, or ends with a match pending
  KIND_DECODE,      // the decoder refused the member
  KIND_HANG,        // over its time limit
  KIND_CRASH,       // killed by a signal, or ended without saying
  KIND_COUNT
};
const char* const KIND_NAMES[KIND_COUNT] = {"ok",    "refused", "unreadable", "fault", "wrong",
                                            "marker", "decode",  "hang",       "crash"};
bool IsFailure(Kind k) { return k >= KIND_FAULT; }

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

bool ReadWhole(const std::string& path, std::vector<unsigned char>* data, std::string* problem) {
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return false;
  }
  unsigned char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    data->insert(data->end(), buffer, buffer + n);
  }
  close(fd);
  return true;
}

ssize_t AppendWrite(void* cookie, const char* p, size_t n) {
  static_cast<std::vector<unsigned char>*>(cookie)->insert(static_cast<std::vector<unsigned char>*>(cookie)->end(),
                                                           p, p + n);
  return static_cast<ssize_t>(n);
}

// The child's verdict.
struct Verdict {
  Kind kind;
  double seconds;
  std::string detail;
  uint64_t memberBytes = 0;
  uint32_t markerFixes = 0;
  uint64_t hash = 0;
};

uint64_t Fnv1a(const std::vector<unsigned char>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

Verdict Sweep(const std::string& path) {
  std::vector<unsigned char> data;
  std::string problem;
  if (!ReadWhole(path, &data, &problem)) return {KIND_UNREADABLE, 0, problem};
  if (data.empty()) return {KIND_UNREADABLE, 0, "empty now"};
  std::vector<unsigned char> member;
  double start = CpuSeconds();
  EncodeResult r = EncodeMemberToVector(data.data(), data.size(), EncodeOptions(), &member);
  double seconds = CpuSeconds() - start;
  if (r.internalFault) return {KIND_FAULT, seconds, r.error};
  if (!r.ok) return {KIND_REFUSED, seconds, r.error};

  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  uint64_t at = FindMarkerBytes(marker, member.data(), member.size());
  if (at != member.size()) return {KIND_MARKER, seconds, "the marker's bytes at member byte " + std::to_string(at)};
  int32_t state = 0;
  for (unsigned char b : member)
    if (MatchMarkerByte(marker, &state, b) == MATCH_BROKEN) state = 0;
  if (state != 0) return {KIND_MARKER, seconds, "ends with a match pending"};

  FILE* source = fmemopen(member.data(), member.size(), "rb");
  std::vector<unsigned char> decoded;
  FILE* target = fopencookie(&decoded, "wb", cookie_io_functions_t{nullptr, AppendWrite, nullptr, nullptr});
  if (!source || !target) return {KIND_CRASH, seconds, "no memory stream"};
  int ok = DecodeMember(source, target);
  std::fclose(target);
  std::fclose(source);
  if (ok != 1) return {KIND_DECODE, seconds, "DecodeMember failed"};
  if (decoded != data) {
    size_t i = 0;
    while (i < decoded.size() && i < data.size() && decoded[i] == data[i]) i++;
    return {KIND_WRONG, seconds, "differs from byte " + std::to_string(i + 1)};
  }
  return {KIND_OK, seconds, "", member.size(), r.stats.markerFixes, Fnv1a(member)};
}

struct Running {
  std::string path;
  uint64_t size;
  int pipe;
};

// Runs one file in a child; its verdict comes back through a pipe.
bool Start(const std::string& path, uint64_t size, std::map<pid_t, Running>* running) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    double cpu = CPU_SECONDS_BASE + CPU_SECONDS_PER_MB * (size / 1e6);
    rlimit limit{static_cast<rlim_t>(cpu) + 1, static_cast<rlim_t>(cpu) + 2};
    setrlimit(RLIMIT_CPU, &limit);  // SIGXCPU, then SIGKILL
    rlimit memory{MEMORY_LIMIT, MEMORY_LIMIT};
    setrlimit(RLIMIT_AS, &memory);
    alarm(static_cast<unsigned>(cpu * WALL_FACTOR) + 1);
    Verdict v = Sweep(path);
    char line[600];
    int n = std::snprintf(line, sizeof line, "%d\t%.6f\t%llu\t%u\t%016llx\t%s", v.kind, v.seconds,
                          static_cast<unsigned long long>(v.memberBytes), v.markerFixes,
                          static_cast<unsigned long long>(v.hash), v.detail.c_str());
    if (n > 0 && write(fds[1], line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)) < 0) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  (*running)[pid] = {path, size, fds[0]};
  return true;
}

Verdict Collect(int fd, int status) {
  std::string text;
  char buffer[700];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    bool timeUp = sig == SIGXCPU || sig == SIGALRM || sig == SIGKILL;
    return {timeUp ? KIND_HANG : KIND_CRASH, 0, std::string("killed by signal ") + strsignal(sig)};
  }
  int kind = -1;
  double seconds = 0;
  unsigned long long memberBytes = 0, hash = 0;
  unsigned fixes = 0;
  char detail[600] = "";
  if (WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%d\t%lf\t%llu\t%u\t%llx\t%599[^\n]", &kind, &seconds, &memberBytes, &fixes, &hash,
                  detail) < 5 ||
      kind < 0 || kind >= KIND_COUNT)
    return {KIND_CRASH, 0, "ended with status " + std::to_string(WEXITSTATUS(status)) + " and no verdict"};
  return {static_cast<Kind>(kind), seconds, detail, memberBytes, fixes, hash};
}

struct Timing {
  double mbPerSecond;
  double seconds;
  uint64_t size;
  std::string path;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned jobs = 1;
  int argi = 1;
  if (argi + 1 < argc && std::strcmp(argv[argi], "--jobs") == 0) {
    jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[argi + 1])));
    argi += 2;
  }
  if (argi + 1 != argc) {
    std::fprintf(stderr, "usage: tovi_encoder_sweep [--jobs N] RESULTS < LIST (paths ended by NUL)\n");
    return 2;
  }
  FILE* results = std::fopen(argv[argi], "w");
  if (!results) {
    std::fprintf(stderr, "tovi_encoder_sweep: %s: %s\n", argv[argi], std::strerror(errno));
    return 2;
  }
  std::vector<std::string> paths;
  std::string path;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c == 0) {
      if (!path.empty()) paths.push_back(path);
      path.clear();
    } else {
      path.push_back(static_cast<char>(c));
    }
  }
  if (!path.empty()) paths.push_back(path);

  uint64_t counts[KIND_COUNT] = {};
  uint64_t bytesTried = 0;
  std::vector<std::string> failures, refusals, fixed;
  std::vector<Timing> timings;
  std::map<pid_t, Running> running;
  size_t next = 0;
  while (next < paths.size() || !running.empty()) {
    while (next < paths.size() && running.size() < jobs) {
      struct stat st;
      const std::string& p = paths[next++];
      uint64_t size = stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
      if (!Start(p, size, &running)) {
        std::fprintf(stderr, "tovi_encoder_sweep: cannot start a process: %s\n", std::strerror(errno));
        return 2;
      }
    }
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    Running r = it->second;
    running.erase(it);
    Verdict v = Collect(r.pipe, status);
    counts[v.kind]++;
    if (v.kind != KIND_UNREADABLE) bytesTried += r.size;
    std::fprintf(results, "%s\t%llu\t%.6f\t%llu\t%u\t%016llx\t%s\t%s\n", KIND_NAMES[v.kind],
                 static_cast<unsigned long long>(r.size), v.seconds, static_cast<unsigned long long>(v.memberBytes),
                 v.markerFixes, static_cast<unsigned long long>(v.hash), v.detail.c_str(), r.path.c_str());
    if (v.markerFixes > 0) fixed.push_back(r.path + ": " + std::to_string(v.markerFixes));
    if (IsFailure(v.kind)) failures.push_back(std::string(KIND_NAMES[v.kind]) + ": " + r.path + ": " + v.detail);
    if (v.kind == KIND_REFUSED) refusals.push_back(r.path + ": " + v.detail);
    if (v.kind == KIND_OK && v.seconds > 0) timings.push_back({r.size / 1e6 / v.seconds, v.seconds, r.size, r.path});
  }
  std::fclose(results);

  uint64_t tried = paths.size() - counts[KIND_UNREADABLE];
  uint64_t failed = 0;
  for (int k = 0; k < KIND_COUNT; k++)
    if (IsFailure(static_cast<Kind>(k))) failed += counts[k];
  std::printf("encoder sweep: %llu files tried (%.1f MB), %llu encoded and decoded back, %llu refused by name, "
              "%llu failed, %llu unreadable (skipped)\n",
              static_cast<unsigned long long>(tried), bytesTried / 1e6,
              static_cast<unsigned long long>(counts[KIND_OK]), static_cast<unsigned long long>(counts[KIND_REFUSED]),
              static_cast<unsigned long long>(failed), static_cast<unsigned long long>(counts[KIND_UNREADABLE]));
  std::printf("failures by kind:");
  for (int k = KIND_FAULT; k < KIND_COUNT; k++)
    std::printf(" %s %llu%s", KIND_NAMES[k], static_cast<unsigned long long>(counts[k]), k + 1 < KIND_COUNT ? "," : "\n");
  for (const std::string& f : failures) std::printf("  FAILED %s\n", f.c_str());
  for (const std::string& f : refusals) std::printf("  refused %s\n", f.c_str());
  std::printf("%zu files needed markers parsed out of their coded bytes\n", fixed.size());
  for (const std::string& f : fixed) std::printf("  marker fixes in %s\n", f.c_str());
  // Speed means little for tiny files (a fixed cost per member).
  const uint64_t SPEED_FLOOR = 64 * 1024;
  std::vector<Timing> sized;
  for (const Timing& t : timings)
    if (t.size >= SPEED_FLOOR) sized.push_back(t);
  std::sort(sized.begin(), sized.end(), [](const Timing& a, const Timing& b) { return a.mbPerSecond < b.mbPerSecond; });
  for (size_t i = 0; i < sized.size() && i < 3; i++)
    std::printf("%s MB/s: %.2f, %s (%llu bytes, %.3f s)\n", i == 0 ? "slowest" : "   next", sized[i].mbPerSecond,
                sized[i].path.c_str(), static_cast<unsigned long long>(sized[i].size), sized[i].seconds);
  auto longest = std::max_element(timings.begin(), timings.end(),
                                  [](const Timing& a, const Timing& b) { return a.seconds < b.seconds; });
  if (longest != timings.end())
    std::printf("longest: %.3f s, %s (%llu bytes)\n", longest->seconds, longest->path.c_str(),
                static_cast<unsigned long long>(longest->size));
  return failed == 0 ? 0 : 1;
}
