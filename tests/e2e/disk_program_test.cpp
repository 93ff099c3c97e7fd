// A drive program that reads the disk itself, without the DOS's jobs: it waits for SYNC, takes
// the header bytes from VIA 2 on byte-ready and steps the head. Both drives stand on one board,
// so it reads the same bytes from either, and the DOS's next jobs start from where it left the
// head.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "link/link.h"
#include "sim/disk/gcr.h"
#include "sim_fixture.h"

namespace {

constexpr uint16_t kProgramAt = 0x0400;
constexpr uint16_t kHeadersAt = 0x0480;
constexpr int kHeadersATrack = 16;
constexpr int kGcrBytesKept = 8;

std::vector<uint8_t> headerReader() {
  std::ifstream in(RIVLANE_BINARY_DIR "/generated/tests/header_reader.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first GCR bytes of a header as the DOS's format writes it: $08, checksum, sector, track,
// the ID's second and first character, $0F, $0F.
std::array<uint8_t, kGcrBytesKept> headerGcr(int track, int sector, const char* id) {
  const uint8_t id1 = static_cast<uint8_t>(id[0]), id2 = static_cast<uint8_t>(id[1]);
  const uint8_t t = static_cast<uint8_t>(track), s = static_cast<uint8_t>(sector);
  const uint8_t header[8] = {0x08, static_cast<uint8_t>(s ^ t ^ id2 ^ id1), s, t, id2, id1, 0x0F,
                             0x0F};
  const std::vector<uint8_t> gcr = sim::gcrEncode(header);
  std::array<uint8_t, kGcrBytesKept> first{};
  std::memcpy(first.data(), gcr.data(), first.size());
  return first;
}

void sendCommand(const std::vector<uint8_t>& command) {
  sendBuffer(8, 15, command.data(), static_cast<int>(command.size()));
}

// The headers a track's run read, each as the sector whose header it is; -1 for bytes that are
// no header of that track.
std::vector<int> sectorsRead(const uint8_t* ram, int run, int track, const char* id) {
  std::vector<int> sectors;
  for (int h = 0; h < kHeadersATrack; ++h) {
    const uint8_t* got = ram + kHeadersAt + (run * kHeadersATrack + h) * kGcrBytesKept;
    int found = -1;
    for (int s = 0; s < d64::sectorsPerTrack(track); ++s) {
      const auto want = headerGcr(track, s, id);
      if (std::memcmp(got, want.data(), want.size()) == 0) found = s;
    }
    sectors.push_back(found);
  }
  return sectors;
}

TEST(DiskProgram, ReadsHeadersOnByteReadyAndStepsTheHeadForTheDosJobsAfterIt) {
  const std::vector<uint8_t> program = headerReader();
  ASSERT_GT(program.size(), 32u);
  ASSERT_LE(program.size(), size_t{kHeadersAt - kProgramAt});
  d64::Builder disk("STEPPED", "SP");
  for (int t : {18, 19}) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      if (t != 18 || s > 1) disk.fillRandom(t, s, 53);
    }
  }
  simhost::SimConfig config = defaultSimConfig();
  std::string reason;
  ASSERT_TRUE(config.disk.load(disk.image(), &reason)) << reason;
  SimFixture f(config);
  f.startLink();
  // The DOS meets the disk: its head is on track 18.
  uint8_t block[256];
  openChannel(8, 8, "#");
  readBlock(8, 18, 0, block);
  ASSERT_EQ(std::memcmp(block, disk.sector(18, 0), 256), 0);
  for (size_t at = 0; at < program.size(); at += 32) {
    const size_t n = std::min<size_t>(32, program.size() - at);
    const uint16_t to = static_cast<uint16_t>(kProgramAt + at);
    std::vector<uint8_t> write = {'M',
                                  '-',
                                  'W',
                                  static_cast<uint8_t>(to & 0xFF),
                                  static_cast<uint8_t>(to >> 8),
                                  static_cast<uint8_t>(n)};
    write.insert(write.end(), program.begin() + static_cast<long>(at),
                 program.begin() + static_cast<long>(at + n));
    sendCommand(write);
  }
  ASSERT_EQ(ErrorFlag, 0);
  sendCommand({'M', '-', 'E', kProgramAt & 0xFF, kProgramAt >> 8});
  // Two tracks' headers take well under a second.
  platform().delayMs(1000);
  platform().inPort(LptControlPort);  // the drive comes to the PC's time when the PC looks
  const uint8_t* ram = f.drive().ram();
  for (int run = 0; run < 2; ++run) {
    const int track = 18 + run;
    SCOPED_TRACE(track);
    const std::vector<int> sectors = sectorsRead(ram, run, track, "SP");
    // Header after header as they pass the head: the sectors in their order round the track.
    ASSERT_GE(sectors.front(), 0) << "no header of track " << track;
    for (size_t h = 1; h < sectors.size(); ++h) {
      EXPECT_EQ(sectors[h], (sectors[h - 1] + 1) % d64::sectorsPerTrack(track)) << h;
    }
  }
  // The DOS takes its head to be on track 18; its jobs find out where the program left it.
  for (const auto& [track, sector] : {std::pair{19, 7}, std::pair{18, 5}, std::pair{19, 12}}) {
    SCOPED_TRACE(std::to_string(track) + "/" + std::to_string(sector));
    ErrorFlag = 0;
    readBlock(8, track, sector, block);
    EXPECT_EQ(ErrorFlag, 0);
    EXPECT_EQ(std::memcmp(block, disk.sector(track, sector), 256), 0);
  }
  closeChannel(8, 8);
  EXPECT_TRUE(f.pc().faults().empty());
}

}  // namespace
