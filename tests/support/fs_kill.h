// Native tests only: the POSIX file calls end the installation, as a kill
// would, before the (testFsKillAfter + 1)-th call that changes the file
// system, by a longjmp to testFsKill. Nothing of the engine is undone and
// its open files stay open; the test closes them. Off while testFsKill is
// null or testFsKillAfter negative.
#pragma once

#include <csetjmp>

extern std::jmp_buf* testFsKill;
extern long testFsKillAfter;
