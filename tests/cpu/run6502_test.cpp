// tools/run6502 as a user runs it: small 6502 programs of our own, written out as binaries and
// run in a separate process, checked by exit status and the one line the tool prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arithmetic_reference.h"

namespace {

namespace fs = std::filesystem;

const std::string kRun6502 = RIVLANE_BINARY_DIR "/run6502";
const std::string kTestPrograms = RIVLANE_BINARY_DIR "/test-programs";

struct Result {
  int exitCode = -1;
  std::string out, err;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own for each test, so that tests can run side by side.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "run6502-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs run6502 with these arguments, without a shell, and collects its output.
Result run6502(const ScratchDir& dir, const std::vector<std::string>& args) {
  Result result;
  const fs::path outPath = dir.path() / "stdout", errPath = dir.path() / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kRun6502.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readText(outPath);
  result.err = readText(errPath);
  return result;
}

// Writes a program image to a file and returns its path.
std::string writeProgram(const ScratchDir& dir, const std::string& name,
                         const std::vector<uint8_t>& bytes) {
  const fs::path path = dir.path() / (name + ".bin");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

struct Line {
  unsigned pc = 0, a = 0, x = 0, y = 0, p = 0, s = 0;
  unsigned long long cycles = 0;
};

// The tool's one line; fails the test when the output has another shape.
Line parseLine(const std::string& out) {
  Line l;
  char end = 0;
  const int n = std::sscanf(out.c_str(), "PC=%4X A=%2X X=%2X Y=%2X P=%2X S=%2X cycles=%llu%c",
                            &l.pc, &l.a, &l.x, &l.y, &l.p, &l.s, &l.cycles, &end);
  EXPECT_TRUE(n == 8 && end == '\n' && out.find('\n') == out.size() - 1)
      << "not one status line: \"" << out << "\"";
  return l;
}

// $0200: LDX #5; loop: DEX; BNE loop; LDA #$42; trap: JMP trap ($0207).
const std::vector<uint8_t> kCountdown = {0xA2, 0x05, 0xCA, 0xD0, 0xFD,
                                         0xA9, 0x42, 0x4C, 0x07, 0x02};

class Run6502 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kRun6502)) << "run6502 is not built: looked for " << kRun6502;
    ASSERT_FALSE(dir.path().empty()) << "cannot make a temporary folder";
  }
  Result run(const std::vector<std::string>& args) { return run6502(dir, args); }
  std::string program(const std::string& name, const std::vector<uint8_t>& bytes) {
    return writeProgram(dir, name, bytes);
  }
  ScratchDir dir;
};

TEST_F(Run6502, StopsAtAJumpToSelfTrapWithExitStatusOne) {
  const std::string file = program("countdown", kCountdown);
  const Result r = run({file, "--load", "0200", "--start", "0200"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "PC=0207 A=42 X=00 Y=00 P=24 S=FD cycles=31\n");
  EXPECT_NE(r.err.find("jump-to-self"), std::string::npos) << r.err;

  // A branch to itself is a trap too: $0200 LDA #0; BEQ *.
  const Result b = run({program("branch", {0xA9, 0x00, 0xF0, 0xFE}), "--load", "$200", "--start",
                        "0x200", "--until", "1000"});
  EXPECT_EQ(b.exitCode, 1);
  EXPECT_EQ(b.out, "PC=0202 A=00 X=00 Y=00 P=26 S=FD cycles=5\n");
}

TEST_F(Run6502, ReachingUntilExitsZeroBeforeRunningThatInstruction) {
  const std::string file = program("countdown", kCountdown);
  // LDX 2 + five DEX 10 + four taken BNE 12 + one not taken 2 + LDA 2.
  Result r = run({file, "--load", "0200", "--start", "0200", "--until", "0207"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "PC=0207 A=42 X=00 Y=00 P=24 S=FD cycles=28\n");
  r = run({file, "--load", "0200", "--start", "0200", "--until", "205"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "PC=0205 A=00 X=00 Y=00 P=26 S=FD cycles=26\n");
  r = run({file, "--load", "0200", "--start", "0200", "--until", "0200"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "PC=0200 A=00 X=00 Y=00 P=24 S=FD cycles=0\n");
}

TEST_F(Run6502, TheCycleLimitStopsAtAnInstructionBoundary) {
  const std::string file = program("countdown", kCountdown);
  // Boundaries at 2, 4, 7, 9, 12: the first at or past 10 is after the second BNE.
  const Result r =
      run({file, "--load", "0200", "--start", "0200", "--until", "0207", "--max-cycles", "10"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "PC=0202 A=00 X=03 Y=00 P=24 S=FD cycles=12\n");
}

TEST_F(Run6502, AnUndocumentedOpcodeHaltsTheRun) {
  // $0300: LDY #$10; .byte $02
  const Result r = run(
      {program("jam", {0xA0, 0x10, 0x02}), "--load", "0300", "--start", "0300", "--until", "0303"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "PC=0302 A=00 X=00 Y=10 P=24 S=FD cycles=3\n");
  EXPECT_NE(r.err.find("undocumented"), std::string::npos) << r.err;
}

// BRK into a handler that reads the pushed status and returns with RTI. The image is loaded
// at $FF00 so that it carries the interrupt vector and ends exactly at the top of memory.
TEST_F(Run6502, BrkAndRtiMakeARoundTrip) {
  std::vector<uint8_t> image(0x100, 0x02);  // anything stray halts the run
  const std::vector<uint8_t> main = {
      0xA0, 0x07,        // FF00 LDY #$07
      0x00, 0xEA,        // FF02 BRK, byte skipped
      0xC8,              // FF04 INY
      0x4C, 0x05, 0xFF,  // FF05 JMP *
  };
  const std::vector<uint8_t> handler = {
      0xBA,              // FF10 TSX
      0xBD, 0x01, 0x01,  // FF11 LDA $0101,X: the status BRK pushed
      0xC8,              // FF14 INY
      0x40,              // FF15 RTI
  };
  std::copy(main.begin(), main.end(), image.begin());
  std::copy(handler.begin(), handler.end(), image.begin() + 0x10);
  image[0xFE] = 0x10;
  image[0xFF] = 0xFF;
  const std::string file = program("brk", image);
  const Result r = run({file, "--load", "FF00", "--start", "FF00", "--until", "FF05"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Pushed P has B and bit 5 set; RTI restores P (B clear) and S; Y counts both INY.
  EXPECT_EQ(r.out, "PC=FF05 A=34 X=FA Y=09 P=24 S=FD cycles=25\n");
}

// Decimal-mode ADC and SBC for every accumulator, operand and carry, folded by the program
// into a Fletcher-style checksum that it leaves in A (sum), X and Y (sum of sums, low, high).
TEST_F(Run6502, DecimalModeOverEveryOperandPairMatchesTheNmosPart) {
  const std::vector<uint8_t> code = {
      0xD8,              // 0200 CLD
      0xA9, 0x00,        // 0201 LDA #0
      0x85, 0x00,        // 0203 STA a      ($00)
      0x85, 0x01,        // 0205 STA m      ($01)
      0x85, 0x02,        // 0207 STA cin    ($02)
      0x85, 0x10,        // 0209 STA sum    ($10)
      0x85, 0x11,        // 020B STA sums   ($11)
      0x85, 0x12,        // 020D STA sums+1 ($12)
      0xF8,              // 020F loop: SED
      0xA5, 0x02,        // 0210 LDA cin
      0x4A,              // 0212 LSR A: C = cin
      0xA5, 0x00,        // 0213 LDA a
      0x65, 0x01,        // 0215 ADC m
      0x20, 0x42, 0x02,  // 0217 JSR record
      0xF8,              // 021A SED
      0xA5, 0x02,        // 021B LDA cin
      0x4A,              // 021D LSR A
      0xA5, 0x00,        // 021E LDA a
      0xE5, 0x01,        // 0220 SBC m
      0x20, 0x42, 0x02,  // 0222 JSR record
      0xE6, 0x02,        // 0225 INC cin
      0xA5, 0x02,        // 0227 LDA cin
      0xC9, 0x02,        // 0229 CMP #2
      0xD0, 0xE2,        // 022B BNE loop
      0xA9, 0x00,        // 022D LDA #0
      0x85, 0x02,        // 022F STA cin
      0xE6, 0x01,        // 0231 INC m
      0xD0, 0xDA,        // 0233 BNE loop
      0xE6, 0x00,        // 0235 INC a
      0xD0, 0xD6,        // 0237 BNE loop
      0xA5, 0x10,        // 0239 LDA sum
      0xA6, 0x11,        // 023B LDX sums
      0xA4, 0x12,        // 023D LDY sums+1
      0x4C, 0x3F, 0x02,  // 023F done: JMP done
      0x08,              // 0242 record: PHP
      0x20, 0x4B, 0x02,  // 0243 JSR fold: the result
      0x68,              // 0246 PLA: the status as pushed
      0x20, 0x4B, 0x02,  // 0247 JSR fold
      0x60,              // 024A RTS
      0xD8,              // 024B fold: CLD
      0x18,              // 024C CLC
      0x65, 0x10,        // 024D ADC sum
      0x85, 0x10,        // 024F STA sum
      0x18,              // 0251 CLC
      0x65, 0x11,        // 0252 ADC sums
      0x85, 0x11,        // 0254 STA sums
      0x90, 0x02,        // 0256 BCC +2
      0xE6, 0x12,        // 0258 INC sums+1
      0x60,              // 025A RTS
  };
  uint8_t sum = 0;
  uint16_t sums = 0;
  const auto fold = [&](uint8_t byte) {
    sum = static_cast<uint8_t>(sum + byte);
    sums = static_cast<uint16_t>(sums + sum);
  };
  // PHP pushes B and bit 5 set, D set (SED), I set (the run starts with P=24).
  constexpr uint8_t kPushedBits = 0x3C;
  for (int a = 0; a < 256; ++a)
    for (int m = 0; m < 256; ++m)
      for (bool carry : {false, true}) {
        const auto add =
            cputest::referenceAdc(static_cast<uint8_t>(a), static_cast<uint8_t>(m), carry, true);
        fold(add.a);
        fold(add.flags | kPushedBits);
        const auto sub =
            cputest::referenceSbc(static_cast<uint8_t>(a), static_cast<uint8_t>(m), carry, true);
        fold(sub.a);
        fold(sub.flags | kPushedBits);
      }

  const Result r = run({program("decimal", code), "--load", "0200", "--start", "0200", "--until",
                        "023F", "--max-cycles", "100000000"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Line line = parseLine(r.out);
  EXPECT_EQ(line.pc, 0x023Fu);
  EXPECT_EQ(line.a, sum);
  EXPECT_EQ(line.x, sums & 0xFFu);
  EXPECT_EQ(line.y, sums >> 8u);
}

TEST_F(Run6502, BadUsageAndUnreadableFilesExitTwo) {
  const std::string file = program("countdown", kCountdown);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {file},
      {file, "--load", "0200"},
      {file, "--start", "0200"},
      {file, "--load", "10000", "--start", "0200"},
      {file, "--load", "02g0", "--start", "0200"},
      {file, "--load", "0200", "--start", "0200", "--until"},
      {file, "--load", "0200", "--start", "0200", "--max-cycles", "-5"},
      {file, "--load", "0200", "--start", "0200", "--trace"},
      {file, file, "--load", "0200", "--start", "0200"},
      {file + ".missing", "--load", "0200", "--start", "0200"},
      {file, "--load", "FFF8", "--start", "FFF8"},  // 10 bytes do not fit below $10000
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    const Result r = run(args);
    EXPECT_EQ(r.exitCode, 2) << "run6502" << joined;
    EXPECT_TRUE(r.out.empty()) << "run6502" << joined << ": " << r.out;
    EXPECT_FALSE(r.err.empty()) << "run6502" << joined;
  }
  const Result help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("upper case"), std::string::npos) << help.out;
}

// Klaus Dormann's 6502 functional test (GPL-3.0), when a developer has put its published
// 64 KiB image (bin_files/6502_functional_test.bin of the upstream project) in the build
// folder; no package registry we reach carries it. It traps at $3469 when every test passed.
TEST_F(Run6502, PassesTheDormannFunctionalTest) {
  const std::string image = kTestPrograms + "/6502_functional_test.bin";
  if (!fs::exists(image))
    GTEST_SKIP() << "no functional test image at " << image
                 << ": put the published 6502_functional_test.bin there to run it";
  const Result r = run(
      {image, "--load", "0000", "--start", "0400", "--until", "3469", "--max-cycles", "200000000"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

}  // namespace
