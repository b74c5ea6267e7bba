// tovipack: the host-side builder of the installer's payload.
#include <cstdio>

#include "cli/commands.h"

int main(int argc, char** argv) { return TovipackMain(argc, argv, stdout, stderr); }
