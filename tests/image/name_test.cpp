// The image file name: the typed word, ".D64" appended to a name without a dot, the previous
// name kept when the input ends, names too long for the name buffer refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "image/image.h"
#include "shell/shell.h"

namespace {

// A platform on which no file can be created: the import ends right after the name.
class NoFilesPlatform : public FakePlatform {
 public:
  std::vector<std::string> created;
  int fileCreate(const char* name) override {
    created.push_back(name);
    return -1;
  }
};

struct NameCase {
  const char* previous;
  std::vector<std::string> input;  // empty: the input ends before a word
  const char* name;
};

TEST(ImageName, RulesForTheTypedWord) {
  const NameCase cases[] = {
      {"IMPORT.D64", {"GAME"}, "GAME.D64"},
      {"IMPORT.D64", {"GAME.IMG"}, "GAME.IMG"},
      {"IMPORT.D64", {"..\\GAME"}, "..\\GAME"},
      {"IMPORT.D64", {"GAME."}, "GAME."},
      {"IMPORT.D64", {}, "IMPORT.D64"},
      {"DISK1.D64", {}, "DISK1.D64"},
      {"", {}, "IMPORT.D64"},
  };
  for (const NameCase& c : cases) {
    NoFilesPlatform pc;
    strcpy(ImageName, c.previous);
    pc.words.assign(c.input.begin(), c.input.end());
    importDisk(kDeviceNumber, FullHighSpeed);
    EXPECT_STREQ(ImageName, c.name);
    ASSERT_EQ(pc.created.size(), 1u);
    EXPECT_EQ(pc.created[0], c.name);
    EXPECT_EQ(pc.output, "\nFile name: Can't create disk image file !\n");
    // Nothing else happened: no screen clear, nothing on the bus.
    EXPECT_EQ(pc.clears, 0);
    EXPECT_TRUE(pc.writes.empty());
  }
}

TEST(ImageName, LongestNamesThatFitAreTakenWhole) {
  const std::string withDot = std::string(251, 'A') + ".IMG";  // 255 characters
  const std::string withoutDot(251, 'B');                      // 255 with ".D64"
  for (const std::string& typed : {withDot, withoutDot}) {
    NoFilesPlatform pc;
    pc.words = {typed};
    importDisk(kDeviceNumber, FullNormal);
    ASSERT_EQ(pc.created.size(), 1u);
    EXPECT_EQ(pc.created[0].size(), 255u);
    EXPECT_EQ(pc.created[0].substr(0, 251), typed.substr(0, 251));
    EXPECT_EQ(ImageName[255], 0);
  }
}

TEST(ImageName, NamesTooLongForTheBufferAreRefused) {
  const std::string cases[] = {
      std::string(252, 'C'),           // no room left for ".D64"
      std::string(252, 'D') + ".IMG",  // 256 characters
      std::string(600, 'E'),           // far beyond the buffer
      std::string(300, 'F') + ".D64",  // the dot beyond the buffer
  };
  for (const std::string& typed : cases) {
    NoFilesPlatform pc;
    strcpy(ImageName, "KEEP.D64");
    pc.words = {typed};
    importDisk(kDeviceNumber, AllocatedOnly);
    EXPECT_TRUE(pc.created.empty()) << typed.size();
    EXPECT_STREQ(ImageName, "KEEP.D64");
    EXPECT_EQ(pc.output, "\nFile name: File name too long !\n");
    EXPECT_TRUE(pc.writes.empty());
  }
}

}  // namespace
