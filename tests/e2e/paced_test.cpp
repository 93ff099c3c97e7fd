// The paced transfer against the simulated drive's 6502, and the import's choice between the
// two transfers under the noise real PCs have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "fast/program/drive_program.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/shell.h"
#include "sim_fixture.h"
#include "sim_run.h"

namespace {

d64::Builder randomDisk(uint32_t seed) {
  d64::Builder disk("PACED", "PC");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) disk.fillRandom(t, s, seed);
  }
  return disk;
}

simhost::SimConfig configWith(const d64::Builder& disk, const char* preset) {
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  EXPECT_TRUE(c.disk.load(disk.image(), &reason)) << reason;
  c.preset = *simhost::findPreset(preset);
  return c;
}

void meetTheDisk() {
  uint8_t bam[256];
  openChannel(8, 8, "#");
  readBlock(8, 18, 0, bam);
  closeChannel(8, 8);
}

struct Outcome {
  int sectors = 0;     // in the image, from track 1 on
  int wrong = 0;       // sectors whose bytes are not the disk's
  int silent = 0;      // of those, recorded as good
  bool whole = false;  // the whole disk, every sector the disk's
};

// The image an import left against the disk: whole, or cut short after some sectors, with or
// without one error-info byte per sector; a sector counts as good when there is no error info
// or its byte says $01.
Outcome judge(const std::string& image, const d64::Builder& disk) {
  Outcome o;
  const bool info = image.size() % 257 == 0 && image.size() != 174848;
  o.sectors = static_cast<int>(image.size() / (info ? 257 : 256));
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      const int index = d64::sectorIndex(t, s);
      if (index >= o.sectors) continue;
      if (memcmp(image.data() + index * 256, disk.sector(t, s), 256) == 0) continue;
      ++o.wrong;
      if (!info || static_cast<uint8_t>(image[o.sectors * 256 + index]) == 0x01) ++o.silent;
    }
  }
  o.whole = o.sectors == 683 && o.wrong == 0;
  return o;
}

SimRun importWith(const d64::Builder& disk, const std::string& name,
                  std::vector<std::string> extra) {
  std::string reason;
  EXPECT_TRUE(disk.save("disk.d64", &reason)) << reason;
  std::vector<std::string> args = {"--disk",  "disk.d64", "--log",
                                   "run.log", "--keys",   "I" + name + "{CR}{CR}X"};
  args.insert(args.end(), extra.begin(), extra.end());
  return runSim(args);
}

}  // namespace

// Whole tracks of every zone, byte for byte, on a slow and a fast PC: the steps wait the drive
// program's bounds by the PC's timer, whatever its loops cost. Each run gives the serial port
// back as the DOS has it, the LED off.
TEST(Paced, TracksOfEveryZoneComeByteExactOnSlowAndFastPcs) {
  d64::Builder disk = randomDisk(5);
  for (const char* preset : {"286", "modern"}) {
    SCOPED_TRACE(preset);
    SimFixture f(configWith(disk, preset));
    f.startLink();
    meetTheDisk();
    FastTransferChoice = TransferPaced;
    ASSERT_EQ(installFastLoader(8), 0) << f.console().transcript;
    ASSERT_EQ(FastTransfer, TransferPaced);
    for (int t : {1, 18, 25, 35}) {
      const int n = d64::sectorsPerTrack(t);
      const int step = TrackInterleave[t - 1];
      fastStartTrack(8, t, 0, n, step);
      for (int i = 0, s = 0; i < n; ++i, s = (s + step) % n) {
        uint8_t frame[kSectorFrameLength];
        ASSERT_EQ(fastReadSector(frame), 1) << t << "/" << s;
        EXPECT_EQ(frame[kFrameStatusByte], 0x01);
        ASSERT_EQ(memcmp(frame, disk.sector(t, s), 256), 0) << t << "/" << s;
      }
      platform().delayMs(5);
      platform().inPort(LptControlPort);
      EXPECT_EQ(f.drive().serialPort().ddrb(), 0x1A);
      EXPECT_EQ(f.drive().serialPort().orb() & 0x1A, 0x00);
      EXPECT_FALSE(f.drive().ledOn());
    }
    EXPECT_TRUE(f.pc().faults().empty());
  }
  FastTransferChoice = TransferAuto;
}

// The noise that ends the timed transfer's sectors: pauses of a PC that cannot hold them off,
// jitter longer than a pair state, a slow port, flipped reads. Paced, every import comes
// byte-exact; left to the program, the import moves to the paced transfer where the timed one
// does not hold (a PC too slow to sample it, jitter that loses its sectors). Never a wrong
// sector called good.
TEST(Paced, NoiseThatBreaksTheTimedTransferLeavesThePacedByteExact) {
  const struct {
    const char* what;
    std::vector<std::string> noise;
    const char* transfer;
    const char* moves;  // what the transcript says when auto moves to the paced transfer
  } cases[] = {
      {"SMI 50 us every 2 ms", {"--smi", "50/2"}, "paced", nullptr},
      {"20 us of jitter", {"--jitter", "20000"}, "paced", nullptr},
      {"a port of 5 us", {"--port-ns", "5000"}, "paced", nullptr},
      {"one read in 10,000 flipped", {"--fault", "flip-chance=1e-4"}, "paced", nullptr},
      {"auto, an 8088", {"--pc", "xt"}, "auto", "cannot sample the timed transfer"},
      // at the synchronisation or after a track's pass, as the jitter falls
      {"auto, 4 us of jitter", {"--jitter", "4000"}, "auto", "the paced transfer"},
  };
  TempDir dir;
  const d64::Builder disk = randomDisk(17);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> extra = c.noise;
    extra.insert(extra.end(), {"--transfer", c.transfer, "--reader", "jobs"});
    SimRun run = importWith(disk, "NOISE", extra);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Outcome o = judge(readWholeFile("NOISE.D64"), disk);
    EXPECT_EQ(o.silent, 0);
    EXPECT_TRUE(o.whole) << o.sectors << " sectors, " << o.wrong << " wrong";
    if (c.moves) {
      EXPECT_NE(run.out.find(c.moves), std::string::npos) << run.out;
    }
    std::filesystem::remove("NOISE.D64");
  }
}

// A PC whose waits end before the drive program's bound reads a step's lines before the drive
// has answered, and may change ATN again before the drive has seen the change before: the check
// finds every such frame (and a drive left behind stops the import), and no wrong sector is
// called good.
TEST(Paced, APcThatReadsBeforeTheBoundIsCaughtByTheCheck) {
  TempDir dir;
  const d64::Builder disk = randomDisk(23);
  for (const char* speedup : {"fast-timer=1.3", "fast-timer=2"}) {
    SCOPED_TRACE(speedup);
    SimRun run = importWith(disk, "EARLY", {"--transfer", "paced", "--fault", speedup});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Outcome o = judge(readWholeFile("EARLY.D64"), disk);
    EXPECT_GT(o.sectors, 0);
    EXPECT_GT(o.wrong, 0) << "the early reads should have damaged transfers";
    EXPECT_EQ(o.silent, 0);
    std::filesystem::remove("EARLY.D64");
  }
}

// Every device on the bus answers ATN, so a second one would answer every paced step too: with
// a printer on the bus the import keeps to the timed transfer, asked for paced or not, says why,
// and copies the disk as well as alone.
TEST(Paced, ASecondDeviceOnTheBusKeepsTheTimedTransfer) {
  TempDir dir;
  const d64::Builder disk = randomDisk(29);
  for (const char* transfer : {"paced", "auto"}) {
    SCOPED_TRACE(transfer);
    SimRun run = importWith(disk, "SHARED", {"--transfer", transfer, "--bus-device", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Device 4 answers on the bus too"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Error:"), std::string::npos) << run.out;
    EXPECT_TRUE(judge(readWholeFile("SHARED.D64"), disk).whole);
    std::filesystem::remove("SHARED.D64");
  }
}

// The drive program's bounds against its cycle-exact 6502: with every answer a change of CLK
// (bytes of $18 give CLK 1, 0, 1, 0 in the four steps), a PC with a fast port changes ATN as
// soon as it sees the last answer, or a while later, and measures when each answer comes. None
// comes later than both PacedAnswer after the change and its step's PacedAfter after the last
// answer; an ATN change that finds the drive waiting is answered within PacedAnswer, one that
// comes at once within PacedAfter, and neither figure is far off.
TEST(Paced, EveryAnswerComesWithinItsStepsBound) {
  d64::Builder disk = randomDisk(3);
  memset(disk.sector(18, 10), 0x18, 256);
  simhost::SimConfig config = configWith(disk, "modern");
  config.portNs = 250;
  SimFixture f(std::move(config));
  f.startLink();
  meetTheDisk();
  FastTransferChoice = TransferPaced;
  ASSERT_EQ(installFastLoader(8), 0) << f.console().transcript;
  FastTransferChoice = TransferAuto;
  fastStartSector(8, 18, 10);
  platform().disableInterrupts();
  ASSERT_EQ(fastHandshake(), 0);
  ASSERT_TRUE(platform().poll(LptControlPort, CableData, 0, 100000, true).reached);
  const double after[4] = {kPacedAfter1, kPacedAfter2, kPacedAfter3, kPacedAfter4};
  double longestAfter[4] = {0, 0, 0, 0};  // from the last answer, ATN changed at once
  double longestAnswer = 0;               // from the change, the drive waiting
  double pastBound = -1e9;                // the most an answer came after its bound
  const uint32_t lateBy[] = {0, 1000, 3000, 7000, 30000};  // ns after the last answer was seen
  double lastAnswer = f.pc().seconds() * 1e6;
  for (int i = 0; i < 256; ++i) {
    for (int s = 0; s < 4; ++s) {
      const bool clkBefore = (platform().inPort(LptControlPort) & CableClk) != 0;
      const uint32_t late = lateBy[(i + s) % 5];
      platform().waitNs(late);
      const double flipped = f.pc().seconds() * 1e6;
      ControlShadow ^= CableAtn;
      platform().outPort(LptControlPort, ControlShadow);
      PollResult r =
          platform().poll(LptControlPort, CableClk, clkBefore ? 0 : CableClk, 100000, false);
      ASSERT_TRUE(r.reached) << "byte " << i << " step " << s;
      const double answer = f.pc().seconds() * 1e6;
      const double bound = std::max(flipped + kPacedAnswer, lastAnswer + after[s]);
      pastBound = std::max(pastBound, answer - bound);
      if (late == 0) longestAfter[s] = std::max(longestAfter[s], answer - lastAnswer);
      if (flipped > lastAnswer + after[s])
        longestAnswer = std::max(longestAnswer, answer - flipped);
      lastAnswer = answer;
    }
  }
  for (int s = 0; s < 4; ++s) {
    EXPECT_GT(longestAfter[s], after[s] - 4) << "step " << s + 1 << ": the bound is far off";
  }
  EXPECT_LE(pastBound, 0);
  EXPECT_LE(longestAnswer, kPacedAnswer);
  EXPECT_GT(longestAnswer, kPacedAnswer - 4) << "the bound is far off";
  platform().enableInterrupts();
  initBus();  // the drive waits for the frame's tail
}

namespace {

// The step byte of every track run's parameters, as the drive heard them (an "M-E" with track,
// first sector, count and step after its address), in the order of the runs.
std::vector<int> runSteps(const BusDecoder& bus) {
  std::vector<int> steps;
  std::vector<uint8_t> data;
  for (const BusByte& b : bus.bytes) {
    if (b.atn || b.fromDrive) {
      data.clear();
      continue;
    }
    data.push_back(b.value);
    const bool run = data.size() == 9 && data[0] == 'M' && data[2] == 'E' &&
                     (data[3] | data[4] << 8) == kPacedEntry;
    if (run && data[7] > 1) steps.push_back(data[8]);
  }
  return steps;
}

}  // namespace

// A PC whose paced steps take long (here every port access 5 us) would have each sector of a run
// miss its turn: the runs after the first are stepped wider, by a step that still visits every
// sector, and the disk comes over whole. A PC of the usual speed keeps the table's steps.
TEST(Paced, ASlowPcGetsWiderSteps) {
  const d64::Builder disk = randomDisk(31);
  for (const uint32_t portNs : {1000u, 5000u}) {
    SCOPED_TRACE(portNs);
    TempDir dir;
    simhost::SimConfig config = configWith(disk, "pentium");
    config.portNs = portNs;
    SimFixture f(std::move(config));
    f.startLink();
    BusDecoder bus;
    bus.attach(f.pc().bus());
    FastTransferChoice = TransferPaced;
    f.console().words.push_back("WIDE");
    f.console().keys = {13, 13};
    importDisk(8, FullHighSpeed);
    FastTransferChoice = TransferAuto;
    const std::vector<int> steps = runSteps(bus);
    ASSERT_EQ(steps.size(), 35u);
    for (int t = 1; t <= 35; ++t) {
      const int n = SectorsPerTrack[t - 1], step = steps[t - 1];
      EXPECT_EQ(std::gcd(step, n), 1) << "track " << t;
      if (portNs == 1000 || t == 1) {
        EXPECT_EQ(step, TrackInterleave[t - 1]) << "track " << t;
      }
    }
    if (portNs == 5000) {
      EXPECT_GT(steps[1], TrackInterleave[1]);
    }
    EXPECT_TRUE(judge(readWholeFile("WIDE.D64"), disk).whole);
  }
}
