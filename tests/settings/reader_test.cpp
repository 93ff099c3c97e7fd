// The settings file reader on real files: section search, line reading as a DOS text file (every
// kind of line end, a byte-order mark, over-long lines), line parsing and the messages for
// rejected lines, and files that are not settings files.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fake_platform.h"
#include "settings/settings.h"

namespace {

// Feeds exact bytes to the settings reader through a real file and checks the result code, the
// messages caught in fake.output and the fields of the global HardwareSettings record. Loading
// gives -1 when the file cannot be opened, but 0 when merely the section is missing. Messages and
// fields both carry over from one load to the next, so tests that loop over inputs which change
// them reset the record and clear the output on each pass. Some tests go below the load and call
// the line parser directly, or open a file, find a section, read its lines and close it in that
// order.
class SettingsReader : public ::testing::Test {
 protected:
  void SetUp() override { resetHardwareSettings(); }
  void TearDown() override {
    // Some tests have already closed the file themselves, so a second close must do no harm.
    closeSettingsFile();
    EXPECT_EQ(fake.files.openCount(), 0);
  }

  // Writes the bytes as the settings file and reads it.
  int load(const std::string& bytes) {
    // The bytes come as a std::string so that they may include NULs.
    writeWholeFile("HARDWARE.INI", bytes);
    return loadSettingsFile("HARDWARE.INI");
  }

  TempDir dir;
  FakePlatform fake;
};

TEST_F(SettingsReader, AMissingFileIsReportedAndNothingRead) {
  EXPECT_EQ(loadSettingsFile("HARDWARE.INI"), -1);
  EXPECT_EQ(fake.output, "Warning: Cannot open HARDWARE.INI !\n");
  EXPECT_EQ(loadSettingsFile("no/such/dir/x.ini"), -1);
  EXPECT_EQ(fake.output,
            "Warning: Cannot open HARDWARE.INI !\nWarning: Cannot open no/such/dir/x.ini !\n");
}

TEST_F(SettingsReader, AFileWithoutTheSectionCountsAsRead) {
  // In the third file the byte 0x1A ends the file before the header is reached, so the section
  // counts as missing.
  const char* files[] = {"", "IeeePort=278\n", "\x1a[Config]\nIeeePort=278\n"};
  for (const char* file : files) {
    fake.output.clear();
    EXPECT_EQ(load(file), 0) << file;
    EXPECT_EQ(fake.output, "section not found.\n") << file;
    EXPECT_EQ(HardwareSettings.IeeePort, 0x378) << file;
  }
}

// The byte-order-mark test uses this type as well; there the header field holds everything up to
// the setting line, including line ends.
struct HeaderCase {
  const char* header;
  bool found;
};

TEST_F(SettingsReader, AHeaderBeginsInTheFirstColumnAndIgnoresCase) {
  // The line has to begin with the bracketed name, and text after the closing bracket is ignored.
  // A blank before the opening bracket or inside the brackets breaks the match.
  const HeaderCase cases[] = {
      {"[Config]", true},         {"[config]", true},   {"[CONFIG] ; hardware", true},
      {"[Config]trailing", true}, {" [Config]", false}, {"[Config", false},
      {"Config", false},          {"[Konfig]", false},  {"[Config ]", false},
  };
  for (const HeaderCase& c : cases) {
    resetHardwareSettings();
    fake.output.clear();
    EXPECT_EQ(load(std::string(c.header) + "\nIeeePort=278\n"), 0);
    EXPECT_EQ(HardwareSettings.IeeePort, c.found ? 0x278 : 0x378) << c.header;
    EXPECT_EQ(fake.output, c.found ? "" : "section not found.\n") << c.header;
  }
}

TEST_F(SettingsReader, LinesBeforeTheHeaderAreNeverParsed) {
  // Colour=Red and NoSeparator would each print a message if they were parsed, so the empty output
  // proves that they were passed over.
  EXPECT_EQ(load("IeeePort=111\nColour=Red\nNoSeparator\n[Config]\nTapePort=222\n"), 0);
  EXPECT_EQ(fake.output, "");
  EXPECT_EQ(HardwareSettings.IeeePort, 0x378);
  EXPECT_EQ(HardwareSettings.TapePort, 0x222);
}

TEST_F(SettingsReader, TheSectionEndsAtTheNextLineThatBeginsWithABracket) {
  // Even a repeated [Config] or a lone bracket closes the section, so TapePort keeps its initial
  // 0x378.
  const char* files[] = {
      "[Config]\nIeeePort=278\n[Other]\nTapePort=278\n",
      "[Config]\nIeeePort=278\n[Config]\nTapePort=278\n",
      "[Config]\nIeeePort=278\n[\nTapePort=278\n",
  };
  for (const char* file : files) {
    resetHardwareSettings();
    EXPECT_EQ(load(file), 0);
    EXPECT_EQ(HardwareSettings.IeeePort, 0x278) << file;
    EXPECT_EQ(HardwareSettings.TapePort, 0x378) << file;
  }
  EXPECT_EQ(fake.output, "");
}

TEST_F(SettingsReader, OnlyTheFirstHeaderCounts) {
  // The second header begins with a bracket and so ends the section opened by the first, which
  // leaves it empty.
  EXPECT_EQ(load("[Config]\n[Config]\nIeeePort=278\n"), 0);
  EXPECT_EQ(HardwareSettings.IeeePort, 0x378);
}

struct LineCase {
  const char* line;
  const char* message;  // the whole output for the line
};

TEST_F(SettingsReader, RejectedLinesArePrintedWholeAndReadingGoesOn) {
  // The message follows the parse result: -2 is bad syntax, -3 an unknown key and -1 a bad value.
  // That is why "Volume=" and "SoundOutput=" differ, since the number parsers answer -2 to empty
  // text and the name parser -1. Lines beginning with a blank, tab, semicolon, #, * or / are
  // passed over in silence.
  const LineCase cases[] = {
      {"IeeePort", "Bad syntax: IeeePort\n"},
      {"Colour=Red", "Cannot parse line: Colour=Red\n"},
      {"=278", "Cannot parse line: =278\n"},
      {"IeeePortX=278", "Cannot parse line: IeeePortX=278\n"},
      {"SoundSync=maybe", "Bad value: SoundSync=maybe\n"},
      {"IeeePort=LPT1", "Bad value: IeeePort=LPT1\n"},
      {"Volume=", "Bad syntax: Volume=\n"},
      {"Volume = \t ", "Bad syntax: Volume = \t \n"},
      {"SoundOutput=", "Bad value: SoundOutput=\n"},
      {"PrinterPort=lpt2", "Bad value: PrinterPort=lpt2\n"},
      {"  IeeePort=111", ""},
      {"\tIeeePort=111", ""},
      {";IeeePort=111", ""},
      {"#IeeePort=111", ""},
      {"*IeeePort=111", ""},
      {"/IeeePort=111", ""},
      {"", ""},
  };
  for (const LineCase& c : cases) {
    resetHardwareSettings();
    fake.output.clear();
    // The TapePort line behind each case shows that reading goes on after a rejected line.
    EXPECT_EQ(load(std::string("[Config]\r\n") + c.line + "\r\nTapePort=222\r\n"), 0);
    EXPECT_EQ(fake.output, c.message) << '"' << c.line << '"';
    EXPECT_EQ(HardwareSettings.IeeePort, 0x378) << '"' << c.line << '"';
    EXPECT_EQ(HardwareSettings.SoundSync, 1) << '"' << c.line << '"';
    EXPECT_EQ(HardwareSettings.TapePort, 0x222) << '"' << c.line << '"';
  }
}

TEST_F(SettingsReader, EveryKindOfSeparatorGivesTheSameValue) {
  const char* lines[] = {"IeeePort=278",     "IeeePort = 278",  "IeeePort: 278", "IeeePort 278",
                         "IeeePort\t=\t278", "IeeePort:=:=278", "ieeeport=278",  "IEEEPORT 278"};
  for (const char* line : lines) {
    // Without this reset the 0x278 from the previous line would hide one that failed to set the
    // field.
    resetHardwareSettings();
    EXPECT_EQ(parseSettingLine(line, SettingKeyTable), 0) << line;
    EXPECT_EQ(HardwareSettings.IeeePort, 0x278) << line;
  }
}

TEST_F(SettingsReader, ParseSettingLineLeavesTheCallersLineWhole) {
  // A writable array, so that a parser cutting the line up in place would be caught by the
  // comparison below; writing to a string literal would be undefined behaviour.
  char line[] = "SoundOutput = SB ; card";
  EXPECT_EQ(parseSettingLine(line, SettingKeyTable), 0);
  EXPECT_STREQ(line, "SoundOutput = SB ; card");
  EXPECT_EQ(HardwareSettings.SoundOutput, 2);
}

TEST_F(SettingsReader, ParseResultsAreTheHandlersOrTheLinesOwn) {
  EXPECT_EQ(parseSettingLine("IeeePort", SettingKeyTable), -2);
  EXPECT_EQ(parseSettingLine("Colour=Red", SettingKeyTable), -3);
  EXPECT_EQ(parseSettingLine("IeeePort=", SettingKeyTable), -2);
  EXPECT_EQ(parseSettingLine("IeeePort=z", SettingKeyTable), -1);
  EXPECT_EQ(parseSettingLine("IeeePort=1", SettingKeyTable), 0);
}

TEST_F(SettingsReader, TheKeyTableIsAParameterAndTheFirstEqualRowIsTaken) {
  // Static, because the handlers below must convert to plain function pointers and so cannot
  // capture a local variable.
  static int calls[2];
  calls[0] = calls[1] = 0;
  // Both names equal "colour" when case is ignored. The comma expressions count the call and then
  // return 0 or -1, so the result as well as the counters shows which row ran. The null name ends
  // the table.
  const SettingKey table[] = {
      {"Colour", [](const char*) { return ++calls[0], 0; }},
      {"COLOUR", [](const char*) { return ++calls[1], -1; }},
      {nullptr, nullptr},
  };
  EXPECT_EQ(parseSettingLine("colour=red", table), 0);
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 0);
  EXPECT_EQ(parseSettingLine("IeeePort=278", table), -3);
}

TEST_F(SettingsReader, SkipSeparatorsStopsAtTheFirstOtherCharacterOrTheEnd) {
  // Six separators come before the x, hence text + 6; the = behind it is not reached. With nothing
  // but separators the result points at the terminating NUL.
  const char* text = " \t\r\n:=x= ";
  EXPECT_EQ(skipSeparators(text), text + 6);
  const char* blank = " = \t";
  EXPECT_EQ(skipSeparators(blank), blank + 4);
  const char* none = "378";
  EXPECT_EQ(skipSeparators(none), none);
}

TEST_F(SettingsReader, ALastLineWithoutNewlineKeepsAllItsCharacters) {
  EXPECT_EQ(load("[Config]\nIeeePort=278"), 0);
  EXPECT_EQ(HardwareSettings.IeeePort, 0x278);
  EXPECT_EQ(load("[Config]\nIeeePort=2\r"), 0);
  EXPECT_EQ(HardwareSettings.IeeePort, 0x2);
}

TEST_F(SettingsReader, AKeyGivenTwiceKeepsTheLaterAcceptedValue) {
  EXPECT_EQ(load("[Config]\nIeeePort=111\nIeeePort=222\n"), 0);
  EXPECT_EQ(HardwareSettings.IeeePort, 0x222);
  // The rejected zz leaves the 0x333 accepted just before it, rather than the initial value.
  EXPECT_EQ(load("[Config]\nIeeePort=333\nIeeePort=zz\n"), 0);
  EXPECT_EQ(HardwareSettings.IeeePort, 0x333);
  EXPECT_EQ(fake.output, "Bad value: IeeePort=zz\n");
}

TEST_F(SettingsReader, ALineEndsInCrLfLfOrACrAloneAndCtrlZEndsTheFile) {
  struct Case {
    const char* file;
    uint16_t ieeePort, tapePort;
    const char* output;
  };
  // A CR directly before or after an LF yields at most an empty line, which is ignored. A CR
  // inside a setting splits it: "TapePort=1\r11" sets 0x1 and then reports "11" as a line of its
  // own. The byte 0x1A cuts the file at once, so "27" followed by it is read as 0x27 and the rest
  // is ignored. That literal is split because the 8 would otherwise become part of the hex escape.
  const Case cases[] = {
      {"[Config]\r\nIeeePort=278\r\nTapePort=111\r\n", 0x278, 0x111, ""},
      {"[Config]\nIeeePort=278\nTapePort=111\n", 0x278, 0x111, ""},
      {"[Config]\rIeeePort=278\rTapePort=111\r", 0x278, 0x111, ""},
      {"[Config]\n\rIeeePort=278\r\r\nTapePort=111", 0x278, 0x111, ""},
      // A CR is a line end wherever it stands.
      {"[Config]\rIeee\rPort=278\r\nTapePort=1\r11\n", 0x378, 0x1,
       "Bad syntax: Ieee\nCannot parse line: Port=278\nBad syntax: 11\n"},
      {"[Con\rfig]\nIeeePort=278\n", 0x378, 0x378, "section not found.\n"},
      {"[Config]\r\nIeeePort=278\r\n\x1aTapePort=111\r\n", 0x278, 0x378, ""},
      {"[Config]\nIeeePort=27\x1a"
       "8\nTapePort=111\n",
       0x27, 0x378, ""},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the control characters, which keeps a failure message readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.file)));
    resetHardwareSettings();
    fake.output.clear();
    EXPECT_EQ(load(c.file), 0);
    EXPECT_EQ(HardwareSettings.IeeePort, c.ieeePort);
    EXPECT_EQ(HardwareSettings.TapePort, c.tapePort);
    EXPECT_EQ(fake.output, c.output);
  }
}

TEST_F(SettingsReader, AByteOrderMarkBeforeTheFirstLineIsPassedOver) {
  // One complete mark at the very start of the file is skipped. A second mark, a partial one or
  // one on a later line stays part of its line, so the header no longer stands in the first
  // column.
  const HeaderCase cases[] = {
      {"\xEF\xBB\xBF[Config]\n", true},
      {"\xEF\xBB\xBF; comment\n[Config]\n", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[Config]\n", false},
      {"\xEF\xBB[Config]\n", false},
      {"\n\xEF\xBB\xBF[Config]\n", false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.header)));
    resetHardwareSettings();
    fake.output.clear();
    EXPECT_EQ(load(std::string(c.header) + "IeeePort=278\n"), 0);
    EXPECT_EQ(HardwareSettings.IeeePort, c.found ? 0x278 : 0x378);
    EXPECT_EQ(fake.output, c.found ? "" : "section not found.\n");
  }
  // A file of the mark alone, or shorter than it.
  EXPECT_EQ(load("\xEF\xBB\xBF"), 0);
  EXPECT_EQ(load("\xEF"), 0);
}

TEST_F(SettingsReader, AnOverLongLineIsSkippedWholeWithTheCannotParseReport) {
  const std::string x300(300, 'x');
  // The key and = take 9 characters, the blanks 243 and the digits 3, which makes 255, the longest
  // line that is still read as a setting.
  const std::string exact = "TapePort=" + std::string(243, ' ') + "111";
  ASSERT_EQ(exact.size(), 255u);
  struct Case {
    const char* what;
    std::string line;
    uint16_t tapePort;
    std::string output;
  };
  // From 256 characters on nothing is taken from the line, even if it begins with a valid setting,
  // and the message shows its first 255: "TapePort=222" is 12 characters, so 243 of the x's
  // follow. An over-long comment stays silent.
  const Case cases[] = {
      {"a setting of 255 characters is read", exact, 0x111, ""},
      {"one more character is too many", exact + "1", 0x378, "Cannot parse line: " + exact + "\n"},
      {"a comment whose tail looks like a setting", ";" + x300 + "TapePort=222", 0x378, ""},
      {"a setting with a long tail", "TapePort=222" + x300, 0x378,
       "Cannot parse line: TapePort=222" + x300.substr(0, 243) + "\n"},
      {"an unknown key with a long value", "Colour=" + x300, 0x378,
       "Cannot parse line: Colour=" + x300.substr(0, 248) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* end : {"\r\n", "\n", "\r", ""}) {
      resetHardwareSettings();
      fake.output.clear();
      std::string file = "[Config]\r\n" + c.line;
      // The following setting proves that skipping stops at the line's own end, whichever kind it
      // is. The empty string makes the long line the last in the file, with nothing after it to
      // check.
      if (*end) file += std::string(end) + "SbPort=240" + end;
      EXPECT_EQ(load(file), 0);
      EXPECT_EQ(fake.output, c.output);
      EXPECT_EQ(HardwareSettings.TapePort, c.tapePort);
      if (*end) {
        EXPECT_EQ(HardwareSettings.SbPort, 0x240);
      }
    }
  }
}

TEST_F(SettingsReader, AnOverLongLineCountsByItsBeginningForHeadersAndTheSectionEnd) {
  const std::string x300(300, 'x');
  EXPECT_EQ(load("[Config]" + x300 + "\nIeeePort=278\n[" + x300 + "\nTapePort=111\n"), 0);
  EXPECT_EQ(fake.output, "");
  EXPECT_EQ(HardwareSettings.IeeePort, 0x278);
  EXPECT_EQ(HardwareSettings.TapePort, 0x378);
  // A header behind an over-long line is on a line of its own only after a line end.
  resetHardwareSettings();
  // The header starts at character 256, just where a reader that split long lines into pieces
  // would take it for a new line.
  EXPECT_EQ(load(std::string(255, ';') + "[Config]\nIeeePort=278\n"), 0);
  EXPECT_EQ(fake.output, "section not found.\n");
  EXPECT_EQ(HardwareSettings.IeeePort, 0x378);
}

TEST_F(SettingsReader, FindSectionAlwaysSearchesFromTheStart) {
  writeWholeFile("A.INI", "[One]\nx\n[Two]\nTwoLine\n[One]\n");
  ASSERT_TRUE(openSettingsFile("A.INI"));
  char line[kSettingsLineSize];
  EXPECT_EQ(findSection("Two"), 0);
  EXPECT_EQ(readSectionLine(line), 0);
  EXPECT_STREQ(line, "TwoLine");
  // The next header ends the section, and the reader reports that as -1, the same as having no
  // more lines.
  EXPECT_EQ(readSectionLine(line), -1);  // "[One]"
  EXPECT_EQ(findSection("One"), 0);
  EXPECT_EQ(readSectionLine(line), 0);
  // The x follows the first [One] and nothing follows the second, so this line shows that the
  // search went back to the top of the file.
  EXPECT_STREQ(line, "x");
  EXPECT_EQ(findSection("Three"), -1);
  EXPECT_EQ(readSectionLine(line), -1);
  EXPECT_EQ(findSection("two"), 0);
  closeSettingsFile();
}

TEST_F(SettingsReader, ReadSectionReportsAMissingSection) {
  writeWholeFile("A.INI", "[Other]\nIeeePort=278\n");
  ASSERT_TRUE(openSettingsFile("A.INI"));
  EXPECT_EQ(readSection("Config", SettingKeyTable), -1);
  EXPECT_EQ(fake.output, "section not found.\n");
  // The failed search leaves the file open and usable. The -1 above is this function's own answer;
  // loadSettingsFile returns 0 in the same situation.
  EXPECT_EQ(readSection("Other", SettingKeyTable), 0);
  EXPECT_EQ(HardwareSettings.IeeePort, 0x278);
  closeSettingsFile();
}

TEST_F(SettingsReader, NulBytesEndTheLineTheyStandIn) {
  using namespace std::string_literals;
  // The s suffix builds the string with its full length, where a plain literal would stop at the
  // first NUL. The first line counts as empty, and TapePort is read as 2 because the 99 lies
  // behind the NUL.
  EXPECT_EQ(load("[Config]\n\0\0IeeePort=111\nTapePort=2\0"
                 "99\nSbPort=240\n"s),
            0);
  EXPECT_EQ(fake.output, "");
  EXPECT_EQ(HardwareSettings.IeeePort, 0x378);
  EXPECT_EQ(HardwareSettings.TapePort, 0x2);
  EXPECT_EQ(HardwareSettings.SbPort, 0x240);
}

TEST_F(SettingsReader, BinaryJunkIsReadSafely) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(1541);
  std::string junk;
  for (int i = 0; i < 200000; ++i) {
    char c = static_cast<char>(random() & 0xFF);
    // A 0x1A would end the file before the header, and the second load could not find its setting.
    junk.push_back(c == 0x1A ? '\n' : c);
  }
  EXPECT_EQ(load(junk + "\n[Config]\n" + junk + "\n"), 0);
  EXPECT_EQ(load(junk + "\n[Config]\nIeeePort=278\n"), 0);
  EXPECT_EQ(HardwareSettings.IeeePort, 0x278);
}

TEST_F(SettingsReader, AHugeFileWithoutLineEndsIsReadToItsEnd) {
  // 4 << 20 is 4,194,304 characters in a single line, first ahead of the header, where it is not
  // parsed, and then inside the section, where it is reported by its first 255.
  std::string huge(4 << 20, 'A');
  EXPECT_EQ(load(huge + "\n[Config]\nIeeePort=278\n"), 0);
  EXPECT_EQ(HardwareSettings.IeeePort, 0x278);
  fake.output.clear();
  EXPECT_EQ(load("[Config]\n" + huge + "\nTapePort=111"), 0);
  EXPECT_EQ(fake.output, "Cannot parse line: " + huge.substr(0, 255) + "\n");
  EXPECT_EQ(HardwareSettings.TapePort, 0x111);
}

TEST_F(SettingsReader, OpeningASecondFileClosesTheFirst) {
  writeWholeFile("A.INI", "[Config]\n");
  ASSERT_TRUE(openSettingsFile("A.INI"));
  ASSERT_TRUE(openSettingsFile("A.INI"));
  EXPECT_EQ(fake.files.openCount(), 1);
  // The failed open has closed the earlier file too, which is why the count drops to 0.
  EXPECT_FALSE(openSettingsFile("B.INI"));
  EXPECT_EQ(fake.files.openCount(), 0);
}

}  // namespace
