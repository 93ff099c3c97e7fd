// A G64 image: the GCR bit stream of each track and half-track as a drive read it, with the
// speed zone it was written at. Layout (all numbers little-endian):
//   $000  "GCR-1541", version byte 0, number of half-track entries n (84 for 42 tracks), the
//         largest track's length in bytes (16 bits)
//   $00C  n offsets (32 bits) of the track data, entry i being half-track i + 2 (track 1, 1.5,
//         2, ...); 0: nothing written there
//   then  n speed zones (32 bits), 0-3 as the density bits select them; larger values point at
//         a table of a zone for every byte, which copy protections use
//   data  at its offset: its length in bytes (16 bits), then the bytes, the first bit of the
//         track as the most significant bit of the first byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class G64Image {
 public:
  struct Track {
    std::vector<uint8_t> bytes;  // empty: nothing written
    int speedZone = 0;
  };

  // The signature: the first 8 bytes are "GCR-1541".
  static bool isG64(const std::vector<uint8_t>& bytes);
  // False and a one-line reason for an image that is not a G64 this drive can turn: a wrong
  // signature or version, offsets or lengths outside the file, more than 84 half-tracks, or
  // speed zones that change within a track.
  bool load(const std::vector<uint8_t>& bytes, std::string* reason);

  // The same for a file: whether it begins with the signature, and loading it (a file of more
  // than 1 MiB is refused before it is read; the reasons name the file).
  static bool fileIsG64(const std::string& path);
  bool loadFile(const std::string& path, std::string* reason);

  // Half-tracks 2-85 (as far as the image has entries); nullptr for one it does not have.
  const Track* track(int halfTrack) const;
  int lastHalfTrack() const { return static_cast<int>(tracks_.size()) + 1; }

 private:
  std::vector<Track> tracks_;  // entry i: half-track i + 2
};

}  // namespace sim
