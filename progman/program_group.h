// The Program Manager group "Tovi" and its five items, created over DDE.
#pragma once

#include <windows.h>

// Sends one command in a conversation of its own; 1 when it was accepted.
int SendProgmanCommand(const char* command);

// The whole sequence; 1 when the group and all five items were created.
int CreateProgramGroup();

