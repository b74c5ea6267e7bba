#include <gtest/gtest.h>

#include <string>

#include "ui/suggest_destination.h"

namespace {

const char* const kInstaller = "D:\\Downloads\\New Stuff\\Setup32.EXE";

std::string Suggest(const std::string& current, const char* installer = kInstaller) {
  char out[300];
  SuggestDestinationText(current.c_str(), installer, out, sizeof out);
  return out;
}

struct Case {
  const char* current;
  const char* expected;
};

TEST(SuggestDestination, FollowsTheCurrentDirectory) {
  const Case cases[] = {
      {"c:\\apps", "c:\\apps\\tovi"},
      {"c:\\", "c:\\tovi"},              // the drive root has its separator already
      {"c:\\apps\\", "c:\\apps\\tovi"},
      {"x:", "x:\\tovi"},                // two characters count as a path
      {"C:\\Apps\\Chat", "c:\\apps\\chat\\tovi"},
      {"c:\\mytovi", "c:\\mytovi\\tovi"},  // "tovi" only counts after a separator
      // Already below a tovi directory: the directory itself.
      {"c:\\tovi", "c:\\tovi"},
      {"c:\\apps\\tovi\\old", "c:\\apps\\tovi\\old"},
      {"c:\\tovi32", "c:\\tovi32"},
      {"D:\\TOVI", "d:\\tovi"},          // lower-cased before the test
  };
  for (const Case& c : cases) EXPECT_EQ(Suggest(c.current), c.expected) << c.current;
}

TEST(SuggestDestination, NoCurrentDirectoryFallsBackToTheInstallersOwn) {
  // The installer's letter case is kept.
  EXPECT_EQ(Suggest(""), "D:\\Downloads\\New Stuff\\tovi");
  EXPECT_EQ(Suggest("c"), "D:\\Downloads\\New Stuff\\tovi");
  EXPECT_EQ(Suggest("", "C:\\SETUP32.EXE"), "C:\\tovi");
}

TEST(SuggestDestination, LongDirectoryIsCutButNeverGetsAPartialTovi) {
  // 294 characters take "\tovi" and fill the 299 exactly.
  const std::string fits = "c:\\" + std::string(291, 'a');
  EXPECT_EQ(Suggest(fits), fits + "\\tovi");

  const std::string tooLong = "c:\\" + std::string(292, 'a');
  EXPECT_EQ(Suggest(tooLong), tooLong);

  // Only 299 characters of the current directory count.
  const std::string huge = "c:\\" + std::string(400, 'b');
  EXPECT_EQ(Suggest(huge), huge.substr(0, 299));
}

TEST(SuggestDestination, SmallOutputBufferIsNeverOverrun) {
  char out[8];
  SuggestDestinationText("c:\\apps", kInstaller, out, sizeof out);
  EXPECT_STREQ(out, "c:\\apps");
  SuggestDestinationText("", kInstaller, out, sizeof out);
  EXPECT_STREQ(out, "");  // the installer's directory does not fit: nothing
}

}  // namespace
