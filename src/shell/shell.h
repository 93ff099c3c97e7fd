// Start-up, the main menu and the status line.
#pragma once

#include <cstdint>

enum ImportMode : int { AllocatedOnly = 0, FullNormal = 1, FullHighSpeed = 2 };

constexpr int kDeviceNumber = 8;

// Cursor to column 1 of row 2; exactly 80 characters: the text, then blanks; cut after 80.
void StatusLine(const char* text);
