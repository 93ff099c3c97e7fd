// Whole-disk imports: the program on the simulated PC against the simulated drive, with disks
// built apart from the drive's code, compared byte for byte with what was inserted.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/shell.h"
#include "sim_fixture.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

// A disk with random contents, a third of it allocated in the BAM.
d64::Builder randomDisk(uint32_t seed) {
  d64::Builder disk("IMPORT ME", "IM");
  disk.addFile("SOMETHING", d64::kClosed | d64::kPrg, std::vector<uint8_t>(254 * 30, 0x5A));
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      if (t == 18) continue;
      disk.setAllocated(t, s, (s + t) % 3 == 0);
      disk.fillRandom(t, s, seed);
    }
  }
  return disk;
}

std::string sectorOf(const std::string& image, int t, int s) {
  return image.substr(static_cast<size_t>(d64::sectorIndex(t, s)) * 256, 256);
}

std::string expected(const d64::Builder& disk, int t, int s) {
  return std::string(reinterpret_cast<const char*>(disk.sector(t, s)), 256);
}

// Where two images first differ, to keep failure messages short.
std::string firstDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return i < 174848
                 ? "sector index " + std::to_string(i / 256) + " byte " + std::to_string(i % 256)
                 : "status byte " + std::to_string(i - 174848);
    }
  }
  return "none";
}

SimRun import(const d64::Builder& disk, char mode, const std::string& name,
              std::vector<std::string> extra = {}) {
  std::string reason;
  EXPECT_TRUE(disk.save("disk.d64", &reason)) << reason;
  std::vector<std::string> args = {"--disk", "disk.d64",
                                   "--log",  "run.log",
                                   "--keys", std::string(1, mode) + name + "{CR}{CR}X"};
  args.insert(args.end(), extra.begin(), extra.end());
  return runSim(args);
}

// A front end whose keyboard shows ESC at its n-th check, then answers the question with
// `answer`; every other key asked for is Enter.
class EscAtCheck : public CaptureFrontEnd {
 public:
  EscAtCheck(int n, int answer) : n_(n), answer_(answer) {}
  bool keyWaiting(double) override {
    if (++checks_ == n_) state_ = State::Esc;
    return state_ == State::Esc;
  }
  host::TypedKey readKey(double now) override {
    switch (state_) {
      case State::Esc:
        state_ = State::Answer;
        return {27, now};
      case State::Answer:
        state_ = State::Done;
        return {answer_, now};
      default:
        return {13, now};
    }
  }

 private:
  enum class State { Quiet, Esc, Answer, Done };
  State state_ = State::Quiet;
  int checks_ = 0, n_, answer_;
};

std::string screenWith(const std::string& text) {
  for (int i = 1; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "screens/%04d.txt", i);
    std::string screen = readWholeFile(name);
    if (screen.find(text) != std::string::npos) return screen;
  }
  return "<no screen with " + text + ">";
}

simhost::SimConfig configWith(const d64::Builder& disk) {
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  EXPECT_TRUE(c.disk.load(disk.image(), &reason)) << reason;
  return c;
}

}  // namespace

TEST(ImportDisk, EachModeCopiesTheDiskByteForByte) {
  TempDir dir;
  d64::Builder disk = randomDisk(31);
  for (char mode : {'I', 'F', 'A'}) {
    SCOPED_TRACE(mode);
    std::string name = std::string("COPY") + mode;
    SimRun run = import(disk, mode, name);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string image = readWholeFile(name + ".D64");
    ASSERT_EQ(image.size(), 174848u);
    for (int t = 1; t <= 35; ++t) {
      for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
        bool copied = mode != 'A' || disk.isAllocated(t, s);
        std::string want = copied ? expected(disk, t, s) : std::string(256, '\0');
        ASSERT_TRUE(sectorOf(image, t, s) == want) << t << "/" << s;
      }
    }
    EXPECT_EQ(run.out.find("Error:"), std::string::npos);
    EXPECT_EQ(run.out.find("Reloading"), std::string::npos);
    for (const LogEvent& e : readLog("run.log")) EXPECT_NE(e.what.rfind("fault", 0), 0u) << e.what;
  }
}

TEST(ImportDisk, ReadErrorsAreRetriedInNormalModeAndRecordedInHighSpeedMode) {
  TempDir dir;
  d64::Builder disk = randomDisk(32);
  disk.setErrorCode(2, 3, 0x03);    // no sync: error 21
  disk.setErrorCode(20, 7, 0x04);   // data block not present: 22
  disk.setErrorCode(33, 16, 0x05);  // data checksum: 23
  SimRun normal = import(disk, 'F', "NORMAL");
  ASSERT_EQ(normal.exitCode, 0) << normal.err;
  std::string image = readWholeFile("NORMAL.D64");
  EXPECT_EQ(image.size(), 174848u) << "normal mode never carries error info";
  // Three attempts for each bad sector: the message before the second and the third.
  int reloads = 0;
  for (size_t at = normal.out.find("Bad IO - reloading sector."); at != std::string::npos;
       at = normal.out.find("Bad IO - reloading sector.", at + 1)) {
    ++reloads;
  }
  EXPECT_EQ(reloads, 6);
  EXPECT_TRUE(sectorOf(image, 33, 16) == expected(disk, 33, 16)) << "the bad data as it arrived";
  EXPECT_TRUE(sectorOf(image, 2, 4) == expected(disk, 2, 4));

  SimRun fast = import(disk, 'I', "FAST");
  ASSERT_EQ(fast.exitCode, 0) << fast.err;
  std::string withInfo = readWholeFile("FAST.D64");
  ASSERT_EQ(withInfo.size(), 175531u);
  std::vector<uint8_t> bytes = disk.image(true);
  std::string inserted(bytes.begin(), bytes.end());
  // The status bytes are the inserted image's error info, as the drive reports it: the drive's
  // own DOS meets no header where one sector has no sync (20, not 21).
  if (testingRomDrive()) inserted[174848 + d64::sectorIndex(2, 3)] = 0x02;
  EXPECT_TRUE(withInfo.substr(174848) == inserted.substr(174848))
      << firstDifference(withInfo.substr(174848), inserted.substr(174848));
  // Every sector is the disk's, but where the drive found no sync or no data block: there the
  // drive's buffer still held what it read before.
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      if ((t == 2 && s == 3) || (t == 20 && s == 7)) continue;
      ASSERT_TRUE(sectorOf(withInfo, t, s) == expected(disk, t, s)) << t << "/" << s;
    }
  }
  // The sectors the drive could not read are tried again; they stay bad.
  EXPECT_NE(fast.out.find("Reloading bad sectors."), std::string::npos);
}

TEST(ImportDisk, TransferFaultsInHighSpeedModeAreRepairedByTheReloadPass) {
  TempDir dir;
  d64::Builder disk = randomDisk(33);
  disk.setErrorCode(9, 9, 0x05);
  SimRun run = import(disk, 'I', "NOISY", {"--fault", "flip-samples=40000"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Reloading bad sectors."), std::string::npos);
  std::string image = readWholeFile("NOISY.D64");
  std::vector<uint8_t> inserted = disk.image(true);
  EXPECT_TRUE(image == std::string(inserted.begin(), inserted.end()))
      << firstDifference(image, std::string(inserted.begin(), inserted.end()));
}

TEST(ImportDisk, TheScreenShowsTheMapTheQuestionAndReturnsToTheBanner) {
  TempDir dir;
  d64::Builder disk = randomDisk(34);
  std::string reason;
  ASSERT_TRUE(disk.save("disk.d64", &reason));
  // ESC typed at second 20 is seen after the track being read then; "n" lets it go on.
  SimRun run = runSim({"--disk", "disk.d64", "--log", "run.log", "--screens", "screens", "--keys",
                       "IMAP{CR}{@20}{ESC}n{CR}X"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string question = screenWith("Terminate disk transfer ? [Y/N]");
  std::string finished = screenWith("Transfer finished. Press a key.");
  std::string menu = screenWith("Select function:");
  EXPECT_EQ(question.substr(0, question.find('\n')), "Rivlane 2.2" + std::string(69, ' '));
  EXPECT_NE(question.find("Terminate disk transfer ? [Y/N]"), std::string::npos) << question;
  EXPECT_NE(question.find("  0102030405"), std::string::npos);
  // Some tracks done (inverse rings), later ones pending (rings).
  EXPECT_NE(question.find("00\u25D9\u25D9"), std::string::npos) << question;
  EXPECT_NE(question.find("\u25CB\u25CB\u25CB\u25CB"), std::string::npos) << question;
  EXPECT_NE(finished.find("Transfer finished. Press a key."), std::string::npos) << finished;
  EXPECT_EQ(finished.find("\u25CB"), std::string::npos) << "every cell done";
  EXPECT_EQ(readWholeFile("MAP.D64").size(), 174848u);
  // Back at the banner with the menu below it, at the last screen.
  std::string last = readWholeFile("screens/0005.txt");
  EXPECT_EQ(last.substr(0, 81), "Rivlane 2.2" + std::string(69, ' ') + "\n") << last;
  EXPECT_NE(last.find("Select function:"), std::string::npos);
  // The question's five pairs of 400 Hz and 100 Hz, then the closing steps of 400/200 Hz.
  std::vector<std::pair<unsigned, double>> steps = toneSteps(readLog("run.log"));
  std::vector<unsigned> hz;
  for (auto& s : steps) hz.push_back(s.first);
  std::vector<unsigned> want = {400, 100, 400, 100, 400, 100, 400, 100, 400, 100};
  for (unsigned k = 1; k <= 6; ++k) {
    want.push_back(400 * k);
    want.push_back(200 * k);
  }
  want.push_back(200);  // the exit tone
  EXPECT_EQ(hz, want);
  for (auto& s : steps) EXPECT_NEAR(s.second, s.first == 200 && &s == &steps.back() ? 50 : 100, 1);
}

TEST(ImportDisk, EndingEarlyLeavesTheSectorsWrittenSoFar) {
  d64::Builder disk = randomDisk(35);
  disk.setErrorCode(1, 4, 0x05);
  struct Case {
    int mode;
    int checks;
    size_t size;
  } cases[] = {
      {FullNormal, 6, 1536},     // after track 1 sector 5
      {FullHighSpeed, 1, 5397},  // after track 1, with its status bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    std::string image;
    {
      SimFixture f(configWith(disk), std::make_unique<EscAtCheck>(c.checks, 'y'));
      f.startLink();
      f.console().words.push_back("EARLY");
      importDisk(8, c.mode);
    }
    image = readWholeFile("EARLY.D64");
    ASSERT_EQ(image.size(), c.size);
    for (int s = 0; s < (c.mode == FullNormal ? 6 : 21); ++s) {
      EXPECT_EQ(sectorOf(image, 1, s), expected(disk, 1, s)) << s;
    }
    if (c.mode == FullHighSpeed) {
      EXPECT_EQ(static_cast<uint8_t>(image[174848 - 174848 + 5376 + 4]), 0x05);
      EXPECT_EQ(static_cast<uint8_t>(image[5376]), 0x01);
    }
  }
}

TEST(ImportDisk, ADriveThatGoesAwayIsReportedAndTheUserCanEndTheImport) {
  TempDir dir;
  d64::Builder disk = randomDisk(36);
  std::string reason;
  ASSERT_TRUE(disk.save("disk.d64", &reason));
  for (char mode : {'F', 'I'}) {
    SCOPED_TRACE(mode);
    std::string name = std::string("GONE") + mode;
    // The drive is switched off at second 30; the user ends the transfer at second 90.
    SimRun run = runSim({"--disk", "disk.d64", "--log", "run.log", "--fault", "vanish-at=30",
                         "--keys", std::string(1, mode) + name + "{CR}{@90}{ESC}y{CR}X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Error: SD01 - Device not present."), std::string::npos);
    std::string image = readWholeFile(name + ".D64");
    ASSERT_GT(image.size(), 21u * 256);
    ASSERT_EQ(image.size() % 256, mode == 'I' ? image.size() % 256 : 0u);
    // What arrived before the drive went is in place: the first track at least.
    for (int s = 0; s < 21; ++s) {
      EXPECT_TRUE(sectorOf(image, 1, s) == expected(disk, 1, s)) << s;
    }
    double end = readLog("run.log").back().at;
    EXPECT_LT(end, 200.0) << "virtual seconds to the end of the run";
  }
}

// A PC too slow to sample the fast transfer: the import still ends, and no sector is called
// good that is not the disk's.
TEST(ImportDisk, OnAPcTooSlowForHighSpeedTheImageNeverCallsAWrongSectorGood) {
  TempDir dir;
  d64::Builder disk = randomDisk(38);
  SimRun run = import(disk, 'I', "SLOW", {"--pc", "xt"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string image = readWholeFile("SLOW.D64");
  ASSERT_EQ(image.size(), 175531u);
  for (int i = 0; i < 683; ++i) {
    if (static_cast<uint8_t>(image[174848 + i]) != 0x01) continue;
    std::vector<uint8_t> want = disk.image(false);
    EXPECT_TRUE(
        image.compare(i * 256, 256, reinterpret_cast<const char*>(want.data()) + i * 256, 256) == 0)
        << "sector index " << i;
  }
}

TEST(ImportDisk, ANameThatCannotBeCreatedIsReportedAndTheDriveIsLeftAlone) {
  TempDir dir;
  d64::Builder disk = randomDisk(37);
  SimRun run = import(disk, 'F', "NOSUCHDIR/GAME");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\nFile name: Can't create disk image file !\n"), std::string::npos)
      << run.out;
  EXPECT_FALSE(std::filesystem::exists("NOSUCHDIR"));
}
