/*
 * Turns the table of commands into DDE traffic: each step is formatted into one buffer and sent to
 * the shell in a conversation opened and closed for that step alone. A step that fails, in
 * formatting or in sending, ends the sequence only when its table entry says so. DDE must be
 * initialised before the first call, because the string handles are made under ddeInstance.
 */
#include "progman/program_group.h"

#include <cstring>

#include "engine/install_session.h"
#include "progman/progman_commands.h"
#include "shell/app_globals.h"

enum {
  PROGMAN_TIMEOUT_MS = 5000,  // a shell that does not answer fails the command
};

// Service and topic share the name.
static const char PROGMAN_NAME[] = "PROGMAN";

int SendProgmanCommand(const char* command) {
  HSZ service = DdeCreateStringHandleA(ddeInstance, PROGMAN_NAME, CP_WINANSI);
  if (!service) return 0;
  HSZ topic = DdeCreateStringHandleA(ddeInstance, PROGMAN_NAME, CP_WINANSI);
  if (!topic) {
    DdeFreeStringHandle(ddeInstance, service);
    return 0;
  }

  int accepted = 0;
  HCONV conversation = DdeConnect(ddeInstance, service, topic, nullptr);
  if (conversation) {
    // The shell reads the zero byte as the end of the command.
    DWORD length = static_cast<DWORD>(std::strlen(command) + 1);
    DWORD resultWord = 0;
    // Synchronous: the call returns when the shell has answered or the timeout has passed, and a
    // null result covers refusal and timeout alike.
    HDDEDATA result = DdeClientTransaction(
        reinterpret_cast<LPBYTE>(const_cast<char*>(command)), length, conversation, nullptr,
        CF_TEXT, XTYP_EXECUTE, PROGMAN_TIMEOUT_MS, &resultWord);
    accepted = result != nullptr;
    DdeDisconnect(conversation);
  }

  DdeFreeStringHandle(ddeInstance, topic);
  DdeFreeStringHandle(ddeInstance, service);
  return accepted;
}

int CreateProgramGroup() {
  char command[PROGMAN_COMMAND_BUFFER];
  for (int step = 0; step < PROGMAN_STEP_COUNT; step++) {
    int sent = FormatProgmanCommand(command, sizeof command, step, session.destinationDir,
                                    newShell) &&
               SendProgmanCommand(command);
    // A ReplaceItem that fails has 0 here and the loop goes on; a failed CreateGroup or AddItem
    // has 1 and ends it.
    if (!sent && ProgmanSteps[step].stopOnFailure) return 0;
  }
  return 1;
}
