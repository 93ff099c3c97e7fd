// A fake PC with the stand-in drive for import tests: keys that wait from a given keyboard check
// on, keys typed while the program waits, file writes that can be made to fail, and a disk whose
// sectors name their own place.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../fastloader/fast_fixture.h"
#include "image/image.h"

class ImportPlatform : public FakePlatform {
 public:
  std::deque<int> later;          // typed one by one while the program waits for a key
  int quietChecks = 0;            // keyboard checks that find nothing before `keys` is seen waiting
  long writesBeforeFailure = -1;  // file writes that succeed before every later one fails
  long fileWrites = 0;

  bool keyWaiting() override {
    if (quietChecks > 0) {
      --quietChecks;
      return false;
    }
    return FakePlatform::keyWaiting();
  }
  int readKey() override {
    if (keys.empty() && !later.empty()) {
      keys.push_back(later.front());
      later.pop_front();
    }
    return FakePlatform::readKey();
  }
  long fileWrite(int handle, const void* data, size_t length) override {
    ++fileWrites;
    if (writesBeforeFailure >= 0 && fileWrites > writesBeforeFailure) return -1;
    return FakePlatform::fileWrite(handle, data, length);
  }
};

// The contents of a sector of the test disk: its track, its sector, then a pattern.
inline std::vector<uint8_t> diskSector(int track, int sector) {
  std::vector<uint8_t> d(256);
  d[0] = static_cast<uint8_t>(track);
  d[1] = static_cast<uint8_t>(sector);
  for (int i = 2; i < 256; ++i) d[i] = static_cast<uint8_t>(i * 3 + track * 7 + sector);
  return d;
}

struct ImportRig {
  TempDir dir;
  ImportPlatform pc;
  fakedrive::FakeDrive drive{pc};
  // The BAM of the test disk (track 18 sector 0); every sector allocated unless a test frees it.
  std::vector<uint8_t> bam = std::vector<uint8_t>(256, 0);
  std::vector<uint8_t> statuses = std::vector<uint8_t>(683, 1);  // per sector index

  ImportRig() {
    resetLink(pc);
    strcpy(ImageName, "IMPORT.D64");
    drive.blockSource = [this](int t, int s, int) { return contents(t, s); };
    drive.fastSource = [this](int t, int s, int) {
      fakedrive::SectorReply r;
      std::vector<uint8_t> d = contents(t, s);
      memcpy(r.data, d.data(), 256);
      r.status = statuses[sectorIndex(t, s)];
      return r;
    };
  }

  std::vector<uint8_t> contents(int t, int s) const {
    return t == 18 && s == 0 ? bam : diskSector(t, s);
  }

  // Names the file, runs the import, answers the closing message with a key.
  std::string run(int mode, const char* name = "TEST") {
    pc.words = {name};
    pc.later.push_back(' ');
    importDisk(kDeviceNumber, mode);
    return readWholeFile(ImageName);
  }
};

// The sector at its image offset, or a failure message.
inline ::testing::AssertionResult sectorAt(const std::string& image, int track, int sector,
                                           const std::vector<uint8_t>& want) {
  uint32_t offset = imageOffset(track, sector);
  if (image.size() < offset + 256) {
    return ::testing::AssertionFailure() << "image ends before " << track << "/" << sector;
  }
  if (memcmp(image.data() + offset, want.data(), 256) != 0) {
    return ::testing::AssertionFailure() << "wrong data at " << track << "/" << sector;
  }
  return ::testing::AssertionSuccess();
}

inline bool statusShown(const FakePlatform& pc, const std::string& text) {
  std::string line = text + std::string(80 - text.size(), ' ');
  return pc.output.find(line) != std::string::npos;
}
