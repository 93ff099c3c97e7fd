// Helpers for the disk mechanism's tests: a disk with known contents, the head moved by the
// stepper phases, and what passes the head gathered from the mechanism's outputs alone (SYNC
// edges and byte-ready bytes), as the DOS would see it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/disk/d64_track.h"
#include "sim/disk/disk.h"
#include "sim/disk/gcr.h"
#include "sim/disk/mechanism.h"

namespace mechtest {

using Cycle = sim::DiskMechanism::Cycle;
using sim::DiskMechanism;

constexpr uint8_t kMotor = DiskMechanism::kMotor;
constexpr uint8_t kId1 = 'A';  // BAM $A2
constexpr uint8_t kId2 = 'B';  // BAM $A3

inline uint8_t patternByte(int track, int sector, int i) {
  return static_cast<uint8_t>(track * 31 + sector * 7 + i * 13 + (i >> 3));
}

// A formatted disk with id "AB" whose sectors (but the BAM) hold a pattern of their place.
inline sim::DiskImage patternDisk(int tracks = 35) {
  sim::DiskImage disk;
  if (tracks == 40) {
    std::string reason;
    disk.load(std::vector<uint8_t>(sim::DiskImage::kSectors40 * 256, 0), &reason);
  }
  disk.format("MECHANISM", "AB");
  for (int t = 1; t <= disk.tracks(); ++t) {
    for (int s = 0; s < sim::DiskImage::sectorsPerTrack(t); ++s) {
      if (t == sim::DiskImage::kDirTrack && s == 0) continue;
      for (int i = 0; i < 256; ++i) disk.sector(t, s)[i] = patternByte(t, s, i);
    }
  }
  return disk;
}

inline std::vector<uint8_t> sectorBytes(const sim::DiskImage& disk, int track, int sector) {
  const uint8_t* p = disk.sector(track, sector);
  return std::vector<uint8_t>(p, p + 256);
}

// Drives the stepper one phase at a time, a millisecond between steps, the motor on, at the
// density of the zone the head is in (set, as the DOS does, once a seek has arrived).
class Head {
 public:
  explicit Head(DiskMechanism& m, Cycle now = 0) : m_(m), now_(now) { control(); }

  void step(int delta) { stepAt(delta, now_ + 1000); }
  void stepAt(int delta, Cycle at) {
    phase_ = (phase_ + delta) & 3;
    now_ = at;
    control();
  }
  void seek(int halfTrack) {
    for (int steps = 0; m_.halfTrack() != halfTrack; ++steps) {
      ASSERT_LT(steps, 100) << "the head does not reach half-track " << halfTrack;
      step(halfTrack > m_.halfTrack() ? 1 : -1);
    }
    setDensity(sim::zoneOf(halfTrack / 2).density, now_);
  }
  void setDensity(int density, Cycle at) {
    density_ = density;
    now_ = at;
    control();
  }
  void setMotor(bool on, Cycle at) {
    motor_ = on;
    now_ = at;
    control();
  }
  void setWrite(bool on, Cycle at) {
    write_ = on;
    now_ = at;
    control();
  }
  uint8_t portB() const {
    return static_cast<uint8_t>(phase_ | (motor_ ? kMotor : 0) |
                                density_ << DiskMechanism::kDensityShift);
  }
  Cycle now() const { return now_; }

 private:
  void control() { m_.setControl(portB(), write_, now_); }

  DiskMechanism& m_;
  Cycle now_;
  int phase_ = DiskMechanism::kPowerOnHalfTrack & 3;
  int density_ = sim::zoneOf(DiskMechanism::kPowerOnHalfTrack / 2).density;
  bool motor_ = true;
  bool write_ = false;
};

struct Event {
  enum Kind { kSyncOn, kSyncOff, kByte };
  Kind kind;
  Cycle at;
  uint8_t byte = 0;
  bool operator==(const Event&) const = default;
};

// Everything the outputs show in [from, to].
inline std::vector<Event> watch(const DiskMechanism& m, Cycle from, Cycle to) {
  std::vector<Event> events;
  Cycle t = from;
  while (t <= to) {
    const Cycle stable = m.senseStableUntil(t);
    const Cycle ready = m.nextByteReady(t);
    if (stable < t || ready < t) {
      ADD_FAILURE() << "an answer before the cycle asked about, at " << t;
      break;
    }
    if (stable != DiskMechanism::kNoEvent && stable < ready) {
      t = stable + 1;
      if (t > to) break;
      const bool sync = (m.sense(t) & DiskMechanism::kNoSync) == 0;
      events.push_back({sync ? Event::kSyncOn : Event::kSyncOff, t});
      continue;
    }
    if (ready > to) break;
    Cycle at = 0;
    uint8_t byte = 0;
    if (!m.lastByteReady(ready - 1, ready, &at, &byte) || at != ready) {
      ADD_FAILURE() << "the byte-ready at " << ready << " is not the last one then";
      break;
    }
    events.push_back({Event::kByte, ready, byte});
    t = ready + 1;
  }
  return events;
}

// The bytes read after a sync up to the next one, and the cycle of each.
struct Block {
  Cycle syncOff = 0;
  std::vector<uint8_t> bytes;
  std::vector<Cycle> at;
};

// The blocks of a watch, each from the end of a sync to the next sync; one still open when
// the watch ends is left out.
inline std::vector<Block> blocksOf(const std::vector<Event>& events) {
  std::vector<Block> blocks;
  bool open = false;
  for (const Event& e : events) {
    if (e.kind == Event::kSyncOn) open = false;
    if (e.kind == Event::kSyncOff) {
      blocks.push_back({e.at, {}, {}});
      open = true;
    }
    if (e.kind == Event::kByte && open) {
      blocks.back().bytes.push_back(e.byte);
      blocks.back().at.push_back(e.at);
    }
  }
  if (open && !blocks.empty()) blocks.pop_back();
  return blocks;
}

// Decodes the first n GCR bytes of a block; nullopt when it is shorter or holds bad codes.
inline std::optional<std::vector<uint8_t>> decoded(const Block& b, size_t gcrBytes) {
  if (b.bytes.size() < gcrBytes) return std::nullopt;
  std::vector<uint8_t> out;
  if (!sim::gcrDecode(std::span(b.bytes).first(gcrBytes), &out)) return std::nullopt;
  return out;
}

// Cycles of one revolution at 300 rpm, whatever the track.
inline Cycle revolution(int = 0) {
  return 200000;
}

// Cycles of n cells of a track at 300 rpm (its bits share out a revolution).
inline double cellsTime(int track, double n) {
  return n * 200000.0 / sim::zoneOf(track).bits;
}

}  // namespace mechtest
