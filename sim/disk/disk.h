// A D64 disk image held in memory: 35 tracks (174,848 bytes), optionally followed by one
// error-info byte per sector (175,531 bytes). 40-track images (196,608 / 197,376) load too.
// Disk commands that change the disk change this copy only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class DiskImage {
 public:
  static constexpr int kSectorSize = 256;
  static constexpr int kDosTracks = 35;   // what the DOS formats and keeps in its BAM
  static constexpr int kDirTrack = 18;    // BAM at sector 0, directory from sector 1
  static constexpr int kSectors35 = 683;  // sectors of tracks 1-35
  static constexpr int kSectors40 = 768;  // sectors of tracks 1-40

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
  // Sets the error-info byte of one sector; an image without error info gets it (all $01 first)
  // as soon as a code other than $01 is set.
  void setResultCode(int track, int sector, uint8_t code);

  const std::vector<uint8_t>& bytes() const { return data_; }  // sectors only
  // The whole image as a D64 file holds it: the sectors, then the error info when present.
  std::vector<uint8_t> fileBytes() const;

  // The block availability map on track 18 sector 0, tracks 1-35: a set bit is a free sector,
  // and the count byte in front of each track's bitmap is kept in step with the bits.
  bool blockFree(int track, int sector) const;
  void setBlockFree(int track, int sector, bool free);

  // What "N:name,id" does to the disk: every sector of tracks 1-35 written anew (zeros, and
  // readable again: their error info becomes $01), then a fresh BAM and an empty directory.
  void format(std::string_view name, std::string_view id);
  // What "N:name" does: a fresh BAM (664 blocks free) and an empty directory under the id that
  // the BAM holds now; the other sectors keep their contents.
  void clearDirectory(std::string_view name);

 private:
  int tracks_ = 35;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> errorInfo_;
  bool hasErrorInfo_ = false;
};

}  // namespace sim
