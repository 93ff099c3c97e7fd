// A D64 disk image held in memory: 35 tracks (174,848 bytes), optionally followed by one
// error-info byte per sector (175,531 bytes). 40-track images (196,608 / 197,376) load too.
// Disk commands that change the disk change this copy only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class DiskImage {
 public:
  DiskImage();  // an empty, freshly formatted-looking 35-track disk (all zeros, no error info)

  // Loads an image from its bytes. False (and a one-line reason) for a size that is no D64.
  bool load(const std::vector<uint8_t>& bytes, std::string* reason);
  bool loadFile(const std::string& path, std::string* reason);

  // The built-in demo disk: a formatted disk with a few files.
  static DiskImage demo();

  int tracks() const { return tracks_; }
  static int sectorsPerTrack(int track);  // 21/19/18/17 by zone, 0 outside 1..40
  bool valid(int track, int sector) const;
  int index(int track, int sector) const;  // sector index from 0, -1 when not valid

  uint8_t* sector(int track, int sector);  // 256 bytes; nullptr when not valid
  const uint8_t* sector(int track, int sector) const;

  // Job result code of reading this sector: the error-info byte when the image has one ($00 is
  // taken as $01, no error), else $01.
  uint8_t resultCode(int track, int sector) const;
  bool hasErrorInfo() const { return hasErrorInfo_; }

  const std::vector<uint8_t>& bytes() const { return data_; }  // sectors only

 private:
  int tracks_ = 35;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> errorInfo_;
  bool hasErrorInfo_ = false;
};

}  // namespace sim
