// The install driver: one installation, from the reset of the session to
// the end of the scan of the installer's own file, and its rollback.
#include <cstring>

#include "byte_stream.h"
#include "commit.h"
#include "file_system.h"
#include "install_session.h"
#include "installer_texts.h"
#include "member_decoder.h"
#include "set_aside.h"
#include "ui_seam.h"

InstallSession session;

namespace {

const char TEMP_FILE_NAME[] = "tovi.tmp";
const char FALLBACK_TEMP_PATH[] = "c:\\tovi.tmp";

// Deletions are tried twice; the second outcome is not looked at.
void DeleteWithRetry(const char* path) {
  if (!FsDeleteFile(path)) FsDeleteFile(path);
}

void CloseStream(FILE** stream) {
  if (*stream) {
    std::fclose(*stream);
    *stream = nullptr;
  }
}

// Every byte collected for a member goes through here, so that the
// temporary file can be checked against what was written to it.
void WriteTempByte(unsigned char byte) {
  StreamPutByte(byte, session.tempStream);
  session.tempCount++;
  session.tempSum = session.tempSum * 31u + byte;
}

// The held-back bytes of a broken or unfinished match are member data.
void WriteHeldBytes() {
  for (int i = 0; i < session.matchPos; i++) WriteTempByte(static_cast<unsigned char>(session.marker[i]));
}

// Whether the temporary file holds exactly the bytes written to it, read
// back from the start: a full disk cuts it short (a write or the flush
// fails). Leaves it at its start for the decoder.
int TempFileIntact(FILE* stream) {
  if (std::fflush(stream) != 0 || std::ferror(stream) || std::fseek(stream, 0, SEEK_SET) != 0) return 0;
  unsigned char block[4096];
  uint32_t count = 0, sum = 0;
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, stream)) > 0) {
    count += static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; i++) sum = sum * 31u + block[i];
  }
  int intact = !std::ferror(stream) && count == session.tempCount && sum == session.tempSum;
  return std::fseek(stream, 0, SEEK_SET) == 0 && intact;
}

// Closes and deletes this installation's temporary file, if it has one.
void RemoveTempFile() {
  CloseStream(&session.tempStream);
  if (session.tempPath[0]) DeleteWithRetry(session.tempPath);
  session.tempPath[0] = 0;
}

// Installs the member collected in the temporary file, which stays open
// until the member is decoded. Returns SCAN_YIELD to go on, else the result
// the scan ends with.
ScanResult CompleteMember() {
  MemberResult result = InstallMember();
  RemoveTempFile();
  if (result == MEMBER_DONE) return SCAN_YIELD;
  CloseStream(&session.installerStream);
  return result == MEMBER_FAILED ? SCAN_FAILED : SCAN_BACK_TO_SETUP;
}

// Opens the temporary file for the next member. 0 when it failed (reported).
int StartMember() {
  UpdateScanStatus();
  size_t n = FsTempDirectory(session.tempPath, sizeof session.tempPath);
  if (n == 0) {
    std::snprintf(session.tempPath, sizeof session.tempPath, "%s", FALLBACK_TEMP_PATH);
  } else if (n + sizeof TEMP_FILE_NAME > sizeof session.tempPath) {
    // No room for the name: fail cleanly rather than write a cut path.
    session.tempPath[0] = 0;
  } else {
    std::strcat(session.tempPath, TEMP_FILE_NAME);
  }
  // Held without write sharing from here until the member is decoded.
  session.tempStream = session.tempPath[0] ? FsCreateTemporary(session.tempPath) : nullptr;
  session.tempCount = 0;
  session.tempSum = 0;
  if (!session.tempStream) {
    // Perhaps another installer's file: not ours to delete.
    session.tempPath[0] = 0;
    UiShowError(FAILURE_CREATE_TEMP, TEXT_EXTRACT_PROBLEM);
    CloseStream(&session.installerStream);
    return 0;
  }
  return 1;
}

ScanResult EndOfScan() {
  UiPaintOverallProgress(session.installerStream);
  CloseStream(&session.installerStream);
  if (session.tempStream && session.memberIndex < INSTALL_FILE_COUNT) {
    // The file ended while a member was being collected: that member ends here.
    WriteHeldBytes();
    ScanResult r = CompleteMember();
    if (r != SCAN_YIELD) return r;
  }
  if (session.checksum.total == ExpectedPayloadChecksum()) {
    // The destination's files are moved only now. One that cannot be moved
    // into backup\ fails the installation as at its member's turn, one that
    // cannot be replaced as when it cannot be written.
    switch (CommitInstallation()) {
      case COMMIT_DONE:
        return SCAN_DONE;
      case COMMIT_BACKUP_FAILED:
        UiShowError(FAILURE_MOVE_TO_BACKUP, TEXT_BACKUP_PROBLEM);
        return SCAN_BACK_TO_SETUP;
      case COMMIT_FAILED:
        break;
    }
    CleanupInstall();
    UiShowError(FAILURE_CREATE_TARGET, TEXT_COPY_PROBLEM);
    return SCAN_FAILED;
  }
  CleanupInstall();
  UiShowError(FAILURE_CHECKSUM, TEXT_CORRUPT);
  return SCAN_FAILED;
}

}  // namespace

int BuildTargetPath(char* out, int index) {
  return FormatTargetPath(out, PATH_BUFFER, session.destinationDir, index);
}

void SplitPath(const char* path) { SplitPathParts(path, &session.split); }

int32_t FileSizeOf(FILE* stream) {
  long here = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  long size = std::ftell(stream);
  std::fseek(stream, here, SEEK_SET);
  return static_cast<int32_t>(size);
}

void ResetInstallState() {
  session.abortRequested = 0;
  session.installerStream = nullptr;
  session.installerSize = 0;
  session.overallFilledWidth = 0;
  session.matchPos = 0;
  ChecksumReset(&session.checksum);
  session.sliceCount = 0;
  session.tempStream = nullptr;
  session.tempPath[0] = 0;
  session.memberIndex = 0;
  session.targetPath[0] = 0;
  session.createdDestination = 0;
  session.iniDecision = INI_UNDECIDED;
  session.backupDir[0] = 0;
  session.createdBackupDir = 0;
  std::memset(session.memberKept, 0, sizeof session.memberKept);
  std::memset(session.memberBackup, 0, sizeof session.memberBackup);
  std::memset(session.memberOurs, 0, sizeof session.memberOurs);
  std::memset(session.memberRestored, 0, sizeof session.memberRestored);
  std::memset(session.newContent, 0, sizeof session.newContent);
  std::memset(session.oursContent, 0, sizeof session.oursContent);
  session.journalWritten = 0;
  std::memset(session.setAsideCount, 0, sizeof session.setAsideCount);
  BuildMarker(session.marker);
}

int OpenInstallerFile() {
  if (FsModulePath(session.modulePath, sizeof session.modulePath) != 0)
    session.installerStream = FsOpen(session.modulePath, "rb");
  if (!session.installerStream) {
    UiShowError(FAILURE_OPEN_INSTALLER, TEXT_READ_PROBLEM);
    return 0;
  }
  UiSetStatus(TEXT_SCANNING_FILES);
  UiPaintOverallProgress(session.installerStream);
  return 1;
}

ScanResult ScanStep() {
  FILE* in = session.installerStream;
  for (;;) {
    int c = StreamGetByte(in);
    if (c == EOF) return EndOfScan();
    unsigned char byte = static_cast<unsigned char>(c);
    if (session.tempStream) ChecksumAdd(&session.checksum, byte);

    MatchEvent event = MatchMarkerByte(session.marker, &session.matchPos, byte);
    if (event == MATCH_MARKER) {
      if (session.tempStream) {
        ScanResult r = CompleteMember();
        if (r != SCAN_YIELD) return r;
        if (session.memberIndex >= INSTALL_FILE_COUNT) return EndOfScan();
      }
      if (!StartMember()) return SCAN_FAILED;
    } else if (event == MATCH_BROKEN) {
      if (session.tempStream) {
        WriteHeldBytes();
        WriteTempByte(byte);
      }
      session.matchPos = 0;
    }

    if (++session.sliceCount >= SCAN_SLICE_BYTES) {
      UiPaintOverallProgress(in);
      session.sliceCount = 0;
      return SCAN_YIELD;
    }
  }
}

void UpdateScanStatus() {
  BuildTargetPath(session.textBuffer, session.memberIndex);
  SplitPath(session.textBuffer);
  if (session.overallFilledWidth > 0)
    std::snprintf(session.textBuffer, sizeof session.textBuffer, TEXT_SCANNING_FILE_FORMAT,
                  session.split.name, session.split.ext);
  else
    std::snprintf(session.textBuffer, sizeof session.textBuffer, "%s", TEXT_SCANNING_FILES);
  UiSetStatus(session.textBuffer);
}

MemberResult InstallMember() {
  std::snprintf(session.textBuffer, sizeof session.textBuffer, TEXT_EXTRACTING_FILE_FORMAT,
                session.split.name, session.split.ext);
  UiSetStatus(session.textBuffer);
  if (!BuildTargetPath(session.targetPath, session.memberIndex)) {
    // Only a destination too long for its file names gets here.
    CleanupInstall();
    UiShowError(FAILURE_CREATE_TARGET, TEXT_COPY_PROBLEM);
    return MEMBER_FAILED;
  }
  switch (PrepareTargetFile(session.targetPath)) {
    case PREPARE_SKIP:
      session.memberKept[session.memberIndex] = 1;
      session.memberIndex++;
      return MEMBER_DONE;
    case PREPARE_BACK_TO_SETUP:
      return MEMBER_BACK_TO_SETUP;
    case PREPARE_FAILED:
      return MEMBER_FAILED;
    case PREPARE_INSTALL:
      break;
  }
  // Decoded under a name of its own; it takes the target's place at the
  // commit, once the payload has checked out.
  char fresh[PATH_BUFFER];
  if (!PlacePath(fresh, session.memberIndex, PLACE_TARGET_NEW)) {
    CleanupInstall();
    UiShowError(FAILURE_CREATE_TARGET, TEXT_COPY_PROBLEM);
    return MEMBER_FAILED;
  }
  if (!ExtractMember(fresh)) return MEMBER_FAILED;
  session.memberIndex++;
  return MEMBER_DONE;
}

int ExtractMember(const char* targetPath) {
  // Read back through the stream it was collected with: opened again by
  // name, it could be another process's file by now.
  FILE* source = session.tempStream;
  if (!source || !TempFileIntact(source)) {
    CleanupInstall();
    UiShowError(FAILURE_OPEN_MEMBER, TEXT_READ_PROBLEM);
    return 0;
  }
  // One left by an earlier installation is the installer's own.
  if (FsExists(targetPath)) {
    FsClearAttributes(targetPath);
    DeleteWithRetry(targetPath);
  }
  // Read back once written: the commit's journal records what it holds.
  FILE* target = FsOpen(targetPath, "w+b");
  if (!target) {
    CleanupInstall();
    UiShowError(FAILURE_CREATE_TARGET, TEXT_COPY_PROBLEM);
    return 0;
  }
  int decoded = DecodeMember(source, target);
  // A write that fails only when the buffer is flushed is a failure too;
  // the flush is checked by itself, since fclose may not report it.
  int written = std::fflush(target) == 0 && !std::ferror(target);
  written = written && StreamContent(target, &session.newContent[session.memberIndex]);
  written = (std::fclose(target) == 0) && written;
  if (decoded && written) return 1;
  DeleteWithRetry(targetPath);  // the partly written file is ours, not the user's
  CleanupInstall();
  UiShowError(FAILURE_DECODE, TEXT_COPY_PROBLEM);
  return 0;
}

void CleanupInstall() {
  RemoveTempFile();
  CloseStream(&session.installerStream);

  // Newest first: what the commit moved, then the attributes cleared at
  // each member's turn; then the members decoded, which were never in
  // their places.
  for (int i = INSTALL_FILE_COUNT - 1; i >= 0; i--) RestoreSetAside(i);
  while (session.memberIndex > 0) {
    session.memberIndex--;
    int i = session.memberIndex;
    if (!session.memberKept[i] && PlacePath(session.textBuffer, i, PLACE_TARGET_NEW))
      DeleteWithRetry(session.textBuffer);
    session.memberKept[i] = 0;
  }
  if (session.journalWritten) {
    // Kept while it names a file an earlier unfinished installation wrote.
    bool needed = false;
    for (int i = 0; i < INSTALL_FILE_COUNT; i++) needed = needed || session.memberOurs[i];
    if (!needed && JournalPath(session.textBuffer)) DeleteWithRetry(session.textBuffer);
    session.journalWritten = 0;
  }
  if (session.createdBackupDir) {
    // Without its trailing separator; it stays when it holds anything.
    std::snprintf(session.textBuffer, sizeof session.textBuffer, "%s", session.backupDir);
    size_t n = std::strlen(session.textBuffer);
    if (n > 0 && session.textBuffer[n - 1] == '\\') session.textBuffer[n - 1] = 0;
    if (!FsRemoveDirectory(session.textBuffer)) FsRemoveDirectory(session.textBuffer);
    session.createdBackupDir = 0;
  }
  if (session.createdDestination) {
    if (!FsRemoveDirectory(session.destinationDir)) FsRemoveDirectory(session.destinationDir);
    session.createdDestination = 0;
  }
}
