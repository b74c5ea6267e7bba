/*
 * Checks the command texts that FormatProgmanCommand writes for each step, and each step's stop
 * flag in ProgmanSteps, against a table written out by hand. The Format helper supplies the buffer
 * and expects success, so the tests that use it compare whole strings. The remaining tests call
 * the function directly to pin its refusals: a return of 0 and an empty buffer rather than a cut
 * command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "progman/progman_commands.h"

namespace {

const char* const kDir = "c:\\program files\\tovi chat";

struct Expected {
  const char* newShell;
  const char* oldShell;
  int stop;
};

// Every text in sending order, for a destination with blanks, which goes in
// unchanged between the quotes.
const Expected kCommands[PROGMAN_STEP_COUNT] = {
    {R"([CreateGroup("Tovi")])", R"([CreateGroup("Tovi")])", 1},
    {R"([ShowGroup("Tovi",1)])", R"([ShowGroup("Tovi",1)])", 0},
    {R"([ReplaceItem("Tovi32")])", R"([ReplaceItem("Tovi32")])", 0},
    {R"([AddItem("c:\program files\tovi chat\Tovi32.exe","Tovi32",,0,,,"c:\program files\tovi chat")])",
     R"([AddItem("c:\program files\tovi chat\Tovi32.exe","Tovi32",,0,,,"c:\program files\tovi chat")])",
     1},
    {R"([ReplaceItem("Tovi Help")])", R"([ReplaceItem("Tovi Help")])", 0},
    {R"([AddItem("c:\program files\tovi chat\Tovi.hlp","Tovi Help",,0,,,"c:\program files\tovi chat")])",
     R"([AddItem("c:\program files\tovi chat\Tovi.hlp","Tovi Help",,0,,,"c:\program files\tovi chat")])",
     1},
    {R"([ReplaceItem("IRC Intro")])", R"([ReplaceItem("IRC Intro")])", 0},
    {R"([AddItem("c:\program files\tovi chat\IRCintro.hlp","IRC Intro",,0,,,"c:\program files\tovi chat")])",
     R"([AddItem("c:\program files\tovi chat\IRCintro.hlp","IRC Intro",,0,,,"c:\program files\tovi chat")])",
     1},
    {R"([ReplaceItem("Readme.txt")])", R"([ReplaceItem("Readme.txt")])", 0},
    {R"([AddItem("c:\program files\tovi chat\readme.txt","Readme.txt",,,,,"c:\program files\tovi chat")])",
     R"([AddItem("c:\program files\tovi chat\readme.txt","Readme.txt","write.exe",0,,,"c:\program files\tovi chat")])",
     1},
    {R"([ReplaceItem("Versions.txt")])", R"([ReplaceItem("Versions.txt")])", 0},
    {R"([AddItem("c:\program files\tovi chat\versions.txt","Versions.txt",,,,,"c:\program files\tovi chat")])",
     R"([AddItem("c:\program files\tovi chat\versions.txt","Versions.txt","write.exe",0,,,"c:\program files\tovi chat")])",
     1},
};

// A refusal is reported without ending the test, and the text is copied into the returned string
// before the local buffer goes. Messages count steps from 1, the index from 0.
std::string Format(int step, const char* dir, long newShell) {
  char out[PROGMAN_COMMAND_BUFFER];
  EXPECT_EQ(FormatProgmanCommand(out, sizeof out, step, dir, newShell), 1) << "step " << step + 1;
  return out;
}

TEST(ProgmanCommands, EveryStepByteExactForBothShells) {
  for (int step = 0; step < PROGMAN_STEP_COUNT; step++) {
    SCOPED_TRACE("step " + std::to_string(step + 1));
    EXPECT_EQ(Format(step, kDir, 1), kCommands[step].newShell);
    EXPECT_EQ(Format(step, kDir, 0), kCommands[step].oldShell);
    EXPECT_EQ(ProgmanSteps[step].stopOnFailure, kCommands[step].stop);
  }
}

// The directory appears twice in an AddItem command: 2 * 299 characters plus 60 fixed ones give
// the 658 expected below. A longer name or file in the table changes that number.
TEST(ProgmanCommands, LongestDestinationFitsTheBuffer) {
  const std::string dir(299, 'd');
  size_t longest = 0;
  for (int step = 0; step < PROGMAN_STEP_COUNT; step++) {
    for (long shell : {0L, 1L}) {
      std::string text = Format(step, dir.c_str(), shell);
      longest = std::max(longest, text.size());
    }
  }
  // The old shell's versions.txt item, with the directory twice.
  EXPECT_EQ(longest, 658u);
  EXPECT_EQ(Format(11, dir.c_str(), 0),
            "[AddItem(\"" + dir + "\\versions.txt\",\"Versions.txt\",\"write.exe\",0,,,\"" + dir +
                "\")]");
}

TEST(ProgmanCommands, TooSmallBufferGivesNoCutCommand) {
  const std::string full = Format(3, kDir, 1);
  // Exactly the text and its terminator: fits. One less: refused, left empty.
  std::vector<char> exact(full.size() + 1, 'x');
  // Step 3 gives 93 characters here, so 94 bytes suffice and 93 do not. A failure must end the
  // test, because the next line reads up to a terminator that the 'x' fill lacks.
  ASSERT_EQ(FormatProgmanCommand(exact.data(), exact.size(), 3, kDir, 1), 1);
  EXPECT_EQ(std::string(exact.data()), full);

  std::vector<char> shorter(full.size(), 'x');
  EXPECT_EQ(FormatProgmanCommand(shorter.data(), shorter.size(), 3, kDir, 1), 0);
  EXPECT_EQ(shorter[0], 0);
}

TEST(ProgmanCommands, StepOutsideTheTableIsRefused) {
  // The old content makes the check for an empty string meaningful: out[0] is 's' until the call
  // clears it.
  char out[PROGMAN_COMMAND_BUFFER] = "stale";
  EXPECT_EQ(FormatProgmanCommand(out, sizeof out, -1, kDir, 1), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(FormatProgmanCommand(out, sizeof out, PROGMAN_STEP_COUNT, kDir, 1), 0);
}

}  // namespace
