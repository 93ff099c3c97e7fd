/*
 * Turns a user's choice of drive into a running one: loadDriveRom fills a byte vector from a file,
 * and makeDrive picks the drive by whether it is handed such a vector or null.
 */
#include "sim/drive/drive.h"

#include <sys/stat.h>

#include <fstream>

#include "sim/drive/model_drive.h"
#include "sim/drive/rom_drive.h"

namespace sim {

// Bitwise, without a table; empty input gives 0, the inverse of the all-ones start.
uint32_t crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial
    // goes in without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool loadDriveRom(const std::string& path, std::vector<uint8_t>* rom, std::string* reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "not a readable ROM file";
    return false;
  }
  if (st.st_size != static_cast<off_t>(kDriveRomSize)) {
    *reason = "a 1541 drive ROM is 16384 bytes ($C000-$FFFF), this file has " +
              std::to_string(st.st_size);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  rom->assign(kDriveRomSize, 0);
  // A file that shrank since the stat fails here, with *rom already overwritten: use it only after
  // true.
  if (!in.read(reinterpret_cast<char*>(rom->data()), static_cast<std::streamsize>(kDriveRomSize))) {
    *reason = "cannot read the ROM file";
    return false;
  }
  return true;
}

std::unique_ptr<Drive> makeDrive(SerialBus& bus, DiskImage disk, DriveFaults faults,
                                 const std::vector<uint8_t>* rom, const SurfaceOptions& surface,
                                 const G64Image* g64) {
  if (rom) return std::make_unique<RomDrive>(bus, std::move(disk), *rom, faults, surface, g64);
  return std::make_unique<ModelDrive>(bus, std::move(disk), faults, surface, g64);
}

}  // namespace sim
