// Drive operations: disk command and directory, block read. The fast loader is fast/fast.h.
#pragma once

#include <cstdint>

// ---- Command channel and directory listing ----
extern char CommandText[256];
void sendDiskCommand(int device);
int showDirectory(int device, const char* pattern);

// ---- Block read over the serial bus ----
void appendNumber(char* text, int number);
// Reads through channel 8, which must be open to a buffer ("#"). After a read that failed for
// any reason but a read error of the disk, the drive's channels are closed and channel 8 is
// opened to a fresh buffer again: a broken transfer can leave it closed.
int readBlock(int device, int track, int sector, uint8_t* buffer);
// The drive's error number after the last readBlock, from its error channel (0 when it read the
// sector, 20-29 for its read errors), or -1 when the drive did not answer.
extern int BlockReadStatus;
