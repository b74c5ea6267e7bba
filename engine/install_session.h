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

// InstallMember's result.
enum MemberResult {
  MEMBER_FAILED = 0,         // a failure was reported and rolled back; the scan fails
  MEMBER_DONE = 1,           // installed, or the existing file kept
  MEMBER_BACK_TO_SETUP = 2,  // a failure was reported; the user may fix it
};

// EnsureDestinationDirectory's result.
enum DestinationResult {
  DESTINATION_READY = 1,   // destinationDir exists or was created
  DESTINATION_FAILED = 2,  // it cannot be used (message [1]); back to setup mode
};

enum IniDecision {
  INI_UNDECIDED = 0,
  INI_KEEP = 1,
  INI_REPLACE = 2,
};

enum {
  SCAN_SLICE_BYTES = 10001,  // bytes one ScanStep reads, unless the file ends first
  // The installer's own path, terminator included; FsModulePath refuses a
  // longer one rather than open a cut path.
  MODULE_PATH_BUFFER = 900,
  // Entries of one member's set-aside record: the attributes cleared on the
  // file, and in the commit the older backup copy and the file itself set
  // aside, the member put in place and the move into backup\.
  SET_ASIDE_PER_MEMBER = 8,
};

// One thing this installation did to a member's files, for the rollback to
// undo: moved its file from one place to another (FilePlace, set_aside.h),
// or, with to PLACE_NONE, cleared the attributes of the file at from. The
// attributes are the ones the file at from had before this installation
// changed anything (FS_NO_ATTRIBUTES: none to put back).
struct SetAsideRecord {
  unsigned char from;
  unsigned char to;
  unsigned long attributes;
};

// A file's content as the commit's journal records it.
struct ContentId {
  uint32_t size;
  uint32_t hash;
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
  // user's and stays), and what this installation did to its files.
  unsigned char memberKept[INSTALL_FILE_COUNT];
  // The commit's plan, per member: the file at NAME goes into backup\ (else
  // it is replaced); the size and hash of the member decoded into
  // NAME.tovi-new; and, when the commit's journal of an unfinished
  // installation showed that NAME holds what that one wrote, its size and
  // hash (that file is the installer's: no question, no backup).
  unsigned char memberBackup[INSTALL_FILE_COUNT];
  unsigned char memberOurs[INSTALL_FILE_COUNT];
  // The recovery put the file an unfinished commit had set aside back at
  // NAME: replaced, it is kept in backup\ even with backups off.
  unsigned char memberRestored[INSTALL_FILE_COUNT];
  ContentId newContent[INSTALL_FILE_COUNT];
  ContentId oursContent[INSTALL_FILE_COUNT];
  int journalWritten;  // this installation wrote the commit's journal
  int setAsideCount[INSTALL_FILE_COUNT];
  SetAsideRecord setAside[INSTALL_FILE_COUNT][SET_ASIDE_PER_MEMBER];

  // Working buffers.
  char textBuffer[PATH_BUFFER];
  PathParts split;  // results of the latest SplitPath
};

extern InstallSession session;

// The checksum the payload of this installer must add up to: read from the
// installer's checksum record, which tovipack build fills in when it adds
// the payload (payload_checksum_record.h; tests define their own).
uint32_t ExpectedPayloadChecksum();

// Clears the scan state and the rollback record for a new installation;
// keeps the options, the destination and the dialog window.
void ResetInstallState();
// Opens the installer's own file into installerStream, sets the status line
// and paints the overall bar. 1 when it is open; 0 when not (message [9]).
int OpenInstallerFile();
// Reads one slice of the installer file, collecting and installing members
// as their markers go by; every failure is reported before it returns.
ScanResult ScanStep();
// The status line for the member about to be collected; leaves the member's
// name and extension in session.split.
void UpdateScanStatus();
// Installs the member just collected, read from tempStream, still open since
// its collection began; the callers close and delete it. Its status line
// names the member from session.split, as UpdateScanStatus left it.
MemberResult InstallMember();
// Decodes tempStream into targetPath, the member's new name, and notes its
// content for the commit. 1 when the file is written in full; 0 when not
// (reported and rolled back; a partly written file is deleted).
int ExtractMember(const char* targetPath);
// Closes both streams and undoes everything this installation did to the
// destination; harmless when nothing is open or done.
void CleanupInstall();
// A stream's size in bytes; its position is kept.
int32_t FileSizeOf(FILE* stream);
// Writes no result of its own: splits path into session.split (drive,
// directory, name, extension), which the next call overwrites.
void SplitPath(const char* path);
// Member index's destination path in out (PATH_BUFFER characters): empty
// for an index outside the table; 0 (out empty) when it does not fit.
int BuildTargetPath(char* out, int index);

// Destination preparation.
// Creates destinationDir when it is missing.
DestinationResult EnsureDestinationDirectory();
// What to do with the file, if any, already at the member's targetPath.
PrepareResult PrepareTargetFile(const char* targetPath);
