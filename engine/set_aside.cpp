// Files set aside for a member, their record, and what becomes of them.
#include "set_aside.h"

#include <cstdio>
#include <cstring>

#include "file_system.h"
#include "install_session.h"

namespace {

const char UNDO_SUFFIX[] = ".tovi-undo";
const char NEW_SUFFIX[] = ".tovi-new";
const char OLD_SUFFIX[] = ".tovi-old";
const char RECOVERED_SUFFIX[] = ".recovered";
const char BACKUP_FOLDER[] = "backup\\";
// The names an installation needs are no longer than the undo name. A
// recovered name may be longer: where it does not fit the system's paths,
// the file it would have named stays where it is.
static_assert(sizeof OLD_SUFFIX + 1 <= sizeof UNDO_SUFFIX && sizeof NEW_SUFFIX <= sizeof UNDO_SUFFIX,
              "set-aside names outgrow the length check");
static_assert(RECOVERED_NAMES <= 99, "two digits at most");

bool InRange(int member) { return member >= 0 && member < INSTALL_FILE_COUNT; }

int Numbered(int place, int base, int count) { return place > base && place <= base + count ? place - base : 0; }

void DeleteTwice(const char* path) {
  FsClearAttributes(path);
  if (!FsDeleteFile(path)) FsDeleteFile(path);
}

int FreeOldPlace(int member, int base) { return FreePlace(member, base, OLD_NAMES); }

// Takes back the newest entry of member's record.
void UndoLast(int member) {
  const SetAsideRecord& r = session.setAside[member][--session.setAsideCount[member]];
  char from[PATH_BUFFER], to[PATH_BUFFER];
  if (!PlacePath(from, member, r.from)) return;
  if (r.to != PLACE_NONE && PlacePath(to, member, r.to)) FsMoveFile(to, from);
  if (r.attributes != FS_NO_ATTRIBUTES) FsSetAttributes(from, r.attributes);
}

// Deletes a file set aside by this installation; one that cannot be
// deleted is renamed so that a later installation deletes it rather than
// putting it back.
void Drop(int member, int place, int oldBase) {
  char path[PATH_BUFFER], old[PATH_BUFFER];
  if (!PlacePath(path, member, place) || !FsExists(path)) return;
  DeleteTwice(path);
  if (!FsExists(path)) return;
  int free = FreeOldPlace(member, oldBase);
  if (free != PLACE_NONE && PlacePath(old, member, free)) FsMoveFile(path, old);
}

int Append(int member, int from, int to, unsigned long attributes) {
  if (!InRange(member) || session.setAsideCount[member] >= SET_ASIDE_PER_MEMBER) return 0;
  SetAsideRecord& r = session.setAside[member][session.setAsideCount[member]++];
  r.from = static_cast<unsigned char>(from);
  r.to = static_cast<unsigned char>(to);
  r.attributes = attributes;
  return 1;
}

}  // namespace

const char* LongestSetAsideSuffix() { return UNDO_SUFFIX; }

int FreePlace(int member, int base, int count) {
  char path[PATH_BUFFER];
  for (int n = 1; n <= count; n++)
    if (PlacePath(path, member, base + n) && !FsExists(path)) return base + n;
  return PLACE_NONE;
}

int PlacePath(char* out, int member, int place) {
  out[0] = 0;
  if (!InRange(member)) return 0;
  bool inBackup;
  const char* suffix = "";
  int number = 0;
  switch (place) {
    case PLACE_TARGET: inBackup = false; break;
    case PLACE_TARGET_UNDO: inBackup = false; suffix = UNDO_SUFFIX; break;
    case PLACE_BACKUP: inBackup = true; break;
    case PLACE_BACKUP_UNDO: inBackup = true; suffix = UNDO_SUFFIX; break;
    case PLACE_TARGET_NEW: inBackup = false; suffix = NEW_SUFFIX; break;
    default:
      if ((number = Numbered(place, PLACE_TARGET_OLD, OLD_NAMES)) != 0) {
        inBackup = false;
        suffix = OLD_SUFFIX;
      } else if ((number = Numbered(place, PLACE_BACKUP_OLD, OLD_NAMES)) != 0) {
        inBackup = true;
        suffix = OLD_SUFFIX;
      } else if ((number = Numbered(place, PLACE_RECOVERED, RECOVERED_NAMES)) != 0) {
        inBackup = true;
        suffix = RECOVERED_SUFFIX;
      } else {
        return 0;
      }
  }
  // The first numbered name has no number; the others from 2.
  char digits[3] = "";
  if (number > 1) std::snprintf(digits, sizeof digits, "%d", number);
  int n = std::snprintf(out, PATH_BUFFER, "%s\\%s%s%s%s", session.destinationDir, inBackup ? BACKUP_FOLDER : "",
                        InstallFileTable[member], suffix, digits);
  if (n < 0 || n >= PATH_BUFFER) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

void MoveToRecovered(int member, int place) {
  char from[PATH_BUFFER], to[PATH_BUFFER];
  int n = std::snprintf(to, sizeof to, "%s\\backup", session.destinationDir);
  if (n < 0 || n >= static_cast<int>(sizeof to)) return;
  if (!FsIsDirectory(to) && (FsExists(to) || !FsCreateDirectory(to))) return;
  int free = FreePlace(member, PLACE_RECOVERED, RECOVERED_NAMES);
  if (free != PLACE_NONE && PlacePath(from, member, place) && PlacePath(to, member, free)) FsMoveFile(from, to);
}

int MoveRecorded(int member, int from, int to, unsigned long attributes) {
  char a[PATH_BUFFER], b[PATH_BUFFER];
  if (!InRange(member) || session.setAsideCount[member] >= SET_ASIDE_PER_MEMBER) return 0;
  if (!PlacePath(a, member, from) || !PlacePath(b, member, to) || !FsMoveFile(a, b)) return 0;
  return Append(member, from, to, attributes);
}

void RecordAttributes(int member, int place, unsigned long attributes) {
  if (attributes != FS_NO_ATTRIBUTES) Append(member, place, PLACE_NONE, attributes);
}

void RestoreSetAside(int member) {
  if (!InRange(member)) return;
  while (session.setAsideCount[member] > 0) UndoLast(member);
}

int MoveSetAsideToBackup() {
  for (int member = 0; member < INSTALL_FILE_COUNT; member++) {
    if (!session.memberBackup[member]) continue;
    const int count = session.setAsideCount[member];
    for (int k = 0; k < count; k++) {
      const SetAsideRecord& r = session.setAside[member][k];
      if (r.from == PLACE_TARGET && r.to == PLACE_TARGET_UNDO &&
          !MoveRecorded(member, PLACE_TARGET_UNDO, PLACE_BACKUP, FS_NO_ATTRIBUTES))
        return 0;
    }
  }
  return 1;
}

void DropSetAside() {
  for (int member = 0; member < INSTALL_FILE_COUNT; member++) {
    for (int k = 0; k < session.setAsideCount[member]; k++) {
      const SetAsideRecord& r = session.setAside[member][k];
      if (r.to == PLACE_TARGET_UNDO && session.memberRestored[member])
        MoveToRecovered(member, PLACE_TARGET_UNDO);
      else if (r.to == PLACE_TARGET_UNDO)
        Drop(member, PLACE_TARGET_UNDO, PLACE_TARGET_OLD);
      if (r.to == PLACE_BACKUP_UNDO) Drop(member, PLACE_BACKUP_UNDO, PLACE_BACKUP_OLD);
    }
    session.setAsideCount[member] = 0;
  }
  // A kept member's file decoded by an earlier installation.
  char path[PATH_BUFFER];
  for (int member = 0; member < INSTALL_FILE_COUNT; member++)
    if (session.memberKept[member] && PlacePath(path, member, PLACE_TARGET_NEW) && FsExists(path))
      Drop(member, PLACE_TARGET_NEW, PLACE_TARGET_OLD);
  // This installation's own that could not be deleted, and earlier ones'.
  const int bases[] = {PLACE_TARGET_OLD, PLACE_BACKUP_OLD};
  for (int member = 0; member < INSTALL_FILE_COUNT; member++)
    for (int base : bases)
      for (int n = 1; n <= OLD_NAMES; n++)
        if (PlacePath(path, member, base + n) && FsExists(path)) DeleteTwice(path);
}
