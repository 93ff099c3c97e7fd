// The high-speed transfer: the drive program's installation, the choice between its two ways
// of sending a sector, the synchronisation of the timed one, and the receive of either.
//
// - Timed: after a handshake on CLK the drive sends the 260 bytes of a sector without any
//   acknowledgement, each byte as six line states spaced by its own cycles; the PC samples them
//   at delays tuned against a known pattern (the synchronisation). Fast on a quiet PC; a PC that
//   is held up in the middle of a sector loses it.
// - Paced: the PC asks for every pair of bits by changing ATN and reads the lines once the drive
//   program's bound for that step has passed; the drive never moves on by itself, so a pause of
//   the PC only makes a step longer. ATN is every device's: it needs the drive alone on the bus.
#pragma once

#include <cstddef>
#include <cstdint>

// What the user chose (a host option): timed, paced, or timed where it holds and paced where it
// does not.
enum TransferChoice : int { TransferTimed, TransferPaced, TransferAuto };
extern int FastTransferChoice;
// The index of `name` among `count` names, -1 for none of them: a host option's value.
int choiceNamed(const char* const* names, size_t count, const char* name);
// The choice by its name ("timed", "paced", "auto"), as the hosts' --transfer takes it; -1 for
// any other text.
int transferChoiceNamed(const char* name);
// The way the import in progress takes its sectors: TransferTimed or TransferPaced; and whether
// the paced way may be used at all (the drive alone on the bus).
extern int FastTransfer;
extern bool PacedAllowed;

// Bounds of the fast transfer's waits, in microseconds (see readsFor). A byte's start and stop
// states are single reads of the control port; the drive's handshake answer is taken from two
// reads that agree, so that a glitch on DATA is never taken for it.
constexpr uint32_t kFastByteUs = 65535;        // start and stop state of one byte together
constexpr uint32_t kSectorAnswerUs = 5000000;  // a whole sector read with retries
constexpr uint32_t kPatternAnswerUs = 500000;  // the pattern entry answers at once
constexpr uint32_t kAnswerHoldUs = 64;         // DATA low this long is an answer, not a byte
constexpr uint32_t kPacedReadyUs = 2000;       // the paced drive sets up its port in 40 cycles
constexpr int kPacedReadTries = 16;            // reads of one step until two agree
constexpr uint32_t kLineSettleNs = 1000;       // the bus lines settle after the drive's write
constexpr int kSyncPassLimit = 30;             // synchronisation passes before giving up
constexpr uint8_t kMemoryWriteFiller = 0x00;   // fills the last memory-write record

// A sector as the drive program sends it: the 256 data bytes, the job's result code, the XOR of
// those 257 bytes (the check byte), and a 16-bit check in which every byte counts by its place
// (see frameChecksOut). fastReadSector takes a sector as good only when both fit.
constexpr int kFrameStatusByte = 256;
constexpr int kFrameCheckByte = 257;
constexpr int kFrameCheckHigh = 258;
constexpr int kFrameCheckLow = 259;
constexpr int kSectorFrameLength = 260;

extern uint8_t FastDecodeTable[256];
extern int16_t SampleDelays[4];
extern uint8_t MemoryWriteCommand[38];
extern uint8_t MemoryExecuteCommand[11];  // "M-E", the address, a run's parameters

void buildFastDecodeTable();
// Writes the drive program and makes the transfer ready in the way FastTransferChoice allows;
// 0 when it is, -1 when it is not (the synchronisation failed and nothing else may be used).
int installFastLoader(int device);
// One "M-E" with the run's parameters; 0 (a bus error in it leaves the run to the handshakes,
// which find out whether it started). The run sends its sectors in the way of FastTransfer.
int fastStartTrack(int device, int track, int firstSector, int count, int step);
int fastStartSector(int device, int track, int sector);
int fastHandshake();
int fastReceive(uint8_t* buffer, int n);
// The paced bytes after the drive's ready, which the PC's timer saw by readyBy; the drive has
// breakAfter cycles of work before byte breakAt.
bool pacedReady();
int pacedReceive(uint8_t* buffer, int n, uint64_t readyBy, int breakAt, uint16_t breakAfter);
// -1 when the drive did not answer, 1 when a whole frame arrived and checks out, else 0.
int fastReadSector(uint8_t* frame);
// How long the last paced frame took on the lines, from the drive's ready to its last step, by
// the PC's timer; 0 after a timed one.
extern uint32_t LastFrameNs;
extern uint64_t LastFrameAt;  // when it began
bool frameChecksOut(const uint8_t* frame);

// ---- The disk reader (warp.cpp) ----
// A drive program that reads the disk itself: on each track it takes the next wanted sector that
// passes the head and sends its header and data block as GCR with the paced transfer; the PC
// decodes and checks them. Used where the drive's DOS says it is a 1541 and the paced transfer
// may be used, or where the user asks for it; otherwise the job-queue program above.
enum ReaderChoice : int { ReaderAuto, ReaderWarp, ReaderJobs };
extern int FastReaderChoice;
// The choice by its name ("auto", "warp", "jobs"), as the hosts' --reader takes it; -1 else.
int readerChoiceNamed(const char* name);
extern bool WarpReading;      // the import in progress reads with the disk reader
extern bool DriveSaysIt1541;  // the DOS's text after the last reset names a 1541
// Reads the DOS's text after a reset (the drive's status) and keeps what it says of the drive.
void learnDriveKind(int device);
// Writes the disk reader; 0 when it is ready, -1 when it is not to be used.
int installWarpReader(int device);

constexpr int kWarpMapBytes = 3;  // a track's wanted sectors, bit s of byte s / 8
// One "M-E" that starts the reader on a track; it then sends one frame for each wanted sector.
void warpStartTrack(int device, int track, const uint8_t* wanted);
// -1 when the drive did not answer, 1 when a whole frame arrived and its check fits, else 0.
int warpReadFrame(uint8_t* frame);

// What a frame that arrived whole says.
enum WarpKind : int {
  WarpClean,    // a sector of the track, read without fault: its 256 bytes in data
  WarpUnclean,  // a sector of the track with a fault of the disk: status the error-info code
  WarpGaveUp,   // the reader found no more wanted sectors on the track
  WarpStray     // a sector of another track, or one the track does not have
};
struct WarpSector {
  int kind;
  int sector;
  uint8_t status;  // the error-info code of what the reader saw: $01, or $02-$0B
  uint8_t data[256];
};
void warpTakeFrame(const uint8_t* frame, int track, int sectors, WarpSector* out);
extern uint8_t WarpFrame[];

// ---- The upload (upload.cpp) ----
// With the receiver already in the drive (kLoaderEntry, written with memory-write commands):
// starts it and sends it `size` bytes for `address`; true when the drive says they all arrived
// as sent. A false leaves the program to be written the slow way.
bool uploadThroughReceiver(int device, uint16_t address, const uint8_t* bytes, int size);
// Drive cycles as nanoseconds of the PC's timer, for a drive whose clock may run up to 1/512
// slow: waits chained from one of its reads to the next stay behind the drive's.
uint64_t driveCyclesNs(uint16_t cycles);

// The timed transfer's synchronisation (sync.cpp): 0 when the sample delays are placed, -1 when
// this PC cannot sample the transfer, -2 when the drive did not run the pattern.
int synchroniseTimed(int device);
void sendMemoryExecute(int device, uint16_t address);
int handshakeWithin(uint32_t limit);
