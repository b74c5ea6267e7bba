// The Program Manager commands put the destination directory between double
// quotes without escaping. That is safe only because no directory whose name
// holds a double quote can be made or found, so such a destination fails
// when the install creates it and never reaches the commands.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "engine/file_system.h"

namespace {

class QuotePath : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    base_ = std::string(temp) + "tovi_quote_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(FsCreateDirectory(base_.c_str()));
  }
  void TearDown() override { RemoveDirectoryA(base_.c_str()); }

  std::string base_;
};

TEST_F(QuotePath, NoDirectoryNameCanHoldADoubleQuote) {
  const char* const names[] = {"tovi\"chat", "\"tovi\"", "tovi chat\"", "\"",
                               "tovi\"),[AddItem(\"x"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string path = base_ + "\\" + name;
    EXPECT_FALSE(FsExists(path.c_str()));
    SetLastError(0);
    EXPECT_FALSE(FsCreateDirectory(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(FsExists(path.c_str()));

    // The same name without its quotes is a good name: the quote alone is refused.
    std::string plain = base_ + "\\";
    for (const char* c = name; *c; c++)
      if (*c != '"') plain += *c;
    if (plain.size() > base_.size() + 1) {
      EXPECT_TRUE(FsCreateDirectory(plain.c_str()));
      EXPECT_TRUE(FsRemoveDirectory(plain.c_str()));
    }
  }
}

TEST_F(QuotePath, AQuoteDeeperInThePathIsRefusedToo) {
  const std::string parent = base_ + "\\tovi\"old";
  const std::string child = parent + "\\tovi";
  EXPECT_FALSE(FsCreateDirectory(parent.c_str()));
  EXPECT_FALSE(FsCreateDirectory(child.c_str()));
  EXPECT_FALSE(FsExists(child.c_str()));
}

}  // namespace
