// Destination preparation: the destination directory, and what happens to
// a file that is already where a member goes.
#include <cstdio>
#include <cstring>

#include "commit.h"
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
  // What an earlier installation left unfinished is put right first: the
  // decisions below are about the user's files, not a half-done commit.
  if (member == 0) RecoverUnfinished();
  session.memberBackup[member] = 0;
  if (!FsExists(targetPath)) return PREPARE_INSTALL;
  // Cleared before any decision; a failed installation puts them back.
  RecordAttributes(member, PLACE_TARGET, FsGetAttributes(targetPath));
  FsClearAttributes(targetPath);
  // What an unfinished installation put there is the installer's own: it
  // is replaced, with no question and no backup.
  if (session.memberOurs[member]) return PREPARE_INSTALL;

  if (session.iniDecision != INI_REPLACE && std::strstr(targetPath, ".ini")) {
    if (session.iniDecision == INI_KEEP) return PREPARE_SKIP;
    if (UiAskYesNo(TEXT_KEEP_SETTINGS_QUESTION)) {
      session.iniDecision = INI_KEEP;
      return PREPARE_SKIP;
    }
    session.iniDecision = INI_REPLACE;
  }

  // The file stays in place until the commit, which replaces it or moves
  // it into backup\.
  if (!session.makeBackups) {
    if (!FsIsDirectory(targetPath)) return PREPARE_INSTALL;
    // A directory in the way: as when the file cannot be written.
    // Reported where it happens, and like that failure after the driver's rollback.
    CleanupInstall();
    UiShowError(FAILURE_CREATE_TARGET, TEXT_COPY_PROBLEM);
    return PREPARE_FAILED;
  }

  BackupDirectoryResult backup = EnsureBackupDirectory();
  if (backup == BACKUP_DIRECTORY_FAILED) {
    UiShowError(FAILURE_CREATE_BACKUP_DIR, TEXT_BACKUP_DIRECTORY_PROBLEM);
    return PREPARE_BACK_TO_SETUP;
  }
  if (backup != BACKUP_DIRECTORY_READY) {
    UiShowError(FAILURE_MOVE_TO_BACKUP, TEXT_BACKUP_PROBLEM);
    return PREPARE_BACK_TO_SETUP;
  }
  session.memberBackup[member] = 1;
  return PREPARE_INSTALL;
}
