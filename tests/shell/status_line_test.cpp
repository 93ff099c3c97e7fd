// The status line: row 2, always exactly 80 characters.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "shell/shell.h"

namespace {

// Tabs and line feeds pass through and count as one character each: "tab\tand\nnewline" is 15 long
// and gets 65 blanks. A null text gives a blank line.
TEST(StatusLine, WritesTheTextPaddedOrCutToEightyCharactersOnRowTwo) {
  const std::string long200(200, 'L');
  // The last character differs from the rest, so losing the 80th would show.
  const std::string exact80 = std::string(79, 'e') + "!";
  struct Case {
    const char* text;
    std::string shown;
  } cases[] = {
      {"", std::string(80, ' ')},
      {nullptr, std::string(80, ' ')},
      {"Reading track 18", "Reading track 18" + std::string(64, ' ')},
      {exact80.c_str(), exact80},
      {long200.c_str(), std::string(80, 'L')},
      {"tab\tand\nnewline", "tab\tand\nnewline" + std::string(65, ' ')},
  };
  for (const Case& c : cases) {
    // A new fake for each case keeps the count of cursor moves at one and the output free of
    // earlier text.
    FakePlatform fake;
    StatusLine(c.text);
    ASSERT_EQ(fake.cursorMoves.size(), 1u);
    EXPECT_EQ(fake.cursorMoves[0], std::make_pair(1, 2));
    EXPECT_EQ(fake.output, c.shown) << (c.text ? c.text : "(null)");
  }
}

}  // namespace
