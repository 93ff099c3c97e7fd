// Disk import: copies tracks 1 to 35 into a D64 image file, over the serial bus sector by sector
// or through the fast loader track by track.
#include <cstring>

#include "drive/drive.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/platform.h"
#include "shell/shell.h"

char ImageName[256] = "IMPORT.D64";

namespace {

constexpr int kBufferChannel = 8;
constexpr int kCommandChannel = 15;
constexpr int kSectorBytes = 256;
constexpr int kMaxSectors = 21;
constexpr int kReloadTries = 3;
constexpr uint8_t kStatusOk = 0x01;
// Recorded for a sector of which no transfer both arrived and checked out, when the drive's own
// code for it is missing or says "no error": "drive not ready", which no D64 reader takes for a
// good sector.
constexpr uint8_t kStatusNotReceived = 0x0F;

uint8_t Frame[258];  // the sector frame: data, status, check
uint8_t ToReadMap[36][24];
uint8_t TrackGood[24];
uint16_t sectorsToTransfer;
uint16_t sectorsTransferred;
int keepGoing;
int trackAllGood;
int ImageFile = -1;
bool writeFailed;

// Reads the name word; false when the name is refused. A name that cannot be held with its
// ".D64" leaves ImageName as it was.
bool askImageName() {
  writeOut("\nFile name: ");
  char typed[sizeof ImageName];
  const int capacity = static_cast<int>(sizeof typed) - 1;
  int length = platform().readWord(typed, sizeof typed);
  if (length >= 0) {
    bool hasDot = memchr(typed, '.', length < capacity ? length : capacity) != nullptr;
    if (length > capacity - (hasDot ? 0 : 4)) {
      writeOut("File name too long !\n");
      return false;
    }
    memcpy(ImageName, typed, length + 1);
  }
  if (ImageName[0] == 0) strcpy(ImageName, "IMPORT");
  if (strchr(ImageName, '.') == nullptr) strcat(ImageName, ".D64");
  return true;
}

// A failed write is told once on the status line and again after the import, so that a
// "Transfer finished." is never the last word about an image that is not whole.
void checkWrite(bool ok) {
  if (ok || writeFailed) return;
  writeFailed = true;
  StatusLine("Write error !");
}

void writeFrameAt(int track, int sector) {
  bool ok = platform().fileSeek(ImageFile, imageOffset(track, sector)) &&
            platform().fileWrite(ImageFile, Frame, kSectorBytes) == kSectorBytes;
  checkWrite(ok);
}

void scanBam(int mode) {
  for (int t = 1; t <= kImportTracks; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
      if (mode == AllocatedOnly && isSectorFree(Frame, t, s)) {
        ToReadMap[t][s] = 0;
        drawCell(t, s, Free);
      } else {
        ToReadMap[t][s] = 1;
        ++sectorsToTransfer;
        drawCell(t, s, Pending);
      }
    }
  }
}

bool readNormal(int device, int track, int sector) {
  bool good = false;
  for (int attempt = 0; attempt < ReadAttempts && !good; ++attempt) {
    if (attempt > 0) StatusLine("Bad IO - reloading sector.");
    good = readBlock(device, track, sector, Frame) == 1;
  }
  return good;
}

// The status byte of a transfer that failed its check may itself be damaged; only a drive error
// code is kept from it.
uint8_t recordedStatus(int outcome) {
  if (outcome == 1) return Frame[256];
  if (outcome == 0 && Frame[256] > kStatusOk) return Frame[256];
  return kStatusNotReceived;
}

// A sector is good when its transfer checked out and the drive read it without error. A 1541
// reports a header checksum or ID error of whichever header it met first on the track, which may
// be another sector's: a sector with a drive error is tried again in the reload pass.
bool fastGood(int outcome) {
  return outcome == 1 && Frame[256] == kStatusOk;
}

bool readFast(int track, int sector) {
  int outcome = fastReadSector(Frame);
  ErrorInfo[sectorIndex(track, sector)] = recordedStatus(outcome);
  bool good = fastGood(outcome);
  TrackGood[sector] = good;
  trackAllGood = trackAllGood && good;
  return good;
}

void handleSlot(int device, int mode, int track, int sector) {
  if (mode == AllocatedOnly && ToReadMap[track][sector] == 0) {
    memset(Frame, 0, kSectorBytes);
    writeFrameAt(track, sector);
    drawCell(track, sector, Skipped);
    return;
  }
  bool good = mode == FullHighSpeed ? readFast(track, sector) : readNormal(device, track, sector);
  writeFrameAt(track, sector);
  ++sectorsTransferred;
  drawCell(track, sector, good ? Good : Bad);
}

void reloadBadSectors(int device, int track) {
  StatusLine("Reloading bad sectors.");
  for (int s = 0; s < SectorsPerTrack[track - 1]; ++s) {
    if (TrackGood[s]) continue;
    for (int tries = 0; tries < kReloadTries; ++tries) {
      fastStartSector(device, track, s);
      if (!fastGood(fastReadSector(Frame))) continue;
      ErrorInfo[sectorIndex(track, s)] = Frame[256];
      writeFrameAt(track, s);
      drawCell(track, s, Good);
      break;
    }
  }
  checkWrite(platform().fileSeekEnd(ImageFile));
}

// The fast loader sends a track in its step order; the normal modes read it in ascending order.
void transferTrack(int device, int mode, int track) {
  const int n = SectorsPerTrack[track - 1];
  uint8_t order[kMaxSectors];
  for (int l = 0; l < n; ++l) order[l] = static_cast<uint8_t>(l);
  if (mode == FullHighSpeed) {
    stepOrder(track, order);
    fastStartTrack(device, track, 0, n, TrackInterleave[track - 1]);
    trackAllGood = 1;
  }
  for (int l = 0; l < n && keepGoing; ++l) {
    handleSlot(device, mode, track, order[l]);
    showProgress(sectorsTransferred, sectorsToTransfer);
    // Within a fast run the drive sends on regardless, so keys wait until its last sector.
    bool checkKeys = mode != FullHighSpeed || l == n - 1;
    if (checkKeys && pollTerminate()) keepGoing = 0;
  }
  if (mode == FullHighSpeed && !trackAllGood && keepGoing) reloadBadSectors(device, track);
}

// The block follows the sectors only when some sector reported anything but "no error".
void appendErrorInfo() {
  bool anyError = false;
  for (int i = 0; i < sectorsTransferred; ++i) anyError = anyError || ErrorInfo[i] != kStatusOk;
  if (!anyError) return;
  bool ok = platform().fileSeekEnd(ImageFile) &&
            platform().fileWrite(ImageFile, ErrorInfo, sectorsTransferred) == sectorsTransferred;
  checkWrite(ok);
}

}  // namespace

void importDisk(int device, int mode) {
  if (!askImageName()) return;
  ImageFile = platform().fileCreate(ImageName);
  if (ImageFile < 0) {
    writeOut("Can't create disk image file !\n");
    return;
  }
  writeFailed = false;
  if (mode == FullHighSpeed) installFastLoader(device);
  clearToBanner();
  openChannel(device, kBufferChannel, "#");
  StatusLine("Loading BAM...");
  readBlock(device, 18, 0, Frame);
  StatusLine("Scanning BAM...");
  sectorsToTransfer = 0;
  sectorsTransferred = 0;
  drawMapHeadings();
  scanBam(mode);
  StatusLine("Creating image file...");
  keepGoing = 1;
  for (int t = 1; t <= kImportTracks && keepGoing; ++t) transferTrack(device, mode, t);
  if (mode == FullHighSpeed) appendErrorInfo();
  checkWrite(platform().fileClose(ImageFile));
  ImageFile = -1;
  closeChannel(device, kBufferChannel);
  closeChannel(device, kCommandChannel);
  finishScreen();
  if (writeFailed) writeOut("\nWrite error ! The image file is incomplete.\n");
}
