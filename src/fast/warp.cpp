// The disk reader's PC side: the choice of reader, the installation, a track's run and the check
// and decoding of each frame it sends (the header and the data block as GCR, see warp.s).
#include <cstring>
#include <iterator>

#include "fast/fast.h"
#include "fast/program/drive_program.h"
#include "fast/program/warp_program.h"
#include "link/link.h"
#include "shell/platform.h"

int FastReaderChoice = ReaderAuto;
bool WarpReading = false;
bool DriveSaysIt1541 = false;
uint8_t WarpFrame[kWarpFrameLength];

// Both programs step the lines with the same code, so the PC's bounds are the same.
static_assert(kWarpPacedAnswer == kPacedAnswer && kWarpPacedAfter1 == kPacedAfter1 &&
                  kWarpPacedAfter2 == kPacedAfter2 && kWarpPacedAfter3 == kPacedAfter3 &&
                  kWarpPacedAfter4 == kPacedAfter4 && kWarpPacedEndAfter == kPacedEndAfter &&
                  kWarpPacedEndBound == kPacedEndBound,
              "one paced transfer");

namespace {

constexpr int kMemoryExecuteLength = 5;  // "M-E", address low, address high
constexpr int kHeaderGroups = 2;         // 10 GCR bytes: 8 bytes
constexpr int kDataGroups = 65;          // 325 GCR bytes: 260 bytes
constexpr int kHeaderBytes = 4 * kHeaderGroups;
constexpr int kDataBytes = 4 * kDataGroups;
constexpr int kStatusWidth = 64;

// What the reader says of a frame.
constexpr uint8_t kKindRead = 1;
// The header as the DOS writes it, and the data block.
constexpr uint8_t kHeaderMark = 0x08;
constexpr uint8_t kDataMark = 0x07;
constexpr int kHeaderChecksum = 1, kHeaderSector = 2, kHeaderTrack = 3;
constexpr int kHeaderId2 = 4, kHeaderId1 = 5;
constexpr int kDataChecksum = 257;

// Error-info codes of what the reader saw, as the DOS's read would report them.
constexpr uint8_t kCodeOk = 0x01, kCodeNoHeader = 0x02, kCodeNoSync = 0x03;
constexpr uint8_t kCodeNoDataBlock = 0x04, kCodeDataChecksum = 0x05, kCodeBadGcr = 0x06;
constexpr uint8_t kCodeHeaderChecksum = 0x09, kCodeWrongId = 0x0B;

// The four bits of each five-bit code; -1 for the 16 values that are no code.
constexpr uint8_t kGcrCodes[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                   0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
struct NybbleTable {
  int8_t of[32];
  constexpr NybbleTable() : of() {
    for (int8_t& n : of) n = -1;
    for (int v = 0; v < 16; ++v) of[kGcrCodes[v]] = static_cast<int8_t>(v);
  }
};
constexpr NybbleTable kNybbles;

// Groups of five GCR bytes into four bytes each; false when some code is not GCR.
bool decodeGcr(const uint8_t* gcr, int groups, uint8_t* out) {
  bool valid = true;
  for (int g = 0; g < groups; ++g) {
    uint64_t bits = 0;
    for (int i = 0; i < 5; ++i) bits = bits << 8 | gcr[5 * g + i];
    for (int k = 0; k < 4; ++k) {
      const int hi = kNybbles.of[(bits >> (35 - 10 * k)) & 0x1F];
      const int lo = kNybbles.of[(bits >> (30 - 10 * k)) & 0x1F];
      valid = valid && hi >= 0 && lo >= 0;
      out[4 * g + k] = static_cast<uint8_t>((hi & 0x0F) << 4 | (lo & 0x0F));
    }
  }
  return valid;
}

// The header's verdict, as the DOS's search judges the header it reads: its checksum first, then
// the ID against the DOS's own copy.
uint8_t headerCode(const uint8_t* header, bool valid, const uint8_t* dosId) {
  const uint8_t sum = header[kHeaderChecksum] ^ header[kHeaderSector] ^ header[kHeaderTrack] ^
                      header[kHeaderId2] ^ header[kHeaderId1];
  if (!valid || header[0] != kHeaderMark || sum != 0) return kCodeHeaderChecksum;
  if (header[kHeaderId1] != dosId[0] || header[kHeaderId2] != dosId[1]) return kCodeWrongId;
  return kCodeOk;
}

uint8_t dataCode(const uint8_t* block, bool valid) {
  if (block[0] != kDataMark) return kCodeNoDataBlock;
  if (!valid) return kCodeBadGcr;
  uint8_t sum = 0;
  for (int i = 1; i < kDataChecksum; ++i) sum ^= block[i];
  return sum == block[kDataChecksum] ? kCodeOk : kCodeDataChecksum;
}

}  // namespace

int readerChoiceNamed(const char* name) {
  static const char* const kNames[] = {"auto", "warp", "jobs"};
  return choiceNamed(kNames, std::size(kNames), name);
}

// After a reset the status is the DOS's own text, "73,CBM DOS V2.6 1541,00,00" on a 1541.
void learnDriveKind(int device) {
  char status[kStatusWidth] = {};
  const uint16_t errorFlag = ErrorFlag;
  const bool unresponsive = DriveUnresponsive;
  QuietErrors = true;
  busTalk(device, CommandChannel);
  for (size_t i = 0; i + 1 < sizeof status; ++i) {
    const int c = receiveByte();
    if (c < 0) break;
    status[i] = static_cast<char>(c);
    if (EoiFlag) break;
  }
  busUntalk();
  QuietErrors = false;
  ErrorFlag = errorFlag;
  DriveUnresponsive = unresponsive;
  DriveSaysIt1541 = strncmp(status, "73,", 3) == 0 && strstr(status, "1541") != nullptr;
}

// The zones of the disk: their first track, bit rate (VIA 2 port B bits 5-6) and sector count.
struct Zone {
  int firstTrack;
  uint8_t density;
  uint8_t sectors;
};
constexpr Zone kZones[] = {{31, 0x00, 17}, {25, 0x20, 18}, {18, 0x40, 19}, {1, 0x60, 21}};

const Zone& zoneOf(int track) {
  for (const Zone& z : kZones) {
    if (track >= z.firstTrack) return z;
  }
  return kZones[std::size(kZones) - 1];
}

void warpStartTrack(int device, int track, const uint8_t* wanted) {
  uint8_t* c = MemoryExecuteCommand;
  static_assert(
      kWarpParamSectors - kWarpParamTrack + kMemoryExecuteLength + 1 <= sizeof MemoryExecuteCommand,
      "the run's parameters fit the command");
  ErrorFlag = 0;
  c[3] = static_cast<uint8_t>(kWarpEntry & 0xFF);
  c[4] = static_cast<uint8_t>(kWarpEntry >> 8);
  uint8_t* p = c + kMemoryExecuteLength - kWarpParamTrack;  // where $0205 lands
  p[kWarpParamTrack] = static_cast<uint8_t>(track);
  memcpy(p + kWarpParamWanted, wanted, kWarpMapBytes);
  p[kWarpParamDensity] = zoneOf(track).density;
  p[kWarpParamSectors] = zoneOf(track).sectors;
  DriveProgramMayRun = true;
  sendBuffer(device, CommandChannel, c,
             kMemoryExecuteLength + kWarpParamSectors + 1 - kWarpParamTrack);
}

int warpReadFrame(uint8_t* frame) {
  platform().disableInterrupts();
  if (fastHandshake() < 0) {
    platform().enableInterrupts();
    return -1;
  }
  const bool ready = pacedReady();
  const uint64_t start = platform().clockNs();
  const int received = pacedReceive(frame, kWarpFrameLength, start, kWarpPageBreak, kWarpPageAfter);
  platform().enableInterrupts();
  // The first byte is the XOR of all the others: the XOR of the whole frame is 0.
  return ready && received == 0 ? 1 : 0;
}

void warpTakeFrame(const uint8_t* frame, int track, int sectors, WarpSector* out) {
  out->kind = WarpGaveUp;
  out->sector = -1;
  out->status = frame[kWarpKindAt] == kCodeNoSync ? kCodeNoSync : kCodeNoHeader;
  if (frame[kWarpKindAt] != kKindRead) return;
  uint8_t header[kHeaderBytes];
  const bool headerValid = decodeGcr(frame + kWarpHeaderAt, kHeaderGroups, header);
  out->kind = WarpStray;
  if (header[kHeaderTrack] != track || header[kHeaderSector] >= sectors) return;
  out->sector = header[kHeaderSector];
  out->status = headerCode(header, headerValid, frame + kWarpIdAt);
  uint8_t block[kDataBytes];
  const bool dataValid = decodeGcr(frame + kWarpDataAt, kDataGroups, block);
  if (out->status == kCodeOk) out->status = dataCode(block, dataValid);
  out->kind = out->status == kCodeOk ? WarpClean : WarpUnclean;
  memcpy(out->data, block + 1, sizeof out->data);
}
