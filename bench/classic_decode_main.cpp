// The classic decoder as a program of its own, the yardstick for
// 'tovipack decode' as a whole process: reads one member stream with fopen
// and getc, writes the decoded file with putc.
//
//   tovi_classic_decode IN OUT
#include <cstdio>

#include "classic_decoder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tovi_classic_decode IN OUT\n");
    return 2;
  }
  FILE* source = std::fopen(argv[1], "rb");
  if (!source) {
    std::perror(argv[1]);
    return 1;
  }
  FILE* target = std::fopen(argv[2], "wb");
  if (!target) {
    std::perror(argv[2]);
    return 1;
  }
  uint32_t paints = 0;
  int ok = ClassicDecodeMember(source, target, 0, &paints);
  std::fclose(source);
  if (std::fclose(target) != 0 || !ok) {
    std::fprintf(stderr, "tovi_classic_decode: %s: cannot be decoded\n", argv[1]);
    return 1;
  }
  return 0;
}
