// What the shared part of the file layer (file_io_portable.cpp: identities,
// temporary names, an output's release, commits of several files) asks of
// the system it runs on.
// The *_posix.cpp files give it over POSIX, the *_win32.cpp files over
// Win32; nothing outside the file layer includes this.
#pragma once

#include <cstddef>
#include <string>

namespace builder {
namespace os {

// Interrupts wait while held (a signal, or the console's Ctrl+C and close),
// so that what is done meanwhile is done whole. Not nested.
void HoldInterrupts();
void ReleaseInterrupts();

class InterruptsHeld {
 public:
  InterruptsHeld() { HoldInterrupts(); }
  ~InterruptsHeld() { ReleaseInterrupts(); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// Whether a file or a link of that name is there.
bool Exists(const std::string& path);
// Gives the file at from the name to, replacing a file there. "" or the
// problem, for "cannot be written: " to precede.
std::string MoveReplacing(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);
void CloseDescriptor(int descriptor);
// The temporary file in slot (none when it is negative) is no longer
// there to remove when the process is interrupted.
void ForgetTemporary(int slot);
// Moves the file at path aside, to a new name beside it in *spare. "" or
// the problem.
std::string SetAside(const std::string& path, std::string* spare);

// The largest cut of name at or before at that splits no character of the
// names' encoding.
size_t CharacterBoundary(const std::string& name, size_t at);

}  // namespace os
}  // namespace builder
