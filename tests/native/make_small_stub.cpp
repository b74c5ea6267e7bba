// Writes the small stub, plain or in one of the shapes a stub may not have,
// for the builder's command-line table: make_small_stub OUT [SHAPE].
#include <cstdio>
#include <cstring>

#include "small_stub.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_small_stub OUT [marker-in-code|payload-already|section-behind|"
                         "relocation-into-resources|marker-tail]\n");
    return 2;
  }
  small_stub::StubShape shape;
  const char* name = argc == 3 ? argv[2] : "plain";
  if (std::strcmp(name, "marker-in-code") == 0) {
    shape.markerInCode = true;
  } else if (std::strcmp(name, "payload-already") == 0) {
    shape.payloadAlready = true;
  } else if (std::strcmp(name, "section-behind") == 0) {
    shape.sectionBehindRelocations = true;
  } else if (std::strcmp(name, "relocation-into-resources") == 0) {
    shape.relocationIntoResources = true;
  } else if (std::strcmp(name, "marker-tail") == 0) {
    shape.lastDialogTail = small_stub::Marker().substr(0, 3);
  } else if (std::strcmp(name, "plain") != 0) {
    std::fprintf(stderr, "make_small_stub: unknown shape '%s'\n", name);
    return 2;
  }
  small_stub::Bytes stub = small_stub::MakeStub(shape);
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(stub.data(), 1, stub.size(), f) != stub.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
