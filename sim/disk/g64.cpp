/*
 * Reads a G64 file into one raw byte vector and speed zone per half-track, without decoding the
 * GCR. load checks the header, the tables and the bounds of each track before anything is kept,
 * and loadFile adds the checks on the file itself. Callers must pass a real string as reason,
 * since failures write to it unconditionally.
 */
#include "sim/disk/g64.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

namespace sim {

namespace {

constexpr char kSignature[] = "GCR-1541";
constexpr size_t kSignatureBytes = 8;
constexpr size_t kHeaderBytes = 12;
constexpr size_t kMaxEntries = 84;  // half-tracks 2-85: the head stops at 84
constexpr uint32_t kMaxZone = 3;
constexpr uint64_t kMaxFileBytes = 1 << 20;  // 84 tracks of 7,928 bytes fill 670,000

// Reads a little-endian number of up to 4 bytes, highest byte first: $F8 $1E gives $1EF8 = 7,928.
// The caller must have checked that the bytes exist.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

bool fail(std::string* reason, const std::string& why) {
  *reason = "not a G64 this drive can turn: " + why;
  return false;
}

}  // namespace

bool G64Image::isG64(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= kSignatureBytes &&
         std::memcmp(bytes.data(), kSignature, kSignatureBytes) == 0;
}

bool G64Image::load(const std::vector<uint8_t>& bytes, std::string* reason) {
  // A load that fails leaves no tracks, not the earlier ones; the new tracks move in only when all
  // have passed.
  tracks_.clear();
  if (!isG64(bytes) || bytes.size() < kHeaderBytes) return fail(reason, "no GCR-1541 header");
  if (bytes[8] != 0) return fail(reason, "version " + std::to_string(bytes[8]) + ", not 0");
  const size_t entries = bytes[9];
  if (entries == 0 || entries > kMaxEntries) {
    return fail(reason, std::to_string(entries) + " half-track entries (1-84)");
  }
  const uint32_t maxLength = le(bytes, 10, 2);
  if (bytes.size() < kHeaderBytes + 8 * entries) return fail(reason, "its tables are cut off");
  std::vector<Track> tracks(entries);
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t offset = le(bytes, kHeaderBytes + 4 * i, 4);
    // The zone table follows the whole offset table: with 84 entries, entry 34 has its offset at
    // byte 148 and its zone at byte 484.
    const uint32_t zone = le(bytes, kHeaderBytes + 4 * (entries + i), 4);
    const std::string name = "half-track " + std::to_string(i + 2);
    // Offset 0 means the half-track is absent, so its zone entry is not checked.
    if (offset == 0) continue;
    // In a G64 a larger value is the file offset of a zone map for the track's bytes.
    if (zone > kMaxZone) return fail(reason, name + " changes its speed zone within the track");
    // The sum is made in 64 bits; in 32 bits an offset of $FFFFFFFF would wrap to 1 and pass.
    if (offset + 2ull > bytes.size()) return fail(reason, name + " lies outside the file");
    const uint32_t length = le(bytes, offset, 2);
    if (length > maxLength || offset + 2ull + length > bytes.size()) {
      return fail(reason, name + " is longer than the file or its stated maximum");
    }
    tracks[i].speedZone = static_cast<int>(zone);
    tracks[i].bytes.assign(bytes.begin() + offset + 2, bytes.begin() + offset + 2 + length);
  }
  tracks_ = std::move(tracks);
  return true;
}

bool G64Image::fileIsG64(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(kSignatureBytes);
  return in.read(reinterpret_cast<char*>(head.data()), kSignatureBytes) && isG64(head);
}

bool G64Image::loadFile(const std::string& path, std::string* reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "cannot open " + path;
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    *reason = path + ": a G64 image has at most 1 MiB, not " + std::to_string(st.st_size);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    *reason = "cannot read " + path;
    return false;
  }
  std::string why;
  if (!load(bytes, &why)) {
    *reason = path + ": " + why;
    return false;
  }
  return true;
}

// Half-track 2 is entry 0, so 36 is entry 34. An absent track and one of length 0 both give null;
// the pointer holds until the next load.
const G64Image::Track* G64Image::track(int halfTrack) const {
  const int i = halfTrack - 2;
  if (i < 0 || i >= static_cast<int>(tracks_.size())) return nullptr;
  const Track& t = tracks_[static_cast<size_t>(i)];
  return t.bytes.empty() ? nullptr : &t;
}

}  // namespace sim
