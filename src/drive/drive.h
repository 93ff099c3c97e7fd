// Drive operations: disk command and directory, block read, fast loader.
#pragma once

#include <cstdint>

// ---- Command channel and directory listing ----
extern char CommandText[256];
void sendDiskCommand(int device);
int showDirectory(int device, const char* pattern);

// ---- Block read over the serial bus ----
void appendNumber(char* text, int number);
int readBlock(int device, int track, int sector, uint8_t* buffer);
// The drive's error number after the last readBlock, from its error channel (0 when it read the
// sector, 20-29 for its read errors), or -1 when the drive did not answer.
extern int BlockReadStatus;

// ---- Fast loader ----
// Bounds of the fast transfer's waits. A byte's start and stop states are single reads of the
// control port (about a microsecond each on the ISA bus); the drive's handshake answer is taken
// from two reads that agree, so that a glitch on DATA is never taken for it, and its bounds
// count such polls of two reads.
constexpr uint32_t kFastByteReads = 65535;        // start and stop state of one byte together
constexpr uint32_t kSectorAnswerPolls = 2500000;  // about 5 s: a whole sector read with retries
constexpr uint32_t kPatternAnswerPolls = 250000;  // about 0.5 s: the pattern entry answers at once
constexpr uint32_t kAnswerHoldReads = 64;         // DATA low this long is an answer, not a byte
constexpr int kSyncPassLimit = 30;                // synchronisation passes before giving up
constexpr uint8_t kMemoryWriteFiller = 0x00;      // fills the last memory-write record

// A sector as the drive program sends it: the 256 data bytes, the job's result code, and three
// check bytes over those 257: their XOR (the check byte), and the doubled and the halved byte,
// in which each byte counts by its place (see the drive program). fastReadSector takes a sector
// as good only when all three fit.
constexpr int kFrameStatusByte = 256;
constexpr int kFrameCheckByte = 257;
constexpr int kFrameDoubledByte = 258;
constexpr int kFrameHalvedByte = 259;
constexpr int kSectorFrameLength = 260;

extern uint8_t FastDecodeTable[256];
extern int16_t SampleDelays[4];
extern uint8_t MemoryWriteCommand[38];
extern uint8_t MemoryExecuteCommand[5];

void buildFastDecodeTable();
// 0 when the delays are placed and the loader is ready, -1 when the synchronisation failed.
int installFastLoader(int device);
// 0 when the run was started, -1 when its parameters met a bus error and it was not.
int fastStartTrack(int device, int track, int firstSector, int count, int step);
int fastStartSector(int device, int track, int sector);
int fastHandshake();
int fastReceive(uint8_t* buffer, int n);
int fastReadSector(uint8_t* frame);
