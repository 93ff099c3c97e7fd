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

// ---- Fast loader ----
// Bounds of the fast transfer's waits, counted in single reads of the control port (about a
// microsecond each on the ISA bus).
constexpr uint32_t kFastByteReads = 65535;        // start and stop state of one byte together
constexpr uint32_t kSectorAnswerReads = 5000000;  // drive's handshake answer: a whole sector read
constexpr uint32_t kPatternAnswerReads = 500000;  // the pattern entry answers at once
constexpr int kSyncPassLimit = 100;               // synchronisation passes before giving up
constexpr uint8_t kMemoryWriteFiller = 0x00;      // fills the last memory-write record

extern uint8_t FastDecodeTable[256];
extern int16_t SampleDelays[4];
extern uint8_t MemoryWriteCommand[38];
extern uint8_t MemoryExecuteCommand[5];

void buildFastDecodeTable();
void installFastLoader(int device);
void fastStartTrack(int device, int track, int firstSector, int count, int step);
void fastStartSector(int device, int track, int sector);
int fastHandshake();
int fastReceive(uint8_t* buffer, int n);
int fastReadSector(uint8_t* frame);
