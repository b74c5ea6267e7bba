/*
 * Checks that SystemLibraryPath, given a buffer already holding a directory and the length
 * reported for it, appends a file name in place or refuses. Fits and TooLong build the two states
 * the buffer can arrive in. On success the call returns 1 and the buffer holds the joined path; on
 * refusal it returns 0 and the buffer is an empty string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/system_library_path.h"

namespace {

const size_t BUFFER = 32;

// What GetSystemDirectoryA leaves: the directory when it fits, else
// nothing usable, with its return value beside it.
struct Written {
  char buffer[BUFFER];
  size_t length;
};

Written Fits(const char* directory) {
  Written w;
  // Non-zero filler behind the text, so that a joined path left without its terminator would not
  // compare equal by luck.
  std::memset(w.buffer, 'x', sizeof w.buffer);
  std::snprintf(w.buffer, sizeof w.buffer, "%s", directory);
  w.length = std::strlen(directory);
  return w;
}

Written TooLong(size_t needed) {
  Written w;
  std::memset(w.buffer, 'x', sizeof w.buffer);  // no terminator anywhere
  w.length = needed;
  return w;
}

TEST(SystemLibraryPath, WholePathOrNone) {
  struct Case {
    const char* what;
    Written written;
    const char* name;
    const char* expected;  // nullptr: no path
  } cases[] = {
      {"the usual directory", Fits("C:\\windows\\system32"), "Ctl3d32.dll", "C:\\windows\\system32\\Ctl3d32.dll"},
      {"a directory ending in a separator", Fits("C:\\"), "Ctl3d32.dll", "C:\\Ctl3d32.dll"},
      {"the path fills the buffer exactly", Fits("C:\\abcdefghijklmnop"), "Ctl3d32.dll",
       "C:\\abcdefghijklmnop\\Ctl3d32.dll"},
      {"one character more than the buffer holds", Fits("C:\\abcdefghijklmnopq"), "Ctl3d32.dll", nullptr},
      {"only the separator does not fit", Fits("C:\\abcdefghijklmnopqrstuvwxyz12"), "", nullptr},
      {"the directory did not fit", TooLong(BUFFER + 1), "Ctl3d32.dll", nullptr},
      {"the directory needs exactly the buffer", TooLong(BUFFER), "Ctl3d32.dll", nullptr},
      {"GetSystemDirectoryA failed", Fits(""), "Ctl3d32.dll", nullptr},
      {"a length that disagrees with the text", {{'C', ':', 0}, 5}, "Ctl3d32.dll", nullptr},
  };
  for (auto& c : cases) {
    int made = SystemLibraryPath(c.written.buffer, sizeof c.written.buffer, c.written.length, c.name);
    if (c.expected) {
      EXPECT_EQ(made, 1) << c.what;
      EXPECT_EQ(std::string(c.written.buffer), c.expected) << c.what;
    } else {
      EXPECT_EQ(made, 0) << c.what;
      EXPECT_EQ(c.written.buffer[0], 0) << c.what << ": a cut path is left behind";
    }
  }
}

}  // namespace
