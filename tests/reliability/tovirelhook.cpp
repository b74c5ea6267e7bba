// A message hook that tovirel.exe sets on the installer's thread.  The
// installer pauses 25 ms between slices with its timer 1125 on the dialog;
// each such WM_TIMER taken from the queue means one more slice has ended.
// The hook counts them and, when asked, posts Cancel to the dialog right
// then: it is queued ahead of the step message the timer is about to post,
// exactly as a user's click between two slices would be.
#include <windows.h>

#include "hook_state.h"

namespace {

const UINT_PTR PAUSE_TIMER = 1125;
HookState* state = nullptr;

HookState* State() {
  if (!state) {
    HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, HOOK_STATE_NAME);
    if (map) state = static_cast<HookState*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HookState)));
  }
  return state;
}

bool IsDialog(HWND window) {
  char name[16] = "";
  GetClassNameA(window, name, sizeof name);
  return lstrcmpA(name, "#32770") == 0;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK ToviRelGetMessage(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    MSG* m = reinterpret_cast<MSG*>(lParam);
    HookState* s = State();
    if (s && m->message == WM_TIMER && m->wParam == PAUSE_TIMER && IsDialog(m->hwnd)) {
      long n = InterlockedIncrement(&s->timers);
      if ((s->mode == HOOK_CANCEL_ONCE && n == s->cancelAfter) || s->mode == HOOK_CANCEL_EVERY)
        PostMessageA(m->hwnd, WM_COMMAND, IDCANCEL, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
