// The user's files that an installation moves out of a member's way: the
// names they are set aside under, the record the rollback puts them back
// from, what becomes of them once the installation has succeeded, and what
// an earlier installation that never finished (killed, or the machine
// switched off) left under those names.
//
// For the member file NAME in the destination directory D:
//   D\NAME, D\backup\NAME         the file, and its copy in the backups
//   D\NAME.tovi-undo, D\backup\NAME.tovi-undo
//                                 set aside by an installation that has not
//                                 finished: the file that stood at NAME (or
//                                 backup\NAME) before it began
//   D\NAME.tovi-old, D\NAME.tovi-old2 to .tovi-old9, and the same in
//   D\backup                      replaced by an installation that finished,
//                                 but not deletable then (a running program
//                                 cannot be deleted): for the next one that
//                                 finishes to delete
// A file under a .tovi-undo name may be the user's only copy of it: only
// an installation that has succeeded deletes one.
#pragma once

// Where a file of one member stands. The .tovi-old places are numbered,
// PLACE_TARGET_OLD + 1 to + OLD_NAMES, and likewise in backup\.
enum FilePlace {
  PLACE_NONE = 0,
  PLACE_TARGET = 1,       // D\NAME
  PLACE_TARGET_UNDO = 2,  // D\NAME.tovi-undo
  PLACE_BACKUP = 3,       // D\backup\NAME
  PLACE_BACKUP_UNDO = 4,  // D\backup\NAME.tovi-undo
  PLACE_TARGET_OLD = 16,
  PLACE_BACKUP_OLD = 32,
  OLD_NAMES = 9,
};

// The longest suffix a place adds to a member's name.
const char* LongestSetAsideSuffix();

// The path of a place of member's file, in out (PATH_BUFFER characters).
// 0 (out empty) when it does not fit.
int PlacePath(char* out, int member, int place);

// Moves member's file from one place to another and records it for the
// rollback, with the attributes from had to put back (FS_NO_ATTRIBUTES: none
// changed). 0 when nothing was moved.
int MoveRecorded(int member, int from, int to, unsigned long attributes);

// Records attributes that are about to be cleared on a file left in place.
void RecordAttributes(int member, int place, unsigned long attributes);

// What an unfinished earlier installation left of member's file goes back
// where it stood, recorded like any move of this installation: the file it
// set aside returns to its place, and what it wrote there is set aside to
// be deleted once this installation succeeds. Does nothing it cannot do in
// full.
void RecoverUnfinished(int member);

// The rollback: moves back what this installation moved for member, newest
// first, puts back the attributes it cleared, and forgets the record.
void RestoreSetAside(int member);

// After the payload checked out, with backups: each file set aside from the
// destination goes into backup\, where the older copy was made room for. 0
// when one could not be moved: the record then still undoes everything.
int MoveSetAsideToBackup();

// Last, once nothing can fail: every file this installation set aside and
// every .tovi-old file of an earlier one is deleted; one that cannot be is
// renamed .tovi-old for the next installation. The record is forgotten.
void DropSetAside();
