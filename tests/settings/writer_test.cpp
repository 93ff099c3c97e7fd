// The hardware settings writer: a rewrite changes the hardware key lines of the [Config] section
// where they stand, adds the missing keys, keeps every other byte, reads back to the same record,
// and leaves alone a file without the section (an empty one excepted).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fake_platform.h"
#include "settings/settings.h"
#include "settings_files.h"

namespace {

using settings_files::addedLines;

// Every hardware key away from its initial value, in another order and spelling, among
// comments, emulation keys, unknown keys and another section.
const char RichFile[] =
    "; my settings\n"
    "[Other]\n"
    "Colour=Red\n"
    "[config]\n"
    "reu = yes\n"
    "  indented=1\n"
    "Full1541: on\n"
    "Mouse=true\n"
    "PcPrinter=1\n"
    "SoundSpeed=-300\n"
    "Frequency=65535\n"
    "Volume=700\n"
    "SbType=-1\n"
    "JoyScanMode=compensating\n"
    "JoysRead=2\n"
    "ExternalPrinter=no\n"
    "External1541=yes\n"
    "ExternalDevices=autodetect\n"
    "VideoMode=normal\n"
    "SoundSync=off\n"
    "DacPort=0x3bc\n"
    "PasPort=38ah\n"
    "SbPort=240\n"
    "GusPort=FFFF\n"
    "SoundOutput=pas ; card\n"
    "PrinterPort=LPT3\n"
    "TapeSpeed=-5\n"
    "TapePort=0\n"
    "IeeePort=278\n"
    "Joy1=Analogue\n"
    "Machine=NTSC\n"
    "KeyUp1=1\n"
    "Colour=Blue\n"
    "# the end\n";

// The same with the port in use 3bc: each hardware line in the writer's own form, all else kept.
const char RichFileRewritten[] =
    "; my settings\n"
    "[Other]\n"
    "Colour=Red\n"
    "[config]\n"
    "Reu=Yes\n"
    "  indented=1\n"
    "Full1541=Yes\n"
    "Mouse=Yes\n"
    "PcPrinter=Yes\n"
    "SoundSpeed=-300\n"
    "Frequency=65535\n"
    "Volume=700\n"
    "SbType=-1\n"
    "JoyScanMode=Compensating\n"
    "JoysRead=2\n"
    "ExternalPrinter=No\n"
    "External1541=Yes\n"
    "ExternalDevices=Autodetect\n"
    "VideoMode=Normal\n"
    "SoundSync=No\n"
    "DacPort=3bc\n"
    "PasPort=38a\n"
    "SbPort=240\n"
    "GusPort=ffff\n"
    "SoundOutput=PAS\n"
    "PrinterPort=LPT3\n"
    "TapeSpeed=-5\n"
    "TapePort=0\n"
    "IeeePort=3bc\n"
    "Joy1=Analogue\n"
    "Machine=NTSC\n"
    "KeyUp1=1\n"
    "Colour=Blue\n"
    "# the end\n";

// Each test gets a fresh folder and platform. The settings record is global to the program, so it
// is reset by hand, and the end of each test checks that the loader and the writer left no file
// handle open.
class SettingsWriter : public ::testing::Test {
 protected:
  void SetUp() override { resetHardwareSettings(); }
  void TearDown() override { EXPECT_EQ(fake.files.openCount(), 0); }

  // Reads the file as the program does at start, then writes the port in use back.
  int rewrite(const std::string& before, uint16_t port = 0x3BC) {
    // Without this reset a key that `before` lacks would keep the value of the previous case, and
    // the added lines would no longer match the initial ones.
    resetHardwareSettings();
    writeWholeFile("HARDWARE.INI", before);
    // Loading succeeds even when the file is empty or has no [Config] section; it is the writer
    // that turns the latter down.
    EXPECT_EQ(loadSettingsFile("HARDWARE.INI"), 0);
    // Set after the load, which would otherwise put the file's own IeeePort back over it.
    HardwareSettings.IeeePort = port;
    // Drops the loader's messages, such as the one for an unknown key, so that the tests see just
    // what the writer prints.
    fake.output.clear();
    return writeHardwareSettings("HARDWARE.INI");
  }

  // Declared before `fake`, so it is destroyed after it.
  TempDir dir;
  FakePlatform fake;
};

// RichFile holds all 24 hardware keys, so nothing is added and its LF line ends stay. A line is
// rebuilt from the parsed value, not edited: "DacPort=0x3bc" becomes "DacPort=3bc", and
// "SoundOutput=pas ; card" loses its comment.
TEST_F(SettingsWriter, ARewriteChangesOnlyTheHardwareKeyLines) {
  EXPECT_EQ(rewrite(RichFile), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), RichFileRewritten);
  EXPECT_EQ(fake.output, "");
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI.new"));
}

struct MergeCase {
  const char* what;
  std::string before, after;
};

// Added lines end in CR LF whatever line ends the file uses, so several expected texts mix both
// kinds.
TEST_F(SettingsWriter, MissingKeysAreAddedAfterTheSectionsLastSettingAndAllElseIsKept) {
  const std::string all = addedLines("3bc");
  // What is added when the file already has an IeeePort line that counts: the other 23 keys.
  const std::string rest = addedLines("3bc", {"IeeePort"});
  // 12 characters and 300 spaces, 312 in all. The line is kept as it stands and does not count as
  // its key, so IeeePort is added again with the rest.
  const std::string longLine = "IeeePort=278" + std::string(300, ' ');
  // A key counts as present when its line starts in the first column, has a separator and stands
  // in the first [Config] section before any Ctrl-Z; otherwise it is added again, as TapePort is
  // after the Ctrl-Z. A rejected value still marks its key as present: "SoundSync=maybe" becomes
  // the record's initial Yes. Keep a character that is not a hex digit after \x1a and \xBF, or the
  // escape would swallow it.
  const MergeCase cases[] = {
      {"an empty file: the whole form", "",
       "# Vorn 2.0A hardware configuration\r\n[Config]\r\n" + all},
      {"only the header", "[Config]\r\n", "[Config]\r\n" + all},
      {"a header without line end", "[Config]", "[Config]\r\n" + all},
      {"a last line without line end", "[Config]\r\nIeeePort=278",
       "[Config]\r\nIeeePort=3bc\r\n" + rest},
      {"LF line ends, a key with spaces and a comment after the value",
       "; c\n[Config]\nieeeport = 278 ; LPT2\nJoy1=Keyboard\n",
       "; c\n[Config]\nIeeePort=3bc\nJoy1=Keyboard\n" + rest},
      {"CR line ends", "[Config]\rIeeePort=278\rJoy1=Keyboard\r",
       "[Config]\rIeeePort=3bc\rJoy1=Keyboard\r" + rest},
      {"a byte-order mark", "\xEF\xBB\xBF[Config]\r\nIeeePort=278\r\n",
       "\xEF\xBB\xBF[Config]\r\nIeeePort=3bc\r\n" + rest},
      {"Ctrl-Z and what follows it", "[Config]\r\nIeeePort=278\x1a junk\r\nTapePort=1\r\n",
       "[Config]\r\nIeeePort=3bc\r\n" + rest + "\x1a junk\r\nTapePort=1\r\n"},
      {"blank lines and comments before the next section stay there",
       "[Config]\r\nIeeePort=278\r\n\r\n; emulation\r\n[Emulation]\r\nMachine=NTSC\r\n",
       "[Config]\r\nIeeePort=3bc\r\n" + rest +
           "\r\n; emulation\r\n[Emulation]\r\nMachine=NTSC\r\n"},
      {"a key given twice", "[Config]\nIeeePort=111\nTapePort=0\nieeeport=222\n",
       "[Config]\nIeeePort=3bc\nTapePort=0\nIeeePort=3bc\n" +
           addedLines("3bc", {"IeeePort", "TapePort"})},
      {"comments, unknown keys, a key without separator; a rejected value",
       "[Config]\n; note\nColour=Red\n  IeeePort=111\nSoundSync=maybe\nIeeePort\n",
       "[Config]\n; note\nColour=Red\n  IeeePort=111\nSoundSync=Yes\nIeeePort\n" +
           addedLines("3bc", {"SoundSync"})},
      {"an over-long line that begins like a key", "[Config]\n" + longLine + "\n",
       "[Config]\n" + longLine + "\n" + all},
      {"a later [Config] section is another one", "[Config]\nTapePort=1\n[Config]\nIeeePort=278\n",
       "[Config]\nTapePort=1\n" + addedLines("3bc", {"TapePort"}) + "[Config]\nIeeePort=278\n"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rewrite(c.before), 0);
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), c.after);
    EXPECT_EQ(fake.output, "");
  }
}

TEST_F(SettingsWriter, TheRewrittenFileReadsBackToTheSameRecord) {
  EXPECT_EQ(rewrite(RichFile), 0);
  // Taken after the rewrite, so it holds the port 3bc and the emulation values read from RichFile.
  HardwareSettingsRecord before = HardwareSettings;

  // Clears the record, so that a match below can come from the file alone.
  resetHardwareSettings();
  EXPECT_EQ(loadSettingsFile("HARDWARE.INI"), 0);
  // The emulation keys are kept, so the whole record comes back, and so do the messages.
  EXPECT_EQ(memcmp(&before, &HardwareSettings, sizeof before), 0);
  // Its initial value is 0, so this shows that the kept NTSC line was really read and that two
  // untouched records were not compared.
  EXPECT_EQ(HardwareSettings.Machine, 1);
  EXPECT_EQ(fake.output, "Cannot parse line: Colour=Blue\n");

  // The second half does the same for added lines: the file has no hardware key, so PrinterPort
  // can come back just through a line the writer adds.
  resetHardwareSettings();
  writeWholeFile("HARDWARE.INI", "[Config]\nMachine=NTSC\n");
  ASSERT_EQ(loadSettingsFile("HARDWARE.INI"), 0);
  HardwareSettings.PrinterPort = 2;
  before = HardwareSettings;
  ASSERT_EQ(writeHardwareSettings("HARDWARE.INI"), 0);
  // The value 2 is an index from 0 into the printer names, hence LPT3. The CR LF on both sides
  // marks an added line, as the file's own lines end in LF.
  EXPECT_NE(readWholeFile("HARDWARE.INI").find("\r\nPrinterPort=LPT3\r\n"), std::string::npos);
  resetHardwareSettings();
  EXPECT_EQ(loadSettingsFile("HARDWARE.INI"), 0);
  EXPECT_EQ(memcmp(&before, &HardwareSettings, sizeof before), 0);
  EXPECT_EQ(HardwareSettings.PrinterPort, 2);
}

// Gives 0 when the file cannot be read by stat; the caller rules that out before it compares.
ino_t inodeOf(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

// A rewrite through a new file and a rename would give the name another inode, so an equal inode
// shows that no replacement took place. The writer still returns 0, as the file holds what was
// asked for.
TEST_F(SettingsWriter, AFileThatAlreadyHoldsTheValuesIsNotTouched) {
  ASSERT_EQ(rewrite(RichFile), 0);
  ino_t written = inodeOf("HARDWARE.INI");
  ASSERT_NE(written, 0u);
  EXPECT_EQ(rewrite(RichFileRewritten), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), RichFileRewritten);
  EXPECT_EQ(inodeOf("HARDWARE.INI"), written);
}

TEST_F(SettingsWriter, AFileWithoutTheSectionIsLeftAsItWas) {
  // Near misses: a lone line end is not an empty file and does not get the whole form, a space
  // before the header spoils it, and a section behind Ctrl-Z is not seen.
  const char* files[] = {"\r\n",
                         "\xEF\xBB\xBF",
                         "; nothing here\r\n",
                         "[Other]\nIeeePort=278\n",
                         " [Config]\n",
                         "[Konfig]\nIeeePort=278\n",
                         "\x1a[Config]\nIeeePort=278\n"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // Refused with -1 but without the warning that a failed write prints.
    EXPECT_EQ(rewrite(file), -1);
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), file);
    EXPECT_EQ(fake.output, "");
  }
}

// The writer updates a file that exists and does not create one. A missing file, a missing folder
// and an empty name all give -1 without a message, so a start without a settings file stays quiet
// here.
TEST_F(SettingsWriter, AMissingFileIsNotMade) {
  HardwareSettings.IeeePort = 0x3BC;
  EXPECT_EQ(writeHardwareSettings("HARDWARE.INI"), -1);
  EXPECT_EQ(writeHardwareSettings("no/such/dir/HARDWARE.INI"), -1);
  EXPECT_EQ(writeHardwareSettings(""), -1);
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI"));
  // The new file used for a rewrite must not be left behind either.
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI.new"));
  EXPECT_EQ(fake.output, "");
}

}  // namespace
