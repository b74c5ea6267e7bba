// The commit and its journal, and the recovery of an unfinished one.
#include "commit.h"

#include <cstring>

#include "file_system.h"
#include "set_aside.h"

namespace {

const char JOURNAL_NAME[] = "tovi.tovi-journal";
const char JOURNAL_HEAD[] = "tovi-journal 1";

bool Written(int member) { return member < session.memberIndex && !session.memberKept[member]; }

int FileContent(const char* path, ContentId* out) {
  if (FsIsDirectory(path)) return 0;
  FILE* f = FsOpen(path, "rb");
  if (!f) return 0;
  int ok = StreamContent(f, out);
  std::fclose(f);
  return ok;
}

// A decimal or (hex) hexadecimal field of at most 32 bits, ending at a
// blank or at end (the line's newline); 0 when it is not one.
int Field(const char** at, const char* end, int hex, uint32_t* out) {
  const char* p = *at;
  uint64_t v = 0;
  for (; p < end; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (v > 0xFFFFFFFFu) return 0;
  }
  if (p == *at || (p < end && *p != ' ')) return 0;
  *out = static_cast<uint32_t>(v);
  *at = p < end ? p + 1 : p;
  return 1;
}

// The entries of the journal in the destination, as ParseJournal reads
// them; 0 when there is none.
int ReadJournal(JournalEntry* entries) {
  char path[PATH_BUFFER], bytes[JOURNAL_BYTES + 1];
  if (!JournalPath(path) || !FsExists(path) || FsIsDirectory(path)) return 0;
  FILE* f = FsOpen(path, "rb");
  if (!f) return 0;
  // One byte more than a journal can hold tells one that is longer.
  size_t n = std::fread(bytes, 1, sizeof bytes, f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || n > JOURNAL_BYTES) return 0;
  return ParseJournal(bytes, n, entries);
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
  // Written anew, never through what stands there: a planted hard link or
  // link would have the journal written over another file's content.
  if (FsExists(path)) {
    FsClearAttributes(path);
    if (!FsDeleteFile(path) && !FsDeleteFile(path)) return 0;
  }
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

int ParseJournal(const char* bytes, size_t size, JournalEntry* entries) {
  const char* const stop = bytes + size;
  int count = 0;
  bool head = false, whole = false;
  for (const char* line = bytes; line < stop;) {
    if (whole) return 0;  // anything past its end
    // A line with its newline, shorter than JOURNAL_LINE, and no NUL in it.
    const char* eol = line;
    while (eol < stop && eol - line < JOURNAL_LINE - 2 && *eol != '\n' && *eol != 0) eol++;
    if (eol == stop || *eol != '\n') return 0;  // cut, too long, or not text
    const char* at = line;
    uint32_t v[3];
    if (!head) {
      const size_t n = sizeof JOURNAL_HEAD - 1;
      if (static_cast<size_t>(eol - line) != n || std::memcmp(line, JOURNAL_HEAD, n) != 0) return 0;
      head = true;
    } else if (eol - line >= 4 && std::memcmp(line, "end ", 4) == 0) {
      at += 4;
      if (!Field(&at, eol, 0, v) || at != eol || v[0] != static_cast<uint32_t>(count)) return 0;
      whole = true;
    } else if (count < JOURNAL_ENTRIES && Field(&at, eol, 0, &v[0]) && Field(&at, eol, 0, &v[1]) &&
               Field(&at, eol, 1, &v[2]) && at == eol && v[0] < INSTALL_FILE_COUNT) {
      entries[count++] = {static_cast<int>(v[0]), {v[1], v[2]}};
    } else {
      return 0;
    }
    line = eol + 1;
  }
  return whole ? count : 0;
}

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
