// The DOS-model 1541 at device 8: the drive board (sim/drive/board.h: the 6502, 2 KiB RAM, the
// serial-port VIA, the disk-controller VIA and the mechanism) with no ROM, a DOS written as a
// coroutine that follows the serial bus protocol with the reaction times of the drive's own DOS
// and moves the lines through the board's serial port, and a disk controller that serves the
// RAM job queue as the drive's controller does, on the board's disk: its sectors come by as the
// board's spindle turns its surface, its head is the mechanism's. A program the DOS runs ("M-E")
// runs on the board's 6502 and sees what the drive's own ROM sees there. It needs no ROM and
// simulates a whole disk in a fraction of a second.
#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>

#include "sim/bus/bus.h"
#include "sim/disk/disk.h"
#include "sim/drive/board.h"
#include "sim/drive/controller.h"
#include "sim/drive/dos.h"
#include "sim/drive/drive.h"
#include "sim/drive/serial_port.h"
#include "sim/drive/task.h"
#include "sim/time.h"

namespace sim {

// Reaction times of the DOS on the serial bus: what the 1541's own DOS ROM takes (the cycle
// counts of its bus routines, measured on the ROM drive: bench/drive_timing_bench), all inside
// the documented ranges of the bus. A byte talked takes about 2 ms, a byte heard about 0.3 ms of
// the drive's own time besides the talker's.
struct DriveTiming {
  // ATN. From idle the DOS sees the ATN interrupt's flag once a round of its idle loop (446 us),
  // and acknowledges 232-678 us after ATN; inside its bus loops it polls ATN itself.
  Nanos atnIdle = 232 * kMicro;     // ATN to the acknowledge set, at the best phase of the loop
  Nanos idleRound = 446 * kMicro;   // one round of the idle loop
  Nanos atnPending = 90 * kMicro;   // ATN pulled while busy: idle again to the acknowledge
  Nanos atnBusLoop = 118 * kMicro;  // ATN to the acknowledge from a bus loop
  Nanos react = 12 * kMicro;        // a polling loop noticing a line change
  Nanos clkLowReact = 50 * kMicro;  // listener: noticing CLK pulled between bits (a shorter
                                    // pull goes unseen and the bit is lost)
  // As listener.
  Nanos readyAtn = 70 * kMicro;     // under ATN: talker ready (or ATN's release) noticed
  Nanos storeByte = 291 * kMicro;   // a data byte stored (the channel's put) before the next
  Nanos eoiTimeout = 318 * kMicro;  // DATA released to the EOI acknowledge, talker silent
  Nanos eoiPulse = 73 * kMicro;     // DATA held low to acknowledge EOI
  Nanos frameAck = 25 * kMicro;     // eighth bit's CLK pull noticed to DATA pulled
  // As talker.
  Nanos turnaroundData = 43 * kMicro;     // ATN's release noticed to DATA released
  Nanos turnaroundClk = 22 * kMicro;      // then to CLK pulled
  Nanos emptyTalk = 68 * kMicro;          // nothing to send: CLK held this long, then let go
  Nanos firstReady = 139 * kMicro;        // CLK pulled at the turnaround to ready to send
  Nanos betweenBytes = 328 * kMicro;      // the listener's acknowledge noticed to ready to send
  Nanos notEoi = 88 * kMicro;             // Tne: listener ready to CLK pulled
  Nanos eoiClk = 44 * kMicro;             // EOI: the listener's pulse begun to CLK pulled
  Nanos firstBit = 144 * kMicro;          // CLK pulled to the first bit valid (CLK released)
  Nanos firstBitAfterEoi = 121 * kMicro;  // the end of the EOI pulse to the first bit valid
  Nanos bitSetup = 115 * kMicro;          // CLK pulled to the next bit valid
  Nanos bitOnData = 25 * kMicro;          // the bit goes onto DATA this long before CLK is released
  Nanos bitValid = 75 * kMicro;           // CLK released while the bit is valid
  Nanos boot = 1016 * kMilli;             // RESET released to the DOS running (DATA held till then)
};

class ModelDrive : public Drive, private DriveBoard::Owner {
 public:
  static constexpr uint16_t kReturnTrap = 0xFFF0;  // "M-E" routines return here to the DOS

  ModelDrive(SerialBus& bus, DiskImage disk, DriveFaults faults = {},
             const SurfaceOptions& surface = {}, const G64Image* g64 = nullptr,
             DriveTiming timing = {});
  ~ModelDrive() override;

  void advanceTo(Nanos t) override;
  Nanos runUntilChange(Nanos limit) override;
  void pcChanged(Nanos t) override;

  Dos& dos() { return *dos_; }
  DiskImage& disk() override { return disk_; }
  uint8_t* ram() override { return board_->ram(); }
  bool ledOn() const override { return board_->ledOn(); }
  const Via6522& serialPort() const override { return board_->serialVia(); }
  Nanos now() const override { return now_; }
  const DiskMechanism& mechanism() const { return board_->mechanism(); }
  const DiskController& controller() const { return controller_; }

 private:
  enum class WaitResult { Met, Timeout, Atn };
  enum class Role { None, Listener, Talker };
  enum class Step { Done, Atn };
  struct ByteIn {
    uint8_t value = 0;
    bool eoi = false;
    bool atnReleased = false;
    bool atn = false;
  };
  struct Wait {
    bool active = false;
    uint8_t mask = 0, value = 0;
    bool equal = true;
    bool hasCondition = false;
    bool atnAborts = false;
    Nanos deadline = kNever;
    Nanos react = 0;
    bool idleLoop = false;  // the DOS's idle loop, which sees ATN once a round
    Nanos wakeAt = kNever;
    WaitResult result = WaitResult::Timeout;
    bool triggered = false;
    std::coroutine_handle<> handle;
  };
  struct WaitAwaiter {
    ModelDrive& drive;
    Wait params;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    WaitResult await_resume() const { return drive.wait_.result; }
  };
  struct RunAwaiter {
    ModelDrive& drive;
    uint16_t address;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const {}
  };
  using Cycle = DriveBoard::Cycle;

  // What the board asks of its owner.
  void ramWritten(uint16_t address, uint8_t value, Cycle at) override;
  void beforeInstruction(Cycle at) override;
  Cycle nextEvent() const override;

  // Waits of the DOS.
  WaitAwaiter until(uint8_t mask, uint8_t value, bool equal, Nanos timeout, bool atnAborts,
                    Nanos react = 0);
  WaitAwaiter delay(Nanos d, bool atnAborts);
  WaitAwaiter forever();
  // The idle loop's wait for ATN, which it sees only once a round.
  WaitAwaiter idleUntilAtn();
  RunAwaiter runProgram(uint16_t address) { return RunAwaiter{*this, address}; }

  // The DOS's protocol engine.
  Task<void> dosMain();
  Task<Role> attention();
  void busCommand(uint8_t value);
  Task<Step> listenData();
  Task<Step> talkData();
  Task<ByteIn> receive(bool underAtn);
  Task<Step> send(uint8_t value, bool last, Nanos gap);
  Task<Step> sendBits(uint8_t value, Nanos firstBit);
  Nanos interruptCost(Nanos windowEnd);
  Task<void> doWork(DosWork work);
  void setPort(uint8_t bits);  // serial port output bits written by the DOS

  // Scheduling.
  void evaluateWait(Nanos t);
  Nanos atnResponse(Nanos t) const;
  void resume(Nanos at);
  bool runCpu(Nanos limit, bool stopOnChange);
  void serviceJobs(Nanos t);
  Nanos nextJobEvent() const { return jobsDueAt_; }
  void jobWritten(uint16_t address, uint8_t value, Nanos t);
  void startJob(int n, Nanos start);
  void interruptsChanged(Nanos t);
  void controllerTo(Nanos t);
  void publishDriveState(bool motor, bool still);
  bool interruptsMasked() const { return cpuMode_ && (board_->registers().p & kFlagI); }
  void enterReset(Nanos t);
  void leaveReset(Nanos t);
  void vanish();
  void startDos();
  void stopDos();

  SerialBus& bus_;
  DiskImage disk_;
  DriveFaults faults_;
  DriveTiming timing_;
  std::unique_ptr<DriveBoard> board_;
  uint8_t* ram_;
  DiskController controller_;
  std::unique_ptr<Dos> dos_;

  Nanos now_ = 0;
  Wait wait_;
  std::unique_ptr<Task<void>> main_;
  Nanos bootAt_ = kNever;
  bool inReset_ = false;
  bool off_ = false;

  // Bus state of the DOS's addressing.
  bool listening_ = false, talking_ = false, addressed_ = false;
  DosWork pendingWork_;
  bool workPending_ = false;
  long bytesTalked_ = 0;
  long bytesHeard_ = 0;
  Nanos idleSince_ = 0;       // the DOS entered its idle loop
  Nanos interruptsSeen_ = 0;  // controller passes up to here have taken their time

  // CPU mode: a program in drive RAM runs on the board's 6502 until it returns to the trap.
  bool cpuMode_ = false;
  bool motorOn_ = false;  // the controller's motor, as port B last got it
  std::coroutine_handle<> cpuReturn_;

  // Job queue.
  struct Job {
    bool busy = false;
    bool heldOff = false;  // stored while interrupts were disabled: the controller sees it later
    Nanos storedAt = 0;
    Nanos doneAt = 0;
    uint8_t code = 0, track = 0, sector = 0;
    uint8_t result = 0;
  } jobs_[6];
  Nanos controllerFreeAt_ = 0;
  bool masked_ = false;  // the program in drive RAM has interrupts disabled, since maskedSince_
  Nanos maskedSince_ = 0;
  Nanos jobsDueAt_ = kNever;  // when the first busy job completes
};

}  // namespace sim
