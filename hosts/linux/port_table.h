// The parallel ports the kernel knows, and the BIOS port table built from them.
//
// The kernel lists each parallel port as a directory parportN under /proc/sys/dev/parport, whose
// file base-addr holds the port's I/O base address as the first (decimal) number. LPT1 to LPT3
// are the first three ports of that listing in the order of N; a port without a usable I/O base
// (a USB adapter lists 0) is not a printer port the program can drive and is left out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace linuxhost {

constexpr const char* kParportListing = "/proc/sys/dev/parport";

struct ListedPort {
  int number;     // N of parportN, also the minor number of /dev/parportN
  uint16_t base;  // I/O base address
};

// The ports under `root` (a copy of the kernel's listing in tests), ordered by N. A missing root,
// unreadable entries and entries that are not parportN with a valid base-addr are skipped.
std::vector<ListedPort> listParallelPorts(const std::string& root = kParportListing);

// Base addresses of LPT1..LPT3 from a listing: the first three ports, 0 where there is none.
std::array<uint16_t, 3> biosPortTable(const std::vector<ListedPort>& ports);

// The first number of a base-addr file's text (decimal, or hexadecimal after 0x), or -1 when
// the text does not start with a number in 1..0xFFFF (leading blanks allowed).
long parseBaseAddress(const std::string& text);

}  // namespace linuxhost
