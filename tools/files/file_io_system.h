// What the shared part of the file layer (file_io_portable.cpp: identities,
// temporary names, an output's release, commits of several files) asks of
// the system it runs on.
// The *_posix.cpp files give it over POSIX, the *_win32.cpp files over
// Win32; nothing outside the file layer includes this.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Removes the temporary file at path through the handle on its folder
// taken when it was made (folder below 0: by its path), so that it goes
// even when the folder has been moved or renamed since.
void RemoveTemporary(int folder, const std::string& path);
// Closes such a handle (none when below 0).
void CloseFolder(int folder);

// Commits to the same outputs take turns: the lock is a file beside the
// output named after it, held by one process at a time and removed by the
// last. "" with *lock set, or the problem.
std::string LockCommits(const std::string& output, intptr_t* lock);
void UnlockCommits(intptr_t lock, const std::string& output);

// For tests that force two commits to interleave: waits between two
// renames of one commit as long as TOVIPACK_TEST_COMMIT_PAUSE_MS says.
void PauseBetweenRenames();

}  // namespace os
}  // namespace builder
