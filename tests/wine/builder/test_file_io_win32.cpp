// The builder's file layer on Windows, on Wine's file API: what tovipack.exe's
// release test cannot bring about from outside (a commit that fails part of
// the way), and what a Windows target refuses before anything is written.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

#include "tools/files/file_io.h"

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

  static void RemoveTree(const std::string& dir) {
    for (const std::string& name : builder::DirectoryEntries(dir)) {
      std::string path = dir + "\\" + name;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileA(path.c_str())) RemoveTree(path);
    }
    RemoveDirectoryA(dir.c_str());
  }

  std::string Path(const char* name) const { return base_ + "\\" + name; }

  static void Write(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }

  static std::string Read(const std::string& path) {
    std::string content;
    FILE* f = std::fopen(path.c_str(), "rb");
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

}  // namespace
