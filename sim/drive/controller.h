// The drive's disk controller as the 1541's own controller code runs it: in the interrupt of
// VIA 2's timer 1, one pass every 15 ms, with the sectors where the real board's surface has them,
// so that a job's result comes when a real 1541's would. Read errors come from the image's
// error-info bytes, found where the controller would find them.
//
// The numbers of the model (cycle counts of the DOS ROM, checked against the ROM drive; a drive
// cycle is 1 us):
// - Passes. The timer (latch $3A00: 14,850 cycles) is restarted at the end of every pass, so a
//   pass with nothing to do comes every 14,997 us; a job is first looked at by the pass after it
//   was stored, and a pass that carries out a job lasts until the job is done.
// - Where a sector is. Each track has the layout the DOS formats (sim/disk/d64_track.h) at the
//   angle the board's surface gives it, turning as the board's spindle turns (sim/disk/spindle.h),
//   so the two drives find every header at the same moment whatever the seed and speed. A job's
//   pass reads the first header that comes by and takes the job only when the wanted sector is 2
//   to 7 sectors after that header (9 to 11 for a write or a verify); else the job waits for a
//   later pass. That header costs its 104 bits and 790 us of checks.
// - A read: the wanted sector's data block is read to its end (2,845 bits after its header
//   starts), then decoding from GCR and the checks take 25.5 ms before the result is stored.
// - A write converts the buffer to GCR (25 ms, within the window), writes the data block, turns
//   the written image back (27 ms) and becomes a verify, which reads the block again at a later
//   window (and turns the image back once more).
// - Errors, from the image's error-info bytes: a header whose checksum ($09) or ID ($0B) is wrong
//   ends the job with that code when the pass meets it first, whichever sector was wanted; the
//   wanted sector's header not found ($02, $03 no sync, $09, $0B) ends it with $02 after 90 syncs;
//   $04 and $05 (and $06, bad GCR, read as a wrong checksum) come after the data block. Between
//   two tracks the head hears both (sim/disk/read_circuit.h): the first block that begins like a
//   header fails its checksum, $09; beside the last track it reads that track. A track the image
//   does not have gives no sync: $03 after the 20 ms sync timeout.
// - Stepping: a job for another track moves the head one half-track a pass, then lets it settle
//   for 6 passes. The head is the board's mechanism's: a job starts from where a program left
//   it, and a head on another track than the controller takes it to be on reads that track ($02).
//   Motor: started by a job when it is off and up to speed 60 passes later; it stops 255 passes
//   after the last job.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>

#include "sim/disk/disk.h"
#include "sim/time.h"

namespace sim {

class DiskMechanism;
class Spindle;

class DiskController {
 public:
  // RESET to the controller's first pass: the DOS tests its RAM and ROM first.
  static constexpr Nanos kStartAfterReset = 1003845 * kMicro;
  // ---- Passes ----
  static constexpr Nanos kTimerPeriod = 14850 * kMicro;  // timer 1 latch $3A00 (14,848) + 2
  static constexpr Nanos kPassEntry = 41 * kMicro;       // timer run out to the pass (IRQ, sysirq)
  static constexpr Nanos kJobScan = 25 * kMicro;         // entry to the look at the job queue
  static constexpr Nanos kIdlePass = 98 * kMicro;        // entry to the end of a pass without work
  static constexpr Nanos kRestart = 8 * kMicro;          // end of a pass to the timer restarted
  static constexpr Nanos kIdlePeriod = kIdlePass + kRestart + kTimerPeriod + kPassEntry;
  // What a pass without work takes from the DOS's bus loops, which let the interrupt in between
  // bytes (a byte's gap grows from 340 to 578 us).
  static constexpr Nanos kPassCpu = 238 * kMicro;
  // ---- A job's pass ----
  static constexpr Nanos kSearchStart = 345 * kMicro;  // entry to the look for a header
  static constexpr int kHeaderBits = 104;              // header sync and its 8 GCR bytes
  static constexpr Nanos kHeaderCheck = 790 * kMicro;  // converting and checking that header
  static constexpr Nanos kRejectEnd = 395 * kMicro;    // decision "not now" to the end of the pass
  static constexpr int kDataBits = 2845;               // header start to the data block read
  static constexpr Nanos kDecode = 25490 * kMicro;     // GCR to bytes, block id, checksum
  static constexpr Nanos kJobEnd = 120 * kMicro;       // result to the end of the pass
  static constexpr int kWriteBits = 2832;              // header start to the end of a data write
  static constexpr int kVerifyBits = 2824;             // header start to a verify's result
  static constexpr Nanos kWriteBack = 27110 * kMicro;  // the written GCR image back to bytes
  static constexpr int kSyncLimit = 90;                // syncs searched for a header
  static constexpr Nanos kSyncTimeout = 20864 * kMicro;  // entry to $03 where no sync comes
  // Between two tracks: the search to the crosstalk's first "header" (35-80 ms on the ROM drive).
  static constexpr Nanos kCrosstalkHeader = 38 * kMilli;
  // ---- Motor and stepper ----
  static constexpr int kSpinUpPasses = 60;
  static constexpr int kMotorTimeoutPasses = 255;
  static constexpr int kSettlePasses = 6;             // after the last step, before the job
  static constexpr int kBumpHalfTracks = 92;          // "bump": 46 tracks outward, against the stop
  static constexpr Nanos kBumpResult = 362 * kMicro;  // pass entry to a bump's result
  static constexpr Nanos kStepPass = 190 * kMicro;    // entry to the end of a pass that steps
  static constexpr Nanos kFirstStepPass = 625 * kMicro;
  // A head offset of the DOS's retries: the pass's entry to the DOS going on.
  static constexpr Nanos kOffsetResume = 300 * kMicro;

  struct Result {
    Nanos at;      // when the job's result code is stored
    uint8_t code;  // $01 without error
  };

  explicit DiskController(DiskImage& disk);

  // The board whose disk the jobs read: its spindle and surface place the sectors in time, its
  // mechanism's head is where a job starts from. Without one: the default board (seed 0, 300
  // rpm), the head where the controller left it.
  void standOn(const DiskMechanism& board);
  // The head's steps the controller has made, and the densities it selected for its jobs'
  // tracks, for the board: in time order, each one a half-track out (-1) or in (+1), or (0) the
  // density bits (VIA 2 port B bits 5-6). The board's owner makes them and takes them off.
  struct HeadStep {
    Nanos at;
    int direction;
    int density = 0;
  };
  std::deque<HeadStep>& headSteps() { return steps_; }
  // The first step or motor stop after `t` that the board has still to see.
  Nanos nextHeadEvent(Nanos t) const {
    Nanos next = steps_.empty() ? kNever : steps_.front().at;
    if (motorOn_ && motorStopsAt_ > t) next = std::min(next, motorStopsAt_);
    return next;
  }

  // Power-on or RESET: motor off, the timer's first pass at `firstPass`. The head stays where it
  // is; the controller knows its track from the next header it reads.
  void start(Nanos firstPass);

  // Jobs, each stored at a time no earlier than the last one's result.
  Result read(int track, int sector, Nanos stored);
  // The drive's interrupts were disabled from `from` to `to`: a pass that came due meanwhile
  // waits for them and runs at once when they are enabled again, and since the timer restarts
  // at the end of every pass, the passes after it follow it.
  void heldOff(Nanos from, Nanos to);
  Result write(int track, int sector, Nanos stored);  // the data written, then verified
  Result seek(int track, Nanos stored);               // to the track, reading a header there
  Result bump(Nanos stored);  // done at once; the head goes on stepping to track 1
  // The DOS's head offset during its retries: half-tracks out (+) or in (-), one a pass, with no
  // settling. Returns when the DOS goes on.
  Nanos offsetHead(int halfTracks, Nanos requested);
  // "N:" with an ID: every track from 1 to 35 written and verified; returns when it is done.
  Nanos format(Nanos stored);

  // The time a read job stored at `now` gets its result.
  Nanos startRead(int track, int sector, Nanos now) { return read(track, sector, now).at; }
  Nanos startWrite(int track, int sector, Nanos now) { return write(track, sector, now).at; }

  // The result a read of the sector gives when no damaged header of another sector comes first.
  uint8_t expectedResult(int track, int sector) const;
  // What a read job with result `code` leaves in its buffer out[256]: the sector after $01, the
  // bad data as read after $05; after other errors the buffer keeps what it held.
  void deliver(int track, int sector, uint8_t code, uint8_t* out) const;

  int headTrack() const { return halfTrack_ / 2; }
  int headHalfTrack() const { return halfTrack_; }
  bool motorOn(Nanos at) const { return motorOn_ && at < motorStopsAt_; }
  // Passes without work whose entry falls in (from, to]: the interrupt time they cost the DOS.
  int idlePasses(Nanos from, Nanos to) const;
  // The entry of the first pass that looks at a job stored at `t`.
  Nanos passAfter(Nanos t) const;

  // Geometry of the default board: one revolution of a track, and when the header of `sector`
  // next begins to pass the head at or after `from`.
  static Nanos revolution(int track);
  static Nanos headerAt(int track, int sector, Nanos from);
  // The same on the board the controller stands on.
  Nanos trackRevolution(int track) const;
  Nanos headerOf(int track, int sector, Nanos from) const;

  struct TrackGeometry {
    const Spindle* spindle = nullptr;
    int sectors = 0;
    uint32_t bits = 0;
    Nanos revolution = 0;
    std::array<uint32_t, 21> start{};  // cell at which each sector's header sync begins
  };

 private:
  enum class Kind { Read, Write, Verify, Seek };
  struct Pass {
    bool done = false;
    Result result{};
    Nanos end = 0;  // when the pass ends
  };

  Nanos spunUp(Nanos stored);
  Result offTheDisk(Nanos stored);
  Nanos readyPass(int track, Nanos stored);
  Result runJob(Kind kind, int track, int sector, Nanos pass);
  Pass jobPass(Kind kind, int track, int sector, Nanos search);
  Nanos stepPasses(int halfTracks, Nanos pass);
  void endPass(Nanos end);
  bool readableHeader(int track, int sector) const;
  bool hasSyncs(int track, int sector) const;
  Nanos syncSearch(int track, Nanos from, int count) const;
  const TrackGeometry& geometry(int track) const;
  void step(int direction, Nanos at);
  void headFromBoard();

  DiskImage& disk_;
  const DiskMechanism* board_ = nullptr;
  mutable std::array<TrackGeometry, 43> tracks_{};
  std::deque<HeadStep> steps_;
  int halfTrack_ = 36;  // where the head is: track 18 after power-on
  int track_ = 18;      // the track the controller takes the head to be on
  bool trackKnown_ = true;
  Nanos nextPass_ = kIdlePeriod;
  bool motorOn_ = false;
  Nanos motorStopsAt_ = 0;
};

}  // namespace sim
