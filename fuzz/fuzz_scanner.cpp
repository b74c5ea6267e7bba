// Any bytes as the installer's own file: one whole installation the way the
// install dialog runs it, natively over the POSIX file seam, into a
// directory of this process. The first input byte is not part of the file;
// its bits pick the circumstances (see Control), so that paths behind a
// matching checksum, behind existing files and behind a failing file call
// are reached too.
//
// Properties: every failure shows exactly one engine error with its own
// text; a failed installation leaves the destination as it found it (gone
// when this installation created it, else the user's files back in place);
// a successful one leaves every completed member's file, decoded from the
// member bytes the format defines, and the user's files where their options
// put them; no temporary file and no open stream is ever left behind. When
// a file call failed, the failure is reported and rolled back like any
// other; only a move back that fails (moves are not retried) may leave a
// user's file where it was moved, but never loses it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "engine/install_sequence.h"
#include "engine/install_session.h"
#include "engine/installer_texts.h"
#include "engine/member_decoder.h"
#include "file_system_faults.h"
#include "fuzz_require.h"
#include "installer_fixture.h"
#include "scripted_ui.h"

namespace fs = std::filesystem;

namespace {

// Bits of the control byte.
enum Control {
  FIXED_CHECKSUM = 1 << 0,  // expect a fixed total instead of the file's own
  EXISTING_FILES = 1 << 1,  // the destination already holds user files
  MAKE_BACKUPS = 1 << 2,    // the backup option
  KEEP_SETTINGS = 1 << 3,   // the answer to the settings question
  OLDER_BACKUP = 1 << 4,    // with EXISTING_FILES: backup\ holds an older copy
  NO_FILE_BAR = 1 << 5,     // a per-file bar of width 0
  CHECK_CONTENTS = 1 << 6,  // compare installed files with a reference split
  INJECT_FAULT = 1 << 7,    // the next byte: index of the file call that fails once
};

const uint32_t FIXED_PAYLOAD_CHECKSUM = 0x0382ECB9;

// The user's files, relative to the destination.
const char* const USER_EXE = "tovi32.exe";
const char* const USER_INI = "tovi.ini";
const char* const OLDER_COPY = "backup/tovi32.exe";
const char* const OLDER_CONTENT = "older tovi32.exe";

std::string base, installer, dest, temp;
bool verbose;  // TOVI_FUZZ_VERBOSE=1: one line per input, to read a reproducer

struct Expected {
  const char* text;
  int number;
};
const Expected ENGINE_ERRORS[] = {
    {TEXT_CREATE_DIRECTORY_PROBLEM, FAILURE_CREATE_DESTINATION},
    {TEXT_READ_PROBLEM, FAILURE_OPEN_MEMBER},
    {TEXT_COPY_PROBLEM, FAILURE_CREATE_TARGET},
    {TEXT_COPY_PROBLEM, FAILURE_DECODE},
    {TEXT_BACKUP_DIRECTORY_PROBLEM, FAILURE_CREATE_BACKUP_DIR},
    {TEXT_BACKUP_PROBLEM, FAILURE_MOVE_TO_BACKUP},
    {TEXT_READ_PROBLEM, FAILURE_OPEN_INSTALLER},
    {TEXT_EXTRACT_PROBLEM, FAILURE_CREATE_TEMP},
    {TEXT_CORRUPT, FAILURE_CHECKSUM},
    {TEXT_CORRUPT, FAILURE_EMPTY_PAYLOAD},
};

bool IsEngineError(int number, const std::string& text) {
  for (const Expected& e : ENGINE_ERRORS)
    if (e.number == number) return text == e.text;
  return false;
}

void Put(const std::string& path, const char* bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  REQUIRE(f);
  std::fputs(bytes, f);
  REQUIRE(std::fclose(f) == 0);
}

// Every entry below dir: a directory as "d", a file as "f" followed by its
// content (nothing when the content does not matter), so that no content
// can pass for a directory.
typedef std::map<std::string, std::string> DirTree;

DirTree Tree(const std::string& dir, bool contents) {
  DirTree tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().string().substr(dir.size() + 1);
    if (it->is_directory()) {
      tree[rel] = "d";
    } else if (contents) {
      std::string bytes;
      REQUIRE(ReadFile(it->path().string(), &bytes));
      tree[rel] = "f" + bytes;
    } else {
      tree[rel] = "f";
    }
  }
  return tree;
}

bool HasFile(const DirTree& tree, const std::string& rel) {
  auto it = tree.find(rel);
  return it != tree.end() && it->second[0] == 'f';
}

// The content of a file that must be there.
std::string FileBytes(const DirTree& tree, const std::string& rel) {
  REQUIRE(HasFile(tree, rel));
  return tree.find(rel)->second.substr(1);
}

// The members as the payload format defines them, split without the
// engine's matcher: the bytes between one marker and the next, a broken
// partial match put back in its place; after the twelfth marker nothing,
// and a member still open at the end of the file ends there.
std::vector<std::string> ReferenceMembers(const std::string& file) {
  char marker[MARKER_BUFFER];
  BuildMarker(marker);
  std::vector<std::string> members;
  std::string member;
  bool collecting = false;
  int matched = 0;
  for (unsigned char b : file) {
    if (b == static_cast<unsigned char>(marker[matched])) {
      if (++matched < MARKER_LENGTH) continue;
      matched = 0;
      if (collecting) {
        members.push_back(member);
        if (members.size() == INSTALL_FILE_COUNT) return members;
      }
      collecting = true;
      member.clear();
      continue;
    }
    if (collecting) member.append(marker, matched).push_back(static_cast<char>(b));
    matched = 0;
  }
  if (collecting) members.push_back(member.append(marker, matched));
  return members;
}

ssize_t AppendWrite(void* cookie, const char* data, size_t size) {
  static_cast<std::string*>(cookie)->append(data, size);
  return static_cast<ssize_t>(size);
}

// What the decoder makes of one member, from the decoder state as it is.
std::string Decoded(std::string member) {
  char none = 0;
  FILE* source = fmemopen(member.empty() ? &none : &member[0], member.size(), "rb");
  std::string out;
  FILE* target = fopencookie(&out, "wb", cookie_io_functions_t{nullptr, AppendWrite, nullptr, nullptr});
  REQUIRE(source && target);
  REQUIRE(DecodeMember(source, target) == 1);
  std::fclose(target);
  std::fclose(source);
  return out;
}

// Every user's file that was there before is still there, at its place or
// not, and every other file is gone; an older backup copy too.
void CheckNothingLost(const DirTree& before, const DirTree& after) {
  std::map<std::string, int> was, is;
  for (const auto& e : before)
    if (e.second[0] == 'f') was[e.second]++;
  for (const auto& e : after)
    if (e.second[0] == 'f') is[e.second]++;
  REQUIRE(was == is);
}

void CheckSuccess(unsigned control, const std::string& file, const DecoderState& atStart,
                  const DirTree& after) {
  REQUIRE(Ui().errors.empty());
  int completed = session.memberIndex;
  bool existing = control & EXISTING_FILES;
  bool asked = !Ui().questions.empty();
  REQUIRE(Ui().questions.size() <= 1);
  // The question comes only with an existing settings file, once its member is reached.
  REQUIRE(asked == (existing && completed > 6));
  bool kept = asked && (control & KEEP_SETTINGS);
  for (int i = 0; i < INSTALL_FILE_COUNT; i++) {
    std::string name = InstallFileTable[i];
    bool user = existing && (name == USER_EXE || name == USER_INI);
    if (i < completed) REQUIRE(HasFile(after, name));
    else if (user) REQUIRE(FileBytes(after, name) == "user's " + name);
    else REQUIRE(!after.count(name));
  }
  if (kept) REQUIRE(FileBytes(after, USER_INI) == "user's tovi.ini");
  if (control & CHECK_CONTENTS) {
    // Decoded again in the same order, from the same state: the ring's last
    // bytes carry over from member to member. A kept member is not decoded.
    std::vector<std::string> members = ReferenceMembers(file);
    REQUIRE(static_cast<int>(members.size()) >= completed);
    decoder = atStart;
    for (int i = 0; i < completed; i++) {
      if (kept && InstallFileTable[i] == std::string(USER_INI)) continue;
      REQUIRE(FileBytes(after, InstallFileTable[i]) == Decoded(members[i]));
    }
  }
  // No set-aside is left: neither an unfinished one nor one a success could
  // not delete (every delete works here).
  for (const auto& entry : after) {
    REQUIRE(entry.first.find(".tovi-undo") == std::string::npos);
    REQUIRE(entry.first.find(".tovi-old") == std::string::npos);
  }
  if (!existing) {
    REQUIRE(!after.count("backup"));
    return;
  }
  if (control & MAKE_BACKUPS) {
    // The replaced user files are in the backup directory, the older copy gone.
    REQUIRE(FileBytes(after, OLDER_COPY) == "user's tovi32.exe");
    if (completed > 6 && !kept) REQUIRE(FileBytes(after, "backup/tovi.ini") == "user's tovi.ini");
    else REQUIRE(!after.count("backup/tovi.ini"));
  } else if (control & OLDER_BACKUP) {
    REQUIRE(FileBytes(after, OLDER_COPY) == OLDER_CONTENT);
  } else {
    REQUIRE(!after.count("backup"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* root = std::getenv("TOVI_FUZZ_TMP");
  if (!root) root = std::getenv("TMPDIR");
  if (!root) root = "/tmp";
  base = std::string(root) + "/scanner-" + std::to_string(getpid());
  fs::remove_all(base);
  verbose = std::getenv("TOVI_FUZZ_VERBOSE") != nullptr;
  installer = base + "/setup32.exe";
  dest = base + "/dest";
  temp = base + "/temp";
  fs::create_directories(temp);
  setenv("TOVI_TEST_TMP", temp.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(base, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  const size_t head = (control & INJECT_FAULT) ? 2 : 1;
  if (size < head) return 0;
  std::string file(reinterpret_cast<const char*>(data) + head, size - head);

  std::error_code ec;
  fs::remove_all(dest, ec);
  WriteFile(installer, file);
  if (control & EXISTING_FILES) {
    fs::create_directories(dest);
    Put(dest + "/" + USER_EXE, "user's tovi32.exe");
    Put(dest + "/" + USER_INI, "user's tovi.ini");
    if (control & OLDER_BACKUP) {
      fs::create_directories(dest + "/backup");
      Put(dest + "/" + OLDER_COPY, OLDER_CONTENT);
    }
  }
  // Contents matter only where the user's files are.
  const bool contents = control & (EXISTING_FILES | CHECK_CONTENTS | INJECT_FAULT);
  const DirTree before = Tree(dest, contents);

  std::memset(&session, 0, sizeof session);
  std::snprintf(session.destinationDir, sizeof session.destinationDir, "%s", dest.c_str());
  session.makeBackups = (control & MAKE_BACKUPS) ? 1 : 0;
  ResetUi();
  Ui().answers.push_back((control & KEEP_SETTINGS) ? 1 : 0);
  Ui().fileBarWidth = (control & NO_FILE_BAR) ? 0 : 100;
  testModulePath = installer;
  testPayloadChecksum = (control & FIXED_CHECKSUM) ? FIXED_PAYLOAD_CHECKSUM : CoveredChecksum(file);

  static DecoderState atStart;
  atStart = decoder;
  PlanFault((control & INJECT_FAULT) ? data[1] : -1);
  ScanResult result = RunInstallation(nullptr, nullptr);
  const bool installed = result == SCAN_DONE && session.memberIndex > 0;
  const FaultRecord fault = Fault();
  PlanFault(-1);

  REQUIRE(result == SCAN_FAILED || result == SCAN_DONE || result == SCAN_BACK_TO_SETUP);
  REQUIRE(session.installerStream == nullptr && session.tempStream == nullptr);
  REQUIRE(session.memberIndex >= 0 && session.memberIndex <= INSTALL_FILE_COUNT);
  REQUIRE(fs::is_empty(temp));
  for (const auto& e : Ui().errors) REQUIRE(IsEngineError(e.first, e.second));

  const DirTree after = Tree(dest, contents);
  if (verbose) {
    std::fprintf(stderr, "control 0x%02x: result %d, members %d, errors", control, result, session.memberIndex);
    for (const auto& e : Ui().errors) std::fprintf(stderr, " [%d]", e.first);
    std::fprintf(stderr, ", questions %zu, destination holds %zu entries", Ui().questions.size(), after.size());
    if (!fault.call.empty()) std::fprintf(stderr, ", failed call: %s %s", fault.call.c_str(), fault.path.c_str());
    std::fprintf(stderr, "\n");
  }
  if (installed) {
    CheckSuccess(control, file, atStart, after);
  } else {
    // One message: the failure's, or [14] when the scan ended well but
    // found no member.
    REQUIRE(Ui().errors.size() == 1u);
    if (result == SCAN_DONE) REQUIRE(Ui().errors[0].first == FAILURE_EMPTY_PAYLOAD);
    REQUIRE(session.memberIndex == 0);
    if (fault.call == "open" && fault.path == installer) {
      // The dialog gives up at once: the directory it created stays, empty.
      REQUIRE(Ui().errors[0].first == FAILURE_OPEN_INSTALLER);
      REQUIRE(after == before);
    } else if (fault.call == "move") {
      CheckNothingLost(before, after);
    } else {
      REQUIRE(session.createdDestination == 0);
      REQUIRE(after == before);
      REQUIRE(fs::exists(dest) == ((control & EXISTING_FILES) != 0));
    }
  }
  fs::remove_all(dest, ec);
  ResetUi();  // frees this input's records, so no leak is suspected
  return 0;
}
