// The one record of install state, and the driver's operations on it.
// Portable: no Windows header (windows are opaque handles here).
#pragma once

#include <cstdint>
#include <cstdio>

#include "payload_format.h"
#include "split_path.h"

typedef void* WindowHandle;  // an HWND, opaque to the engine

enum ScanResult {
  SCAN_FAILED = 0,         // a failure was reported
  SCAN_DONE = 1,           // every member installed, checksum matched
  SCAN_BACK_TO_SETUP = 2,  // a reported problem the user may fix
  SCAN_YIELD = 3,          // a slice ended; call again
};

enum PrepareResult {
  PREPARE_INSTALL = 1,        // decode the member into the target path
  PREPARE_BACK_TO_SETUP = 2,  // a failure was reported
  PREPARE_SKIP = 3,           // keep the existing file
  PREPARE_FAILED = 4,         // a failure was reported and rolled back; the scan fails
};

enum IniDecision {
  INI_UNDECIDED = 0,
  INI_KEEP = 1,
  INI_REPLACE = 2,
};

enum {
  SCAN_SLICE_LIMIT = 10000,  // a slice reads one byte more than this
  MODULE_PATH_BUFFER = 900,
  // Files one member may displace: the user's file at the target, an older
  // copy at its backup path, and a record of attributes cleared in place.
  DISPLACED_PER_MEMBER = 3,
};

// A user's file that this installation moved away, and where to, with the
// attributes it had before they were cleared. The rollback moves it back
// and restores them; a successful installation keeps the move, and removes
// the moved file when it was only set aside. An empty 'to' records cleared
// attributes alone (a file or directory left in place).
struct DisplacedFile {
  char from[PATH_BUFFER];
  char to[PATH_BUFFER];
  unsigned long attributes;
  int discardOnSuccess;
};

struct InstallSession {
  // Options and environment, set by the dialog; kept by ResetInstallState.
  char destinationDir[PATH_BUFFER];
  int makeBackups;
  int addIcons;
  WindowHandle dialogWindow;

  // Scan state.
  int abortRequested;
  FILE* installerStream;
  char modulePath[MODULE_PATH_BUFFER];
  int32_t installerSize;
  int32_t overallFilledWidth;
  char marker[MARKER_BUFFER];
  int32_t matchPos;
  PayloadChecksum checksum;
  int32_t sliceCount;
  FILE* tempStream;
  char tempPath[PATH_BUFFER];
  int32_t memberIndex;
  char targetPath[PATH_BUFFER];
  int createdDestination;
  IniDecision iniDecision;
  char backupDir[PATH_BUFFER];
  int createdBackupDir;
  uint32_t tempCount;  // bytes written to the temporary file, and their sum
  uint32_t tempSum;

  // Rollback record, per member: kept by PREPARE_SKIP (the file is the
  // user's and stays), and the files this installation moved away.
  unsigned char memberKept[INSTALL_FILE_COUNT];
  int displacedCount[INSTALL_FILE_COUNT];
  DisplacedFile displaced[INSTALL_FILE_COUNT][DISPLACED_PER_MEMBER];

  // Working buffers.
  char textBuffer[PATH_BUFFER];
  PathParts split;  // results of the latest SplitPath
};

extern InstallSession session;

// The checksum the payload of this installer must add up to; defined by
// the installer build from the builder's header (tests define their own).
uint32_t ExpectedPayloadChecksum();

void ResetInstallState();
int OpenInstallerFile();
ScanResult ScanStep();
void UpdateScanStatus();
// The member just collected is read from tempStream, still open since its
// collection began; the callers close and delete it.
int InstallMember();
int ExtractMember(const char* targetPath);
void CleanupInstall();
int32_t FileSizeOf(FILE* stream);
void SplitPath(const char* path);
int BuildTargetPath(char* out, int index);

// Destination preparation.
int EnsureDestinationDirectory();
PrepareResult PrepareTargetFile(const char* targetPath);
