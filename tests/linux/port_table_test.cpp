// The BIOS port table built from a copy of the kernel's parallel-port listing.
#include "linux/port_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace {

namespace fs = std::filesystem;
using linuxhost::biosPortTable;
using linuxhost::listParallelPorts;

// One entry of a fake listing: a directory (or a plain file when `directory` is false), with a
// base-addr file unless `baseAddr` is null.
struct Entry {
  const char* name;
  const char* baseAddr;
  bool directory = true;
};

struct TableCase {
  const char* what;
  std::vector<Entry> entries;
  std::array<uint16_t, 3> expected;
};

void build(const std::string& root, const std::vector<Entry>& entries) {
  fs::create_directories(root);
  for (const Entry& e : entries) {
    fs::path at = fs::path(root) / e.name;
    if (!e.directory) {
      writeWholeFile(at.string(), e.baseAddr ? e.baseAddr : "");
      continue;
    }
    fs::create_directories(at);
    if (e.baseAddr) writeWholeFile((at / "base-addr").string(), e.baseAddr);
  }
}

const TableCase kTableCases[] = {
    {"empty listing", {}, {0, 0, 0}},
    {"one port", {{"parport0", "888\t1912\n"}}, {0x378, 0, 0}},
    {"three ports",
     {{"parport0", "888\t1912\n"}, {"parport1", "632\t1656\n"}, {"parport2", "956\t-1\n"}},
     {0x378, 0x278, 0x3BC}},
    {"four ports: the first three count",
     {{"parport3", "49152\t0\n"},
      {"parport0", "888\t1912\n"},
      {"parport1", "632\t1656\n"},
      {"parport2", "956\t-1\n"}},
     {0x378, 0x278, 0x3BC}},
    {"a gap in the numbers closes up",
     {{"parport0", "888\t1912\n"}, {"parport2", "53248\t53256\n"}},
     {0x378, 0xD000, 0}},
    {"ordered by number, not by name",
     {{"parport10", "256\t0\n"}, {"parport2", "632\t0\n"}, {"parport1", "888\t0\n"}},
     {0x378, 0x278, 0x100}},
    {"junk is skipped",
     {{"default", nullptr},
      {"parport", "512\t0\n"},
      {"parportx", "512\t0\n"},
      {"parport1x", "512\t0\n"},
      {"parport3", nullptr},
      {"parport4", "junk\n"},
      {"parport5", "0\t0\n"},
      {"parport6", "888", false},
      {"parport7", "70000\t0\n"},
      {"parport8", ""},
      {"parport9", "632\t1656\n"}},
     {0x278, 0, 0}},
    {"hexadecimal base", {{"parport0", "0x3bc\n"}}, {0x3BC, 0, 0}},
};

TEST(PortTable, BuiltFromTheKernelListing) {
  for (const TableCase& c : kTableCases) {
    TempDir dir;
    std::string root = dir.path() + "/parport";
    build(root, c.entries);
    EXPECT_EQ(biosPortTable(listParallelPorts(root)), c.expected) << c.what;
  }
}

TEST(PortTable, MissingListingHasNoPorts) {
  TempDir dir;
  EXPECT_TRUE(listParallelPorts(dir.path() + "/no-such-directory").empty());
  EXPECT_EQ(biosPortTable({}), (std::array<uint16_t, 3>{0, 0, 0}));
}

TEST(PortTable, ListingKeepsTheDeviceNumbers) {
  TempDir dir;
  std::string root = dir.path() + "/parport";
  build(root, {{"parport3", "632\t0\n"}, {"parport1", "888\t0\n"}});
  std::vector<linuxhost::ListedPort> ports = listParallelPorts(root);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].number, 1);
  EXPECT_EQ(ports[0].base, 0x378);
  EXPECT_EQ(ports[1].number, 3);
  EXPECT_EQ(ports[1].base, 0x278);
}

TEST(PortTable, BaseAddressText) {
  struct Case {
    const char* text;
    long expected;
  } cases[] = {
      {"888\t1912\n", 888}, {"  632\n", 632},    {"65535", 65535}, {"65536", -1},
      {"0x378", 0x378},     {"0X3BC\t0", 0x3BC}, {"0", -1},        {"", -1},
      {"-1", -1},           {"12ab", -1},        {"0x", -1},       {"99999999999999999999", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linuxhost::parseBaseAddress(c.text), c.expected) << '"' << c.text << '"';
  }
}

// The ECR is listed only where the kernel found one (ECP among the modes), at base_hi + 2, or
// at base + 0x402 when the listing gives no base_hi; the drivers on a port from its devices.
TEST(PortTable, TheEcrAndTheDriversOfAPort) {
  using linuxhost::ecrAddress;
  EXPECT_EQ(ecrAddress(0x378, "PCSPP,TRISTATE,COMPAT,EPP,ECP", "888\t1912\n"), 0x77A);
  EXPECT_EQ(ecrAddress(0xD000, "PCSPP,TRISTATE,ECP,DMA", "53248\t53256\n"), 0xD00A);
  EXPECT_EQ(ecrAddress(0x378, "PCSPP,ECP", "888\n"), 0x77A);
  EXPECT_EQ(ecrAddress(0x378, "PCSPP,ECP", "888\t-1\n"), 0x77A);
  EXPECT_EQ(ecrAddress(0x378, "PCSPP,TRISTATE,EPP", "888\t1912\n"), 0) << "no ECP: no ECR";
  EXPECT_EQ(ecrAddress(0x378, "PCSPP,ECPX", "888\t1912\n"), 0) << "whole names only";
  EXPECT_EQ(ecrAddress(0x378, "", "888\t1912\n"), 0);

  TempDir dir;
  std::string root = dir.path() + "/parport";
  build(root, {{"parport0", "888\t1912\n"}, {"parport1", "632\t0\n"}});
  writeWholeFile(root + "/parport0/modes", "PCSPP,TRISTATE,COMPAT,ECP\n");
  fs::create_directories(root + "/parport0/devices/lp");
  fs::create_directories(root + "/parport0/devices/ppdev0");
  writeWholeFile(root + "/parport0/devices/active", "lp\n");
  std::vector<linuxhost::ListedPort> ports = listParallelPorts(root);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].ecr, 0x77A);
  EXPECT_EQ(ports[0].modes, "PCSPP,TRISTATE,COMPAT,ECP");
  EXPECT_EQ(ports[1].ecr, 0);
  EXPECT_EQ(linuxhost::portDrivers(0, root), (std::vector<std::string>{"lp", "ppdev0"}));
  EXPECT_TRUE(linuxhost::portDrivers(1, root).empty());
}

}  // namespace
