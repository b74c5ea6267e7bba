#include "cli/command_files.h"

#include "pe/release_info.h"
#include "text_format.h"

using builder::MappedFile;

namespace {
constexpr uint64_t INSTALLER_SIZE_LIMIT = 0x80000000ull;
}
using builder::OutputFile;
using text::Format;
using text::Grouped;

bool OpenInput(const Context& c, const std::string& path, const char* emptyProblem, MappedFile* file,
               int* exitCode, const std::string& missingRemedy, const char* tooLarge) {
  std::string problem;
  if (!file->Open(path, &problem)) {
    if (problem.compare(0, 12, "no such file") == 0) problem += missingRemedy;
    *exitCode = Fail(c, path, problem, FailureCode::CannotRead);
    return false;
  }
  if (file->Size() == 0) {
    *exitCode = Fail(c, path, emptyProblem, FailureCode::Empty);
    return false;
  }
  if (file->Size() > MEMBER_SIZE_LIMIT) {
    *exitCode = Fail(c, path, Format("is 4 GiB or larger (%s bytes): %s", Grouped(file->Size()).c_str(), tooLarge),
                     FailureCode::TooLarge);
    return false;
  }
  return true;
}

bool OpenInstaller(const Context& c, const std::string& path, MappedFile* file, int* exitCode) {
  if (!OpenInput(c, path, "is empty: not an installer", file, exitCode, "",
                 "not an installer, which is a 32-bit Windows program and far smaller"))
    return false;
  // The installer keeps its own file's size in a signed 32-bit field.
  if (file->Size() >= INSTALLER_SIZE_LIMIT) {
    *exitCode = Fail(c, path, Format("is 2 GiB or larger (%s bytes): not an installer, which reads files below "
                                     "2 GiB",
                                     Grouped(file->Size()).c_str()),
                     FailureCode::TooLarge);
    return false;
  }
  return true;
}

bool PrepareOutput(const Context& c, const std::string& path, OutputFile* file, int* exitCode) {
  std::string problem;
  if (file->Prepare(path, &problem)) return true;
  *exitCode = Fail(c, path, problem);
  return false;
}

bool OpenOutput(const Context& c, const std::string& path, OutputFile* file, int* exitCode) {
  std::string problem;
  if (file->Open(&problem)) return true;
  *exitCode = Fail(c, path, problem);
  return false;
}

FILE* ReportStream(const Context& c, std::initializer_list<const OutputFile*> outputs) {
  for (const OutputFile* o : outputs)
    if (o && builder::WritesTo(o->Identity(), c.out)) return c.err;
  return c.out;
}

int FindInstallerPayload(const Context& c, const std::string& path, const unsigned char* data, uint64_t size,
                         PayloadLayout* layout) {
  // A whole PE file, or no PE file at all, without its payload is not an
  // installer; one shorter than its PE header says may be one cut short.
  release::PeFacts pe = release::ReadPeFacts(data, size);
  bool mayBeCutShort = pe.isPe && size < pe.describedEnd;
  FailureCode code = FailureCode::None;
  std::string problem = LocatePayload(data, size, layout, mayBeCutShort, &code);
  if (!problem.empty()) return Fail(c, path, problem + " (see 'tovipack verify --help' for what to do)", code);
  return EXIT_OK;
}

int OpenInstallerPayload(const Context& c, const std::string& path, MappedFile* installer, PayloadLayout* layout) {
  int code = EXIT_OK;
  if (!OpenInstaller(c, path, installer, &code)) return code;
  return FindInstallerPayload(c, path, installer->Data(), installer->Size(), layout);
}
