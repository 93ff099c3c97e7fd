// Screen dumps: one numbered UTF-8 text file per dump.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console.h"

namespace {

namespace fs = std::filesystem;

// Read in binary mode so the dump's bytes are compared exactly. A missing file gives an empty
// string, which then fails the comparison.
std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ScreenDumps : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/console-screens-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ScreenDumps, AreNumberedFilesOfTwentyFiveLines) {
  fs::path dir = root_ / "screens" / "run";  // neither folder exists yet
  host::ScreenDumper dumper(dir.string());
  host::ConsoleModel model;
  model.write("Rivlane 2.2", 11);
  ASSERT_TRUE(dumper.dump(model));
  model.poke(484, 0x09);
  model.poke(486, 0x0A);
  // A second dump goes to the next number and leaves the first file as it was.
  ASSERT_TRUE(dumper.dump(model));

  std::string first = contents(dir / "0001.txt");
  std::string second = contents(dir / "0002.txt");
  std::string blankRow = std::string(80, ' ') + "\n";
  std::string expectedFirst = "Rivlane 2.2" + std::string(69, ' ') + "\n";
  for (int row = 2; row <= 25; ++row) expectedFirst += blankRow;
  EXPECT_EQ(first, expectedFirst);
  EXPECT_EQ(second, model.screenText());
  // The newline in front ties the match to the start of a row: two blanks, two glyphs and 76
  // blanks make the full 80 columns.
  EXPECT_NE(second.find("\n  ○◙" + std::string(76, ' ') + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "0003.txt"));
}

TEST_F(ScreenDumps, FailWhenTheFolderCannotBeMade) {
  fs::path blocker = root_ / "file";
  // With a plain file as its parent, the folder cannot be created.
  std::ofstream(blocker) << "not a folder";
  host::ScreenDumper dumper((blocker / "screens").string());
  host::ConsoleModel model;
  EXPECT_FALSE(dumper.dump(model));
}

TEST_F(ScreenDumps, FailWhenTheFileCannotBeWritten) {
  fs::path dir = root_ / "taken";
  fs::create_directories(dir / "0001.txt");  // a folder where the dump would go
  host::ScreenDumper dumper(dir.string());
  host::ConsoleModel model;
  EXPECT_FALSE(dumper.dump(model));
}

TEST_F(ScreenDumps, AFailedDumpDoesNotUseUpANumber) {
  fs::path dir = root_ / "later";
  // A file sits where the folder should be, so the first dump fails. Once it is removed the same
  // dumper succeeds and still starts at 0001: the number moves on only after a dump that worked.
  std::ofstream(root_ / "later") << "in the way";
  host::ScreenDumper dumper(dir.string());
  host::ConsoleModel model;
  EXPECT_FALSE(dumper.dump(model));
  fs::remove(dir);
  EXPECT_TRUE(dumper.dump(model));
  EXPECT_TRUE(fs::exists(dir / "0001.txt"));
}

}  // namespace
