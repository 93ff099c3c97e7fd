/*
 * Turns pairs of pull masks into a text waveform. Once open() has written the header, change()
 * packs both masks into one state and levelOf() derives every signal from it, so comparing old and
 * new states shows which signals to write. Changes before a successful open() or after close() are
 * dropped.
 */
#include "sim/bus/vcd.h"

#include <cinttypes>

#include "sim/bus/bus.h"

namespace sim {

namespace {

struct Signal {
  char id;
  const char* name;
};

// Wired levels first, then the PC's and the drive's own pulls.
constexpr Signal kSignals[] = {
    {'a', "ATN"},    {'c', "CLK"},     {'d', "DATA"},     {'r', "RESET"},     {'A', "PC_ATN"},
    {'C', "PC_CLK"}, {'D', "PC_DATA"}, {'R', "PC_RESET"}, {'k', "DRIVE_CLK"}, {'t', "DRIVE_DATA"},
};

// PC in the low four bits, drive above: PC pulling ATN (1) and drive pulling DATA (4) give 0x41.
int pack(uint8_t pc, uint8_t drive) {
  return pc | (drive << 4);
}

bool levelOf(char id, int state) {
  uint8_t pc = state & 0x0F, drive = (state >> 4) & 0x0F, wired = pc | drive;
  switch (id) {
    case 'a':
      return !(wired & kAtn);
    case 'c':
      return !(wired & kClk);
    case 'd':
      return !(wired & kData);
    case 'r':
      return !(wired & kReset);
    case 'A':
      return pc & kAtn;
    case 'C':
      return pc & kClk;
    case 'D':
      return pc & kData;
    case 'R':
      return pc & kReset;
    case 'k':
      return drive & kClk;
    case 't':
      return drive & kData;
  }
  return false;
}

}  // namespace

VcdWriter::~VcdWriter() {
  close();
}

bool VcdWriter::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) return false;
  std::fprintf(file_, "$timescale 1ns $end\n$scope module bus $end\n");
  for (const Signal& s : kSignals) std::fprintf(file_, "$var wire 1 %c %s $end\n", s.id, s.name);
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
  return true;
}

void VcdWriter::change(Nanos at, uint8_t pcPulls, uint8_t drivePulls) {
  if (!file_) return;
  int state = pack(pcPulls, drivePulls);
  // No packed state equals the initial -1, so the first change gets through even with nothing
  // pulled and writes all signals.
  if (state == state_) return;
  // Changes arrive in time order; a late one is written at the latest time already written.
  if (!started_ || at > last_) {
    if (at > last_) last_ = at;
    std::fprintf(file_, "#%" PRIu64 "\n", last_);
  }
  for (const Signal& s : kSignals) {
    bool v = levelOf(s.id, state);
    if (!started_ || v != levelOf(s.id, state_)) std::fprintf(file_, "%d%c\n", v ? 1 : 0, s.id);
  }
  started_ = true;
  state_ = state;
}

void VcdWriter::close() {
  if (file_) std::fclose(file_);
  // Lets the destructor run after an explicit close() without closing twice.
  file_ = nullptr;
}

}  // namespace sim
