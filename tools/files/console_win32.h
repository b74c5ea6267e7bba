// tovipack.exe's side of the command line and the console: the arguments
// as UTF-8, as the rest of the builder takes every name, and messages to a
// console in any script. Used by its entry point only.
#pragma once

#include <string>
#include <vector>

namespace builder {

// The wide command line, each argument in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);

// From here on, what the program writes to a standard output or error that
// is a console reaches it as characters, through WriteConsoleW, whatever
// the console's code page; redirected, it stays the UTF-8 bytes written.
// CloseUnicodeConsole writes out what is left; it also runs at exit.
void OpenUnicodeConsole();
void CloseUnicodeConsole();

}  // namespace builder
