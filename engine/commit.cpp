// The commit and its journal, and the recovery of an unfinished one.
#include "commit.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "file_system.h"
#include "set_aside.h"

namespace {

const char JOURNAL_NAME[] = "tovi.tovi-journal";
const char JOURNAL_HEAD[] = "tovi-journal 1";
// Two entries a member at most: its new content, and what an earlier
// unfinished installation wrote at its name.
enum { JOURNAL_ENTRIES = 2 * INSTALL_FILE_COUNT, JOURNAL_LINE = 64 };

// One line of the journal: member's content that is the installer's own.
struct JournalEntry {
  int member;
  ContentId content;
};

bool Written(int member) { return member < session.memberIndex && !session.memberKept[member]; }

int FileContent(const char* path, ContentId* out) {
  if (FsIsDirectory(path)) return 0;
  FILE* f = FsOpen(path, "rb");
  if (!f) return 0;
  int ok = StreamContent(f, out);
  std::fclose(f);
  return ok;
}

// Reads a decimal or (hex) hexadecimal field ending at a blank or the end
// of the line; 0 when it is not one.
int Field(const char** at, int hex, uint32_t* out) {
  const char* p = *at;
  char* end;
  // Digits only: strtoul would also take blanks and signs.
  if (!(hex ? std::isxdigit(static_cast<unsigned char>(*p)) : std::isdigit(static_cast<unsigned char>(*p)))) return 0;
  unsigned long v = std::strtoul(p, &end, hex ? 16 : 10);
  if (end == p || (*end != ' ' && *end != '\n') || v > 0xFFFFFFFFul) return 0;
  *out = static_cast<uint32_t>(v);
  *at = *end == ' ' ? end + 1 : end;
  return 1;
}

// The entries of a whole journal; 0 when there is none, or it is not one
// this installer wrote in full (a commit killed while writing it had not
// moved anything yet).
int ReadJournal(JournalEntry* entries) {
  char path[PATH_BUFFER], line[JOURNAL_LINE];
  if (!JournalPath(path) || !FsExists(path) || FsIsDirectory(path)) return 0;
  FILE* f = FsOpen(path, "rb");
  if (!f) return 0;
  int count = 0, whole = 0;
  bool head = false;
  while (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    if (whole) {  // anything past its end
      whole = 0;
      break;
    }
    if (n == 0 || line[n - 1] != '\n') break;  // cut, or too long
    const char* at = line;
    uint32_t v[3];
    if (!head) {
      if (std::strncmp(line, JOURNAL_HEAD, sizeof JOURNAL_HEAD - 1) || line[sizeof JOURNAL_HEAD - 1] != '\n') break;
      head = true;
    } else if (std::strncmp(line, "end ", 4) == 0) {
      at += 4;
      if (!Field(&at, 0, v) || *at != '\n' || v[0] != static_cast<uint32_t>(count)) break;
      whole = 1;
    } else if (count < JOURNAL_ENTRIES && Field(&at, 0, &v[0]) && Field(&at, 0, &v[1]) && Field(&at, 1, &v[2]) &&
               *at == '\n' && v[0] < INSTALL_FILE_COUNT) {
      entries[count++] = {static_cast<int>(v[0]), {v[1], v[2]}};
    } else {
      break;
    }
  }
  std::fclose(f);
  return whole ? count : 0;
}

// The entry that path's content matches for member, or null.
const JournalEntry* Matching(const JournalEntry* entries, int count, int member, const char* path) {
  ContentId c;
  if (!FsExists(path) || !FileContent(path, &c)) return nullptr;
  for (int k = 0; k < count; k++)
    if (entries[k].member == member && entries[k].content.size == c.size && entries[k].content.hash == c.hash)
      return &entries[k];
  return nullptr;
}

void RecoverMember(int member, const JournalEntry* entries, int count) {
  char name[PATH_BUFFER], fresh[PATH_BUFFER], undo[PATH_BUFFER], backup[PATH_BUFFER], backupUndo[PATH_BUFFER];
  if (!PlacePath(name, member, PLACE_TARGET) || !PlacePath(fresh, member, PLACE_TARGET_NEW) ||
      !PlacePath(undo, member, PLACE_TARGET_UNDO) || !PlacePath(backup, member, PLACE_BACKUP) ||
      !PlacePath(backupUndo, member, PLACE_BACKUP_UNDO))
    return;
  // Forward only: the member it decoded goes in place if its place is
  // free and it is still what the journal recorded.
  if (count > 0) {
    if (!FsExists(name) && Matching(entries, count, member, fresh)) FsMoveFile(fresh, name);
    if (const JournalEntry* e = Matching(entries, count, member, name)) {
      session.memberOurs[member] = 1;
      session.oursContent[member] = e->content;
    }
  }
  // Not into backup\NAME even where that commit was taking it: a backup
  // made by this installation would replace it there.
  if (FsExists(undo)) {
    if (!FsExists(name))
      session.memberRestored[member] = FsMoveFile(undo, name) ? 1 : 0;
    else
      MoveToRecovered(member, PLACE_TARGET_UNDO);
  }
  if (FsExists(backupUndo)) {
    if (!FsExists(backup))
      FsMoveFile(backupUndo, backup);
    else
      MoveToRecovered(member, PLACE_BACKUP_UNDO);
  }
}

// One entry line per content of the installer's that is about to stand at
// a member's name; 1 when the whole journal is written.
int WriteJournal() {
  char path[PATH_BUFFER];
  if (!JournalPath(path)) return 0;
  if (FsExists(path)) FsClearAttributes(path);
  FILE* f = FsOpen(path, "wb");
  if (!f) return 0;
  session.journalWritten = 1;
  int count = 0;
  std::fprintf(f, "%s\n", JOURNAL_HEAD);
  for (int member = 0; member < INSTALL_FILE_COUNT; member++) {
    if (Written(member)) {
      const ContentId& c = session.newContent[member];
      std::fprintf(f, "%d %lu %08lx\n", member, static_cast<unsigned long>(c.size),
                   static_cast<unsigned long>(c.hash));
      count++;
    }
    if (session.memberOurs[member]) {
      const ContentId& c = session.oursContent[member];
      std::fprintf(f, "%d %lu %08lx\n", member, static_cast<unsigned long>(c.size),
                   static_cast<unsigned long>(c.hash));
      count++;
    }
  }
  std::fprintf(f, "end %d\n", count);
  int ok = std::fflush(f) == 0 && !std::ferror(f);
  return (std::fclose(f) == 0) && ok;
}

}  // namespace

int JournalPath(char* out) {
  int n = std::snprintf(out, PATH_BUFFER, "%s\\%s", session.destinationDir, JOURNAL_NAME);
  if (n < 0 || n >= PATH_BUFFER) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int StreamContent(FILE* stream, ContentId* out) {
  if (std::fseek(stream, 0, SEEK_SET) != 0) return 0;
  // Four bytes at a time: every member is read once more after its
  // decoding, within the scan step that decoded it.
  unsigned char block[16384];
  uint32_t size = 0, hash = 2166136261u;
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, stream)) > 0) {
    size += static_cast<uint32_t>(n);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      uint32_t word;
      std::memcpy(&word, block + i, 4);
      hash = (hash ^ word) * 0x9E3779B1u;
      hash ^= hash >> 15;
    }
    for (; i < n; i++) hash = (hash ^ block[i]) * 16777619u;
  }
  if (std::ferror(stream)) return 0;
  out->size = size;
  out->hash = hash;
  return 1;
}

void RecoverUnfinished() {
  JournalEntry entries[JOURNAL_ENTRIES];
  int count = ReadJournal(entries);
  for (int member = 0; member < INSTALL_FILE_COUNT; member++) RecoverMember(member, entries, count);
}

CommitResult CommitInstallation() {
  if (!WriteJournal()) return COMMIT_FAILED;
  char name[PATH_BUFFER], backup[PATH_BUFFER];
  for (int member = 0; member < INSTALL_FILE_COUNT; member++) {
    if (!Written(member)) continue;
    if (!PlacePath(name, member, PLACE_TARGET) || !PlacePath(backup, member, PLACE_BACKUP)) return COMMIT_FAILED;
    if (FsExists(name)) {
      const bool toBackup = session.memberBackup[member] != 0;
      // The older copy makes room first; it is deleted only at the end.
      if (toBackup && FsExists(backup) && !MoveRecorded(member, PLACE_BACKUP, PLACE_BACKUP_UNDO, FS_NO_ATTRIBUTES))
        return COMMIT_BACKUP_FAILED;
      if (!MoveRecorded(member, PLACE_TARGET, PLACE_TARGET_UNDO, FS_NO_ATTRIBUTES))
        return toBackup ? COMMIT_BACKUP_FAILED : COMMIT_FAILED;
    }
    if (!MoveRecorded(member, PLACE_TARGET_NEW, PLACE_TARGET, FS_NO_ATTRIBUTES)) return COMMIT_FAILED;
  }
  if (!MoveSetAsideToBackup()) return COMMIT_BACKUP_FAILED;
  DropSetAside();
  // Last: until it is gone, the next installation can finish this commit.
  if (JournalPath(name) && !FsDeleteFile(name)) FsDeleteFile(name);
  session.journalWritten = 0;
  return COMMIT_DONE;
}
