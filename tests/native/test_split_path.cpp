/*
 * Runs SplitPathParts over a table of paths and compares the four strings it leaves in a
 * PathParts: drive, dir, name and ext. Joined in that order, the expected parts of each table row
 * give the path back, separators and dots included. A final "." or ".." belongs to dir, and only
 * the last dot of a name starts ext.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/split_path.h"

namespace {

TEST(SplitPath, Table) {
  struct Case {
    std::string path;
    const char *drive, *dir, *name, *ext;
  };
  const Case cases[] = {
      {"c:\\tovi\\tovi32.exe", "c:", "\\tovi\\", "tovi32", ".exe"},
      {"d:\\a\\b\\readme.txt", "d:", "\\a\\b\\", "readme", ".txt"},
      {"c:/mixed\\seps/urls.ini", "c:", "/mixed\\seps/", "urls", ".ini"},
      {"c:\\my.ini\\tovi\\file", "c:", "\\my.ini\\tovi\\", "file", ""},
      {"archive.tar.gz", "", "", "archive.tar", ".gz"},
      {"c:", "c:", "", "", ""},
      {"c:\\", "c:", "\\", "", ""},
      {"c:\\tovi\\..", "c:", "\\tovi\\..", "", ""},
      {"c:\\tovi\\.", "c:", "\\tovi\\.", "", ""},
      {"\\\\server\\share\\f.hlp", "", "\\\\server\\share\\", "f", ".hlp"},
      {"c:\\dir\\.profile", "c:", "\\dir\\", "", ".profile"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    PathParts p;
    SplitPathParts(c.path.c_str(), &p);
    EXPECT_STREQ(p.drive, c.drive) << c.path;
    EXPECT_STREQ(p.dir, c.dir) << c.path;
    EXPECT_STREQ(p.name, c.name) << c.path;
    EXPECT_STREQ(p.ext, c.ext) << c.path;
  }
}

TEST(SplitPath, OnlyTheFirst260CharactersCountAndPartsAreCut) {
  std::string longName(300, 'n');
  PathParts p;
  SplitPathParts(("c:\\" + longName + ".txt").c_str(), &p);
  // 260 characters: "c:", "\", and 257 of the name; the extension is beyond.
  EXPECT_STREQ(p.dir, "\\");
  // Two limits apply in turn: the 260-character limit leaves 257 of the 300 n's, then the name
  // part keeps 255 of those.
  EXPECT_EQ(std::string(p.name), std::string(255, 'n'));
  EXPECT_STREQ(p.ext, "");
}

}  // namespace
