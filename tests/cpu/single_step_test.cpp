// The core against the public single-step data recorded from NMOS 6502 parts: for every case,
// one step() from the initial state must make exactly the recorded bus accesses, in order, and
// leave exactly the recorded registers and RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.h"
#include "ram_bus.h"
#include "sim/chips/cpu6502.h"

namespace {

using cputest::Access;
using cputest::Json;
using cputest::JsonReader;
using cputest::RamBus;

// Replays recorded one-instruction cases through sim::Cpu6502 and reports where the core differs.
// The first test takes the opcode from each .json file's name, parses the file and hands its cases
// one by one to runCase. That loads RAM and registers, steps the core once, then compares the bus
// log, the cycle count, the registers and RAM in that order. All cases share one RamBus, so
// runCase must reset its memory and access log before stepping. The second test needs no data
// files and takes the opcodes that kDocumented leaves out.
const std::string kDataDir = RIVLANE_SHARED_DIR "/reference/6502-single-step/6502";

// The 151 documented NMOS opcodes.
constexpr uint8_t kDocumented[] = {
    0x00, 0x01, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0D, 0x0E, 0x10, 0x11, 0x15, 0x16, 0x18, 0x19, 0x1D,
    0x1E, 0x20, 0x21, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2C, 0x2D, 0x2E, 0x30, 0x31, 0x35, 0x36,
    0x38, 0x39, 0x3D, 0x3E, 0x40, 0x41, 0x45, 0x46, 0x48, 0x49, 0x4A, 0x4C, 0x4D, 0x4E, 0x50, 0x51,
    0x55, 0x56, 0x58, 0x59, 0x5D, 0x5E, 0x60, 0x61, 0x65, 0x66, 0x68, 0x69, 0x6A, 0x6C, 0x6D, 0x6E,
    0x70, 0x71, 0x75, 0x76, 0x78, 0x79, 0x7D, 0x7E, 0x81, 0x84, 0x85, 0x86, 0x88, 0x8A, 0x8C, 0x8D,
    0x8E, 0x90, 0x91, 0x94, 0x95, 0x96, 0x98, 0x99, 0x9A, 0x9D, 0xA0, 0xA1, 0xA2, 0xA4, 0xA5, 0xA6,
    0xA8, 0xA9, 0xAA, 0xAC, 0xAD, 0xAE, 0xB0, 0xB1, 0xB4, 0xB5, 0xB6, 0xB8, 0xB9, 0xBA, 0xBC, 0xBD,
    0xBE, 0xC0, 0xC1, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCA, 0xCC, 0xCD, 0xCE, 0xD0, 0xD1, 0xD5, 0xD6,
    0xD8, 0xD9, 0xDD, 0xDE, 0xE0, 0xE1, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9, 0xEA, 0xEC, 0xED, 0xEE, 0xF0,
    0xF1, 0xF5, 0xF6, 0xF8, 0xF9, 0xFD, 0xFE};

// Takes an int, not a byte, so a number beyond 0xFF compares unequal to the whole table instead of
// wrapping onto a real opcode. The first test relies on this before it indexes its 256-entry
// covered list.
bool documented(int opcode) {
  return std::find(std::begin(kDocumented), std::end(kDocumented), opcode) != std::end(kDocumented);
}

// digits is a minimum width: hex(10, 4) gives "000A", and a larger value simply prints longer. The
// buffer holds seven digits and the terminator; snprintf cuts off anything beyond that.
std::string hex(unsigned value, int digits) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

// runCase compares these texts rather than the fields, so direction, address and value all count.
// A write of 5 to $0200 becomes "write 0200=05".
std::string describe(const Access& a) {
  return std::string(a.write ? "write " : "read ") + hex(a.address, 4) + "=" + hex(a.value, 2);
}

// The fields are wider than the registers so that a recorded final value is compared as it stands
// in the file, without being cut to a byte first.
struct State {
  int64_t pc = 0, s = 0, a = 0, x = 0, y = 0, p = 0;
  std::vector<std::pair<uint16_t, uint8_t>> ram;
};

// Reads an "initial" or "final" object; returns an error text or "".
std::string readState(const Json* j, State& out) {
  if (!j || j->kind != Json::Kind::Object) return "missing state";
  // The two arrays run in parallel: entry i of names must be the key for entry i of fields.
  int64_t* fields[] = {&out.pc, &out.s, &out.a, &out.x, &out.y, &out.p};
  const char* names[] = {"pc", "s", "a", "x", "y", "p"};
  for (int i = 0; i < 6; ++i) {
    const Json* v = j->find(names[i]);
    if (!v || v->kind != Json::Kind::Number) return std::string("missing ") + names[i];
    *fields[i] = v->number;
  }
  const Json* ram = j->find("ram");
  if (!ram || ram->kind != Json::Kind::Array) return "missing ram";
  for (const Json& pair : ram->items) {
    // The size is checked before items 0 and 1 are used, so a short entry gives an error text and
    // not an access past the end.
    if (pair.items.size() != 2) return "bad ram entry";
    out.ram.emplace_back(static_cast<uint16_t>(pair.items[0].number),
                         static_cast<uint8_t>(pair.items[1].number));
  }
  return "";
}

// Runs one case; returns "" when the core matches it, else its first difference.
std::string runCase(const Json& test, RamBus& bus) {
  const Json* nameJ = test.find("name");
  const std::string name = nameJ ? nameJ->text : "?";
  State initial, final;
  std::string error = readState(test.find("initial"), initial);
  // The final state is read only when the initial one was good, so the error kept is the first one
  // found.
  if (error.empty()) error = readState(test.find("final"), final);
  const Json* cyclesJ = test.find("cycles");
  if (error.empty() && (!cyclesJ || cyclesJ->kind != Json::Kind::Array)) error = "missing cycles";
  // Returning here is what makes it sound to dereference cyclesJ in the loop below.
  if (!error.empty()) return "case \"" + name + "\": unreadable: " + error;

  std::vector<Access> expected;
  for (const Json& c : cyclesJ->items) {
    if (c.items.size() != 3) return "case \"" + name + "\": bad cycle entry";
    expected.push_back({static_cast<uint16_t>(c.items[0].number),
                        static_cast<uint8_t>(c.items[1].number), c.items[2].text == "write"});
  }

  // Memory left by the previous case would otherwise show through. Addresses the case does not
  // list read as zero.
  bus.ram.fill(0);
  for (const auto& [address, value] : initial.ram) bus.ram[address] = value;
  bus.accesses.clear();
  sim::Cpu6502 cpu(bus);
  // r refers to the core's own registers, so after step() the same name gives the resulting
  // values.
  sim::Cpu6502Registers& r = cpu.regs();
  r.pc = static_cast<uint16_t>(initial.pc);
  r.s = static_cast<uint8_t>(initial.s);
  r.a = static_cast<uint8_t>(initial.a);
  r.x = static_cast<uint8_t>(initial.x);
  r.y = static_cast<uint8_t>(initial.y);
  r.p = static_cast<uint8_t>(initial.p);
  const int cycles = cpu.step();

  const std::string where = "case \"" + name + "\": ";
  // Runs to the longer of the two lists, so missing and surplus accesses are both differences.
  // With 3 recorded and 4 made, i = 3 reports "cycle 4: expected nothing".
  for (size_t i = 0; i < std::max(expected.size(), bus.accesses.size()); ++i) {
    const std::string want = i < expected.size() ? describe(expected[i]) : "nothing";
    const std::string got = i < bus.accesses.size() ? describe(bus.accesses[i]) : "nothing";
    if (want != got)
      return where + "cycle " + std::to_string(i + 1) + ": expected " + want + ", got " + got;
  }
  // Both lists have the same length by now, so this checks that step() counts one cycle for each
  // bus access.
  if (cycles != static_cast<int>(expected.size()))
    return where + "step() returned " + std::to_string(cycles) + " for " +
           std::to_string(expected.size()) + " bus cycles";
  if (cpu.jammed()) return where + "core jammed";
  const struct {
    const char* name;
    int64_t want, got;
    int digits;
  } regs[] = {{"PC", final.pc, r.pc, 4}, {"S", final.s, r.s, 2}, {"A", final.a, r.a, 2},
              {"X", final.x, r.x, 2},    {"Y", final.y, r.y, 2}, {"P", final.p, r.p, 2}};
  for (const auto& reg : regs)
    if (reg.want != reg.got)
      return where + reg.name + " expected " + hex(static_cast<unsigned>(reg.want), reg.digits) +
             ", got " + hex(static_cast<unsigned>(reg.got), reg.digits);
  // Only the listed addresses are looked at. A stray write elsewhere has already shown up in the
  // comparison of the bus accesses.
  for (const auto& [address, value] : final.ram)
    if (bus.ram[address] != value)
      return where + "RAM " + hex(address, 4) + " expected " + hex(value, 2) + ", got " +
             hex(bus.ram[address], 2);
  return "";
}

// Binary mode keeps the bytes free of line-end translation. When the file cannot be opened, out is
// left as it was.
bool readFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

TEST(SingleStep, EveryDocumentedOpcodeMatchesTheRecordedParts) {
  namespace fs = std::filesystem;
  // Must be an ASSERT: it ends the test before directory_iterator, which throws when the folder
  // does not exist.
  ASSERT_TRUE(fs::is_directory(kDataDir))
      << "the single-step data is not there: looked for the folder " << kDataDir
      << " (set RIVLANE_SHARED_DIR when configuring)";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kDataDir))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // The iterator gives files in no specified order; sorting makes the failure list the same from
  // run to run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no .json files in " << kDataDir;

  RamBus bus;
  std::vector<bool> covered(256, false);
  int cases = 0, failedCases = 0;
  for (const fs::path& file : files) {
    const std::string stem = file.stem().string();
    const int opcode = static_cast<int>(std::strtol(stem.c_str(), nullptr, 16));
    if (!documented(opcode)) {
      ADD_FAILURE() << file << ": not a documented opcode";
      continue;
    }
    // Marked before the file is read, so an unreadable file is reported once and not a second time
    // as an opcode without data.
    covered[opcode] = true;
    std::string text;
    if (!readFile(file, text)) {
      ADD_FAILURE() << "cannot read " << file;
      continue;
    }
    Json tests;
    JsonReader reader(text);
    if (!reader.parse(tests) || tests.kind != Json::Kind::Array) {
      ADD_FAILURE() << file << ": not a JSON array of cases: " << reader.error();
      continue;
    }
    int failing = 0;
    std::string first;
    for (const Json& test : tests.items) {
      const std::string mismatch = runCase(test, bus);
      if (mismatch.empty()) continue;
      // Only the first mismatch is kept, so an opcode gives one failure with a count however many
      // of its cases differ.
      if (failing++ == 0) first = mismatch;
    }
    cases += static_cast<int>(tests.items.size());
    failedCases += failing;
    if (failing)
      ADD_FAILURE() << "opcode " << stem << ": " << failing << " of " << tests.items.size()
                    << " cases differ; first: " << first;
  }
  for (uint8_t opcode : kDocumented)
    if (!covered[opcode])
      ADD_FAILURE() << "no data for opcode " << hex(opcode, 2) << " in " << kDataDir;
  std::printf("single-step: %d cases from %zu files, %d differ\n", cases, files.size(),
              failedCases);
}

// Undocumented opcodes stop the core on the opcode: one fetch per step, PC held, for good.
TEST(SingleStep, UndocumentedOpcodesJam) {
  RamBus bus;
  for (int opcode = 0; opcode < 256; ++opcode) {
    if (documented(opcode)) continue;
    SCOPED_TRACE("opcode " + hex(opcode, 2));
    // $EA is NOP. A core that went past the opcode would fetch from another address, and the
    // access list below would show it.
    bus.ram.fill(0xEA);
    bus.ram[0x0300] = static_cast<uint8_t>(opcode);
    bus.accesses.clear();
    // A jam lasts, so each opcode needs a new core.
    sim::Cpu6502 cpu(bus);
    cpu.regs().pc = 0x0300;
    EXPECT_EQ(cpu.step(), 1);
    EXPECT_TRUE(cpu.jammed());
    cpu.setIrq(true);
    // Bit 2, the interrupt-disable flag, is clear in $20.
    cpu.regs().p = 0x20;  // an enabled, asserted IRQ does not wake it either
    EXPECT_EQ(cpu.step(), 1);
    EXPECT_EQ(cpu.regs().pc, 0x0300);
    // One read for each of the two steps. An interrupt sequence would add stack writes here.
    const std::vector<Access> fetches = {{0x0300, static_cast<uint8_t>(opcode), false},
                                         {0x0300, static_cast<uint8_t>(opcode), false}};
    EXPECT_EQ(bus.accesses, fetches);
  }
}

}  // namespace
