// The builder's file layer on Windows, on Wine's file API: what tovipack.exe's
// release test cannot bring about from outside (a commit that fails part of
// the way), and what a Windows target refuses before anything is written.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/files/file_io.h"
#include "tools/files/system_win32.h"

namespace {

class WindowsOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    base_ = std::string(temp) + "tovi_outputs_" + std::to_string(GetCurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr)) << base_;
  }
  void TearDown() override { RemoveTree(base_); }

  // The layer's names are UTF-8; the fixture's calls are wide, as the layer's are.
  static std::wstring Wide(const std::string& name) {
    std::wstring wide(name.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return wide;
  }

  static void RemoveTree(const std::string& dir) {
    for (const std::string& name : builder::DirectoryEntries(dir)) {
      std::wstring path = Wide(dir + "\\" + name);
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(path.c_str())) RemoveTree(dir + "\\" + name);
    }
    RemoveDirectoryW(Wide(dir).c_str());
  }

  std::string Path(const char* name) const { return base_ + "\\" + name; }

  static void Write(const std::string& path, const std::string& content) {
    FILE* f = _wfopen(Wide(path).c_str(), L"wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }

  static std::string Read(const std::string& path) {
    std::string content;
    FILE* f = _wfopen(Wide(path).c_str(), L"rb");
    if (!f) return "<missing>";
    for (int c; (c = std::fgetc(f)) != EOF;) content.push_back(static_cast<char>(c));
    std::fclose(f);
    return content;
  }

  std::set<std::string> Entries() const {
    auto names = builder::DirectoryEntries(base_);
    return std::set<std::string>(names.begin(), names.end());
  }

  std::string base_;
};

// A commit of several files that fails part of the way puts back what it
// had done: the files replaced before the failure hold their old bytes.
TEST_F(WindowsOutputs, ACommitOfSeveralFilesIsAllOrNothing) {
  std::string paths[3] = {Path("a"), Path("b"), Path("c")};
  Write(paths[0], "old a");
  builder::OutputFile outputs[3];
  builder::OutputFile* all[3];
  std::string problem;
  for (int k = 0; k < 3; k++) {
    ASSERT_TRUE(outputs[k].Prepare(paths[k], &problem) && outputs[k].Open(&problem)) << problem;
    std::fputs("new", outputs[k].Stream());
    all[k] = &outputs[k];
  }
  // c becomes a directory with something in it: it cannot be set aside.
  ASSERT_TRUE(CreateDirectoryA(paths[2].c_str(), nullptr));
  Write(paths[2] + "\\inside", "kept");
  size_t failed = 99;
  EXPECT_FALSE(builder::CommitTogether(all, 3, &failed, &problem));
  EXPECT_EQ(failed, 2u);
  EXPECT_NE(problem.find("cannot be replaced"), std::string::npos) << problem;
  EXPECT_EQ(Read(paths[0]), "old a");
  EXPECT_EQ(Read(paths[1]), "<missing>");
  EXPECT_EQ(Read(paths[2] + "\\inside"), "kept");
  EXPECT_EQ(Entries(), (std::set<std::string>{"a", "c"}));

  // And when every file can be replaced, all are.
  RemoveTree(paths[2]);
  builder::OutputFile again[3];
  for (int k = 0; k < 3; k++) {
    ASSERT_TRUE(again[k].Prepare(paths[k], &problem) && again[k].Open(&problem)) << problem;
    std::fputs("new", again[k].Stream());
    all[k] = &again[k];
  }
  EXPECT_TRUE(builder::CommitTogether(all, 3, &failed, &problem)) << problem;
  for (const std::string& p : paths) EXPECT_EQ(Read(p), "new") << p;
  EXPECT_EQ(Entries(), (std::set<std::string>{"a", "b", "c"}));
}

// What Windows would refuse only at the commit, after all the work, and
// what must not be written at all, is refused when the output is prepared.
TEST_F(WindowsOutputs, TargetsThatCannotBeReplacedAreRefusedFirst) {
  Write(Path("read-only"), "old");
  ASSERT_TRUE(SetFileAttributesA(Path("read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryA(Path("folder").c_str(), nullptr));
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {Path("read-only"), "is read-only; clear its read-only attribute"},
      {Path("folder"), "is a directory, not a file"},
      {Path("folder") + "\\", "is a directory, not a file"},
      {Path("missing") + "\\x", "cannot be written: no such directory"},
      {Path("x") + ":stream", "a ':' past the drive names a stream"},
      {"", "the name is empty"},
  };
  for (const Case& c : cases) {
    builder::OutputFile output;
    std::string problem;
    EXPECT_FALSE(output.Prepare(c.path, &problem)) << c.path;
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.path << ": " << problem;
  }
  EXPECT_EQ(Read(Path("read-only")), "old");
  EXPECT_EQ(Entries(), (std::set<std::string>{"folder", "read-only"}));
}

// Marked for deletion until it is committed, a temporary file still reads
// back what was written, goes when discarded, and stays when committed.
TEST_F(WindowsOutputs, ATemporaryFileMarkedForDeletionReadsBackAndCommits) {
  std::string problem;
  {
    builder::OutputFile discarded;
    ASSERT_TRUE(discarded.Prepare(Path("never"), &problem) && discarded.Open(&problem)) << problem;
    std::fputs("bytes", discarded.Stream());
    builder::MappedFile written;
    ASSERT_TRUE(discarded.ReadBack(&written, &problem)) << problem;
    ASSERT_EQ(written.Size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.Data()), 5), "bytes");
    EXPECT_EQ(Entries().size(), 1u) << "the temporary file is there while it is written";
  }
  EXPECT_TRUE(Entries().empty()) << *Entries().begin();
  builder::OutputFile kept;
  ASSERT_TRUE(kept.Prepare(Path("kept"), &problem) && kept.Open(&problem)) << problem;
  std::fputs("bytes", kept.Stream());
  ASSERT_TRUE(kept.Commit(&problem)) << problem;
  EXPECT_EQ(Read(Path("kept")), "bytes");
  EXPECT_EQ(Entries(), (std::set<std::string>{"kept"}));
}

// Names in scripts outside any code page go through the whole layer: a
// folder made and listed, a file written, committed and read, and the
// rules on equal names, letter case included, as Windows compares it.
TEST_F(WindowsOutputs, NamesOutsideTheCodePageWorkThroughout) {
  std::string dir = Path("Папка 日本語 🎉");
  ASSERT_EQ(builder::MakeDirectory(dir), "");
  EXPECT_EQ(builder::KindOfPath(dir), builder::PathKind::Directory);
  std::string problem;
  builder::OutputFile output;
  ASSERT_TRUE(output.Prepare(dir + "\\Ёлка ✓.txt", &problem) && output.Open(&problem)) << problem;
  std::fputs("содержимое", output.Stream());
  ASSERT_TRUE(output.Commit(&problem)) << problem;
  EXPECT_EQ(builder::DirectoryEntries(dir), std::vector<std::string>{"Ёлка ✓.txt"});
  builder::MappedFile input;
  ASSERT_TRUE(input.Open(dir + "\\ЁЛКА ✓.TXT", &problem)) << problem;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(input.Data()), input.Size()), "содержимое");

  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Ёлка ✓.txt", "ёлка ✓.TXT", true},      // a file there: by its index
      {"новый ☃.bin", "НОВЫЙ ☃.BIN. ", true},  // not made yet: by its name as it will be
      {"новый ☃.bin", "новая ☃.bin", false},
      {"日本.bin", "日本.bin", true},
      {"🎉.bin", "🎈.bin", false},  // one surrogate of the pair apart
  };
  for (const Case& c : cases) {
    builder::OutputFile a, b;
    ASSERT_TRUE(a.Prepare(dir + "\\" + c.a, &problem) && b.Prepare(dir + "\\" + c.b, &problem)) << problem;
    EXPECT_EQ(builder::SameFile(a.Identity(), b.Identity()), c.same) << c.a << " and " << c.b;
  }
  EXPECT_EQ(builder::DirectoryEntries(dir), std::vector<std::string>{"Ёлка ✓.txt"});
}

// A temporary name is cut to fit on whole characters: never through the
// bytes of one, whatever the room, so it stays a name Windows can make.
TEST_F(WindowsOutputs, ATemporaryNameIsCutOnWholeCharacters) {
  const std::string name = "жё日本語🎉🎈ж日x🎉ёё日本語ж🎉🎈ж日x🎉.txt";
  for (size_t room = 13; room <= name.size() + 20; room++) {
    std::string temporary = builder::TemporaryNameFor(name, room);
    EXPECT_LE(temporary.size(), room) << room;
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, temporary.data(), static_cast<int>(temporary.size()),
                                  nullptr, 0),
              0)
        << room << ": " << temporary;
  }
}

// The console's relay gets its text in pieces cut anywhere: each piece it
// passes on ends on a whole character, and the pieces make the whole text.
TEST(ConsoleRelay, PiecesCutAnywhereEndOnWholeCharacters) {
  const std::string text = "a\xD0\x81\xE6\x97\xA5\xF0\x9F\x8E\x89z\xF0\x9F\x8E\x88\xD1\x91";  // aЁ日🎉z🎈ё
  for (size_t piece = 1; piece <= text.size(); piece++) {
    std::string passed, waiting;
    for (size_t at = 0; at < text.size(); at += piece) {
      waiting += text.substr(at, piece);
      size_t whole = builder::win32::WholeCharacters(waiting.data(), waiting.size());
      std::string part = waiting.substr(0, whole);
      EXPECT_TRUE(part.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, part.data(),
                                                      static_cast<int>(part.size()), nullptr, 0) > 0)
          << piece << " at " << at;
      EXPECT_LE(waiting.size() - whole, 3u);
      passed += part;
      waiting.erase(0, whole);
    }
    EXPECT_EQ(passed + waiting, text) << piece;
    EXPECT_TRUE(waiting.empty()) << piece;
  }
}

}  // namespace
