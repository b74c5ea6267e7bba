// tovipack.exe: the wide command line, so that a name in any script can be
// given whatever the system's code page, passed on in UTF-8 as the builder
// takes names; messages reach a console as characters.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "files/console_win32.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = builder::Utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(&arg[0]);
  pointers.push_back(nullptr);
  builder::OpenUnicodeConsole();
  int code = TovipackMain(argc, pointers.data(), stdout, stderr);
  builder::CloseUnicodeConsole();
  return code;
}
