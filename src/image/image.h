// Disk image import: geometry and image layout, import procedure, import screen.
#pragma once

#include <cstdint>

// ---- Disk geometry and image layout ----
constexpr int kImportTracks = 35;
constexpr int kImportSectors = 683;
extern const uint8_t SectorsPerTrack[40];
extern const uint8_t TrackInterleave[40];
extern uint8_t ErrorInfo[1024];

uint16_t sectorIndex(int track, int sector);
uint32_t imageOffset(int track, int sector);
bool isSectorFree(const uint8_t* bam, int track, int sector);
// The n sectors of a track in step order.
void stepOrder(int track, uint8_t* order);
void stepOrderBy(int track, int step, uint8_t* order);  // a step prime to the track's count

// ---- Import procedure ----
extern char ImageName[256];
// How long each track (1-35) of the last high-speed import took, by the PC's timer, from its first
// command to its last sector in the image; 0 for a track it did not come to.
extern uint64_t TrackNs[36];
constexpr int ReadAttempts = 3;
void importDisk(int device, int mode);

// ---- Import screen ----
enum CellState : int { Free, Skipped, Pending, Good, Bad };
extern const uint8_t MapGlyphs[5];
void clearToBanner();
void drawMapHeadings();
void drawCell(int track, int sector, CellState state);
void showProgress(uint16_t transferred, uint16_t toTransfer);
// A line under the map about how the import goes on, kept until the screen is cleared.
void showImportNote(const char* text);
bool pollTerminate();
// Keys until one of YyNn; true for Y or y. Other keys, extended ones whole, are passed over.
bool askYesNo();
// The closing line ("Transfer finished. Press a key." after a whole import), tones, a key.
void finishScreen(const char* closing);
void waitForKey();  // one key, an extended key whole
