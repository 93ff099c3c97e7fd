// How the settings file is replaced: through a new file beside it and a rename, which a full
// disk or a failing write cannot cut short; a read-only file left alone; the mode and owner
// kept; a link followed to its target, and a link in the new file's place never followed; in
// place where no new file can be made; a failed rewrite said in one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fake_platform.h"
#include "settings/settings.h"
#include "settings_files.h"

namespace {

namespace fs = std::filesystem;

const char Before[] = "; shared\r\n[Config]\r\nIeeePort=278\r\nJoy1=Keyboard\r\n";

std::string after() {
  return "; shared\r\n[Config]\r\nIeeePort=3bc\r\nJoy1=Keyboard\r\n" +
         settings_files::addedLines("3bc", {"IeeePort"});
}

struct stat statOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A platform whose disk fills after a number of bytes, or whose rewrite fails at its end.
class FailingPlatform : public FakePlatform {
 public:
  long bytesLeft = 1L << 30;
  bool failEnd = false;

  long fileWrite(int handle, const void* data, size_t length) override {
    long n = static_cast<long>(length) < bytesLeft ? static_cast<long>(length) : bytesLeft;
    long written = FakePlatform::fileWrite(handle, data, static_cast<size_t>(n));
    bytesLeft -= written;
    return written;
  }
  bool fileEndRewrite(int handle, bool keep) override {
    return FakePlatform::fileEndRewrite(handle, keep && !failEnd) && !failEnd;
  }
};

class SettingsRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHardwareSettings();
    writeWholeFile("HARDWARE.INI", Before);
  }
  void TearDown() override { EXPECT_EQ(fake.files.openCount(), 0); }

  // The program's store of the port in use, as at the end of its start-up.
  int store(const char* path = "HARDWARE.INI") {
    resetHardwareSettings();
    EXPECT_EQ(loadSettingsFile(path), 0);
    HardwareSettings.IeeePort = 0x3BC;
    fake.output.clear();
    return writeHardwareSettings(path);
  }

  TempDir dir;
  FailingPlatform fake;
};

TEST_F(SettingsRewrite, GoesThroughANewFileAndKeepsTheMode) {
  const mode_t modes[] = {0600, 0640, 0664, 0606, 0644};
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    writeWholeFile("HARDWARE.INI", Before);
    ASSERT_EQ(chmod("HARDWARE.INI", mode), 0);
    ino_t old = statOf("HARDWARE.INI").st_ino;
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), after());
    struct stat st = statOf("HARDWARE.INI");
    EXPECT_NE(st.st_ino, old);  // replaced, not written over
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_FALSE(fs::exists("HARDWARE.INI.new"));
    EXPECT_EQ(fake.output, "");
  }
}

TEST_F(SettingsRewrite, KeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  ASSERT_EQ(chown("HARDWARE.INI", 4321, 8765), 0);
  EXPECT_EQ(store(), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), after());
  EXPECT_EQ(statOf("HARDWARE.INI").st_uid, 4321u);
  EXPECT_EQ(statOf("HARDWARE.INI").st_gid, 8765u);
}

TEST_F(SettingsRewrite, AReadOnlyFileIsLeftAsItWasWithoutAWord) {
  ASSERT_EQ(chmod("HARDWARE.INI", 0444), 0);
  EXPECT_EQ(store(), -1);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), Before);
  EXPECT_EQ(statOf("HARDWARE.INI").st_mode & 07777, 0444u);
  EXPECT_FALSE(fs::exists("HARDWARE.INI.new"));
  EXPECT_EQ(fake.output, "");
}

TEST_F(SettingsRewrite, ALinkIsFollowedToItsTargetAndStaysALink) {
  fs::create_directory("elsewhere");
  fs::rename("HARDWARE.INI", "elsewhere/real.ini");
  ASSERT_EQ(chmod("elsewhere/real.ini", 0640), 0);
  fs::create_symlink("elsewhere/real.ini", "HARDWARE.INI");
  EXPECT_EQ(store(), 0);
  EXPECT_TRUE(fs::is_symlink("HARDWARE.INI"));
  EXPECT_EQ(fs::read_symlink("HARDWARE.INI"), "elsewhere/real.ini");
  EXPECT_EQ(readWholeFile("elsewhere/real.ini"), after());
  EXPECT_EQ(statOf("elsewhere/real.ini").st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists("elsewhere/real.ini.new"));
  EXPECT_FALSE(fs::exists("HARDWARE.INI.new"));
}

TEST_F(SettingsRewrite, WhatStandsInTheNewFilesPlaceIsNeverFollowed) {
  struct Case {
    const char* what;
    void (*make)();
  };
  const Case cases[] = {
      {"a link to a file", [] { fs::create_symlink("victim.txt", "HARDWARE.INI.new"); }},
      {"a link to nowhere", [] { fs::create_symlink("nowhere.txt", "HARDWARE.INI.new"); }},
      {"a file left by an ended run", [] { writeWholeFile("HARDWARE.INI.new", "stale"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeWholeFile("HARDWARE.INI", Before);
    writeWholeFile("victim.txt", "victim");
    c.make();
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), after());
    EXPECT_FALSE(fs::is_symlink("HARDWARE.INI"));
    EXPECT_EQ(readWholeFile("victim.txt"), "victim");
    EXPECT_FALSE(fs::exists(fs::symlink_status("nowhere.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status("HARDWARE.INI.new")));
  }
}

TEST_F(SettingsRewrite, WhereNoNewFileCanBeMadeTheFileIsWrittenInPlace) {
  // Nothing can be made or removed where a folder of that name stands.
  fs::create_directory("HARDWARE.INI.new");
  ASSERT_EQ(chmod("HARDWARE.INI", 0640), 0);
  ino_t old = statOf("HARDWARE.INI").st_ino;
  EXPECT_EQ(store(), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), after());

  // A shorter content than the old: nothing of the old is left beyond it.
  std::string verbose = "[Config]\r\n";
  for (const char* line : settings_files::kInitialKeyLines)
    verbose += std::string(line) + " ; " + std::string(200, 'x') + "\r\n";
  writeWholeFile("HARDWARE.INI", verbose);
  EXPECT_EQ(store(), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), "[Config]\r\n" + settings_files::addedLines("3bc"));

  EXPECT_EQ(statOf("HARDWARE.INI").st_ino, old);
  EXPECT_EQ(statOf("HARDWARE.INI").st_mode & 07777, 0640u);
  EXPECT_TRUE(fs::is_directory("HARDWARE.INI.new"));
  EXPECT_EQ(fake.output, "");
}

TEST_F(SettingsRewrite, AWritableFileInAReadOnlyFolderIsRewritten) {
  fs::create_directory("locked");
  writeWholeFile("locked/HARDWARE.INI", Before);
  ASSERT_EQ(chmod("locked", 0555), 0);
  EXPECT_EQ(store("locked/HARDWARE.INI"), 0);
  EXPECT_EQ(readWholeFile("locked/HARDWARE.INI"), after());
  EXPECT_FALSE(fs::exists("locked/HARDWARE.INI.new"));
  EXPECT_EQ(fake.output, "");
  chmod("locked", 0755);
}

TEST_F(SettingsRewrite, AFullDiskAtAnyByteLeavesTheOldFileWholeAndIsSaid) {
  const long size = static_cast<long>(after().size());
  for (long limit = 0; limit < size; ++limit) {
    SCOPED_TRACE(limit);
    fake.bytesLeft = limit;
    EXPECT_EQ(store(), -1);
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), Before);
    EXPECT_FALSE(fs::exists("HARDWARE.INI.new"));
    EXPECT_EQ(fake.output, "Warning: Cannot write HARDWARE.INI !\n");
  }
  fake.bytesLeft = size;
  EXPECT_EQ(store(), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), after());
}

TEST_F(SettingsRewrite, AFailureAtTheEndLeavesTheOldFileWholeAndIsSaid) {
  fake.failEnd = true;
  EXPECT_EQ(store(), -1);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), Before);
  EXPECT_FALSE(fs::exists("HARDWARE.INI.new"));
  EXPECT_EQ(fake.output, "Warning: Cannot write HARDWARE.INI !\n");
}

TEST_F(SettingsRewrite, ARewriteThatIsNotKeptLeavesNothingBehind) {
  // Dropped by its end without keep, or by a plain close: the file as it was, no new file.
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose);
    int handle = fake.fileOpenRewrite("HARDWARE.INI");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(fake.fileWrite(handle, "x", 1), 1);
    if (byClose)
      EXPECT_TRUE(fake.fileClose(handle));
    else
      EXPECT_FALSE(fake.fileEndRewrite(handle, false));
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), Before);
    EXPECT_FALSE(fs::exists("HARDWARE.INI.new"));
  }
  EXPECT_EQ(fake.fileOpenRewrite("missing.ini"), -1);
  fs::create_directory("folder.ini");
  EXPECT_EQ(fake.fileOpenRewrite("folder.ini"), -1);
}

}  // namespace
