// Whole-disk imports: the program on the simulated PC against the simulated drive, with disks
// built apart from the drive's code, compared byte for byte with what was inserted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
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

// Both ways of reading record the drive's own error for a sector it could not read: high-speed
// mode its job's result code, the normal modes the code of its error channel after three
// attempts (23 becomes $05, as the error info writes it). The sectors it read are the disk's.
TEST(ImportDisk, ReadErrorsAreRecordedInTheErrorInfoByEveryMode) {
  TempDir dir;
  d64::Builder disk = randomDisk(32);
  disk.setErrorCode(2, 3, 0x03);    // no sync: error 21
  disk.setErrorCode(20, 7, 0x04);   // data block not present: 22
  disk.setErrorCode(33, 16, 0x05);  // data checksum: 23
  std::vector<uint8_t> bytes = disk.image(true);
  std::string inserted(bytes.begin(), bytes.end());
  // The drive meets no header where one sector has no sync (20, not 21).
  inserted[174848 + d64::sectorIndex(2, 3)] = 0x02;
  for (char mode : {'F', 'A', 'I'}) {
    SCOPED_TRACE(mode);
    const std::string name = std::string("ERRORS") + mode;
    SimRun run = import(disk, mode, name);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string image = readWholeFile(name + ".D64");
    ASSERT_EQ(image.size(), 175531u);
    std::string want = inserted.substr(174848);
    if (mode == 'A') {
      // The free sectors are not read; none of the three with errors is allocated.
      for (int t = 1; t <= 35; ++t) {
        for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
          if (!disk.isAllocated(t, s)) want[d64::sectorIndex(t, s)] = 0x01;
        }
      }
    }
    EXPECT_TRUE(image.substr(174848) == want) << firstDifference(image.substr(174848), want);
    for (int t = 1; t <= 35; ++t) {
      for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
        if (static_cast<uint8_t>(image[174848 + d64::sectorIndex(t, s)]) != 0x01) continue;
        bool copied = mode != 'A' || disk.isAllocated(t, s);
        std::string expect = copied ? expected(disk, t, s) : std::string(256, '\0');
        ASSERT_TRUE(sectorOf(image, t, s) == expect) << t << "/" << s;
      }
    }
    if (mode == 'F') {
      // Three attempts for each bad sector: the message before the second and the third.
      int reloads = 0;
      for (size_t at = run.out.find("Bad IO - reloading sector."); at != std::string::npos;
           at = run.out.find("Bad IO - reloading sector.", at + 1)) {
        ++reloads;
      }
      EXPECT_EQ(reloads, 6);
      EXPECT_TRUE(sectorOf(image, 33, 16) == expected(disk, 33, 16)) << "the bad data as it came";
    }
    if (mode == 'I') {
      EXPECT_NE(run.out.find("Reloading bad sectors."), std::string::npos);
    }
  }
}

TEST(ImportDisk, TransferFaultsInHighSpeedModeAreRepairedByTheReloadPass) {
  TempDir dir;
  d64::Builder disk = randomDisk(33);
  disk.setErrorCode(9, 9, 0x05);
  SimRun run = import(disk, 'I', "NOISY", {"--fault", "flip-samples=40000", "--reader", "jobs"});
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

// The sectors an image calls good (error info $01, or none) are the disk's, or zeros where [A]
// skipped a sector that the disk's BAM calls free. In an image of an import cut short, the tracks
// after the last sector it holds are zeros marked as not read ($0F). Returns how many sectors the
// image holds: all but those marked as not read.
int checkImage(const std::string& image, const d64::Builder& disk, char mode, bool cutShort) {
  const bool info = image.size() == 175531;
  EXPECT_TRUE(info || image.size() == 174848) << image.size();
  int held = 0, lastHeldTrack = 0;
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      const uint8_t code = info ? static_cast<uint8_t>(image[174848 + d64::sectorIndex(t, s)]) : 1;
      if (code == 0x0F) {
        EXPECT_TRUE(!cutShort || t <= lastHeldTrack ||
                    sectorOf(image, t, s) == std::string(256, '\0'))
            << t << "/" << s << " not read";
        continue;
      }
      ++held;
      lastHeldTrack = t;
      if (code != 0x01) continue;
      const bool skipped = mode == 'A' && t != 18 && !disk.isAllocated(t, s);
      const std::string want = skipped ? std::string(256, '\0') : expected(disk, t, s);
      EXPECT_TRUE(sectorOf(image, t, s) == want) << t << "/" << s << " called good";
    }
  }
  return held;
}

// A tool opens the image: the simulated drive takes it as its disk and lists it.
void expectOpens(const std::string& name) {
  SimRun run = runSim({"--disk", name, "--keys", "D{CR}X"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Directory:"), std::string::npos) << run.out;
}

// ESC answered with Y ends the import after the sector or the track under way. The image is a
// whole one with error info all the same: the sectors the import never came to are zeros marked
// as not read ($0F), and both the closing line and the line after the import say how many
// sectors it holds.
TEST(ImportDisk, EndingEarlyLeavesAWholeImageWithTheRestMarkedNotRead) {
  d64::Builder disk = randomDisk(35);
  disk.setErrorCode(1, 4, 0x05);
  struct Case {
    int mode;
    char key;
    int checks;
    int held;
  } cases[] = {
      {FullNormal, 'F', 6, 6},      // after track 1 sector 5, its checksum error held
      {FullHighSpeed, 'I', 1, 21},  // after track 1
      {AllocatedOnly, 'A', 6, 6},   // after track 1 sector 5, the free ones zeros
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir dir;
    std::string image, transcript;
    {
      SimFixture f(configWith(disk), std::make_unique<EscAtCheck>(c.checks, 'y'));
      f.startLink();
      f.console().words.push_back("EARLY");
      importDisk(8, c.mode);
      transcript = f.console().transcript;
    }
    image = readWholeFile("EARLY.D64");
    ASSERT_EQ(image.size(), 175531u);
    EXPECT_EQ(checkImage(image, disk, c.key, true), c.held);
    const std::string info = image.substr(174848);
    EXPECT_EQ(info.substr(c.held), std::string(683 - c.held, '\x0F'));
    EXPECT_EQ(static_cast<uint8_t>(info[4]), c.mode == AllocatedOnly ? 0x01 : 0x05);
    const std::string held = std::to_string(c.held) + " of 683 sectors";
    EXPECT_NE(transcript.find("Transfer ended. Image incomplete: " + held + ". Press a key."),
              std::string::npos);
    EXPECT_NE(transcript.find("\nTransfer ended. The image file is incomplete: " + held + ".\n"),
              std::string::npos)
        << transcript.substr(transcript.size() - 200);
    expectOpens("EARLY.D64");
  }
}

// The drive is switched off at second 30: in every mode the import ends by itself within about a
// minute, says why and how much the image holds, and keeps what arrived before, in a whole image.
TEST(ImportDisk, ADriveThatGoesAwayEndsTheImportWithinAMinute) {
  TempDir dir;
  d64::Builder disk = randomDisk(36);
  std::string reason;
  ASSERT_TRUE(disk.save("disk.d64", &reason));
  for (char mode : {'F', 'I', 'A'}) {
    SCOPED_TRACE(mode);
    std::string name = std::string("GONE") + mode;
    SimRun run = runSim({"--disk", "disk.d64", "--log", "run.log", "--fault", "vanish-at=30",
                         "--keys", std::string(1, mode) + name + "{CR}{CR}X"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string image = readWholeFile(name + ".D64");
    ASSERT_EQ(image.size(), 175531u);
    const int held = checkImage(image, disk, mode, true);
    EXPECT_GE(held, 21) << "the first track at least";
    EXPECT_LT(held, 683);
    EXPECT_EQ(static_cast<uint8_t>(image.back()), 0x0F) << "the last sector not read";
    const std::string count = std::to_string(held) + " of 683 sectors";
    EXPECT_NE(run.out.find("Drive not answering ! Image incomplete: " + count + ". Press a key."),
              std::string::npos);
    EXPECT_NE(run.out.find("Drive not answering ! The image file is incomplete: " + count + "."),
              std::string::npos);
    double end = readLog("run.log").back().at;
    EXPECT_LT(end, 30.0 + 60.0) << "virtual seconds to the end of the run";
    expectOpens(name + ".D64");
  }
}

// Pauses of 200 us every 5 ms break every byte the normal modes receive: once a whole track has
// failed on the bus they end the import, say that the PC cannot keep the bus timing, and leave a
// whole image with every sector they did not read marked so, instead of trying for days.
TEST(ImportDisk, NormalModesGiveUpOnAPcThatCannotKeepTheBusTiming) {
  TempDir dir;
  d64::Builder disk = randomDisk(38);
  for (char mode : {'F', 'A'}) {
    SCOPED_TRACE(mode);
    const std::string name = std::string("PAUSED") + mode;
    SimRun run = import(disk, mode, name, {"--smi", "200/5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("This PC cannot keep the bus timing: try the high-speed mode [I]."),
              std::string::npos);
    EXPECT_NE(run.out.find("Bus timing not kept ! Image incomplete: 0 of 683 sectors."),
              std::string::npos);
    EXPECT_NE(run.out.find("Bus timing not kept ! The image file is incomplete: 0 of 683 sectors."),
              std::string::npos);
    const std::string image = readWholeFile(name + ".D64");
    ASSERT_EQ(image.size(), 175531u);
    EXPECT_EQ(image.substr(174848), std::string(683, '\x0F')) << "nothing read, nothing good";
    EXPECT_LT(readLog("run.log").back().at, 300.0) << "virtual seconds to the end of the run";
    expectOpens(name + ".D64");
  }
}

// A damaged header ($09 checksum, $0B ID) makes the drive fail whichever sector's job meets that
// header first; retries that come at another angle each time read every other sector of the
// track. One track wholly allocated, a sector's header damaged at its start, middle or end, in
// the outer zone and the second: every other sector exact with $01, the damaged one bad. The
// normal mode ([A], whose retries [F] shares) and the job-queue reader's reload pass, each at two
// of the disk's seeds; the disk reader leaves such sectors to the same normal read.
struct HeaderDamage {
  const char* name;
  char mode;
  std::vector<std::string> options;
};

class DamagedHeader : public ::testing::TestWithParam<HeaderDamage> {};

TEST_P(DamagedHeader, CostsNoOtherSectorOfItsTrack) {
  const struct {
    int track, sector;
    uint8_t code;
  } cases[] = {{5, 0, 0x09},  {5, 10, 0x09},  {5, 20, 0x09}, {20, 0, 0x09},
               {20, 9, 0x09}, {20, 18, 0x09}, {5, 0, 0x0B},  {5, 10, 0x0B},
               {5, 20, 0x0B}, {20, 0, 0x0B},  {20, 9, 0x0B}, {20, 18, 0x0B}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.track) + "/" + std::to_string(c.sector) + " code " +
                 std::to_string(c.code));
    TempDir dir;
    d64::Builder disk("HEADERS", "HD");
    for (int s = 0; s < d64::sectorsPerTrack(c.track); ++s) {
      disk.setAllocated(c.track, s, true);
      disk.fillRandom(c.track, s, 41);
    }
    disk.setErrorCode(c.track, c.sector, c.code);
    SimRun run = import(disk, GetParam().mode, "HEADERS", GetParam().options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string image = readWholeFile("HEADERS.D64");
    ASSERT_EQ(image.size(), 175531u);
    for (int s = 0; s < d64::sectorsPerTrack(c.track); ++s) {
      const uint8_t code = static_cast<uint8_t>(image[174848 + d64::sectorIndex(c.track, s)]);
      if (s == c.sector) {
        EXPECT_NE(code, 0x01) << "the damaged sector";
        continue;
      }
      EXPECT_EQ(code, 0x01) << c.track << "/" << s;
      EXPECT_TRUE(sectorOf(image, c.track, s) == expected(disk, c.track, s)) << c.track << "/" << s;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndSeeds, DamagedHeader,
    ::testing::Values(HeaderDamage{"normal_seed0", 'A', {"--seed", "0"}},
                      HeaderDamage{"normal_seed6", 'A', {"--seed", "6", "--wobble", "2"}},
                      HeaderDamage{"jobs_seed0", 'I', {"--reader", "jobs", "--seed", "0"}},
                      HeaderDamage{
                          "jobs_seed6", 'I', {"--reader", "jobs", "--seed", "6", "--wobble", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// [A] reads what the BAM marks allocated, so a BAM that did not arrive must not decide it: a BAM
// read broken by the PC's pauses is read again, and a BAM the drive cannot read leaves every
// sector to be read, as [F] reads them (on the DOS model, which cannot read the BAM either, no
// block read succeeds; the drive's own DOS reads the other sectors: ESC ends the import after a
// minute). No sector is ever called good that is not
// the disk's, and no allocated sector is skipped as zeros.
TEST(ImportDisk, AllocatedOnlyNeverTrustsABamThatDidNotArrive) {
  // Pauses whose rhythm breaks a byte of the BAM read once, on either drive's timing.
  const std::string pauses = testingRomDrive() ? "300/2000/periodic" : "300/4000/periodic";
  const struct {
    const char* what;
    std::vector<std::string> options;
    uint8_t bamError;  // the error-info code of 18/0 on the disk
    const char* keys;
  } cases[] = {
      {"pauses of the PC that break a byte", {"--smi", pauses}, 0x01, "ATRUST{CR}{CR}X"},
      {"a BAM with a data checksum error", {}, 0x05, "ATRUST{CR}{@60}{ESC}Y{CR}X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    d64::Builder disk("ALLOCATED", "AL");
    disk.addFile("ALPHA", d64::kClosed | d64::kPrg, std::vector<uint8_t>(254 * 12, 0x11));
    disk.addFile("BETA", d64::kClosed | d64::kSeq, std::vector<uint8_t>(254 * 20, 0x22));
    disk.addFile("GAMMA", d64::kClosed | d64::kPrg, std::vector<uint8_t>(254 * 15, 0x33));
    disk.fillFreeRandom(7);
    disk.setErrorCode(18, 0, c.bamError);
    std::string reason;
    ASSERT_TRUE(disk.save("disk.d64", &reason)) << reason;
    std::vector<std::string> args = {"--disk",  "disk.d64", "--screens",
                                     "screens", "--keys",   c.keys};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SimRun run = runSim(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t loading = run.out.find("Loading BAM...");
    const std::string bamRead = run.out.substr(loading, run.out.find("Scanning BAM...") - loading);
    EXPECT_NE(bamRead.find("Bad IO - reloading sector."), std::string::npos) << bamRead;
    const std::string image = readWholeFile("TRUST.D64");
    const bool unreadable = c.bamError != 0x01;
    checkImage(image, disk, unreadable ? 'F' : 'A', false);
    const std::string finished = screenWith("Press a key.");
    EXPECT_EQ(
        finished.find("The BAM could not be read: every sector is copied.") != std::string::npos,
        unreadable)
        << finished;
    if (unreadable) {
      // Nothing left out: no cell free or written as zeros.
      EXPECT_EQ(finished.find("\u2022"), std::string::npos) << finished;
      EXPECT_EQ(finished.find("\u25D8"), std::string::npos) << finished;
      EXPECT_NE(static_cast<uint8_t>(image[174848 + d64::sectorIndex(18, 0)]), 0x01);
    }
  }
}

// Lists the disk in FILE as the drive's DOS reads it.
std::string listingOf(const std::string& file) {
  SimRun run = runSim({"--disk", file, "--keys", "D{CR}X"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const size_t from = run.out.find("Directory:");
  return from == std::string::npos ? "<no listing>"
                                   : run.out.substr(from, run.out.find("Press a key", from) - from);
}

// A directory of 32 entries: 18/1, 18/4, 18/7 and 18/10.
d64::Builder directoryDisk() {
  d64::Builder disk("CHAINED", "CH");
  for (int i = 0; i < 32; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "FILE%02d", i);
    disk.addEntry(d64::Entry::named(name, d64::kClosed | d64::kPrg, 1));
  }
  return disk;
}

void moveSector(d64::Builder& disk, int fromT, int fromS, int toT, int toS) {
  std::memcpy(disk.sector(toT, toS), disk.sector(fromT, fromS), 256);
  std::memset(disk.sector(fromT, fromS), 0, 256);
}

void link(d64::Builder& disk, int t, int s, int toT, int toS) {
  disk.sector(t, s)[0] = static_cast<uint8_t>(toT);
  disk.sector(t, s)[1] = static_cast<uint8_t>(toS);
}

// The DOS finds the directory by its chain from 18/1, whatever the BAM says: [A] copies the whole
// directory track and every sector the chain reaches, and its closing line counts those of the
// chain that the BAM calls free. The copy lists as the disk does.
TEST(ImportDisk, AllocatedOnlyCopiesTheWholeDirectoryChain) {
  const struct {
    const char* what;
    void (*make)(d64::Builder&);
    std::vector<std::pair<int, int>> offTrack;  // chain sectors off track 18
    int freeOnChain;
    bool lists;  // a looping chain lists for ever on the drive's own DOS
  } cases[] = {
      {"the directory track marked free",
       [](d64::Builder& d) {
         for (int s : {4, 7, 10}) d.setAllocated(18, s, false);
       },
       {},
       3,
       true},
      {"a chain that leaves the track through free sectors on either side",
       [](d64::Builder& d) {
         moveSector(d, 18, 4, 3, 5);
         moveSector(d, 18, 7, 30, 2);
         link(d, 18, 1, 3, 5);
         link(d, 3, 5, 30, 2);
         link(d, 30, 2, 18, 10);
         for (int s : {4, 7, 10}) d.setAllocated(18, s, false);
       },
       {{3, 5}, {30, 2}},
       3,
       true},
      {"a chain that loops",
       [](d64::Builder& d) {
         moveSector(d, 18, 4, 9, 9);
         link(d, 18, 1, 9, 9);
         link(d, 9, 9, 18, 1);
         d.setAllocated(18, 4, false);
       },
       {{9, 9}},
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    d64::Builder disk = directoryDisk();
    c.make(disk);
    SimRun run = import(disk, 'A', "CHAIN");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string image = readWholeFile("CHAIN.D64");
    ASSERT_EQ(image.size(), 174848u);
    for (int s = 0; s < 19; ++s) EXPECT_TRUE(sectorOf(image, 18, s) == expected(disk, 18, s)) << s;
    for (const auto& [t, s] : c.offTrack) {
      EXPECT_TRUE(sectorOf(image, t, s) == expected(disk, t, s)) << t << "/" << s;
    }
    const std::string counted = "Transfer finished, " + std::to_string(c.freeOnChain) +
                                " BAM-free directory sector" + (c.freeOnChain == 1 ? "" : "s") +
                                ". Press a key.";
    EXPECT_NE(run.out.find(counted), std::string::npos) << counted;
    if (c.lists) {
      EXPECT_EQ(listingOf("CHAIN.D64"), listingOf("disk.d64"));
    }
  }
}

// A synchronisation that fails ends the import at once: an 8088 PC cannot sample the drive's
// pair states, and a drive whose program never sees the PC's handshake sits in it, deaf to the
// bus. The failure stays on the screen until a key, the drive is reset (it lists its directory
// afterwards), the empty image file is removed and the menu comes back.
TEST(ImportDisk, AFailedSynchronisationEndsTheImportAtOnce) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    bool lists;  // the ordinary protocol works on this PC
  } cases[] = {
      {"a PC too slow", {"--pc", "xt", "--transfer", "timed"}, false},
      {"a drive that never sees the handshake",
       {"--fault", "no-handshake", "--reader", "jobs"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    d64::Builder disk = randomDisk(38);
    std::string reason;
    ASSERT_TRUE(disk.save("disk.d64", &reason));
    std::vector<std::string> args = {"--disk",    "disk.d64", "--log",  "run.log",
                                     "--screens", "screens",  "--keys", "ISYNC{CR}{CR}D{CR}X"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SimRun run = runSim(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists("SYNC.D64"));
    const std::string screen = readWholeFile("screens/0003.txt");
    EXPECT_NE(screen.find("Synchronization failed !"), std::string::npos) << screen;
    const size_t failed = run.out.find("Synchronization failed !\nPress a key.\n");
    ASSERT_NE(failed, std::string::npos) << run.out;
    const size_t menu = run.out.find("Select function: D", failed);
    ASSERT_NE(menu, std::string::npos) << run.out;
    if (c.lists) {
      EXPECT_NE(run.out.find("\"IMPORT ME       \" IM", menu), std::string::npos)
          << "the drive answers again: " << run.out.substr(menu);
    }
    EXPECT_EQ(run.out.find("Transfer finished"), std::string::npos);
    // The import's part: well under a minute of virtual time, not fifty of bus errors.
    EXPECT_LT(readLog("run.log").back().at, 30.0);
  }
}

// Port noise that made the XOR-checked transfer call hundreds of wrong sectors good: at 3 us of
// jitter on every port access the placed samples of the timed transfer read every sector right;
// at 4 us many transfers fail and are fetched again, and still no sector is called good that is
// not the disk's.
TEST(ImportDisk, PortJitterNeverGetsAWrongSectorCalledGood) {
  TempDir dir;
  d64::Builder disk = randomDisk(39);
  for (const char* jitter : {"3000", "4000"}) {
    SCOPED_TRACE(jitter);
    const std::string name = std::string("JITTER") + jitter;
    SimRun run = import(disk, 'I', name, {"--jitter", jitter, "--transfer", "timed"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string image = readWholeFile(name + ".D64");
    if (std::string(jitter) == "3000") {
      std::vector<uint8_t> want = disk.image(false);
      EXPECT_TRUE(image == std::string(want.begin(), want.end()))
          << firstDifference(image, std::string(want.begin(), want.end()));
      continue;
    }
    ASSERT_GE(image.size(), 174848u) << "synchronised all the same";
    EXPECT_NE(run.out.find("Reloading bad sectors."), std::string::npos);
    for (int t = 1; t <= 35; ++t) {
      for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
        if (image.size() > 174848 &&
            static_cast<uint8_t>(image[174848 + d64::sectorIndex(t, s)]) != 0x01) {
          continue;
        }
        ASSERT_TRUE(sectorOf(image, t, s) == expected(disk, t, s)) << t << "/" << s;
      }
    }
  }
}

// An image name that names a FIFO: neither waited on (nobody reads its other end) nor written.
TEST(ImportDisk, ANameThatIsAFifoIsRefusedWithoutWaitingOnIt) {
  TempDir dir;
  d64::Builder disk = randomDisk(39);
  ASSERT_EQ(mkfifo("GAME.D64", 0644), 0);
  SimRun run = import(disk, 'F', "GAME");
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\nFile name: Can't create disk image file !\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(std::filesystem::is_fifo("GAME.D64"));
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

// At the name prompt an empty line is skipped, as DOS's word input skips it: it never stands for
// IMPORT.D64. Keys that run out at the prompt end a run of rivlane-sim there, and nothing is made.
TEST(ImportDisk, AnEmptyLineAtTheNameIsSkipped) {
  TempDir dir;
  d64::Builder disk = randomDisk(41);
  SimRun run = import(disk, 'I', "{CR}{CR}GAME");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readWholeFile("GAME.D64").size(), 174848u);
  EXPECT_FALSE(std::filesystem::exists("IMPORT.D64"));

  SimRun ended = runSim({"--disk", "disk.d64", "--keys", "I{CR}"});
  EXPECT_EQ(ended.exitCode, 3) << ended.err;
  EXPECT_NE(ended.err.find("waited for a word"), std::string::npos) << ended.err;
  EXPECT_FALSE(std::filesystem::exists("IMPORT.D64"));
}
