// Drive operations: disk command and directory, block read. The fast loader is fast/fast.h.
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
