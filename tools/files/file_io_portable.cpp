// The parts of the file layer that are the same on every system: which
// identities are one file, the temporary names, an output's release, and
// the commit of several outputs as one. The system's own calls come from file_io_system.h.
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/file_io.h"
#include "files/file_io_system.h"

namespace builder {

namespace {

constexpr size_t TEMP_SUFFIX = 11;                 // ".tmp-XXXXXX"
constexpr size_t TEMP_OVERHEAD = 1 + TEMP_SUFFIX;  // and the leading dot
constexpr size_t CUT_FROM = 2 * TEMP_OVERHEAD;     // names this long keep their length

// The largest cut of name at or before at that splits no character. Names
// are UTF-8 on both systems (tovipack.exe makes its arguments so), and a
// cut there never splits a pair of UTF-16 surrogates either.
size_t CharacterBoundary(const std::string& name, size_t at) {
  while (at > 0 && at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) at--;
  return at;
}

}  // namespace

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.file == b.file && a.name == b.name;
}

std::string TemporaryNameFor(const std::string& name, size_t nameMax) {
  size_t keep = name.size();
  if (keep >= CUT_FROM) keep -= TEMP_OVERHEAD;  // as long as the name itself
  if (nameMax > TEMP_OVERHEAD && keep + TEMP_OVERHEAD > nameMax) keep = nameMax - TEMP_OVERHEAD;
  if (keep < name.size()) keep = CharacterBoundary(name, keep);
  return "." + name.substr(0, keep) + ".tmp-XXXXXX";
}

std::string LockNameFor(const std::string& name, size_t nameMax) {
  std::string temporary = TemporaryNameFor(name, nameMax);
  // ".lock" is shorter than the suffix it replaces: the name fits as well.
  return temporary.substr(0, temporary.size() - TEMP_SUFFIX) + ".lock";
}

std::string TemporarySuffix(uint64_t seed) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  for (int i = 0; i < 6; i++) {
    out += digits[seed % 62];
    seed /= 62;
  }
  return out;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::ReadBack(MappedFile* file, std::string* error) {
  if (!stream_ || std::fflush(stream_) != 0) {
    *error = std::string("cannot be written: ") + std::strerror(errno ? errno : EIO);
    return false;
  }
  return file->Map(fileno(stream_), error);
}

bool OutputFile::FinishWriting(std::string* error) {
  if (!stream_) {
    *error = "cannot be written";
    return false;
  }
  errno = 0;
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  if (ok && WritesThrough()) ok = CopyThrough(error);
  if (ok && !WritesThrough()) ok = KeepWhenClosed(error);
  int saved = errno;
  ok = (std::fclose(stream_) == 0) && ok;
  if (!ok && saved == 0) saved = errno;
  stream_ = nullptr;
  if (!ok && error->empty()) *error = std::string("cannot be written: ") + std::strerror(saved ? saved : EIO);
  return ok;
}

void OutputFile::Release() {
  os::ForgetTemporary(slot_);
  slot_ = -1;
  tempPath_.clear();
  if (throughDescriptor_ >= 0) os::CloseDescriptor(throughDescriptor_);
  throughDescriptor_ = -1;
  os::CloseFolder(folderHandle_);
  folderHandle_ = -1;
  folder_ = FileIdentity();
  prepared_ = false;
}

void OutputFile::Discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!tempPath_.empty()) os::RemoveTemporary(folderHandle_, tempPath_);
  Release();
}

bool OutputFile::Commit(std::string* error) {
  OutputFile* self = this;
  size_t failed = 0;
  return CommitTogether(&self, 1, &failed, error);
}

namespace {

// The lock of a commit of several files, taken before interrupts are held
// (waiting for it may be interrupted) and released when the commit is over.
class CommitTurn {
 public:
  ~CommitTurn() {
    if (held_) os::UnlockCommits(lock_, output_);
  }
  std::string Take(const std::string& output) {
    std::string problem = os::LockCommits(output, &lock_);
    held_ = problem.empty();
    output_ = output;
    return problem;
  }

 private:
  bool held_ = false;
  intptr_t lock_ = 0;
  std::string output_;
};

}  // namespace

bool CommitTogether(OutputFile* const* files, size_t count, size_t* failed, std::string* error) {
  auto discardAll = [&]() {
    for (size_t i = 0; i < count; i++) files[i]->Discard();
  };
  // One output alone replaces its file in one rename; several take turns.
  CommitTurn turn;
  if (count > 1) {
    for (size_t k = 0; k < count; k++) {
      if (files[k]->WritesThrough()) continue;
      std::string problem = turn.Take(files[k]->path_);
      if (!problem.empty()) {
        *failed = k;
        *error = "cannot be written: " + problem;
        discardAll();
        return false;
      }
      break;
    }
  }
  os::InterruptsHeld held;
  auto fail = [&](size_t k, const std::string& problem) {
    *failed = k;
    *error = problem;
    discardAll();
    return false;
  };
  // The folder each goes to is still the one its temporary file is in.
  for (size_t k = 0; k < count; k++) {
    OutputFile* f = files[k];
    if (f->WritesThrough() || f->FolderUnchanged()) continue;
    std::string folder = f->path_.substr(0, f->path_.size() - BaseName(f->path_).size());
    return fail(k, "cannot be written: its folder " + (folder.empty() ? std::string(".") : folder) +
                       " was moved or replaced while the command ran; nothing was written");
  }
  // Renamed files first, each replaced file set aside under a spare name
  // until all are in place; the files written through, which cannot be
  // taken back, last.
  struct Placed {
    bool placed = false;
    std::string spare;  // where the file it replaced waits
  };
  std::vector<Placed> placed(count);
  auto putBack = [&](size_t upTo) {
    for (size_t j = upTo; j-- > 0;) {
      OutputFile* f = files[j];
      if (!placed[j].spare.empty()) {
        os::MoveReplacing(placed[j].spare, f->path_);
      } else if (placed[j].placed) {
        os::RemoveFile(f->path_);
      }
    }
  };
  for (size_t k = 0; k < count; k++) {
    OutputFile* f = files[k];
    if (f->WritesThrough()) continue;
    std::string problem;
    if (!f->FinishWriting(&problem)) {
      putBack(k);
      return fail(k, problem);
    }
    if (count > 1 && os::Exists(f->path_)) {
      problem = os::SetAside(f->path_, &placed[k].spare);
      if (!problem.empty()) {
        putBack(k);
        return fail(k, "cannot be replaced: " + problem);
      }
    }
    problem = os::MoveReplacing(f->tempPath_, f->path_);
    if (!problem.empty()) {
      putBack(k + 1);
      return fail(k, "cannot be written: " + problem);
    }
    placed[k].placed = true;
    f->Release();
    if (k + 1 < count) os::PauseBetweenRenames();
  }
  for (size_t k = 0; k < count; k++) {
    OutputFile* f = files[k];
    if (!f->WritesThrough()) continue;
    std::string problem;
    if (!f->FinishWriting(&problem)) {
      putBack(count);
      return fail(k, problem);
    }
    f->Release();
  }
  for (const Placed& p : placed)
    if (!p.spare.empty()) os::RemoveFile(p.spare);
  return true;
}

}  // namespace builder
