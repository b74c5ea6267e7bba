// The user's files that an installation moves out of a member's way: the
// names they are set aside under, the record the rollback puts them back
// from, what becomes of them once the installation has succeeded, and what
// an earlier installation that never finished (killed, or the machine
// switched off) left under those names.
//
// For the member file NAME in the destination directory D:
//   D\NAME, D\backup\NAME         the file, and its copy in the backups
//   D\NAME.tovi-new               the member as this installation decoded it;
//                                 it takes NAME's place only at the commit,
//                                 so until then NAME is left as it was
//   D\NAME.tovi-undo, D\backup\NAME.tovi-undo
//                                 set aside by a commit that has not
//                                 finished: the file that stood at NAME (or
//                                 backup\NAME) before it
//   D\NAME.tovi-old, D\NAME.tovi-old2 to .tovi-old9, and the same in
//   D\backup                      replaced by an installation that finished,
//                                 but not deletable then (a running program
//                                 cannot be deleted): for the next one that
//                                 finishes to delete
//   D\backup\NAME.recovered, .recovered2 to .recovered99
//                                 a set-aside file of an unfinished
//                                 installation that could not go back in
//                                 place: kept, as it may be the user's only
//                                 copy
// The .tovi-new and .tovi-old files and the commit's journal are the
// installer's own; everything else may be the user's. The content of a
// .tovi-undo file set aside by an earlier installation is never deleted.
#pragma once

// Where a file of one member stands. The .tovi-old places are numbered,
// PLACE_TARGET_OLD + 1 to + OLD_NAMES, and likewise in backup\.
enum FilePlace {
  PLACE_NONE = 0,
  PLACE_TARGET = 1,       // D\NAME
  PLACE_TARGET_UNDO = 2,  // D\NAME.tovi-undo
  PLACE_BACKUP = 3,       // D\backup\NAME
  PLACE_BACKUP_UNDO = 4,  // D\backup\NAME.tovi-undo
  PLACE_TARGET_NEW = 5,   // D\NAME.tovi-new
  PLACE_TARGET_OLD = 16,
  PLACE_BACKUP_OLD = 32,
  OLD_NAMES = 9,
  PLACE_RECOVERED = 64,  // + 1 to + RECOVERED_NAMES: D\backup\NAME.recovered...
  RECOVERED_NAMES = 99,
};

// The longest suffix an installation needs to add to a member's name (a
// recovered name, made only after an interruption, may be longer).
const char* LongestSetAsideSuffix();

// The first free place of member's file among the numbered ones from
// base + 1 to base + count, or PLACE_NONE when all are taken.
int FreePlace(int member, int base, int count);

// The path of a place of member's file, in out (PATH_BUFFER characters).
// 0 (out empty) when it does not fit.
int PlacePath(char* out, int member, int place);

// A file set aside by an unfinished installation, which may be the user's
// only copy, goes into backup\ (made if need be; it stays) as
// NAME.recovered, or the first free numbered name; left where it is when
// it cannot be. Not recorded: no rollback puts it back.
void MoveToRecovered(int member, int place);

// Moves member's file from one place to another and records it for the
// rollback, with the attributes from had to put back (FS_NO_ATTRIBUTES: none
// changed). 0 when nothing was moved.
int MoveRecorded(int member, int from, int to, unsigned long attributes);

// Records attributes that are about to be cleared on a file left in place.
void RecordAttributes(int member, int place, unsigned long attributes);

// The rollback: moves back what this installation moved for member, newest
// first, puts back the attributes it cleared, and forgets the record.
void RestoreSetAside(int member);

// In the commit, for the members whose file goes into backup\: each file set
// aside from the destination goes there, where the older copy was made room
// for. 0 when one could not be moved: the record then still undoes
// everything.
int MoveSetAsideToBackup();

// Last, once nothing can fail: every file this installation set aside,
// every .tovi-old file of an earlier one and the .tovi-new file of a member
// kept is deleted; one that cannot be is renamed .tovi-old for the next
// installation. A file the recovery put back in place (memberRestored) and
// this installation replaced goes into backup\ as recovered instead. The
// record is forgotten.
void DropSetAside();
