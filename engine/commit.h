// The commit: the members decoded under their new names take their places
// only once the payload has checked out, in moves that a journal in the
// destination lets the next installation finish; and that next
// installation's recovery of whatever an unfinished one left.
#pragma once

#include <cstddef>
#include <cstdio>

#include "install_session.h"

// CommitInstallation's result; the caller reports the failures.
enum CommitResult {
  COMMIT_FAILED = 0,         // a file could not be written or replaced (message [4])
  COMMIT_DONE = 1,           // every member is in its place
  COMMIT_BACKUP_FAILED = 2,  // a file could not be moved into backup\ (message [7])
};

// One entry of the commit's journal: a member's content that is the
// installer's own.
struct JournalEntry {
  int member;
  ContentId content;
};
// Two entries a member at most: its new content, and what an earlier
// unfinished installation wrote at its name. A line is shorter than
// JOURNAL_LINE with its newline, so a whole journal (its head, the
// entries, its end) is never longer than JOURNAL_BYTES.
enum {
  JOURNAL_ENTRIES = 2 * INSTALL_FILE_COUNT,
  JOURNAL_LINE = 64,
  JOURNAL_BYTES = (JOURNAL_ENTRIES + 2) * (JOURNAL_LINE - 1),
};

// The entries of a whole journal held in bytes (size of them), in entries
// (JOURNAL_ENTRIES); 0 when it is not one this installer wrote in full (a
// commit killed while writing it had not moved anything yet).
int ParseJournal(const char* bytes, size_t size, JournalEntry* entries);

// The commit's journal in the destination, in out (PATH_BUFFER characters).
// 0 (out empty) when it does not fit.
int JournalPath(char* out);

// The size and hash of a stream's content from its start, in out. 0 on a
// read error. Leaves the stream at its end.
int StreamContent(FILE* stream, ContentId* out);

// What an unfinished earlier installation left, put right before this one
// decides anything about the destination's files: the commit its journal
// records is finished where the members' files are still the ones it
// recorded, a file it set aside goes back in place or, when its place is
// taken, into backup\ as NAME.recovered; files that the journal shows as
// its own are marked memberOurs. Moves nothing over a file, deletes
// nothing, and is not undone by a rollback: run again, it finds its own
// work done.
void RecoverUnfinished();

// After the payload checked out: the journal is written, each member's
// file is set aside (the older backup copy too, when it goes into backup\)
// and the member moved in its place; then the set-aside files go into
// backup\ or are deleted, and the journal last. On a failure the session's
// record undoes every move (CleanupInstall).
CommitResult CommitInstallation();
