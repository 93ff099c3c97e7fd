// The simulated 1541 at device 8 as the bus sees it. Two drives stand behind this face: the DOS
// model (fast, no ROM needed) and the real board running the drive's own DOS ROM. The PC side
// never knows which one it talks to.
//
// Co-simulation: the PC side calls advanceTo(t) before it touches the bus at virtual time t, so
// everything the drive does before t has happened; while the PC only polls (its lines held),
// runUntilChange lets the drive run ahead to its next change of the lines in one step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/chips/via6522.h"
#include "sim/disk/disk.h"
#include "sim/disk/g64.h"
#include "sim/time.h"

namespace sim {

// Fault knobs for tests. The talker and listener knobs need the DOS model; the ROM drive takes
// noHandshake and vanishAt.
struct DriveFaults {
  long stopMidByteAfter = -1;  // as talker: freeze in the middle of the byte after this many
  long stallBeforeByte = -1;   // as talker: ready to send the byte after this many, then nothing
  long deafAfter = -1;         // as listener: stop in the middle of the data byte after this many
  long jamDataAfter = -1;      // as listener: pull DATA among the bits of the byte after this many
  bool noTurnaround = false;   // never takes over as talker after TALK
  Nanos slowTalker = 0;        // extra hold-off before the first bit of every byte it talks
  bool noHandshake = false;    // the drive's CPU never sees the PC's handshake on CLK
  Nanos vanishAt = kNever;     // switched off at this time: all lines released for good

  // A knob of the DOS model's bus engine is set: the ROM drive has no such engine.
  bool needModel() const {
    return stopMidByteAfter >= 0 || stallBeforeByte >= 0 || deafAfter >= 0 || jamDataAfter >= 0 ||
           noTurnaround || slowTalker != 0;
  }
};

// The disk's surface and how it turns, on the board that has one (the drive's own ROM).
struct SurfaceOptions {
  uint64_t seed = 0;  // each track's angle and the wobble's period and phase (0: fixed ones)
  double rpm = 300;   // the motor's mean speed
  double wobble = 0;  // rpm the speed swings either side of it, slowly
  bool operator==(const SurfaceOptions&) const = default;
};

class Drive {
 public:
  virtual ~Drive() = default;

  // Everything the drive does up to and including time t happens.
  virtual void advanceTo(Nanos t) = 0;
  // With the PC's lines held, runs on until the drive's own pulls change and returns that time,
  // or kNever when nothing changes up to limit.
  virtual Nanos runUntilChange(Nanos limit) = 0;
  // The PC changed its lines at t (after advanceTo(t)).
  virtual void pcChanged(Nanos t) = 0;

  // The disk in the drive, as it stands after what the drive wrote.
  virtual DiskImage& disk() = 0;
  virtual uint8_t* ram() = 0;  // the 2 KiB of drive RAM
  virtual bool ledOn() const = 0;
  virtual const Via6522& serialPort() const = 0;
  virtual Nanos now() const = 0;
};

// The drive ROM a user gives: 16,384 bytes for $C000-$FFFF.
constexpr size_t kDriveRomSize = 16384;
constexpr uint32_t kKnownRomCrc = 0x57224CDE;  // Commodore DOS 2.6 (325302-01 + 901229-05)
uint32_t crc32(const uint8_t* data, size_t length);
// Reads a drive ROM file: false and a one-line reason for anything but a readable regular file
// of exactly 16,384 bytes (the size is checked before anything is read).
bool loadDriveRom(const std::string& path, std::vector<uint8_t>* rom, std::string* reason);

// The DOS model, or with a ROM the real board, whose surface is the G64's when one is given
// (`disk` then being what it decodes to) and else the image's.
std::unique_ptr<Drive> makeDrive(SerialBus& bus, DiskImage disk, DriveFaults faults,
                                 const std::vector<uint8_t>* rom,
                                 const SurfaceOptions& surface = {}, const G64Image* g64 = nullptr);

}  // namespace sim
