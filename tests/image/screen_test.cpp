// The import screen: banner, headings, map cells, progress line, termination question, closing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "image/image.h"

namespace {

// What the status line shows after StatusLine(text): the text padded with blanks to 80.
std::string statusText(const std::string& text) {
  // The subtraction is unsigned, so the text must not exceed 80 characters; a longer one would ask
  // for an enormous run of blanks.
  return text + std::string(80 - text.size(), ' ');
}

// (hz, ms) steps from the recorded tone changes; the last change must be the speaker off.
std::vector<std::pair<unsigned, uint64_t>> toneSteps(const FakePlatform& pc) {
  // A tone lasts until the next recorded change, so changes to 400 Hz at 0 ms, 100 Hz at 100 ms
  // and 0 Hz at 200 ms give {400, 100} and {100, 100}. The last change only supplies an end time
  // and is left out of the result, which is why callers check its frequency themselves.
  std::vector<std::pair<unsigned, uint64_t>> steps;
  // Adding to i rather than subtracting from the unsigned size keeps an empty recording from
  // looping.
  for (size_t i = 0; i + 1 < pc.tones.size(); ++i) {
    steps.push_back({pc.tones[i].hz, (pc.tones[i + 1].atNs - pc.tones[i].atNs) / 1000000});
  }
  return steps;
}

TEST(ImportScreen, ClearToBannerClearsAndWritesTheBannerWithoutLineEnd) {
  FakePlatform pc;
  clearToBanner();
  EXPECT_EQ(pc.clears, 1);
  EXPECT_EQ(pc.output, "Rivlane 2.2");
}

TEST(ImportScreen, HeadingsAreTwoDigitNumbersAtTheirPositions) {
  FakePlatform pc;
  drawMapHeadings();
  std::vector<std::pair<int, int>> moves;
  std::string text;
  // Each track is two columns wide, so the numbers touch: track 1 starts in column 3, track 2 in
  // column 5.
  for (int t = 1; t <= 35; ++t) {
    moves.push_back({2 * t + 1, 3});
    // Splitting the digits gives the leading zero, so 7 is expected as "07".
    text += std::to_string(t / 10) + std::to_string(t % 10);
  }
  // Sectors 0 to 20 take rows 4 to 24, directly below the track numbers in row 3.
  for (int s = 0; s <= 20; ++s) {
    moves.push_back({1, s + 4});
    text += std::to_string(s / 10) + std::to_string(s % 10);
  }
  EXPECT_EQ(pc.cursorMoves, moves);
  EXPECT_EQ(pc.output, text);
  EXPECT_EQ(pc.cursorMoves[34], std::make_pair(71, 3));  // "35" in columns 71-72
}

// The offset counts bytes in text memory with 160 bytes a row and a character and an attribute for
// each column. With column 2 * track + 1 and row sector + 4 it is (sector + 3) * 160 + 4 * track,
// so 18/0 gives 480 + 72 = 552.
struct CellCase {
  int track, sector;
  unsigned offset;
};

TEST(ImportScreen, CellsAreTwoCharacterStoresAndNothingElse) {
  const CellCase cases[] = {{1, 0, 484}, {35, 20, 3820}, {17, 20, 3748}, {18, 0, 552}};
  const CellState states[] = {Free, Skipped, Pending, Good, Bad};
  const uint8_t glyphs[] = {0x07, 0x08, 0x09, 0x0A, 0x3F};
  for (const CellCase& c : cases) {
    for (int k = 0; k < 5; ++k) {
      FakePlatform pc;
      // The filler differs from all five glyphs, so a store to an attribute byte or a neighbouring
      // cell shows up in the scan below.
      memset(pc.screenMemory, 0x55, sizeof pc.screenMemory);
      drawCell(c.track, c.sector, states[k]);
      for (unsigned i = 0; i < sizeof pc.screenMemory; ++i) {
        uint8_t want = (i == c.offset || i == c.offset + 2) ? glyphs[k] : 0x55;
        ASSERT_EQ(pc.screenMemory[i], want)
            << "offset " << i << " for " << c.track << "/" << c.sector << " state " << k;
      }
      EXPECT_TRUE(pc.output.empty());
      EXPECT_TRUE(pc.cursorMoves.empty());
    }
  }
  EXPECT_EQ(MapGlyphs[Free], 0x07);
  EXPECT_EQ(MapGlyphs[Bad], 0x3F);
}

TEST(ImportScreen, CellsLieInTheColumnsAndRowsOfTheirHeadings) {
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
      FakePlatform pc;
      drawCell(t, s, Good);
      // The search needs screen memory that starts as zeros and a nonzero glyph for Good; the
      // first nonzero byte is then the left half of the cell.
      unsigned first = 0;
      while (pc.screenMemory[first] == 0) ++first;
      ASSERT_EQ(first % 2, 0u) << "a character byte, not an attribute";
      // Offset 484 is character 242, which is column 242 % 80 + 1 = 3; its row is 484 / 160 + 1 =
      // 4.
      int column = static_cast<int>(first / 2 % 80) + 1;
      int row = static_cast<int>(first / 160) + 1;
      ASSERT_EQ(column, 2 * t + 1) << t << "/" << s;
      ASSERT_EQ(row, s + 4) << t << "/" << s;
      // A cell also fills the column to its right, so track 35 ends exactly at column 72.
      ASSERT_LE(column + 1, 72);
    }
  }
}

TEST(ImportScreen, ProgressIsTheFlooredPercentage) {
  struct Case {
    uint16_t transferred, toTransfer;
    const char* text;
  };
  // 682 of 683 is 99.85 percent and must not round up to 100. Its product 682 * 100 = 68200 does
  // not fit in 16 bits, although both arguments do. Nothing to transfer counts as finished, which
  // also keeps zero from being a divisor.
  const Case cases[] = {{1, 683, " 0% done."},     {682, 683, " 99% done."},
                        {683, 683, " 100% done."}, {342, 683, " 50% done."},
                        {0, 5, " 0% done."},       {0, 0, " 100% done."}};
  for (const Case& c : cases) {
    FakePlatform pc;
    showProgress(c.transferred, c.toTransfer);
    EXPECT_EQ(pc.output, statusText(c.text)) << c.transferred << " of " << c.toTransfer;
    ASSERT_FALSE(pc.cursorMoves.empty());
    EXPECT_EQ(pc.cursorMoves.front(), std::make_pair(1, 2));
  }
}

TEST(ImportScreen, PollTerminateWithoutKeysAsksNothing) {
  FakePlatform pc;
  EXPECT_FALSE(pollTerminate());
  EXPECT_TRUE(pc.output.empty());
  EXPECT_TRUE(pc.tones.empty());
}

TEST(ImportScreen, OnlyTheLastWaitingKeyCounts) {
  struct Case {
    std::vector<int> keys;
    const char* what;
  };
  // An extended key arrives as 0 followed by its scan code and has to be read as a pair; otherwise
  // the 27 in the last row would pass for ESC.
  const Case cases[] = {
      {{27, 'x'}, "ESC followed by another key"},
      {{'a'}, "a letter"},
      {{27, 0, 59}, "ESC followed by F1"},
      {{0, 27}, "an extended key whose scan code is 27"},
  };
  for (const Case& c : cases) {
    FakePlatform pc;
    pc.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_FALSE(pollTerminate()) << c.what;
    EXPECT_TRUE(pc.keys.empty()) << c.what << ": every waiting key is read";
    EXPECT_TRUE(pc.output.empty()) << c.what;
    EXPECT_TRUE(pc.tones.empty()) << c.what;
  }
}

// Keys in `keys` are waiting already; those in `later` are typed one by one while the program
// waits for a key.
class TypingPlatform : public FakePlatform {
 public:
  std::deque<int> later;
  int readKey() override {
    // Typed keys are handed over only once the waiting ones are used up. Placed in `keys` from the
    // start, they would be swallowed with the waiting keys before the question is asked.
    if (keys.empty() && !later.empty()) {
      keys.push_back(later.front());
      later.pop_front();
    }
    return FakePlatform::readKey();
  }
};

TEST(ImportScreen, TheQuestionSoundsFivePairsAndWaitsForYesOrNo) {
  struct Case {
    std::vector<int> waiting, typed;
    bool result;
  };
  // Each typed list ends with its only valid answer. If the pair 0, 'y' in the last row were taken
  // for a yes, the result would be true and keys would be left over.
  const Case cases[] = {
      {{27}, {'y'}, true},
      {{'q', 27}, {'Y'}, true},
      {{27}, {'n'}, false},
      {{27}, {'N'}, false},
      // Ignored: other letters, Enter, ESC, function and cursor keys, including an extended key
      // whose scan code is that of a letter.
      {{27}, {'q', 13, 27, 0, 59, 0, 72, 0, 'y', 0, 'N', 'n'}, false},
  };
  for (const Case& c : cases) {
    TypingPlatform pc;
    pc.keys.assign(c.waiting.begin(), c.waiting.end());
    pc.later.assign(c.typed.begin(), c.typed.end());
    EXPECT_EQ(pollTerminate(), c.result);
    EXPECT_TRUE(pc.keys.empty());
    // Nothing left here means the question read on past every ignored key and stopped at the
    // answer.
    EXPECT_TRUE(pc.later.empty());
    EXPECT_EQ(pc.output, statusText("Terminate disk transfer ? [Y/N]"));
    std::vector<std::pair<unsigned, uint64_t>> want;
    // Ten steps of 100 ms make the sound last one second.
    for (int i = 0; i < 5; ++i) {
      want.push_back({400, 100});
      want.push_back({100, 100});
    }
    EXPECT_EQ(toneSteps(pc), want);
    ASSERT_FALSE(pc.tones.empty());
    EXPECT_EQ(pc.tones.back().hz, 0u) << "ends with the speaker off";
    EXPECT_TRUE(pc.faults.empty());
  }
}

TEST(ImportScreen, FinishScreenSoundsSixPairsWaitsForAKeyAndClears) {
  FakePlatform pc;
  pc.keys = {0, 68};  // F10: its scan code is the letter D and must not reach the menu
  finishScreen("Transfer finished. Press a key.");
  EXPECT_TRUE(pc.keys.empty());
  std::vector<std::pair<unsigned, uint64_t>> want;
  // The pitch climbs with each pair, from 400 and 200 Hz to 2400 and 1200 Hz.
  for (unsigned k = 1; k <= 6; ++k) {
    want.push_back({k * 400, 100});
    want.push_back({k * 200, 100});
  }
  EXPECT_EQ(toneSteps(pc), want);
  ASSERT_FALSE(pc.tones.empty());
  EXPECT_EQ(pc.tones.back().hz, 0u);
  // The banner follows the padded message in the output, so the screen is cleared to the banner
  // only after the message has been shown.
  EXPECT_EQ(pc.output, statusText("Transfer finished. Press a key.") + "Rivlane 2.2");
  EXPECT_EQ(pc.clears, 1);
}

}  // namespace
