/*
 * Answers the program's platform calls from memory and a virtual clock, so that a test needs no
 * hardware and no real waiting. Constructing the object makes it the current platform; destroying
 * it leaves none. Port accesses, polls, waits and DOS clock reads move `now` on by their set
 * costs, while console, file and tone calls add nothing to it here. Calls that check interrupts
 * note a fault when these are off and still do their work.
 */
#include "fake_platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

FakePlatform::FakePlatform() : previous_(nullptr) {
  memset(lastWritten, 0, sizeof lastWritten);
  // Until a port is marked here, inPort answers 0xFF for it by default, so a written 0 can be told
  // from no write at all.
  memset(written, 0, sizeof written);
  setPlatform(this);
}

FakePlatform::~FakePlatform() {
  setPlatform(nullptr);
}

void FakePlatform::checkInterrupts(const char* what) {
  if (!interrupts) faults.push_back(std::string(what) + " with interrupts disabled");
}

uint8_t FakePlatform::inPort(uint16_t port) {
  uint8_t v = onIn ? onIn(port, now) : (written[port] ? lastWritten[port] : 0xFF);
  now += portNs;
  return v;
}

void FakePlatform::outPort(uint16_t port, uint8_t value) {
  writes.push_back({port, value, now});
  lastWritten[port] = value;
  written[port] = true;
  if (onOut) onOut(port, value, now);
  now += portNs;
}

void FakePlatform::spin(uint32_t iterations) {
  spins += iterations;
  now += uint64_t{iterations} * spinNs;
}

void FakePlatform::countdown(uint16_t iterations) {
  now += uint64_t{iterations} * countdownNs;
}

PollResult FakePlatform::poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit,
                              bool stable) {
  return pollLoop(port, mask, want, true, limit, stable);
}

PollResult FakePlatform::pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                                   bool stable) {
  return pollLoop(port, mask, held, false, limit, stable);
}

// Both polls end here; `equal` picks whether a match or a mismatch ends the wait. The limit counts
// repeats, not samples: with limit 3 and no success there are four samples, and at the default
// costs 4 * 1010 = 4040 ns pass, or 4 * 2010 = 8040 ns when stable. A limit of 0 still samples
// once.
PollResult FakePlatform::pollLoop(uint16_t port, uint8_t mask, uint8_t value, bool equal,
                                  uint32_t limit, bool stable) {
  PollResult r{0, 0, false};
  for (;;) {
    uint8_t v = inPort(port);
    bool seen = true;  // a stable pair whose reads disagree is a repeat that shows nothing
    if (stable) {
      const uint8_t second = inPort(port);
      seen = second == v;
      v = second;
    }
    now += pollOverheadNs;
    r.last = v;
    // The masked byte is compared with the whole of `value`, so a bit set outside the mask can
    // never match: poll would then run to its limit.
    if (seen && ((v & mask) == value) == equal) {
      r.reached = true;
      return r;
    }
    if (r.repeats >= limit) return r;
    ++r.repeats;
  }
}

uint16_t FakePlatform::biosLptBase(int index) {
  return index >= 0 && index < 3 ? bios[index] : 0;
}

int FakePlatform::dosSeconds() {
  uint64_t t = clockStartNs + now;
  now += clockReadNs;
  // The DOS clock advances in timer ticks of about 55 ms.
  uint64_t tick = 54925439;
  // Rounding down to a whole tick makes the seconds change late: at t = 1000000000 ns, 18 ticks
  // have passed, 18 * 54925439 = 988657902, and the result is still 0.
  t = t / tick * tick;
  return static_cast<int>((t / 1000000000ull) % 60);
}

void FakePlatform::delayMs(unsigned ms) {
  checkInterrupts("millisecond wait");
  now += uint64_t{ms} * 1000000ull;
}

void FakePlatform::toneOn(unsigned hz) {
  tones.push_back({hz, now});
}
void FakePlatform::toneOff() {
  tones.push_back({0, now});
}

void FakePlatform::clearScreen() {
  checkInterrupts("console output");
  ++clears;
}

void FakePlatform::gotoXY(int column, int row) {
  checkInterrupts("console output");
  cursorMoves.push_back({column, row});
}

void FakePlatform::consoleWrite(const char* text, size_t length) {
  checkInterrupts("console output");
  output.append(text, length);
}

void FakePlatform::pokeScreen(unsigned offset, uint8_t value) {
  if (offset < sizeof screenMemory) screenMemory[offset] = value;
}

bool FakePlatform::keyWaiting() {
  return !keys.empty();
}

int FakePlatform::readKey() {
  checkInterrupts("keyboard wait");
  if (keys.empty()) {
    ADD_FAILURE() << "the program asked for a key that the test did not give";
    // ADD_FAILURE does not stop the test, so the program needs some key to go on with.
    return 27;
  }
  int k = keys.front();
  keys.pop_front();
  return k;
}

int FakePlatform::readWord(char* buffer, size_t capacity) {
  checkInterrupts("console input");
  if (words.empty()) return -1;
  std::string w = words.front();
  words.pop_front();
  return storeWord(w, buffer, capacity);
}

int storeWord(const std::string& word, char* buffer, size_t capacity) {
  // The capacity must be at least 1, to leave room for the zero. "abcdef" with capacity 4 stores
  // "abc" and returns 6, which tells the caller that the word was cut.
  size_t n = std::min(word.size(), capacity - 1);
  memcpy(buffer, word.data(), n);
  buffer[n] = 0;
  return static_cast<int>(word.size());
}

int FakePlatform::fileOpenRead(const char* name) {
  checkInterrupts("file access");
  return files.openRead(name);
}
int FakePlatform::fileCreate(const char* name) {
  checkInterrupts("file access");
  return files.create(name);
}
long FakePlatform::fileRead(int handle, void* buffer, size_t length) {
  checkInterrupts("file access");
  return files.read(handle, buffer, length);
}
long FakePlatform::fileWrite(int handle, const void* data, size_t length) {
  checkInterrupts("file access");
  return files.write(handle, data, length);
}
bool FakePlatform::fileSeek(int handle, uint32_t offset) {
  checkInterrupts("file access");
  return files.seek(handle, offset);
}
bool FakePlatform::fileSeekEnd(int handle) {
  checkInterrupts("file access");
  return files.seekEnd(handle);
}
bool FakePlatform::fileClose(int handle) {
  checkInterrupts("file access");
  return files.close(handle);
}
bool FakePlatform::fileRemove(const char* name) {
  checkInterrupts("file access");
  return files.remove(name);
}
int FakePlatform::fileOpenRewrite(const char* name) {
  checkInterrupts("file access");
  return files.openRewrite(name);
}
bool FakePlatform::fileEndRewrite(int handle, bool keep) {
  checkInterrupts("file access");
  return files.endRewrite(handle, keep);
}

TempDir::TempDir() {
  char buf[4096];
  previous_ = getcwd(buf, sizeof buf) ? buf : ".";
  std::string pattern = (std::filesystem::temp_directory_path() / "rivlane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
  // zero.
  std::vector<char> p(pattern.begin(), pattern.end());
  p.push_back(0);
  path_ = mkdtemp(p.data()) ? p.data() : "";
  if (path_.empty() || chdir(path_.c_str()) != 0) ADD_FAILURE() << "no temporary directory";
}

TempDir::~TempDir() {
  // The directory is left before it is removed; if the way back fails, it stays on disk.
  if (chdir(previous_.c_str()) != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
