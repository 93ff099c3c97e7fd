// The text screen model: DOS teletype output, screen memory stores, and code page 437 glyphs.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "console/console.h"

namespace {

using host::ConsoleModel;

void write(ConsoleModel& model, const std::string& text) {
  model.write(text.data(), text.size());
}

// The character at a cell, columns and rows from 1.
uint8_t charAt(const ConsoleModel& model, int column, int row) {
  // A cell takes two bytes, the character at the even offset and its attribute at the odd one.
  // Column 80 of row 25 gives (24 * 80 + 79) * 2 = 3998, so the screen ends at offset 3999.
  return model.peek(static_cast<unsigned>(((row - 1) * 80 + (column - 1)) * 2));
}
uint8_t attributeAt(const ConsoleModel& model, int column, int row) {
  return model.peek(static_cast<unsigned>(((row - 1) * 80 + (column - 1)) * 2 + 1));
}

std::string blanks(size_t n) {
  return std::string(n, ' ');
}

TEST(ConsoleModel, StartsBlankInLightGreyWithTheCursorHome) {
  ConsoleModel model;
  EXPECT_EQ(model.cursorColumn(), 1);
  EXPECT_EQ(model.cursorRow(), 1);
  // 80 * 25 cells of two bytes make 4000. The assertions stop at the first wrong cell instead of
  // reporting up to 2000 of them.
  for (unsigned offset = 0; offset < 4000; offset += 2) {
    ASSERT_EQ(model.peek(offset), ' ') << offset;
    ASSERT_EQ(model.peek(offset + 1), 0x07) << offset;
  }
}

struct CursorCase {
  const char* name;
  std::string output;
  int column, row;  // where the cursor ends, from 1
};

void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputMovesTheCursor : public testing::TestWithParam<CursorCase> {};

TEST_P(OutputMovesTheCursor, AsTheDosConsoleDoes) {
  ConsoleModel model;
  write(model, GetParam().output);
  EXPECT_EQ(model.cursorColumn(), GetParam().column);
  EXPECT_EQ(model.cursorRow(), GetParam().row);
}

// The wrap comes with the eightieth character, not with the one after it: 79 leave the cursor in
// column 80, 80 leave it in column 1 of the next row, where a backspace has nowhere to go. Of 30
// line feeds from row 1, 24 reach row 25 and the other six keep the cursor there.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputMovesTheCursor,
    testing::Values(
        CursorCase{"Text", "abc", 4, 1}, CursorCase{"CarriageReturnToColumnOne", "abc\r", 1, 1},
        CursorCase{"LineFeedKeepsTheColumn", "abc\n", 4, 2}, CursorCase{"CrLf", "abc\r\n", 1, 2},
        CursorCase{"BackspaceOneLeft", "abc\b", 3, 1},
        CursorCase{"BackspaceStopsAtColumnOne", "a\b\b\b", 1, 1},
        CursorCase{"BackspaceDoesNotGoBackAcrossAWrap", std::string(80, 'x') + "\b", 1, 2},
        CursorCase{"BellMakesNoGlyph", "ab\a", 3, 1},
        CursorCase{"EightiethColumnWraps", std::string(80, 'x'), 1, 2},
        CursorCase{"SeventyNineColumnsDoNot", std::string(79, 'x'), 80, 1},
        CursorCase{"LineFeedsStopAtTheLastRow", std::string(30, '\n'), 1, 25},
        CursorCase{"WrapOnTheLastRowStaysThere", std::string(24, '\n') + std::string(80, 'x'), 1,
                   25}),
    [](const testing::TestParamInfo<CursorCase>& info) { return info.param.name; });

TEST(ConsoleModel, BackspaceDoesNotErase) {
  ConsoleModel model;
  write(model, "abc\b");
  EXPECT_EQ(model.rowText(1), "abc" + blanks(77));
  // The backspace only moved the cursor onto the c, so the next character replaces it.
  write(model, "X");
  EXPECT_EQ(model.rowText(1), "abX" + blanks(77));
}

TEST(ConsoleModel, ControlBytesThatActAreNotShown) {
  ConsoleModel model;
  // The bell takes no cell, so "ab" is on the row when the carriage return goes back to column 1,
  // and the c then overwrites the a.
  write(model, "a\ab\rc");
  EXPECT_EQ(model.rowText(1), "cb" + blanks(78));
}

TEST(ConsoleModel, OtherControlBytesAreShownAsGlyphs) {
  ConsoleModel model;
  // The array has no terminator, so its size is exactly the five bytes, zero included. The cast is
  // needed because 0xFF does not fit a signed char inside braces.
  const char text[] = {1, 0x0C, 0x1B, 0, static_cast<char>(0xFF)};
  model.write(text, sizeof text);
  EXPECT_EQ(charAt(model, 1, 1), 1);
  EXPECT_EQ(charAt(model, 2, 1), 0x0C);
  EXPECT_EQ(charAt(model, 3, 1), 0x1B);
  EXPECT_EQ(charAt(model, 4, 1), 0);
  EXPECT_EQ(charAt(model, 5, 1), 0xFF);
  EXPECT_EQ(model.cursorColumn(), 6);
  // The cells keep bytes 0 and 0xFF apart; as text the first shows as an ordinary space and the
  // second as a no-break space.
  EXPECT_EQ(model.rowText(1), "☺♀← \u00A0" + blanks(75));
}

TEST(ConsoleModel, LongTextContinuesOnTheNextRow) {
  ConsoleModel model;
  std::string line(80, '-');
  write(model, line + "next");
  EXPECT_EQ(model.rowText(1), line);
  EXPECT_EQ(model.rowText(2), "next" + blanks(76));
}

TEST(ConsoleModel, LineFeedOnTheLastRowScrollsInABlankRowOfTheCurrentColour) {
  ConsoleModel model;
  for (int row = 1; row <= 25; ++row) {
    write(model, "row " + std::to_string(row));
    // Row 25 gets no line end here, since that would scroll the screen before the colour is
    // changed.
    if (row < 25) write(model, "\r\n");
  }
  // The colour is set between the text and the scroll. The new bottom row therefore takes 0x1E,
  // while "row 25" moves up to row 24 with its own 0x07.
  model.setAttribute(0x1E);
  write(model, "\r\n");
  EXPECT_EQ(model.rowText(1), "row 2" + blanks(75));
  EXPECT_EQ(model.rowText(24), "row 25" + blanks(74));
  EXPECT_EQ(model.rowText(25), blanks(80));
  EXPECT_EQ(attributeAt(model, 1, 25), 0x1E);
  EXPECT_EQ(attributeAt(model, 80, 25), 0x1E);
  EXPECT_EQ(attributeAt(model, 1, 24), 0x07);
  EXPECT_EQ(model.cursorRow(), 25);
}

TEST(ConsoleModel, WritingTheLastCellScrollsTheScreen) {
  ConsoleModel model;
  write(model, "top");
  model.gotoXY(1, 25);
  // The eightieth character fills the last cell and wraps at once. There is no row 26, so the
  // screen scrolls, the line ends up on row 24 and the cursor stays on a blank row 25.
  write(model, std::string(80, '='));
  EXPECT_EQ(model.rowText(24), std::string(80, '='));
  EXPECT_EQ(model.rowText(25), blanks(80));
  EXPECT_EQ(model.rowText(1), blanks(80)) << "the row with 'top' left the screen";
  EXPECT_EQ(model.cursorColumn(), 1);
  EXPECT_EQ(model.cursorRow(), 25);
}

TEST(ConsoleModel, OutputTakesTheCurrentAttribute) {
  ConsoleModel model;
  model.setAttribute(0x4F);
  write(model, "a");
  EXPECT_EQ(attributeAt(model, 1, 1), 0x4F);
  // Setting the attribute recolours nothing by itself; the cell that was not written keeps the
  // starting grey.
  EXPECT_EQ(attributeAt(model, 2, 1), 0x07);
}

TEST(ConsoleModel, ClearBlanksInTheCurrentAttributeAndHomesTheCursor) {
  ConsoleModel model;
  write(model, "some text\r\nmore");
  // The attribute changes after the text is written, so the 0x17 expected everywhere below can
  // only come from clear().
  model.setAttribute(0x17);
  model.clear();
  EXPECT_EQ(model.cursorColumn(), 1);
  EXPECT_EQ(model.cursorRow(), 1);
  for (unsigned offset = 0; offset < 4000; offset += 2) {
    ASSERT_EQ(model.peek(offset), ' ');
    ASSERT_EQ(model.peek(offset + 1), 0x17);
  }
}

// The first pair is what gotoXY is given, the second where the cursor must end after clamping.
struct GotoCase {
  int column, row;
  int wantColumn, wantRow;
};

void PrintTo(const GotoCase& c, std::ostream* os) {
  *os << "gotoXY(" << c.column << ", " << c.row << ")";
}

// "Column3Row4", "ColumnMinus5Row30".
std::string gotoName(const testing::TestParamInfo<GotoCase>& info) {
  // GoogleTest names may hold only letters, digits and underscores, so a minus sign has to be
  // spelled out: -5 becomes "Minus5".
  auto number = [](int n) { return (n < 0 ? "Minus" : "") + std::to_string(n < 0 ? -n : n); };
  return "Column" + number(info.param.column) + "Row" + number(info.param.row);
}

class GotoXY : public testing::TestWithParam<GotoCase> {};

TEST_P(GotoXY, PlacesTheCursorClampedToTheScreen) {
  ConsoleModel model;
  model.gotoXY(GetParam().column, GetParam().row);
  EXPECT_EQ(model.cursorColumn(), GetParam().wantColumn);
  EXPECT_EQ(model.cursorRow(), GetParam().wantRow);
  // Writing a character checks that output really lands at the reported position, and not just
  // that the getters agree.
  write(model, "*");
  EXPECT_EQ(charAt(model, GetParam().wantColumn, GetParam().wantRow), '*');
}

// Each coordinate is clamped on its own: (-5, 30) becomes (1, 25) and (81, 12) becomes (80, 12).
// The last cell, (80, 25), must stay out of this table, because the '*' written there would scroll
// up to row 24 before it is looked for.
INSTANTIATE_TEST_SUITE_P(Cases, GotoXY,
                         testing::Values(GotoCase{1, 1, 1, 1}, GotoCase{80, 24, 80, 24},
                                         GotoCase{3, 4, 3, 4}, GotoCase{0, 0, 1, 1},
                                         GotoCase{-5, 30, 1, 25}, GotoCase{81, 12, 80, 12},
                                         GotoCase{2, 99, 2, 25}),
                         gotoName);

TEST(ConsoleModel, CursorCanBePlacedOnTheLastCell) {
  ConsoleModel model;
  model.gotoXY(80, 25);
  EXPECT_EQ(model.cursorColumn(), 80);
  EXPECT_EQ(model.cursorRow(), 25);
}

TEST(ConsoleModel, StatusLineOfEightyColumnsLeavesTheCursorOnTheNextRow) {
  ConsoleModel model;
  model.gotoXY(1, 2);
  std::string text = " 42% done.";
  // The text has 10 characters and the padding 70, so the line fills row 2 exactly. The wrap alone
  // moves the cursor to row 3, with no line end written.
  write(model, text + blanks(80 - text.size()));
  EXPECT_EQ(model.cursorColumn(), 1);
  EXPECT_EQ(model.cursorRow(), 3);
  EXPECT_EQ(model.rowText(2), text + blanks(70));
}

TEST(ConsoleModel, PokeStoresScreenMemoryBytes) {
  ConsoleModel model;
  // Row 4, column 3: (3 * 80 + 2) * 2 = 484, its attribute at 485.
  model.poke(484, 0x09);
  // Offsets 484 and 486 are neighbouring characters; the 485 stored next lies between them and
  // colours only the first.
  model.poke(486, 0x09);
  model.poke(485, 0x1F);
  EXPECT_EQ(charAt(model, 3, 4), 0x09);
  EXPECT_EQ(charAt(model, 4, 4), 0x09);
  EXPECT_EQ(attributeAt(model, 3, 4), 0x1F);
  EXPECT_EQ(attributeAt(model, 4, 4), 0x07);
  EXPECT_EQ(model.rowText(4), "  ○○" + blanks(76));
  // Track 35, sector 20: row 24, columns 71-72.
  model.poke(3820, 0x3F);
  // A stored 0x0A is only a glyph in its cell: control bytes act when written as output, not when
  // poked.
  model.poke(3822, 0x0A);
  EXPECT_EQ(charAt(model, 71, 24), '?');
  EXPECT_EQ(charAt(model, 72, 24), 0x0A);
  model.poke(3999, 0x70);
  EXPECT_EQ(attributeAt(model, 80, 25), 0x70);
}

TEST(ConsoleModel, PokeDoesNotMoveTheCursor) {
  ConsoleModel model;
  write(model, "ab");
  model.poke(484, 0x07);
  EXPECT_EQ(model.cursorColumn(), 3);
  EXPECT_EQ(model.cursorRow(), 1);
}

TEST(ConsoleModel, PokeOutsideTheScreenIsIgnored) {
  ConsoleModel model;
  std::string before = model.screenText();
  uint64_t version = model.version();
  // 4000 is the first offset after the last attribute byte, and 0xFFFFFFFF the largest a 32-bit
  // unsigned holds. Both must leave text and version alone, and reading there gives 0.
  model.poke(4000, 'X');
  model.poke(0xFFFFFFFFu, 'X');
  EXPECT_EQ(model.screenText(), before);
  EXPECT_EQ(model.version(), version);
  EXPECT_EQ(model.peek(4000), 0);
}

TEST(ConsoleModel, VersionGrowsWithEveryChange) {
  ConsoleModel model;
  // v is taken afresh before each change, so each kind of change has to raise the version by
  // itself. Moving the cursor counts too, although no cell changes.
  uint64_t v = model.version();
  write(model, "a");
  EXPECT_GT(model.version(), v);
  v = model.version();
  model.poke(10, 'b');
  EXPECT_GT(model.version(), v);
  v = model.version();
  model.gotoXY(5, 5);
  EXPECT_GT(model.version(), v);
  v = model.version();
  model.clear();
  EXPECT_GT(model.version(), v);
}

TEST(ConsoleModel, ScreenTextIsTwentyFiveRowsEachWithALineEnd) {
  ConsoleModel model;
  write(model, "Rivlane 2.2");
  std::string text = model.screenText();
  std::string expected = "Rivlane 2.2" + blanks(69) + "\n";
  for (int row = 2; row <= 25; ++row) expected += blanks(80) + "\n";
  EXPECT_EQ(text, expected);
  // Rows count from 1, so 0 and 26 lie just outside and give empty text.
  EXPECT_EQ(model.rowText(0), "");
  EXPECT_EQ(model.rowText(26), "");
}

struct GlyphCase {
  uint8_t byte;
  const char* shown;  // UTF-8
};

void PrintTo(const GlyphCase& c, std::ostream* os) {
  *os << "byte " << hexByte(c.byte);
}

class Cp437 : public testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437, ShowsTheGlyphOfTheByte) {
  EXPECT_EQ(host::utf8(host::cp437ToUnicode(GetParam().byte)), GetParam().shown);
  ConsoleModel model;
  // The byte is poked because write() would act on values such as 0x07, 0x08, 0x0A and 0x0D
  // instead of showing them.
  model.poke(0, GetParam().byte);
  // The row is UTF-8 and a glyph may take several bytes, three for "•", so as many bytes are
  // compared as the expected string has.
  EXPECT_EQ(model.rowText(1).substr(0, std::string(GetParam().shown).size()), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Glyphs, Cp437,
                         testing::Values(
                             // The sector map.
                             GlyphCase{0x07, "•"}, GlyphCase{0x08, "◘"}, GlyphCase{0x09, "○"},
                             GlyphCase{0x0A, "◙"}, GlyphCase{0x3F, "?"},
                             // Blanks, other controls, and a sample of the upper half.
                             GlyphCase{0x00, " "}, GlyphCase{0x20, " "}, GlyphCase{0x01, "☺"},
                             GlyphCase{0x0D, "♪"}, GlyphCase{0x1A, "→"}, GlyphCase{0x1F, "▼"},
                             GlyphCase{0x7F, "⌂"}, GlyphCase{0x80, "Ç"}, GlyphCase{0x9E, "₧"},
                             GlyphCase{0xB0, "░"}, GlyphCase{0xC4, "─"}, GlyphCase{0xDB, "█"},
                             GlyphCase{0xE1, "ß"}, GlyphCase{0xE6, "µ"}, GlyphCase{0xFE, "■"},
                             GlyphCase{0xFF, "\u00A0"}, GlyphCase{'A', "A"}, GlyphCase{'~', "~"}),
                         [](const testing::TestParamInfo<GlyphCase>& info) {
                           return "Byte" + hexByte(info.param.byte);
                         });

// Zero is left out because it shows the same blank as 0x20. For the rest, the lower bound of 0xA0
// keeps control characters out of the glyphs, and comparing each byte with all smaller ones covers
// every pair once.
TEST(Cp437, EveryByteButTheZeroHasAGlyphOfItsOwn) {
  for (int byte = 1; byte < 256; ++byte) {
    char32_t glyph = host::cp437ToUnicode(static_cast<uint8_t>(byte));
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(glyph, static_cast<char32_t>(byte));
    } else {
      EXPECT_GE(glyph, 0xA0u) << byte;
    }
    for (int other = 1; other < byte; ++other)
      ASSERT_NE(glyph, host::cp437ToUnicode(static_cast<uint8_t>(other))) << byte << " " << other;
  }
}

// The loop starts at 1 because the blank shown for byte 0 maps back to 0x20.
TEST(Cp437, UnicodeMapsBackToTheByte) {
  for (int byte = 1; byte < 256; ++byte)
    EXPECT_EQ(host::unicodeToCp437(host::cp437ToUnicode(static_cast<uint8_t>(byte))), byte);
  EXPECT_EQ(host::unicodeToCp437(U'€'), -1);
  EXPECT_EQ(host::unicodeToCp437(U'\u00E9'), 0x82);  // é
  // The glyph of byte 13 is a note, so a real carriage return is not in the glyph table, yet the
  // reverse mapping must still accept it.
  EXPECT_EQ(host::unicodeToCp437(U'\r'), 13);
}

// One sample for each length from one byte to four. U+00E9 splits into the bits 00011 and 101001,
// which gives 0xC3 0xA9.
TEST(Utf8, EncodesEachLength) {
  EXPECT_EQ(host::utf8(U'A'), "A");
  EXPECT_EQ(host::utf8(U'\u00E9'), "\xC3\xA9");
  EXPECT_EQ(host::utf8(U'\u25D9'), "\xE2\x97\x99");
  EXPECT_EQ(host::utf8(U'\U0001F600'), "\xF0\x9F\x98\x80");
}

}  // namespace

TEST(TextModeOutput, LineFeedsReachTheScreenAsCrLf) {
  host::ConsoleModel model;
  model.gotoXY(10, 3);
  // Each line feed must also return to column 1: "ab" starts at column 10, and a bare line feed
  // would leave "cd" at column 12 of row 4.
  host::writeTextMode(model, "ab\ncd\n", 6);
  EXPECT_EQ(model.rowText(3).substr(9, 2), "ab");
  EXPECT_EQ(model.rowText(4).substr(0, 2), "cd");
  EXPECT_EQ(model.cursorRow(), 5);
  EXPECT_EQ(model.cursorColumn(), 1);
}
