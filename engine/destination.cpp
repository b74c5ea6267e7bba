// Destination preparation: the destination directory, and what happens to
// a file that is already where a member goes.
#include <cstring>

#include "engine_messages.h"
#include "file_system.h"
#include "install_session.h"
#include "ui_seam.h"

namespace {

const char SET_ASIDE_SUFFIX[] = ".tovi-undo";
// Paths the system's ANSI file calls take, terminator included.
const size_t SYSTEM_PATH_LIMIT = 260;

// Room the longest path below the destination needs: a backup copy
// ("\backup\" + name) or a set-aside copy ("\" + name + suffix).
size_t LongestSuffix() {
  size_t longestName = 0;
  for (int i = 0; i < INSTALL_FILE_COUNT; i++) {
    size_t n = std::strlen(InstallFileTable[i]);
    if (n > longestName) longestName = n;
  }
  // The longest: an older backup copy set aside, "\backup\" + name + suffix.
  return std::strlen("\\backup\\") + longestName + std::strlen(SET_ASIDE_SUFFIX);
}

// Records a displacement of the member under way for the rollback: from
// moved to to (empty: left in place), with the attributes from had.
int Record(const char* from, const char* to, unsigned long attributes, int discardOnSuccess) {
  int i = session.memberIndex;
  if (i < 0 || i >= INSTALL_FILE_COUNT || session.displacedCount[i] >= DISPLACED_PER_MEMBER) return 0;
  DisplacedFile& d = session.displaced[i][session.displacedCount[i]++];
  std::snprintf(d.from, sizeof d.from, "%s", from);
  std::snprintf(d.to, sizeof d.to, "%s", to);
  d.attributes = attributes;
  d.discardOnSuccess = discardOnSuccess;
  return 1;
}

// Moves from to to and records it. 0 when the move failed.
int Displace(const char* from, const char* to, unsigned long attributes, int discardOnSuccess) {
  if (!FsMoveFile(from, to)) return 0;
  if (!Record(from, to, attributes, discardOnSuccess)) {
    FsMoveFile(to, from);
    return 0;
  }
  return 1;
}

// Sets path aside under a nearby name until the installation succeeds, so
// a failed installation can put it back. 0 when there is no room or the
// move failed.
int SetAside(const char* path, unsigned long attributes) {
  char aside[PATH_BUFFER];
  int n = std::snprintf(aside, sizeof aside, "%s%s", path, SET_ASIDE_SUFFIX);
  if (n < 0 || static_cast<size_t>(n) >= sizeof aside) return 0;
  return Displace(path, aside, attributes, 1);
}

// The backup directory of this installation, created on first use.
int EnsureBackupDirectory() {
  if (session.backupDir[0]) return 1;
  int n = std::snprintf(session.backupDir, sizeof session.backupDir, "%s\\backup", session.destinationDir);
  if (n < 0 || static_cast<size_t>(n) + 1 >= sizeof session.backupDir) {
    session.backupDir[0] = 0;
    return 0;
  }
  if (!FsExists(session.backupDir)) {
    if (!FsCreateDirectory(session.backupDir)) {
      session.backupDir[0] = 0;
      return 0;
    }
    session.createdBackupDir = 1;
  }
  std::strcat(session.backupDir, "\\");
  return 1;
}

// Moves the existing target into the backup directory, replacing an older
// copy there; the older copy is set aside rather than deleted while the
// installation can still fail.
int MoveToBackup(const char* targetPath) {
  SplitPath(targetPath);
  int n = std::snprintf(session.textBuffer, sizeof session.textBuffer, "%s%s%s", session.backupDir,
                        session.split.name, session.split.ext);
  if (n < 0 || static_cast<size_t>(n) >= sizeof session.textBuffer) return 0;
  unsigned long attributes = FsGetAttributes(session.textBuffer);
  FsClearAttributes(session.textBuffer);
  // An older copy that cannot be set aside is not deleted: it is the user's.
  if (attributes != FS_NO_ATTRIBUTES && !SetAside(session.textBuffer, attributes)) {
    FsSetAttributes(session.textBuffer, attributes);
    return 0;
  }
  return Displace(targetPath, session.textBuffer, FS_NO_ATTRIBUTES, 0);
}

}  // namespace

int EnsureDestinationDirectory() {
  // A directory too long for the paths below it fails here, before anything
  // is written, rather than later as a cut path.
  if (std::strlen(session.destinationDir) + LongestSuffix() >= SYSTEM_PATH_LIMIT) {
    UiShowError(FAILURE_CREATE_DESTINATION, TEXT_CREATE_DIRECTORY_PROBLEM);
    return 2;
  }
  if (FsExists(session.destinationDir)) return 1;
  if (!FsCreateDirectory(session.destinationDir)) {
    UiShowError(FAILURE_CREATE_DESTINATION, TEXT_CREATE_DIRECTORY_PROBLEM);
    return 2;
  }
  session.createdDestination = 1;
  return 1;
}

PrepareResult PrepareTargetFile(const char* targetPath) {
  if (!FsExists(targetPath)) return PREPARE_INSTALL;
  // Cleared before any decision; a failed installation puts them back.
  Record(targetPath, "", FsGetAttributes(targetPath), 0);
  FsClearAttributes(targetPath);

  if (session.iniDecision != INI_REPLACE && std::strstr(targetPath, ".ini")) {
    if (session.iniDecision == INI_KEEP) return PREPARE_SKIP;
    if (UiAskYesNo(TEXT_KEEP_SETTINGS_QUESTION)) {
      session.iniDecision = INI_KEEP;
      return PREPARE_SKIP;
    }
    session.iniDecision = INI_REPLACE;
  }

  if (!session.makeBackups) {
    // The file is replaced, but only once the installation has succeeded.
    // A directory in the way is left for the write to fail on.
    if (FsIsDirectory(targetPath) || SetAside(targetPath, FS_NO_ATTRIBUTES)) return PREPARE_INSTALL;
    // The file cannot be replaced: as when it cannot be written.
    CleanupInstall();
    UiShowError(FAILURE_CREATE_TARGET, TEXT_COPY_PROBLEM);
    return PREPARE_FAILED;
  }

  if (!EnsureBackupDirectory()) {
    UiShowError(FAILURE_CREATE_BACKUP_DIR, TEXT_BACKUP_DIRECTORY_PROBLEM);
    return PREPARE_BACK_TO_SETUP;
  }
  if (!MoveToBackup(targetPath)) {
    UiShowError(FAILURE_MOVE_TO_BACKUP, TEXT_BACKUP_PROBLEM);
    return PREPARE_BACK_TO_SETUP;
  }
  return PREPARE_INSTALL;
}
