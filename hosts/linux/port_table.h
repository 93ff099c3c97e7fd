// The parallel ports the kernel knows, and the BIOS port table built from them.
//
// The kernel lists each parallel port as a directory parportN under /proc/sys/dev/parport, whose
// file base-addr holds the port's I/O base address as the first (decimal) number. LPT1 to LPT3
// are the first three ports of that listing in the order of N; a port without a usable I/O base
// (a USB adapter lists 0) is not a printer port the program can drive and is left out.
//
// Its extended control register (ECR), which selects the port's mode on ECP chips, is listed as
// well: the file modes names ECP only where the kernel found one, and the second number of
// base-addr is the base of the ECP registers (base_hi; the ECR is base_hi + 2). A port listed
// with ECP but no base_hi has its ECR at base + 0x402, where ISA and most onboard chips keep it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace linuxhost {

constexpr const char* kParportListing = "/proc/sys/dev/parport";

struct ListedPort {
  int number;           // N of parportN, also the minor number of /dev/parportN
  uint16_t base;        // I/O base address
  uint16_t ecr = 0;     // the extended control register, 0 when the kernel lists none
  std::string modes{};  // the kernel's modes line, e.g. "PCSPP,TRISTATE,COMPAT,EPP,ECP"
};

// The drivers registered on a listed port (the entries of its devices folder, "active" aside):
// "lp", "ppdev0", ... Empty when there are none or the listing has no such folder.
std::vector<std::string> portDrivers(int number, const std::string& root = kParportListing);

// The ports under `root` (a copy of the kernel's listing in tests), ordered by N. A missing root,
// unreadable entries and entries that are not parportN with a valid base-addr are skipped.
std::vector<ListedPort> listParallelPorts(const std::string& root = kParportListing);

// Base addresses of LPT1..LPT3 from a listing: the first three ports, 0 where there is none.
std::array<uint16_t, 3> biosPortTable(const std::vector<ListedPort>& ports);

// The first number of a base-addr file's text (decimal, or hexadecimal after 0x), or -1 when
// the text does not start with a number in 1..0xFFFF (leading blanks allowed).
long parseBaseAddress(const std::string& text);

// The ECR of a port from its modes line and base-addr text (see above), 0 when it has none.
uint16_t ecrAddress(uint16_t base, const std::string& modes, const std::string& baseAddrText);

}  // namespace linuxhost
