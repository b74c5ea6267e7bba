// Destination preparation: the destination directory, and what happens to
// a file that is already where a member goes.
#include <cstdio>
#include <cstring>

#include "file_system.h"
#include "install_session.h"
#include "installer_texts.h"
#include "set_aside.h"
#include "ui_seam.h"

namespace {

// Paths the system's ANSI file calls take, terminator included.
const size_t SYSTEM_PATH_LIMIT = 260;

// Room the longest path below the destination needs: a file set aside in
// the backup directory, "\backup\" + name + suffix.
size_t LongestSuffix() {
  size_t longestName = 0;
  for (int i = 0; i < INSTALL_FILE_COUNT; i++) {
    size_t n = std::strlen(InstallFileTable[i]);
    if (n > longestName) longestName = n;
  }
  return std::strlen("\\backup\\") + longestName + std::strlen(LongestSetAsideSuffix());
}

// EnsureBackupDirectory's result; the caller reports the failures.
enum BackupDirectoryResult {
  BACKUP_DIRECTORY_FAILED = 0,  // it could not be made (message [6])
  BACKUP_DIRECTORY_READY = 1,   // it is there
  BACKUP_DIRECTORY_TAKEN = 2,   // something other than a directory has its
                                // name; nothing can be moved into it (message [7])
};

// The backup directory of this installation, created on first use.
BackupDirectoryResult EnsureBackupDirectory() {
  if (session.backupDir[0]) return BACKUP_DIRECTORY_READY;
  int n = std::snprintf(session.backupDir, sizeof session.backupDir, "%s\\backup", session.destinationDir);
  if (n < 0 || static_cast<size_t>(n) + 1 >= sizeof session.backupDir) {
    session.backupDir[0] = 0;
    return BACKUP_DIRECTORY_FAILED;
  }
  if (!FsExists(session.backupDir)) {
    if (!FsCreateDirectory(session.backupDir)) {
      session.backupDir[0] = 0;
      return BACKUP_DIRECTORY_FAILED;
    }
    session.createdBackupDir = 1;
  } else if (!FsIsDirectory(session.backupDir)) {
    session.backupDir[0] = 0;
    return BACKUP_DIRECTORY_TAKEN;
  }
  std::strcat(session.backupDir, "\\");
  return BACKUP_DIRECTORY_READY;
}

// The existing file is set aside beside itself until the installation has
// succeeded, and only then moved into the backup directory. An older copy
// there is set aside too, its attributes untouched, and deleted only then:
// until then a kill leaves every file under a name the next installation
// puts back.
int SetAsideForBackup(int member) {
  char older[PATH_BUFFER];
  if (!PlacePath(older, member, PLACE_BACKUP)) return 0;
  if (FsExists(older) && !MoveRecorded(member, PLACE_BACKUP, PLACE_BACKUP_UNDO, FS_NO_ATTRIBUTES)) return 0;
  return MoveRecorded(member, PLACE_TARGET, PLACE_TARGET_UNDO, FS_NO_ATTRIBUTES);
}

}  // namespace

DestinationResult EnsureDestinationDirectory() {
  // A directory too long for the paths below it fails here, before anything
  // is written, rather than later as a cut path.
  if (std::strlen(session.destinationDir) + LongestSuffix() >= SYSTEM_PATH_LIMIT) {
    UiShowError(FAILURE_CREATE_DESTINATION, TEXT_CREATE_DIRECTORY_PROBLEM);
    return DESTINATION_FAILED;
  }
  if (FsExists(session.destinationDir)) return DESTINATION_READY;
  if (!FsCreateDirectory(session.destinationDir)) {
    UiShowError(FAILURE_CREATE_DESTINATION, TEXT_CREATE_DIRECTORY_PROBLEM);
    return DESTINATION_FAILED;
  }
  session.createdDestination = 1;
  return DESTINATION_READY;
}

PrepareResult PrepareTargetFile(const char* targetPath) {
  const int member = session.memberIndex;
  // What an earlier installation left unfinished goes back first: the
  // decisions below are about the user's file, not a half-written one.
  RecoverUnfinished(member);
  if (!FsExists(targetPath)) return PREPARE_INSTALL;
  // Cleared before any decision; a failed installation puts them back.
  RecordAttributes(member, PLACE_TARGET, FsGetAttributes(targetPath));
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
    if (FsIsDirectory(targetPath) || MoveRecorded(member, PLACE_TARGET, PLACE_TARGET_UNDO, FS_NO_ATTRIBUTES))
      return PREPARE_INSTALL;
    // The file cannot be replaced: as when it cannot be written.
    CleanupInstall();
    UiShowError(FAILURE_CREATE_TARGET, TEXT_COPY_PROBLEM);
    return PREPARE_FAILED;
  }

  BackupDirectoryResult backup = EnsureBackupDirectory();
  if (backup == BACKUP_DIRECTORY_FAILED) {
    UiShowError(FAILURE_CREATE_BACKUP_DIR, TEXT_BACKUP_DIRECTORY_PROBLEM);
    return PREPARE_BACK_TO_SETUP;
  }
  if (backup != BACKUP_DIRECTORY_READY || !SetAsideForBackup(member)) {
    UiShowError(FAILURE_MOVE_TO_BACKUP, TEXT_BACKUP_PROBLEM);
    return PREPARE_BACK_TO_SETUP;
  }
  return PREPARE_INSTALL;
}
