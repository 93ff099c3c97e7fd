// The drive's DOS, our own high-level model: channels, buffers in drive RAM, the command channel
// and its error message, the "$" directory stream. It knows no bus timing: the drive's bus
// protocol engine (model_drive.cpp) moves the bytes and calls these operations in bus order.
//
// What it models:
// - Channel 0 (or any of 0-14) opened with "$", "$0", "$:pattern" or "$0:pattern,pattern" (and
//   "=P"-style type filters) gives the directory listing, built from the BAM and the directory
//   chain (from track 18 sector 1, at most 18 sectors, each at most once) when it is opened.
// - Channels 0 and 2-14 opened with a file name read that file. Writing files (channel 1, "@",
//   ",W" and ",A") is not modelled and gives 31.
// - Channels 2-14 opened with "#" (or "#n" for buffer n) get a direct-access buffer in drive
//   RAM. Buffers are given out in the order 3 ($0600), 0 ($0300), 2 ($0500), 1 ($0400), so that a
//   program that was written to $0400-$05FF survives a later "#" open. No buffer free:
//   "70, NO CHANNEL".
// - Channel 15: a command arrives as the name of an OPEN of 15 or as data to 15 and is carried
//   out at UNLISTEN; talk on 15 gives the error message (or the bytes of an "M-R"). Closing 15
//   closes every channel.
// - Commands: B-P, U1/UA/B-R, U2/UB/B-W, M-W, M-R, M-E, I, N, S, R, V, UJ/U:. Commands longer
//   than 41 bytes are refused with "32,SYNTAX ERROR"; what is not understood gives 31.
// - M-W / M-R see drive RAM at $0000-$07FF, mirrored up to $17FF; other addresses read as 0
//   and take no writes. M-R without a count gives 1 byte, with count 0 256 bytes.
// - S frees the blocks of closed files only (an unclosed file's chain cannot be trusted) and
//   skips locked files; V deletes unclosed files, ends a chain at a loop, a cross-link or a link
//   off the disk, and leaves the BAM as it was when a chain cannot be read.
// - UJ starts the DOS again as after power-on, with its RAM cleared.
// - Work of the DOS itself (the "$" listing, I, S, R, V) uses the DOS's own memory, not drive
//   RAM: only the direct-access buffers, M-W and the job-queue entry of a block read (result at
//   $00+n, track and sector at $06+2n for buffer n) change drive RAM.
//
// Its time, as the drive's own DOS takes it (measured on the ROM drive):
// - Every command costs its own parsing and work (the constants below), an error message more.
// - Disk work goes through the controller's jobs in the order the DOS's code stores them, one
//   after the other. A read that fails is tried again as the DOS's error recovery does it:
//   5 times, 5 times at each of four head offsets, 5 times after a bump (a wrong ID only once).
// - The DOS keeps the BAM once read. Without it (after power-on or a reset) the first use of the
//   disk initializes the drive: the motor starts, two seeks to track 18, the BAM read; I and V
//   do that every time, with one seek.
// - A stream's sectors are read when the talk comes to them: "$" reads its first directory
//   sector at the OPEN and each further one between the bytes of the listing, a file its first
//   block at the OPEN and each further one when the last is sent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/disk/disk.h"
#include "sim/drive/controller.h"
#include "sim/time.h"

namespace sim {

// What a finished listen asks the drive to do next.
struct DosWork {
  Nanos busyUntil = 0;  // the drive carries out the command until then (0: nothing to wait)
  bool run = false;     // "M-E": run 6502 code at runAddress, then call finishRun()
  uint16_t runAddress = 0;
};

class Dos {
 public:
  static constexpr int kRamSize = 2048;
  static constexpr size_t kCommandLimit = 41;  // the longest command the DOS carries out

  // What the DOS's own work takes, from the UNLISTEN that ends a command until the DOS is back in
  // its idle loop (the DOS ROM's code, measured on the ROM drive; the drive then answers the bus
  // within its ATN response).
  static constexpr Nanos kCommandWork = 1000 * kMicro;    // M-R, or a command refused at once
  static constexpr Nanos kMemoryWrite = 1920 * kMicro;    // M-W of up to 34 bytes
  static constexpr Nanos kMemoryExecute = 1300 * kMicro;  // M-E: to the routine's first cycle
  static constexpr Nanos kOpenBuffer = 3040 * kMicro;     // "#": a buffer found and given out
  static constexpr Nanos kBlockPointer = 3750 * kMicro;   // B-P: its numbers read and checked
  static constexpr Nanos kBlockCommand = 2850 * kMicro;   // U1/U2/B-R/B-W: to the job stored
  static constexpr Nanos kDiskCommand = 2200 * kMicro;    // I, V, S, R, N, a file: to the first job
  static constexpr Nanos kOpenDirectory = 3200 * kMicro;  // "$": to the first job
  static constexpr Nanos kNextJob = 900 * kMicro;         // a job's result to the next job stored
  static constexpr Nanos kAfterJobs = 2650 * kMicro;      // the last job's result to the idle loop
  static constexpr Nanos kListing = 30 * kMilli;          // "$": the directory read to its lines
  static constexpr Nanos kStreamRead = 500 * kMicro;      // a byte taken to the stream's next read
  // An error message and the blinking LED set up, after the command's own work: read errors,
  // syntax errors (which the parser finds only after trying every command) and the others.
  static constexpr Nanos kReadErrorWork = 12850 * kMicro;
  // A wrong disk ID (29) takes longer than the other read errors before the DOS is idle again:
  // measured on the drive's own DOS, the PC's next command reaches it 12.5 ms later than after
  // another read error.
  static constexpr Nanos kIdMismatchWork = kReadErrorWork + 12500 * kMicro;
  static constexpr Nanos kSyntaxErrorWork = 19340 * kMicro;
  static constexpr Nanos kErrorWork = 10740 * kMicro;
  static constexpr Nanos kResetWork = 1016 * kMilli;  // "UJ": the DOS starts again
  // The DOS's error recovery: a failed job is stored again, five times over, then five times each
  // with the head half a track inward, back, outward and back, then after a bump.
  static constexpr Nanos kRecoveryStart = 322 * kMicro;  // first failure to the job stored again
  static constexpr Nanos kRetryStore = 256 * kMicro;     // later failures to the job stored again
  static constexpr int kRetries = 5;

  Dos(DiskImage& disk, DiskController& controller, uint8_t* ram);

  // Power-on or RESET: channels closed, error channel "73,CBM DOS V2.6 1541,00,00".
  void reset();

  // The bus selected this drive as listener with a secondary address byte as sent on the bus:
  // 0x60|ch (data), 0xE0|ch (close), 0xF0|ch (open; the name follows as data bytes). A LISTEN
  // without secondary uses channel 0 data.
  void listen(uint8_t secondary);
  void listenByte(uint8_t value, bool eoi);
  // UNLISTEN (or the end of the listen): opens the channel with the collected name, closes it,
  // or carries out the collected command on channel 15.
  DosWork unlisten(Nanos now);
  // The 6502 routine of an "M-E" returned to the DOS.
  void finishRun();

  // The bus selected this drive as talker with secondary 0x60|ch.
  void talk(uint8_t secondary);
  // The next byte the talker sends: false when it has nothing to send (the talker then never
  // pulls CLK). `last` marks the byte that goes with EOI.
  bool talkPeek(uint8_t& value, bool& last);
  void talkNext();  // the listener took the byte that talkPeek gave
  // When the next byte of the talk is ready, asked at `from`: a stream that comes to a sector the
  // DOS reads only now (the directory's next sector, a file's next block) reads it first.
  Nanos talkReady(Nanos from);
  void untalk();

  // The current error channel text, for tests ("00, OK,00,00").
  std::string errorMessage() const;

 private:
  enum class ChannelKind : uint8_t { Closed, Stream, Buffer };
  enum class ListenKind : uint8_t { None, Data, Open, Close };

  // A sector the DOS reads while it talks a stream, when the talk comes to its bytes.
  struct LaterRead {
    size_t position;  // the stream's first byte that needs it
    int track, sector;
  };

  struct Channel {
    ChannelKind kind = ChannelKind::Closed;
    std::vector<uint8_t> stream;  // a listing or a file, sent to its end
    size_t position = 0;
    std::vector<LaterRead> reads;  // in stream order
    size_t nextRead = 0;
    int buffer = -1;  // direct access: buffer number, data at $0300 + $100 * buffer
    uint8_t pointer = 0;
  };

  struct DirSector {
    int track = 0, sector = 0;
    std::array<uint8_t, 256> data{};
    bool changed = false;
  };

  // A run of disk work that keeps the drive busy: the time it has reached, and the first
  // failed read.
  struct Work {
    Nanos at = 0;
    uint8_t failedCode = 0x01;
    int failedTrack = 0, failedSector = 0;
    int jobs = 0;          // jobs given to the controller so far
    bool untimed = false;  // what the reads give, known ahead; their time comes later
    bool failed() const { return failedCode != 0x01; }
  };

  // Error channel.
  void setError(int code, std::string_view text, int track = 0, int sector = 0);
  void setOk() { setError(0, " OK"); }
  void setReadError(uint8_t result, int track, int sector);
  void setWorkError(const Work& work);

  DosWork carryOut(Nanos now);

  // Channels.
  void closeChannel(int channel);
  void closeAll();
  DosWork open(int channel, const std::vector<uint8_t>& name, Nanos now);
  DosWork openBuffer(int channel, std::string_view name, Nanos now);
  DosWork openDirectory(int channel, std::string_view name, Nanos now);
  DosWork openFile(int channel, std::string_view name, Nanos now);
  int bufferOf(int channel) const;  // -1 when the channel is no direct-access channel
  uint16_t bufferAddress(int buffer) const { return static_cast<uint16_t>(0x300 + 0x100 * buffer); }

  // Disk access through the controller, with its timing.
  uint8_t readJob(Nanos& at, int track, int sector, uint8_t* out);
  void timeRead(Work& work, int track, int sector);
  bool readSector(Work& work, int track, int sector, uint8_t* out);
  void writeSector(Work& work, int track, int sector, const uint8_t* data);
  bool readBam(Work& work, uint8_t* bam);
  bool initializeDrive(Work& work, uint8_t* bam, int seeks);
  bool initializeForOpen(Work& work);
  std::vector<DirSector> readDirectory(Work& work);
  // The directory sector by sector, as the DOS goes through it: `visit` sees the sectors read
  // so far, the newest last, before the next one is read.
  template <typename Visit>
  std::vector<DirSector> readDirectory(Work& work, Visit visit);
  bool readCatalog(Work& work, uint8_t* bam, std::vector<DirSector>& dir);
  void writeChanged(Work& work, std::vector<DirSector>& dir);
  // The blocks of a chain from (track, sector), each at most once, while the links stay on the
  // disk; `visit` sees each block's track and sector.
  template <typename Visit>
  void followChain(Work& work, int track, int sector, std::vector<bool>& seen, Visit visit);

  // Commands.
  DosWork execute(const std::vector<uint8_t>& command, Nanos now);
  DosWork blockPointer(std::string_view args, Nanos now);
  // Channel, drive, track and sector of a block command, checked; sets the error if not.
  void finishWork(const Work& work);
  DosWork openStream(int channel, std::vector<uint8_t> bytes, const Work& work);
  bool blockArguments(std::string_view args, int* n, int* buffer);
  DosWork blockRead(std::string_view args, Nanos now);
  DosWork blockWrite(std::string_view args, Nanos now);
  DosWork memoryCommand(const std::vector<uint8_t>& command, Nanos now);
  DosWork initialize(Nanos now);
  DosWork newDisk(std::string_view command, Nanos now);
  DosWork scratch(std::string_view command, Nanos now);
  DosWork rename(std::string_view command, Nanos now);
  DosWork validate(Nanos now);
  DosWork warmReset(Nanos now);

  uint8_t ramRead(uint16_t address) const;
  void ramWrite(uint16_t address, uint8_t value);
  void keepInCommandBuffer(const std::vector<uint8_t>& raw);

  DiskImage& disk_;
  DiskController& controller_;
  uint8_t* ram_;

  std::array<Channel, 16> channels_{};
  ListenKind listenKind_ = ListenKind::None;
  int listenChannel_ = 0;
  std::vector<uint8_t> input_;  // a name or a command, at most kCommandLimit + 2 bytes kept
  bool inputTooLong_ = false;
  int talkChannel_ = -1;

  std::string message_;
  size_t messagePosition_ = 0;
  Nanos errorWork_ = 0;              // what the error message this command ended with costs
  bool bamLoaded_ = false;           // the DOS holds the BAM since it last read it
  std::vector<uint8_t> memoryRead_;  // "M-R" bytes for the next talk on 15
  size_t memoryReadPosition_ = 0;
};

}  // namespace sim
