// Any bytes as the commit's journal that an unfinished installation left in
// the destination, which anyone may write to: the recovery over a real
// folder of this process, natively over the POSIX file seam. The first
// INSTALL_FILE_COUNT input bytes are not part of the journal: each lays out
// one member's places (see JournalLayout), beside files of other names.
//
// Properties: the journal's bytes parse as an independent reading of the
// format says; the recovery deletes, creates and changes no content; it
// touches no name but the members' own places and backup\; a file at a
// member's name or backup name stays; a member's new file takes its name
// only where that was free and its size and hash are ones the journal
// recorded for that member; a member is the installer's own exactly when
// its file matches the journal; run again, the recovery changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engine/commit.h"
#include "engine/file_system.h"
#include "engine/install_session.h"
#include "file_system_faults.h"
#include "fuzz_require.h"
#include "installer_fixture.h"
#include "journal_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string base, dest;

struct Snapshot {
  std::map<std::string, std::string> files;  // relative path (with /) → content
  std::set<std::string> folders;
};

Snapshot Take() {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), base).generic_string();
    if (it->is_directory()) {
      s.folders.insert(rel);
    } else {
      std::string bytes;
      REQUIRE(ReadFile(it->path().string(), &bytes));
      s.files[rel] = bytes;
    }
  }
  return s;
}

// A field as the format writes it: digits only, at most 32 bits.
bool Number(const std::string& t, int radix, uint32_t* out) {
  if (t.empty()) return false;
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * radix + d;
    if (v > 0xFFFFFFFFu) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// The words of a line split at single blanks; one blank may end it.
bool Words(std::string line, std::vector<std::string>* out) {
  if (!line.empty() && line.back() == ' ') line.pop_back();
  out->clear();
  size_t from = 0;
  for (;;) {
    size_t blank = line.find(' ', from);
    out->push_back(line.substr(from, blank == std::string::npos ? std::string::npos : blank - from));
    if (out->back().empty()) return false;
    if (blank == std::string::npos) return true;
    from = blank + 1;
  }
}

// The reference reading: lines of fewer than 63 characters before their
// newline, no NUL, the head, entries, the end with their count, nothing
// after it. Empty when the journal is not whole.
std::vector<JournalEntry> Reference(const std::string& bytes, bool* whole) {
  std::vector<JournalEntry> entries;
  *whole = false;
  if (bytes.empty() || bytes.back() != '\n') return {};
  std::vector<std::string> lines;
  for (size_t from = 0; from < bytes.size();) {
    size_t nl = bytes.find('\n', from);
    lines.push_back(bytes.substr(from, nl - from));
    from = nl + 1;
  }
  if (lines[0] != "tovi-journal 1") return {};
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& line = lines[i];
    if (line.size() > JOURNAL_LINE - 2 || line.find('\0') != std::string::npos) return {};
    if (i == 0) continue;
    std::vector<std::string> w;
    if (!Words(line, &w)) return {};
    uint32_t v[3];
    if (w.size() == 2 && w[0] == "end") {
      if (!Number(w[1], 10, &v[0]) || v[0] != entries.size() || i + 1 != lines.size()) return {};
      *whole = true;
      return entries;
    }
    if (w.size() != 3 || entries.size() >= JOURNAL_ENTRIES || !Number(w[0], 10, &v[0]) || !Number(w[1], 10, &v[1]) ||
        !Number(w[2], 16, &v[2]) || v[0] >= INSTALL_FILE_COUNT)
      return {};
    entries.push_back({static_cast<int>(v[0]), {v[1], v[2]}});
  }
  return {};
}

ContentId Id(const std::string& bytes) {
  // In memory: the engine's own reading of a stream, without the disk.
  // Every content the target lays out is non-empty.
  REQUIRE(!bytes.empty());
  std::string copy = bytes;
  FILE* f = fmemopen(&copy[0], copy.size(), "rb");
  REQUIRE(f);
  ContentId id{};
  REQUIRE(StreamContent(f, &id));
  std::fclose(f);
  return id;
}

bool Recorded(const std::vector<JournalEntry>& entries, int member, const std::string& content) {
  const ContentId id = Id(content);
  for (const JournalEntry& e : entries)
    if (e.member == member && e.content.size == id.size && e.content.hash == id.hash) return true;
  return false;
}

void Put(const std::string& rel, const std::string& content) {
  fs::path p = fs::path(base) / rel;
  fs::create_directories(p.parent_path());
  WriteFile(p.string(), content);
}

// The member's own places, relative to base, where the recovery may act.
bool MembersPlace(const std::string& rel) {
  for (int m = 0; m < INSTALL_FILE_COUNT; m++) {
    const std::string name = std::string("tovi/") + InstallFileTable[m], backup = std::string("tovi/backup/") + InstallFileTable[m];
    if (rel == name || rel == name + ".tovi-new" || rel == name + ".tovi-undo" || rel == backup ||
        rel == backup + ".tovi-undo" || rel == backup + ".recovered")
      return true;
    for (int n = 2; n <= 99; n++)
      if (rel == backup + ".recovered" + std::to_string(n)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* root = std::getenv("TOVI_FUZZ_TMP");
  if (!root) root = std::getenv("TMPDIR");
  if (!root) root = "/tmp";
  base = std::string(root) + "/journal-" + std::to_string(getpid());
  dest = base + "/tovi";
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(base, ec);
  });
  PlanFault(-1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char layout[INSTALL_FILE_COUNT] = {};
  size_t skip = size < INSTALL_FILE_COUNT ? size : INSTALL_FILE_COUNT;
  for (size_t i = 0; i < skip; i++) layout[i] = data[i];
  const std::string journal(reinterpret_cast<const char*>(data) + skip, size - skip);

  // The reading of the bytes alone, against the reference.
  bool whole;
  const std::vector<JournalEntry> expected = Reference(journal, &whole);
  JournalEntry parsed[JOURNAL_ENTRIES];
  const int count = ParseJournal(journal.data(), journal.size(), parsed);
  REQUIRE(count == static_cast<int>(expected.size()));
  for (int k = 0; k < count; k++)
    REQUIRE(parsed[k].member == expected[k].member && parsed[k].content.size == expected[k].content.size &&
            parsed[k].content.hash == expected[k].content.hash);
  if (journal.size() > JOURNAL_BYTES) REQUIRE(!whole);

  // The destination: each member's places as laid out, and files of other
  // names, some of them only resembling the members' own.
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(dest);
  Put("outside.txt", "beside the destination");
  Put("tovi/notes.tovi-undo.txt", "the user's notes");
  Put("tovi/tovi.ini.tovi-undo.bak", "the user's copy");
  Put("tovi/tovi.tovi-journal", journal);
  for (int m = 0; m < INSTALL_FILE_COUNT; m++) {
    const unsigned char l = layout[m];
    const std::string name = std::string("tovi/") + InstallFileTable[m], backup = std::string("tovi/backup/") + InstallFileTable[m];
    const std::string fresh = JournalMemberContent(m);
    if (l & LAYOUT_NAME) Put(name, l & LAYOUT_NAME_IS_NEW ? fresh : "the user's " + name);
    if (l & LAYOUT_NEW_IS_FOLDER) {
      Put(name + ".tovi-new/inside", fresh);
      Put(backup + ".recovered", "recovered earlier " + name);
    } else if (l & LAYOUT_NEW) {
      Put(name + ".tovi-new", l & LAYOUT_NEW_IS_NEW ? fresh : "changed " + name);
    }
    if (l & LAYOUT_UNDO) Put(name + ".tovi-undo", "set aside " + name);
    if (l & LAYOUT_BACKUP) Put(backup, "backup of " + name);
    if (l & LAYOUT_BACKUP_UNDO) Put(backup + ".tovi-undo", "set aside backup of " + name);
  }
  const Snapshot before = Take();

  std::memset(&session, 0, sizeof session);
  std::snprintf(session.destinationDir, sizeof session.destinationDir, "%s", dest.c_str());
  RecoverUnfinished();
  const Snapshot after = Take();

  // No content lost, made or changed: the same contents, only moved.
  std::multiset<std::string> had, has;
  for (auto& [rel, content] : before.files) had.insert(content);
  for (auto& [rel, content] : after.files) has.insert(content);
  REQUIRE(had == has);
  for (const std::string& folder : before.folders) REQUIRE(after.folders.count(folder));
  for (const std::string& folder : after.folders) REQUIRE(before.folders.count(folder) || folder == "tovi/backup");
  // Nothing but the members' places touched.
  std::set<std::string> paths;
  for (auto& f : before.files) paths.insert(f.first);
  for (auto& f : after.files) paths.insert(f.first);
  for (const std::string& rel : paths) {
    if (MembersPlace(rel)) continue;
    auto b = before.files.find(rel), a = after.files.find(rel);
    REQUIRE(b != before.files.end() && a != after.files.end() && a->second == b->second);
  }
  for (int m = 0; m < INSTALL_FILE_COUNT; m++) {
    const std::string name = std::string("tovi/") + InstallFileTable[m], backup = std::string("tovi/backup/") + InstallFileTable[m];
    auto had = [&](const std::string& rel) { return before.files.count(rel) ? before.files.at(rel) : std::string(); };
    auto hasNow = [&](const std::string& rel) { return after.files.count(rel) != 0; };
    // Nothing moved over a file.
    for (const std::string& rel : {name, backup})
      if (before.files.count(rel)) REQUIRE(hasNow(rel) && after.files.at(rel) == before.files.at(rel));
    // A new file moved only into a free name, and only as recorded.
    if (before.files.count(name + ".tovi-new") && !hasNow(name + ".tovi-new")) {
      REQUIRE(!before.files.count(name) && hasNow(name) && after.files.at(name) == had(name + ".tovi-new"));
      REQUIRE(Recorded(expected, m, had(name + ".tovi-new")));
    }
    // What stands at the name now came from nowhere else.
    if (hasNow(name) && !before.files.count(name)) {
      const std::string& now = after.files.at(name);
      REQUIRE((now == had(name + ".tovi-new") && !hasNow(name + ".tovi-new")) ||
              (now == had(name + ".tovi-undo") && !hasNow(name + ".tovi-undo")));
    }
    // The installer's own exactly where the journal says so.
    const bool ours = hasNow(name) && Recorded(expected, m, after.files.at(name));
    REQUIRE((session.memberOurs[m] != 0) == ours);
    if (ours) {
      const ContentId id = Id(after.files.at(name));
      REQUIRE(session.oursContent[m].size == id.size && session.oursContent[m].hash == id.hash);
    }
  }

  // Its own work is done: a second recovery finds nothing to do.
  std::memset(&session, 0, sizeof session);
  std::snprintf(session.destinationDir, sizeof session.destinationDir, "%s", dest.c_str());
  RecoverUnfinished();
  const Snapshot again = Take();
  REQUIRE(again.files == after.files && again.folders == after.folders);
  return 0;
}
