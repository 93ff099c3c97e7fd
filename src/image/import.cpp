// Disk import: copies tracks 1 to 35 into a D64 image file, over the serial bus sector by sector
// or through the fast loader track by track.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numeric>

#include "drive/drive.h"
#include "fast/fast.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/platform.h"
#include "shell/shell.h"

char ImageName[256] = "IMPORT.D64";
uint64_t TrackNs[36];

namespace {

constexpr int kBufferChannel = 8;
constexpr int kSectorBytes = 256;
constexpr int kMaxSectors = 21;
constexpr int kReloadTries = 3;
constexpr uint8_t kHeaderChecksumCode = 0x09, kHeaderIdCode = 0x0B;  // errors 27 and 29
constexpr uint8_t kStatusOk = 0x01;
// Recorded for a sector of which no transfer both arrived and checked out: "drive not ready",
// which no D64 reader takes for a good sector. A status byte that came with a damaged transfer
// may itself be damaged, so it is never kept, not even when it looks like a drive error.
constexpr uint8_t kStatusNotReceived = 0x0F;
// The drive's read errors 20 to 29 as error-info codes: 20 becomes $02, 29 $0B.
constexpr int kFirstReadError = 20;
constexpr int kLastReadError = 29;
constexpr int kReadErrorToCode = 18;
// Transfers in a row that the drive did not answer at all before the import gives up on it: a
// drive switched off or wedged costs a few seconds, not a bounded wait for every sector left.
constexpr int kSilentTransfersToEnd = 10;
// Timed transfers of one track's pass that may arrive damaged before the PC's timing is taken not
// to hold. None: the paced transfer is as fast as the timed one wherever the disk sets the pace,
// and every damaged sector costs a reload, a good part of a revolution.
constexpr int kDamagedTransfersAllowed = 0;
// The DOS finds the directory by the chain of links from its first sector, whatever the BAM says
// of the sectors on it.
constexpr int kDirectoryTrack = 18;
constexpr int kFirstDirectorySector = 1;
// ToReadMap entries. [A] reads a sector that the BAM calls free only where the directory may be.
constexpr uint8_t kSkip = 0;
constexpr uint8_t kRead = 1;
constexpr uint8_t kReadThoughFree = 2;
// The wait before each retry of a sector, in the normal modes and in the reload pass. A damaged
// header makes the DOS fail other sectors of its track whenever their job meets that header first,
// and a retry that follows its failure at a fixed delay meets the disk at the same angle each time
// (the reload pass would re-store its job exactly a revolution later): the retries move the next
// attempt on by more than a sector slot (at most 11.8 ms) each time, by different amounts, and
// never by a whole revolution, so that no two attempts of a sector meet the same header first.
// Attempt 2 comes 23 ms, attempt 3 84 ms later on the disk than if it had followed at once. The
// same shift keeps a periodic pause of the PC from falling on the same byte of every attempt.
// A sector that failed on the link, not for its disk, has more attempts while its track reads
// at all: a PC that pauses for a moment every second breaks about half of all block reads,
// and three attempts would lose one sector in six.
constexpr unsigned kRetryDelayMs[] = {0, 23, 61, 37, 89, 13, 71, 47};
constexpr int kLinkAttempts = 8;
static_assert(std::ssize(kRetryDelayMs) >= std::max({ReadAttempts, kReloadTries, kLinkAttempts}),
              "a delay a try");

// The steps of the track table leave the drive about this long between a sector's header and the
// paced frame of its own that it may begin, besides the frame itself: the read, the decoding,
// the check and the wait for the controller's next pass (measured on the drive's own DOS: a
// frame of 29 ms fits the outer zone's step of 10 slots, one of 31.5 ms does not).
constexpr uint32_t kDriveWorkNs = 56000000;
constexpr uint32_t kRevolutionNs = 200000000;  // 300 rpm

uint8_t Frame[kSectorFrameLength];  // data, status, the three check bytes
uint32_t FrameNs[kMaxSectors];      // the paced frames of the track's pass, as they took
uint64_t FrameAt[kMaxSectors];      // when each sector's began; 0 for one without
int framesTimed;
uint32_t PacedFrameNs;  // the median of the last track's, or 0
int LeastSteps[4];      // the least step each zone's runs turned out to need
uint8_t ToReadMap[36][24];
uint8_t TrackGood[24];
uint16_t sectorsToTransfer;
uint16_t sectorsTransferred;
uint16_t sectorsWritten;  // every slot handled, skipped ones too: the error info's length
int keepGoing;
int trackAllGood;
int ImageFile = -1;
bool writeFailed;
int silentTransfers;
bool driveGone;
bool runStarted;     // the current track's run of the fast loader
int damagedInTrack;  // transfers of the track's pass that came but did not check out
uint8_t SectorLinks[kImportSectors][2];  // the first two bytes of each sector read: its link
int freeOnChain;                         // sectors of the directory's chain that the BAM calls free
int heldSectors;                         // sectors the image holds, all but those never received
bool imageIncomplete;
int readInTrack;        // normal modes: the sectors of the track that were read
int linkFailedInTrack;  // those that failed for the link, not for a read error of the disk
bool busTimingLost;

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

bool writeFrameAt(int track, int sector) {
  bool ok = platform().fileSeek(ImageFile, imageOffset(track, sector)) &&
            platform().fileWrite(ImageFile, Frame, kSectorBytes) == kSectorBytes;
  checkWrite(ok);
  return ok;
}

// [A] reads the whole directory track: the directory's sectors lie there, free in the BAM or not.
uint8_t toReadEntry(int mode, int track, int sector) {
  if (mode != AllocatedOnly || !isSectorFree(Frame, track, sector)) return kRead;
  return track == kDirectoryTrack ? kReadThoughFree : kSkip;
}

void scanBam(int mode) {
  for (int t = 1; t <= kImportTracks; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
      ToReadMap[t][s] = toReadEntry(mode, t, s);
      if (ToReadMap[t][s] == kSkip) {
        drawCell(t, s, Free);
      } else {
        ++sectorsToTransfer;
        drawCell(t, s, Pending);
      }
    }
  }
}

// Whether the drive answered a transfer at all. Read errors are answers; only silence counts
// towards giving up.
void noteAnswer(bool answered) {
  silentTransfers = answered ? 0 : silentTransfers + 1;
  if (silentTransfers >= kSilentTransfersToEnd) driveGone = true;
}

bool diskReadError() {
  return BlockReadStatus >= kFirstReadError && BlockReadStatus <= kLastReadError;
}

uint8_t blockErrorCode() {
  if (diskReadError()) return static_cast<uint8_t>(BlockReadStatus - kReadErrorToCode);
  return kStatusNotReceived;
}

void waitBeforeRetry(int attempt) {
  if (kRetryDelayMs[attempt] > 0) platform().delayMs(kRetryDelayMs[attempt]);
}

// The error info of a sector that stays bad is the drive's own code from its error channel.
// Reads outside a track's pass (the BAM, the directory's chain) get no more than a sector's
// attempts.
bool inTrackPass;

void startTrackCount(bool pass) {
  readInTrack = 0;
  linkFailedInTrack = 0;
  inTrackPass = pass;
}

// A 29 (ID mismatch) may be another sector's: the DOS reports the first header it reads on the
// track when that one's ID is wrong, and gives up at once, so such an attempt is cheap and gets
// the more attempts, at their different delays, that a link failure gets, whichever sector of
// its track it is (the bus works: the drive answered).
constexpr int kIdMismatch = 29;

bool mayTryAgain(int attempt) {
  if (attempt < ReadAttempts) return true;
  if (attempt >= kLinkAttempts || !inTrackPass) return false;
  if (BlockReadStatus == kIdMismatch) return true;
  return !diskReadError() && readInTrack > linkFailedInTrack;
}

bool readNormal(int device, int track, int sector) {
  bool good = false;
  for (int attempt = 0; !good && !driveGone && mayTryAgain(attempt); ++attempt) {
    if (attempt > 0) {
      StatusLine("Bad IO - reloading sector.");
      waitBeforeRetry(attempt);
    }
    good = readBlock(device, track, sector, Frame) == 1;
    noteAnswer(BlockReadStatus >= 0);
  }
  ErrorInfo[sectorIndex(track, sector)] = good ? kStatusOk : blockErrorCode();
  ++readInTrack;
  linkFailedInTrack += !good && !diskReadError();
  return good;
}

// [A] decides from the BAM what to read, so a BAM that did not arrive decides nothing: what the
// frame holds then is bytes of a failed read, or the last sector of the import before. The BAM gets
// a sector's attempts, and when they all fail every sector is read. The other modes read every
// sector anyway and read the BAM once: in high-speed mode it has the DOS read the disk before the
// fast loader's reads.
int loadBam(int device, int mode) {
  StatusLine("Loading BAM...");
  if (mode != AllocatedOnly) {
    readBlock(device, kDirectoryTrack, 0, Frame);
    return mode;
  }
  if (readNormal(device, kDirectoryTrack, 0)) return mode;
  showImportNote("The BAM could not be read: every sector is copied.");
  return FullNormal;
}

// Only a transfer that checked out tells what the drive found; it is good when the drive read
// the sector without error. A 1541 reports a header checksum or ID error of whichever header it
// met first on the track, which may be another sector's, so a sector with a drive error is tried
// again in the reload pass; it stays bad when the error is its own.
bool takeFastOutcome(int track, int sector, int outcome) {
  noteAnswer(outcome >= 0);
  if (outcome == 0) ++damagedInTrack;
  if (outcome != 1) return false;
  ErrorInfo[sectorIndex(track, sector)] = Frame[kFrameStatusByte];
  return Frame[kFrameStatusByte] == kStatusOk;
}

// A PC whose paced steps take long (a slow port, jitter) would have every sector of a run miss
// its turn by a revolution: the run's step grows by the slots that its frames take beyond the
// step of the table, judged by the median of the last track's frames (so that a pause of the PC
// in one of them does not count), and is never less than a step that the zone's runs turned out
// to need. Only steps prime to the sector count visit every sector.
int zoneOf(int track) {
  return track <= 17 ? 0 : track <= 24 ? 1 : track <= 30 ? 2 : 3;
}

uint32_t slotNs(int track) {
  return kRevolutionNs / SectorsPerTrack[track - 1];
}

int runStep(int track) {
  const int n = SectorsPerTrack[track - 1];
  int step = TrackInterleave[track - 1];
  if (FastTransfer == TransferPaced) {
    const uint32_t fits = static_cast<uint32_t>(step - 1) * slotNs(track) - kDriveWorkNs;
    if (PacedFrameNs > fits) {
      step += static_cast<int>((PacedFrameNs - fits + slotNs(track) - 1) / slotNs(track));
    }
    step = std::max(step, LeastSteps[zoneOf(track)]);
  }
  while (step < n - 1 && std::gcd(step, n) != 1) ++step;
  return std::min(step, n - 1);
}

void noteFrameTime(int sector, int outcome) {
  FrameAt[sector] = 0;
  if (outcome != 1 || LastFrameNs == 0) return;
  FrameAt[sector] = LastFrameAt;
  if (framesTimed < kMaxSectors) FrameNs[framesTimed++] = LastFrameNs;
}

// A sector that missed its turn came a revolution after its step: when a quarter of a track's
// did, the zone's runs take at least a slot more than this one from now on.
void judgeFrameTimes(int track, int step, const uint8_t* order, int n) {
  const uint64_t late = uint64_t{slotNs(track)} * step + kRevolutionNs / 2;
  int missed = 0;
  for (int l = 1; l < n; ++l) {
    const uint64_t at = FrameAt[order[l]], before = FrameAt[order[l - 1]];
    missed += at != 0 && before != 0 && at - before > late;
  }
  int& least = LeastSteps[zoneOf(track)];
  if (missed * 4 >= n) least = std::max(least, step + 1);
  if (framesTimed == 0) return;
  std::nth_element(FrameNs, FrameNs + framesTimed / 2, FrameNs + framesTimed);
  PacedFrameNs = FrameNs[framesTimed / 2];
}

// Once the drive has stopped answering, or when the track's run could not be started, the rest of
// the track is not asked for.
bool readFast(int track, int sector) {
  ErrorInfo[sectorIndex(track, sector)] = kStatusNotReceived;
  bool asked = !driveGone && runStarted;
  const int outcome = asked ? fastReadSector(Frame) : -1;
  noteFrameTime(sector, outcome);
  bool good = asked && takeFastOutcome(track, sector, outcome);
  TrackGood[sector] = good;
  trackAllGood = trackAllGood && good;
  return good;
}

void noteLink(int track, int sector) {
  SectorLinks[sectorIndex(track, sector)][0] = Frame[0];
  SectorLinks[sectorIndex(track, sector)][1] = Frame[1];
}

void handleSlot(int device, int mode, int track, int sector) {
  ++sectorsWritten;
  if (mode == AllocatedOnly && ToReadMap[track][sector] == kSkip) {
    memset(Frame, 0, kSectorBytes);
    ErrorInfo[sectorIndex(track, sector)] = kStatusOk;
    writeFrameAt(track, sector);
    drawCell(track, sector, Skipped);
    return;
  }
  bool good = mode == FullHighSpeed ? readFast(track, sector) : readNormal(device, track, sector);
  noteLink(track, sector);
  // A sector that is not in the file is not shown as copied, however well it was read.
  bool written = writeFrameAt(track, sector);
  ++sectorsTransferred;
  drawCell(track, sector, good && written ? Good : Bad);
}

bool onDisk(int track, int sector) {
  return track >= 1 && track <= kImportTracks && sector >= 0 && sector < SectorsPerTrack[track - 1];
}

// A sector of the directory's chain that the track pass skipped as free, read now, out of order.
void readChainSector(int device, int track, int sector) {
  StatusLine("Loading directory sectors.");
  bool good = readNormal(device, track, sector);
  noteLink(track, sector);
  bool written = writeFrameAt(track, sector);
  ToReadMap[track][sector] = kReadThoughFree;
  drawCell(track, sector, good && written ? Good : Bad);
}

// The directory track is read whole; a chain that leaves it may run through sectors the BAM calls
// free, which are read here. The walk ends at the chain's end, at a sector that could not be read
// (its links are not the disk's) and at a sector met before, so a loop ends too. Returns the
// number of sectors on the chain that the BAM calls free.
int copyDirectoryChain(int device) {
  bool onChain[kImportSectors] = {};
  int track = kDirectoryTrack, sector = kFirstDirectorySector, marked = 0;
  while (onDisk(track, sector) && !driveGone) {
    const int i = sectorIndex(track, sector);
    if (onChain[i]) break;
    onChain[i] = true;
    if (ToReadMap[track][sector] == kSkip) readChainSector(device, track, sector);
    marked += ToReadMap[track][sector] == kReadThoughFree;
    if (ErrorInfo[i] != kStatusOk) break;
    track = SectorLinks[i][0];
    sector = SectorLinks[i][1];
  }
  return marked;
}

// A transfer that checks out replaces what the sector had, drive error or not: it is what the
// drive read. One that does not leaves the sector as it was.
// A header error may be another sector's (see kRetryDelayMs): a job's result costs a few passes,
// so such a sector gets the more attempts, at their different delays.
bool mayBeAnothersHeader(uint8_t code) {
  return code == kHeaderChecksumCode || code == kHeaderIdCode;
}

void reloadSector(int device, int track, int sector) {
  for (int tries = 0; !driveGone; ++tries) {
    const bool more = mayBeAnothersHeader(ErrorInfo[sectorIndex(track, sector)]);
    if (tries >= (more ? kLinkAttempts : kReloadTries)) break;
    waitBeforeRetry(tries);
    if (fastStartSector(device, track, sector) < 0) {
      noteAnswer(false);
      continue;
    }
    int outcome = fastReadSector(Frame);
    bool good = takeFastOutcome(track, sector, outcome);
    if (outcome == 1) good = writeFrameAt(track, sector) && good;
    if (good) {
      drawCell(track, sector, Good);
      return;
    }
  }
}

// Where the paced transfer may be used the reload pass uses it: a sector that the timed one lost
// once is not left to the PC's timing again.
void reloadBadSectors(int device, int track) {
  StatusLine("Reloading bad sectors.");
  const int trackTransfer = FastTransfer;
  if (PacedAllowed) FastTransfer = TransferPaced;
  for (int s = 0; s < SectorsPerTrack[track - 1] && !driveGone; ++s) {
    if (!TrackGood[s]) reloadSector(device, track, s);
  }
  FastTransfer = trackTransfer;
  checkWrite(platform().fileSeekEnd(ImageFile));
}

// With the choice left to the program, a track's timed pass that lost sectors to damaged
// transfers shows that this PC's timing does not hold: the rest goes paced.
bool judgeTimedPass() {
  if (FastTransferChoice != TransferAuto || !PacedAllowed || FastTransfer != TransferTimed) {
    return false;
  }
  if (damagedInTrack <= kDamagedTransfersAllowed) return false;
  FastTransfer = TransferPaced;
  showImportNote("The PC's timing does not hold: the import goes on with the paced transfer.");
  return true;
}

// A track whose timed pass lost most of its sectors is read again as one paced run, which takes
// about a tenth of a second a sector where a reload of one sector takes about a quarter; the
// sectors that came good the first time stay as they are.
void rerunTrack(int device, int track, int step, const uint8_t* order, int n) {
  runStarted = fastStartTrack(device, track, 0, n, step) == 0;
  if (!runStarted) {
    noteAnswer(false);
    return;
  }
  trackAllGood = 1;
  for (int l = 0; l < n && !driveGone; ++l) {
    const int s = order[l];
    const int outcome = fastReadSector(Frame);
    if (TrackGood[s]) {
      noteAnswer(outcome >= 0);
      continue;
    }
    bool good = takeFastOutcome(track, s, outcome);
    if (outcome == 1) good = writeFrameAt(track, s) && good;
    TrackGood[s] = good;
    trackAllGood = trackAllGood && good;
    if (good) drawCell(track, s, Good);
  }
}

int badInTrack(int n) {
  int bad = 0;
  for (int s = 0; s < n; ++s) bad += !TrackGood[s];
  return bad;
}

// A normal mode whose every read of a track failed on the bus, not on the disk, has a PC that
// cannot keep the bus protocol's timing (pauses longer than a bit's window, every few ms): every
// further sector would cost its three attempts and fail the same way, for days. The import ends
// as one cut short; the high-speed mode's paced transfer waits out such pauses.
void judgeNormalTrack() {
  if (readInTrack == 0 || linkFailedInTrack < readInTrack || !keepGoing || driveGone) return;
  busTimingLost = true;
  keepGoing = 0;
  showImportNote("This PC cannot keep the bus timing: try the high-speed mode [I].");
}

// ---- The disk reader ----
// A track takes runs of the reader: the first asks for every sector, a later one for those whose
// frame was lost on the link. A sector whose frame shows a fault of the disk, or that the reader
// did not find, is read through the DOS's own job (the normal read), so that its code is the
// DOS's and the same as the normal modes record.
constexpr int kWarpRuns = 4;
enum WarpState : uint8_t { WarpWanted, WarpTaken, WarpForTheDos };
WarpSector WarpResult;

void takeWarpSector(int track, const WarpSector& w, uint8_t* state) {
  if (w.kind == WarpStray || state[w.sector] != WarpWanted) return;
  if (w.kind == WarpUnclean) {
    state[w.sector] = WarpForTheDos;
    ErrorInfo[sectorIndex(track, w.sector)] = w.status;
    return;
  }
  memcpy(Frame, w.data, kSectorBytes);
  ErrorInfo[sectorIndex(track, w.sector)] = kStatusOk;
  noteLink(track, w.sector);
  const bool written = writeFrameAt(track, w.sector);
  state[w.sector] = WarpTaken;
  ++sectorsTransferred;
  drawCell(track, w.sector, written ? Good : Bad);
  showProgress(sectorsTransferred, sectorsToTransfer);
}

// One run; false when there was nothing to ask for or the drive stopped answering in it (the
// rest of the run is then not waited for).
bool warpRun(int device, int track, uint8_t* state) {
  const int n = SectorsPerTrack[track - 1];
  uint8_t map[kWarpMapBytes] = {};
  int wanted = 0;
  for (int s = 0; s < n; ++s) {
    if (state[s] != WarpWanted) continue;
    map[s / 8] = static_cast<uint8_t>(map[s / 8] | 1u << (s % 8));
    ++wanted;
  }
  if (wanted == 0) return false;
  warpStartTrack(device, track, map);
  bool gaveUp = false;
  uint8_t gaveUpCode = 0;
  for (int f = 0; f < wanted; ++f) {
    const int outcome = warpReadFrame(WarpFrame);
    noteAnswer(outcome >= 0);
    if (outcome < 0) return false;
    if (outcome == 0) continue;  // lost on the link: asked for again in the next run
    warpTakeFrame(WarpFrame, track, n, &WarpResult);
    if (WarpResult.kind != WarpGaveUp) {
      takeWarpSector(track, WarpResult, state);
    } else if (!gaveUp) {
      gaveUp = true;
      gaveUpCode = WarpResult.status;
    }
  }
  for (int s = 0; s < n && gaveUp; ++s) {
    if (state[s] != WarpWanted) continue;
    state[s] = WarpForTheDos;
    ErrorInfo[sectorIndex(track, s)] = gaveUpCode;
  }
  return true;
}

// A sector the reader did not take: read by the DOS, or, once the drive has stopped answering,
// zeros marked as not received.
void warpLeftover(int device, int track, int sector) {
  bool good = false;
  if (driveGone) {
    memset(Frame, 0, kSectorBytes);
    ErrorInfo[sectorIndex(track, sector)] = kStatusNotReceived;
  } else {
    good = readNormal(device, track, sector);
    // A read that never arrived leaves in the buffer nothing of the disk's.
    if (ErrorInfo[sectorIndex(track, sector)] == kStatusNotReceived) memset(Frame, 0, kSectorBytes);
    ++sectorsTransferred;
  }
  noteLink(track, sector);
  const bool written = writeFrameAt(track, sector);
  drawCell(track, sector, good && written ? Good : Bad);
  showProgress(sectorsTransferred, sectorsToTransfer);
}

void warpTrack(int device, int track) {
  const int n = SectorsPerTrack[track - 1];
  uint8_t state[kMaxSectors] = {};
  for (int s = 0; s < n; ++s) ErrorInfo[sectorIndex(track, s)] = kStatusNotReceived;
  for (int run = 0; run < kWarpRuns && !driveGone && warpRun(device, track, state); ++run) {
  }
  bool told = false;
  for (int s = 0; s < n; ++s) {
    if (state[s] == WarpTaken) continue;
    if (!told && !driveGone) StatusLine("Reloading bad sectors.");
    told = true;
    warpLeftover(device, track, s);
  }
  sectorsWritten = static_cast<uint16_t>(sectorsWritten + n);
  if (!driveGone && pollTerminate()) keepGoing = 0;
  if (driveGone) keepGoing = 0;
}

// The fast loader sends a track in its step order; the normal modes read it in ascending order.
void transferTrack(int device, int mode, int track) {
  startTrackCount(true);
  const uint64_t start = platform().clockNs();
  if (mode == FullHighSpeed && WarpReading) {
    warpTrack(device, track);
    TrackNs[track] = platform().clockNs() - start;
    return;
  }
  const int n = SectorsPerTrack[track - 1];
  uint8_t order[kMaxSectors];
  for (int l = 0; l < n; ++l) order[l] = static_cast<uint8_t>(l);
  const int step = mode == FullHighSpeed ? runStep(track) : 1;
  if (mode == FullHighSpeed) {
    stepOrderBy(track, step, order);
    runStarted = fastStartTrack(device, track, 0, n, step) == 0;
    if (!runStarted) noteAnswer(false);  // its sectors are left to the reload pass
    trackAllGood = 1;
    damagedInTrack = 0;
    framesTimed = 0;
  }
  for (int l = 0; l < n && keepGoing; ++l) {
    handleSlot(device, mode, track, order[l]);
    showProgress(sectorsTransferred, sectorsToTransfer);
    // A drive that has stopped answering ends the import. In high-speed mode the rest of the
    // track is written first, as not read, so that the image holds whole tracks.
    if (driveGone && mode != FullHighSpeed) break;
    // Within a fast run the drive sends on regardless, so keys wait until its last sector.
    bool checkKeys = mode != FullHighSpeed || l == n - 1;
    if (checkKeys && !driveGone && pollTerminate()) keepGoing = 0;
  }
  if (mode == FullHighSpeed && !driveGone && judgeTimedPass() && keepGoing &&
      badInTrack(n) > n / 2) {
    rerunTrack(device, track, step, order, n);
  }
  if (mode != FullHighSpeed) judgeNormalTrack();
  if (mode == FullHighSpeed) judgeFrameTimes(track, step, order, n);
  if (mode == FullHighSpeed && !trackAllGood && keepGoing && !driveGone) {
    reloadBadSectors(device, track);
  }
  TrackNs[track] = platform().clockNs() - start;
  if (driveGone) keepGoing = 0;
}

// An import cut short still leaves a whole image with error info, which any tool opens: every
// sector it did not come to is zeros marked as not read. The sectors handled are the first ones,
// since the normal modes go in ascending order and high-speed mode by whole tracks.
void fillNotRead() {
  if (writeFailed || sectorsWritten == kImportSectors) return;
  memset(Frame, 0, kSectorBytes);
  checkWrite(platform().fileSeek(ImageFile, uint32_t{sectorsWritten} * kSectorBytes));
  for (; sectorsWritten < kImportSectors; ++sectorsWritten) {
    ErrorInfo[sectorsWritten] = kStatusNotReceived;
    checkWrite(platform().fileWrite(ImageFile, Frame, kSectorBytes) == kSectorBytes);
  }
}

// The sectors the image holds: all but those that never arrived.
int countHeldSectors() {
  int held = 0;
  for (int i = 0; i < sectorsWritten; ++i) held += ErrorInfo[i] != kStatusNotReceived;
  return held;
}

// The sectors handled that are not good: a drive error, or nothing that checked out.
int countBadSectors() {
  int bad = 0;
  for (int i = 0; i < sectorsWritten; ++i) bad += ErrorInfo[i] != kStatusOk;
  return bad;
}

// The block follows the sectors written, in every mode, only when some sector has anything but
// "no error".
void appendErrorInfo() {
  if (countBadSectors() == 0) return;
  bool ok = platform().fileSeekEnd(ImageFile) &&
            platform().fileWrite(ImageFile, ErrorInfo, sectorsWritten) == sectorsWritten;
  checkWrite(ok);
}

const char* plural(int n) {
  return n == 1 ? "" : "s";
}

// "Transfer finished", the counts worth telling, ". Press a key.": without them the plain line.
void finishedText(char* text, size_t size, int bad) {
  int n = snprintf(text, size, "Transfer finished");
  if (bad > 0) n += snprintf(text + n, size - n, ", %d bad sector%s", bad, plural(bad));
  if (freeOnChain > 0) {
    n += snprintf(text + n, size - n, ", %d BAM-free directory sector%s", freeOnChain,
                  plural(freeOnChain));
  }
  snprintf(text + n, size - n, ". Press a key.");
}

// Why a transfer ended before its end, as the closing line and the line after it begin.
const char* endedBy() {
  if (busTimingLost) return "Bus timing not kept !";
  return driveGone ? "Drive not answering !" : "Transfer ended.";
}

// The closing line tells what the image lacks, most serious first: a file that is not whole,
// sectors the transfer never came to, a drive that stopped answering, the bad sectors.
const char* closingText(char* text, size_t size) {
  if (writeFailed) return "Write error ! The image file is incomplete. Press a key.";
  if (imageIncomplete) {
    snprintf(text, size, "%s Image incomplete: %d of %d sectors. Press a key.", endedBy(),
             heldSectors, kImportSectors);
    return text;
  }
  if (driveGone) return "Drive not answering ! Transfer ended. Press a key.";
  finishedText(text, size, countBadSectors());
  return text;
}

void closeImportScreen() {
  char text[96];
  finishScreen(closingText(text, sizeof text));
}

// A transfer ended early, by the user or by a drive that went away: the image is filled to its
// whole size, and it is incomplete by the sectors it does not hold.
void completeImage() {
  const bool cutShort = sectorsWritten < kImportSectors || driveGone;
  fillNotRead();
  heldSectors = countHeldSectors();
  imageIncomplete = cutShort && heldSectors < kImportSectors;
}

// An image name that names a file already there, an image or any other file, never truncates it
// unasked.
bool mayCreateImage() {
  int existing = platform().fileOpenRead(ImageName);
  if (existing < 0) return true;
  platform().fileClose(existing);
  writeOut("File exists. Overwrite ? [Y/N]");
  bool overwrite = askYesNo();
  writeOut(overwrite ? " Y\n" : " N\n");
  return overwrite;
}

// The synchronisation failed: the drive is reset, since the drive program may be waiting in its
// handshake, deaf to the bus; the failure stays on the screen until a key; the image file, still
// empty, goes.
void giveUpHighSpeed() {
  initBus();
  writeOut("Press a key.\n");
  waitForKey();
  platform().fileClose(ImageFile);
  platform().fileRemove(ImageName);
  ImageFile = -1;
}

}  // namespace

void importDisk(int device, int mode) {
  if (!askImageName() || !mayCreateImage()) return;
  ImageFile = platform().fileCreate(ImageName);
  if (ImageFile < 0) {
    writeOut("Can't create disk image file !\n");
    return;
  }
  writeFailed = false;
  if (mode == FullHighSpeed && installFastLoader(device) < 0) {
    giveUpHighSpeed();
    return;
  }
  clearToBanner();
  openChannel(device, kBufferChannel, "#");
  sectorsToTransfer = 0;
  sectorsTransferred = 0;
  sectorsWritten = 0;
  PacedFrameNs = 0;
  memset(LeastSteps, 0, sizeof LeastSteps);
  silentTransfers = 0;
  driveGone = false;
  busTimingLost = false;
  freeOnChain = 0;
  memset(TrackNs, 0, sizeof TrackNs);
  startTrackCount(false);
  const int readMode = loadBam(device, mode);
  StatusLine("Scanning BAM...");
  drawMapHeadings();
  scanBam(readMode);
  StatusLine("Creating image file...");
  keepGoing = 1;
  for (int t = 1; t <= kImportTracks && keepGoing; ++t) transferTrack(device, readMode, t);
  if (readMode == AllocatedOnly && keepGoing && !driveGone) {
    startTrackCount(false);
    freeOnChain = copyDirectoryChain(device);
  }
  completeImage();
  appendErrorInfo();
  checkWrite(platform().fileClose(ImageFile));
  ImageFile = -1;
  closeChannel(device, kBufferChannel);
  closeChannel(device, CommandChannel);
  closeImportScreen();
  if (imageIncomplete) {
    printOut("\n%s The image file is incomplete: %d of %d sectors.\n", endedBy(), heldSectors,
             kImportSectors);
  } else if (driveGone) {
    writeOut("\nDrive not answering ! The image file is incomplete.\n");
  }
  if (writeFailed) writeOut("\nWrite error ! The image file is incomplete.\n");
}
