// Where the installer's library searches by name may look. An installer
// runs from a Downloads folder, where anyone can leave a DLL under a name
// that some system library asks for.
#pragma once

#include <windows.h>

typedef BOOL(WINAPI* SetDefaultDllDirectoriesProc)(DWORD);

// Called first in WinMain, before any window exists: from then on any call
// may load a library. Searches by name look in the system directory only,
// with SetDefaultDllDirectories, looked up at run time so that systems
// without it still start.
void RestrictLibrarySearch();

// The same with setDefault as the look-up found it (null: missing). Where it
// is missing or fails, the current directory leaves the search and the
// libraries that system libraries load by name are loaded first from the
// system directory, by their full paths: the installer's own folder is
// still searched, but a library already loaded is not searched for again.
void RestrictLibrarySearchWith(SetDefaultDllDirectoriesProc setDefault);
