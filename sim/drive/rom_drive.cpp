/*
 * Steps a drive board through virtual time and tells when it next changes the bus lines.
 * runUntilChange runs the board ahead to find that time; advanceTo then resolves what is due. Both
 * go no further than faults_.vanishAt, and once advanceTo reaches it the drive stays off.
 */
#include "sim/drive/rom_drive.h"

#include <algorithm>

namespace sim {

RomDrive::RomDrive(SerialBus& bus, DiskImage disk, std::vector<uint8_t> rom, DriveFaults faults,
                   const SurfaceOptions& surface, const G64Image* g64)
    : bus_(bus), disk_(std::move(disk)), faults_(faults) {
  // A short ROM is filled up with $FF and a long one cut to kDriveRomSize.
  rom.resize(kDriveRomSize, 0xFF);
  board_ = std::make_unique<DriveBoard>(bus_, disk_, std::move(rom), faults_, surface, g64);
  // Power-on: the CPU comes out of reset at once unless the PC holds RESET.
  leaveReset(0);
  if (bus_.pcPulls() & kReset) enterReset(0);
}

RomDrive::~RomDrive() = default;

void RomDrive::advanceTo(Nanos t) {
  if (off_) return;
  const Nanos end = std::min(t, faults_.vanishAt);
  if (!inReset_) board_->run(cycleOf(end), false);
  board_->resolve(end);
  if (t >= faults_.vanishAt) vanish();
}

Nanos RomDrive::runUntilChange(Nanos limit) {
  const Nanos end = std::min(limit, faults_.vanishAt);
  if (off_) return kNever;
  Nanos at = 0;
  if (board_->pendingChangeBy(end, &at)) return at;
  if (!inReset_) {
    while (board_->cycle() <= cycleOf(end)) {
      // A Changed stop may leave no line change due by end, so the loop runs on until one is or
      // the cycles are used up.
      if (board_->run(cycleOf(end), true) != DriveBoard::Stop::Changed) break;
      if (board_->pendingChangeBy(end, &at)) return at;
    }
  }
  if (board_->pendingChangeBy(end, &at)) return at;
  // Nothing of the drive's own changes the lines before the end; switching off might.
  return faults_.vanishAt <= limit && bus_.drivePulls() != 0 ? faults_.vanishAt : kNever;
}

void RomDrive::pcChanged(Nanos t) {
  if (off_) return;
  const bool resetLow = (bus_.pcPulls() & kReset) != 0;
  // Only a change of RESET's level acts here; inReset_ filters out repeats.
  if (resetLow && !inReset_) enterReset(t);
  if (!resetLow && inReset_) leaveReset(t);
  board_->atnChanged(t);
}

void RomDrive::enterReset(Nanos t) {
  inReset_ = true;
  board_->holdReset(t);
}

void RomDrive::leaveReset(Nanos t) {
  inReset_ = false;
  board_->releaseReset(t, true);
}

void RomDrive::vanish() {
  off_ = true;
  board_->switchOff(faults_.vanishAt);
}

}  // namespace sim
