// Fast loader installation: writes the drive program, decides how its sectors will come (timed
// or paced) and starts the drive's read runs.
#include <cstring>
#include <iterator>

#include "fast/fast.h"
#include "fast/program/drive_program.h"
#include "fast/program/loader_program.h"
#include "fast/program/warp_program.h"
#include "link/link.h"
#include "shell/platform.h"

uint8_t MemoryWriteCommand[38] = {'M', '-', 'W'};
uint8_t MemoryExecuteCommand[11] = {'M', '-', 'E'};
int FastTransferChoice = TransferAuto;
int FastTransfer = TransferTimed;
bool PacedAllowed = false;

namespace {

constexpr int kMemoryWriteHeader = 6;  // "M-W", address low, address high, count
constexpr int kMemoryWriteData = 32;
constexpr int kMemoryExecuteLength = 5;  // "M-E", address low, address high
constexpr int kRunParameters = 4;        // track, first sector, count, step

void fillMemoryWrite(uint16_t address, const uint8_t* data, int count) {
  MemoryWriteCommand[3] = static_cast<uint8_t>(address & 0xFF);
  MemoryWriteCommand[4] = static_cast<uint8_t>(address >> 8);
  MemoryWriteCommand[5] = static_cast<uint8_t>(count);
  memcpy(MemoryWriteCommand + kMemoryWriteHeader, data, count);
}

// One of the drive programs and where it goes.
struct DriveCode {
  const uint8_t* bytes;
  int size;
  uint16_t at;
};
constexpr DriveCode kJobReader{DriveProgram, kDriveProgramSize, kReadEntry};
constexpr DriveCode kDiskReader{WarpProgram, kWarpProgramSize, kWarpEntry};
constexpr DriveCode kReceiver{LoaderProgram, kLoaderProgramSize, kLoaderEntry};

// Records of 32 bytes; the last carries the program's final bytes and filler that lands beyond
// the program, where nothing reads it. False after a bus error: a program that may not have
// arrived whole is never started.
bool downloadOnce(int device, const DriveCode& code) {
  ErrorFlag = 0;
  for (int offset = 0; offset < code.size && ErrorFlag == 0; offset += kMemoryWriteData) {
    int count = code.size - offset;
    if (count > kMemoryWriteData) count = kMemoryWriteData;
    fillMemoryWrite(static_cast<uint16_t>(code.at + offset), code.bytes + offset, count);
    MemoryWriteCommand[5] = kMemoryWriteData;
    memset(MemoryWriteCommand + kMemoryWriteHeader + count, kMemoryWriteFiller,
           kMemoryWriteData - count);
    sendBuffer(device, CommandChannel, MemoryWriteCommand, sizeof MemoryWriteCommand);
  }
  return ErrorFlag == 0;
}

// A PC that is held up in the middle of a byte (a long system-management pause) costs that byte
// a bus error: the whole program goes again, a few times.
constexpr int kDownloadAttempts = 3;
bool downloadWithWrites(int device, const DriveCode& code) {
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    if (downloadOnce(device, code)) return true;
  }
  return false;
}

// Through the receiver first, which takes a program in a tenth of the time; where that fails,
// with memory-write commands. A receiver that missed a change of CLK may still wait for bits,
// with its interrupts off and deaf to the bus, so a failed upload resets the drive first.
bool downloadDriveProgram(int device, const DriveCode& code) {
  if (!downloadOnce(device, kReceiver)) return downloadWithWrites(device, code);
  if (uploadThroughReceiver(device, code.at, code.bytes, code.size)) return true;
  initBus();
  return downloadWithWrites(device, code);
}

// Every device on the bus answers ATN by pulling DATA, so the paced transfer, which uses ATN as
// its clock, can only run with the drive alone on the bus.
bool driveIsAlone(int device) {
  const int other = otherDeviceAnswering(device);
  if (other == 0) return true;
  if (other < 0) {
    writeOut(
        "The bus did not answer the check for other devices: the paced transfer needs the "
        "drive alone.\n");
  } else {
    printOut("Device %d answers on the bus too: the paced transfer needs the drive alone.\n",
             other);
  }
  return false;
}

// The timed transfer where the choice allows it and the PC can sample it; the paced one where
// the choice asks for it, or where auto meets a PC that cannot.
int chooseTransfer(int device) {
  if (FastTransferChoice == TransferPaced && PacedAllowed) {
    FastTransfer = TransferPaced;
    return 0;
  }
  FastTransfer = TransferTimed;
  const int sync = synchroniseTimed(device);
  if (sync == 0) return 0;
  if (sync == -1 && FastTransferChoice == TransferAuto && PacedAllowed) {
    writeOut("This PC cannot sample the timed transfer: using the paced transfer.\n");
    FastTransfer = TransferPaced;
    return 0;
  }
  return -1;
}

// A run's parameters follow the address of its "M-E", where the program reads them from the
// DOS's command buffer. A bus error in that command leaves it open whether the run started, and
// only reading it keeps the two in step: the run counts as started.
int startReadRun(int device, const uint8_t* parameters) {
  ErrorFlag = 0;
  const uint16_t entry = FastTransfer == TransferPaced ? kPacedEntry : kReadEntry;
  MemoryExecuteCommand[3] = static_cast<uint8_t>(entry & 0xFF);
  MemoryExecuteCommand[4] = static_cast<uint8_t>(entry >> 8);
  memcpy(MemoryExecuteCommand + kMemoryExecuteLength, parameters, kRunParameters);
  DriveProgramMayRun = true;
  sendBuffer(device, CommandChannel, MemoryExecuteCommand, kMemoryExecuteLength + kRunParameters);
  return 0;
}

// The disk reader sends with the paced transfer alone, so it needs the drive alone on the bus.
bool diskReaderWanted() {
  if (FastReaderChoice == ReaderJobs || !PacedAllowed) return false;
  return FastReaderChoice == ReaderWarp || DriveSaysIt1541;
}

int installDiskReader(int device) {
  writeOut("Downloading Fast Loader...\n");
  if (!downloadDriveProgram(device, kDiskReader)) return -1;
  FastTransfer = TransferPaced;
  WarpReading = true;
  writeOut("Fast Loader Ready.\n");
  closeChannel(device, CommandChannel);
  return 0;
}

}  // namespace

int choiceNamed(const char* const* names, size_t count, const char* name) {
  for (size_t choice = 0; choice < count; ++choice) {
    if (strcmp(name, names[choice]) == 0) return static_cast<int>(choice);
  }
  return -1;
}

int transferChoiceNamed(const char* name) {
  static const char* const kNames[] = {"timed", "paced", "auto"};
  return choiceNamed(kNames, std::size(kNames), name);
}

void sendMemoryExecute(int device, uint16_t address) {
  MemoryExecuteCommand[3] = static_cast<uint8_t>(address & 0xFF);
  MemoryExecuteCommand[4] = static_cast<uint8_t>(address >> 8);
  DriveProgramMayRun = true;
  sendBuffer(device, CommandChannel, MemoryExecuteCommand, kMemoryExecuteLength);
}

// When the synchronisation fails the drive may be left in the drive program's handshake, where
// it hears nothing on the bus: channel 15 is left open for the caller's reset of the drive.
int installFastLoader(int device) {
  writeOut("Initializing...\n");
  buildFastDecodeTable();
  WarpReading = false;
  PacedAllowed = FastTransferChoice != TransferTimed && driveIsAlone(device);
  if (diskReaderWanted() && installDiskReader(device) == 0) return 0;
  writeOut("Downloading Fast Loader...\n");
  const bool downloaded = downloadDriveProgram(device, kJobReader);
  writeOut("Synchronizing Connection...\n");
  if (!downloaded || chooseTransfer(device) < 0) {
    writeOut("Synchronization failed !\n");
    return -1;
  }
  writeOut("Fast Loader Ready.\n");
  closeChannel(device, CommandChannel);
  return 0;
}

int fastStartTrack(int device, int track, int firstSector, int count, int step) {
  const uint8_t parameters[kRunParameters] = {
      static_cast<uint8_t>(track), static_cast<uint8_t>(firstSector), static_cast<uint8_t>(count),
      static_cast<uint8_t>(step)};
  return startReadRun(device, parameters);
}

// A run of one sector, whose step does not matter.
int fastStartSector(int device, int track, int sector) {
  return fastStartTrack(device, track, sector, 1, 1);
}
