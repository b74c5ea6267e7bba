// State shared by tovirel.exe and its message hook inside the installer:
// one named mapping, so the hook needs no input from the installer itself.
#pragma once

#define HOOK_STATE_NAME "ToviRelHookState"

enum HookMode {
  HOOK_COUNT = 0,         // only count the slices
  HOOK_CANCEL_ONCE = 1,   // Cancel once slice cancelAfter has ended
  HOOK_CANCEL_EVERY = 2,  // Cancel after every slice
};

struct HookState {
  volatile long mode;
  volatile long cancelAfter;
  volatile long timers;  // pause timers seen so far: slices that ended with a yield
};
