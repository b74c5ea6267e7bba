// What the Windows pieces of the file layer (tovipack.exe) share among
// themselves. The layer is the interface of file_io.h over the Win32 file
// API: inputs mapped read-only, outputs written under a temporary name
// beside their target (marked for deletion until then) and moved over it
// only when complete, devices and pipes written through. A file is known by
// its volume's serial number and its index on that volume. Paths are UTF-8
// here, as main's arguments are made, and wide for every system call, so
// that any name works whatever the code page; nothing here calls the ANSI
// functions. Nothing outside the layer includes this; its pieces include it
// first.
#pragma once

#include <windows.h>
// builder::RemoveDirectory is the file layer's, not the Win32 macro.
#undef RemoveDirectory

#include <string>

#include "files/file_io.h"

namespace builder {
namespace win32 {

// UTF-8 to the system's UTF-16 and back. A name that is no valid UTF-16
// (a lone surrogate) comes back with U+FFFD in its place.
std::wstring Wide(const std::string& text);
std::string Utf8(const wchar_t* text, size_t length);
std::string Utf8(const std::wstring& text);

// The words of a Win32 error, as the POSIX build says them where it can.
std::string ErrorText(DWORD error);
std::string Problem(const char* what, DWORD error);

bool IsSeparator(char c);
std::string DirectoryOf(const std::string& path);
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info, const std::string& name = "");
bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION* info, DWORD* error);
std::string Capitals(const std::string& name);
std::string NameKey(const std::string& name);
FileIdentity DeviceIdentity(const std::string& device);
FileIdentity IdentityOfHandle(HANDLE h);
bool IsPipeName(const std::string& path);
bool IsDeviceName(const std::string& path, std::string* device);

// The handle a descriptor writes to: for a standard stream that passes
// through to a console (console_win32.cpp), that console.
HANDLE HandleBehind(int descriptor);
// How much of the size bytes at text ends on a whole UTF-8 character, for
// the console's relay, which gets its text in pieces of any size.
size_t WholeCharacters(const char* text, size_t size);

// A slot for the name of a temporary file that a console event must
// remove (-1 when none is free or the name is too long), and given back.
int ClaimSlot(const std::string& path);
void ReleaseSlot(int slot);

}  // namespace win32
}  // namespace builder
