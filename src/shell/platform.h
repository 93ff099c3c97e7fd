// The platform seam: every PC service the program uses. The program never touches a host API
// directly; a host (real Linux PC, simulated PC) installs one Platform before rivlaneMain runs.
#pragma once

#include <cstddef>
#include <cstdint>

// What a bounded poll saw: the last port value read, how many repeats it made beyond the first
// read, and whether it ended because the awaited value arrived.
struct PollResult {
  uint8_t last;
  uint32_t repeats;
  bool reached;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // I/O ports: one byte at a 16-bit address, at once.
  virtual uint8_t inPort(uint16_t port) = 0;
  virtual void outPort(uint16_t port, uint8_t value) = 0;

  // Processor interrupt state. Saving and restoring is interruptsEnabled() plus the matching call.
  virtual void disableInterrupts() = 0;
  virtual void enableInterrupts() = 0;
  virtual bool interruptsEnabled() const = 0;

  // Busy loops. spin(n) is n iterations of the empty calibration loop; countdown(n) is n
  // iterations of a decrement-and-branch loop (the fast receive's sample delays). Both are real
  // work on a real PC and advance virtual time on the simulator.
  virtual void spin(uint32_t iterations) = 0;
  virtual void countdown(uint16_t iterations) = 0;
  // A busy wait of at least ns nanoseconds by the PC's timer (the interval timer's counter on a
  // PC), whatever the processor's speed: a pause of the PC can only make it longer.
  virtual void waitNs(uint32_t ns) = 0;
  // The same timer as a count of nanoseconds that only grows (on a PC the interval timer's
  // counter with the BIOS tick count): how long something took, a pause of the PC included.
  virtual uint64_t clockNs() = 0;

  // Bounded poll of one port: read it (stable: read twice; raw: one read) until (value & mask)
  // == want, making at most `limit` repeats after the first read, so at most limit + 1 reads (or
  // pairs). A stable pair whose two reads disagree shows nothing and counts as a repeat, so that
  // lines that change on every read hold no poll beyond its limit. Returns what the loop would
  // have seen.
  virtual PollResult poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit,
                          bool stable) = 0;
  // The same, but waiting while (value & mask) == held, until it differs.
  virtual PollResult pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                               bool stable) = 0;

  // BIOS port table: base address of LPT1..LPT3 (index 0..2), 0 for a missing port.
  virtual uint16_t biosLptBase(int index) = 0;

  // DOS time of day, seconds field only (0-59).
  virtual int dosSeconds() = 0;
  // Wait at least ms milliseconds (1 to 100) with interrupts enabled.
  virtual void delayMs(unsigned ms) = 0;
  // PC speaker.
  virtual void toneOn(unsigned hz) = 0;
  virtual void toneOff() = 0;

  // Console: the 80 x 25 text screen.
  virtual void clearScreen() = 0;
  virtual void gotoXY(int column, int row) = 0;  // both from 1
  // Console character output with DOS semantics (CR, LF, BS, BEL, wrap, scroll).
  virtual void consoleWrite(const char* text, size_t length) = 0;
  // Store one byte into text screen memory (offset from 0: character, attribute, ...).
  virtual void pokeScreen(unsigned offset, uint8_t value) = 0;
  // Keyboard: test for a waiting key; read one key without echo (an extended key gives 0, then
  // its scan code on the next call).
  virtual bool keyWaiting() = 0;
  virtual int readKey() = 0;
  // One blank-delimited word from standard input, leading blanks and line ends skipped. Stores
  // at most capacity - 1 characters and a terminating zero; returns the length of the whole word
  // as typed (more than capacity - 1 when it was cut), or -1 when the input ended before a word.
  virtual int readWord(char* buffer, size_t capacity) = 0;

  // Files in the current directory, raw bytes. Handles are small integers, -1 on failure. Only
  // regular files are opened: a name that is something else (a FIFO, a device, a directory) gives
  // FileNotRegular from fileOpenRead and -1 from fileCreate, and nothing at it is opened far
  // enough to wait on it (a FIFO without its other end).
  virtual int fileOpenRead(const char* name) = 0;
  virtual int fileCreate(const char* name) = 0;  // create or truncate, archive attribute
  virtual long fileRead(int handle, void* buffer, size_t length) = 0;  // -1 on error, 0 at end
  virtual long fileWrite(int handle, const void* data, size_t length) = 0;  // bytes written
  virtual bool fileSeek(int handle, uint32_t offset) = 0;
  virtual bool fileSeekEnd(int handle) = 0;
  virtual bool fileClose(int handle) = 0;
  virtual bool fileRemove(const char* name) = 0;
  // Rewriting an existing file whole. fileOpenRewrite gives a handle for the file's new content
  // (written from its start), or -1 when the name is no regular file that may be written (a
  // read-only file is left alone). The content goes into a new file beside the file that the
  // name finally names (a link is followed, and stays a link), made exclusively (nothing at its
  // name is ever followed) and with that file's mode and owner; only where no such file can be
  // made is the file itself written. fileEndRewrite closes the handle; with keep, it puts the new
  // content in the file's place and tells whether that worked. Without keep, or when that
  // failed, the file keeps its old content unless it was being written in place.
  virtual int fileOpenRewrite(const char* name) = 0;
  virtual bool fileEndRewrite(int handle, bool keep) = 0;
};

// fileOpenRead's result for a name that is no regular file.
constexpr int FileNotRegular = -2;

// The one installed platform.
Platform& platform();
void setPlatform(Platform* p);

// Formatted console output through the platform (a fixed buffer; longer output is cut).
void printOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void writeOut(const char* text);

// The program's entry point, called by a host after it installed its platform.
int rivlaneMain(int argc, char** argv);
