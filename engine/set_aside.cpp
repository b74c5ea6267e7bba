// Files set aside for a member, their record, and what becomes of them.
#include "set_aside.h"

#include <cstdio>
#include <cstring>

#include "file_system.h"
#include "install_session.h"

namespace {

const char UNDO_SUFFIX[] = ".tovi-undo";
const char OLD_SUFFIX[] = ".tovi-old";
const char BACKUP_FOLDER[] = "backup\\";
// A numbered old name is no longer than the undo name.
static_assert(sizeof OLD_SUFFIX + 1 <= sizeof UNDO_SUFFIX, "set-aside names outgrow the length check");

bool InRange(int member) { return member >= 0 && member < INSTALL_FILE_COUNT; }

int OldNumber(int place, int base) { return place > base && place <= base + OLD_NAMES ? place - base : 0; }

void DeleteTwice(const char* path) {
  FsClearAttributes(path);
  if (!FsDeleteFile(path)) FsDeleteFile(path);
}

// The first .tovi-old place of that side (base) with nothing there, or
// PLACE_NONE when all are taken.
int FreeOldPlace(int member, int base) {
  char path[PATH_BUFFER];
  for (int n = 1; n <= OLD_NAMES; n++)
    if (PlacePath(path, member, base + n) && !FsExists(path)) return base + n;
  return PLACE_NONE;
}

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
    default:
      if ((number = OldNumber(place, PLACE_TARGET_OLD)) != 0) {
        inBackup = false;
      } else if ((number = OldNumber(place, PLACE_BACKUP_OLD)) != 0) {
        inBackup = true;
      } else {
        return 0;
      }
      suffix = OLD_SUFFIX;
  }
  // The first .tovi-old name has no number; the others 2 to 9.
  char digit[2] = {number > 1 ? static_cast<char>('0' + number) : '\0', '\0'};
  int n = std::snprintf(out, PATH_BUFFER, "%s\\%s%s%s%s", session.destinationDir, inBackup ? BACKUP_FOLDER : "",
                        InstallFileTable[member], suffix, digit);
  if (n < 0 || n >= PATH_BUFFER) {
    out[0] = 0;
    return 0;
  }
  return 1;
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

void RecoverUnfinished(int member) {
  char undo[PATH_BUFFER], here[PATH_BUFFER];
  if (PlacePath(undo, member, PLACE_TARGET_UNDO) && FsExists(undo) && PlacePath(here, member, PLACE_TARGET)) {
    // What stands at NAME was written by that installation: all of a member,
    // part of one, or nothing yet.
    bool movedWhatItWrote = false;
    bool clear = !FsExists(here);
    if (!clear) {
      int old = FreeOldPlace(member, PLACE_TARGET_OLD);
      clear = movedWhatItWrote = old != PLACE_NONE && MoveRecorded(member, PLACE_TARGET, old, FS_NO_ATTRIBUTES);
    }
    if (clear && !MoveRecorded(member, PLACE_TARGET_UNDO, PLACE_TARGET, FS_NO_ATTRIBUTES) && movedWhatItWrote)
      UndoLast(member);
  }
  if (PlacePath(undo, member, PLACE_BACKUP_UNDO) && FsExists(undo) && PlacePath(here, member, PLACE_BACKUP)) {
    if (!FsExists(here)) {
      // The older copy, set aside by an installation that did not finish.
      MoveRecorded(member, PLACE_BACKUP_UNDO, PLACE_BACKUP, FS_NO_ATTRIBUTES);
    } else {
      // One that finished had put a newer copy in its place: this one was
      // to be deleted.
      int old = FreeOldPlace(member, PLACE_BACKUP_OLD);
      if (old != PLACE_NONE) MoveRecorded(member, PLACE_BACKUP_UNDO, old, FS_NO_ATTRIBUTES);
    }
  }
}

void RestoreSetAside(int member) {
  if (!InRange(member)) return;
  while (session.setAsideCount[member] > 0) UndoLast(member);
}

int MoveSetAsideToBackup() {
  if (!session.makeBackups) return 1;
  for (int member = 0; member < INSTALL_FILE_COUNT; member++) {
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
      if (r.to == PLACE_TARGET_UNDO) Drop(member, PLACE_TARGET_UNDO, PLACE_TARGET_OLD);
      if (r.to == PLACE_BACKUP_UNDO) Drop(member, PLACE_BACKUP_UNDO, PLACE_BACKUP_OLD);
    }
    session.setAsideCount[member] = 0;
  }
  // This installation's own that could not be deleted, and earlier ones'.
  char path[PATH_BUFFER];
  const int bases[] = {PLACE_TARGET_OLD, PLACE_BACKUP_OLD};
  for (int member = 0; member < INSTALL_FILE_COUNT; member++)
    for (int base : bases)
      for (int n = 1; n <= OLD_NAMES; n++)
        if (PlacePath(path, member, base + n) && FsExists(path)) DeleteTwice(path);
}
