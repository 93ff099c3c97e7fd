#include "sim/drive/model_drive.h"

#include <algorithm>

#include "sim/disk/d64_track.h"

namespace sim {

namespace {

// The DOS's data direction of the serial port (VIA at $1800).
constexpr uint8_t kDosDirection = 0x1A;  // bits 1, 3 and 4 are outputs
// The drive's clock against the PC's: half a cycle off, as likely as any other phase of two
// clocks that nothing ties together.
constexpr Nanos kClockPhase = 500;

}  // namespace

ModelDrive::ModelDrive(SerialBus& bus, DiskImage disk, DriveFaults faults,
                       const SurfaceOptions& surface, const G64Image* g64, DriveTiming timing)
    : bus_(bus),
      disk_(std::move(disk)),
      faults_(faults),
      timing_(timing),
      board_(
          std::make_unique<DriveBoard>(bus_, disk_, std::vector<uint8_t>{}, faults_, surface, g64)),
      ram_(board_->ram()),
      controller_(disk_),
      dos_(std::make_unique<Dos>(disk_, controller_, ram_)) {
  // The job queue's codes are watched: a program's job goes to the controller.
  board_->setOwner(this, 6);
  board_->setClockPhase(kClockPhase);
  controller_.standOn(board_->mechanism());
  board_->setTrap(kReturnTrap);
  controller_.start(DiskController::kStartAfterReset);
  startDos();
}

ModelDrive::~ModelDrive() {
  main_.reset();
}

// ---- Waits ----

void ModelDrive::WaitAwaiter::await_suspend(std::coroutine_handle<> h) {
  drive.wait_ = params;
  drive.wait_.active = true;
  drive.wait_.handle = h;
  drive.evaluateWait(drive.now_);
}

void ModelDrive::RunAwaiter::await_suspend(std::coroutine_handle<> h) {
  ModelDrive& d = drive;
  d.cpuReturn_ = h;
  d.board_->startAt(d.board_->firstCycleFrom(d.now_));
  d.controllerTo(d.now_);
  Cpu6502Registers& r = d.board_->cpu().regs();
  // The DOS calls the routine with a JSR: its RTS comes back to the trap address.
  uint16_t back = kReturnTrap - 1;
  d.ram_[0x1FF] = static_cast<uint8_t>(back >> 8);
  d.ram_[0x1FE] = static_cast<uint8_t>(back & 0xFF);
  r.s = 0xFD;
  r.pc = address;
  r.p = 0x20;  // interrupts enabled, as while the DOS carries out a command
  r.a = r.x = r.y = 0;
  d.cpuMode_ = true;
}

ModelDrive::WaitAwaiter ModelDrive::until(uint8_t mask, uint8_t value, bool equal, Nanos timeout,
                                          bool atnAborts, Nanos react) {
  Wait w;
  w.mask = mask;
  w.value = value;
  w.equal = equal;
  w.hasCondition = true;
  w.atnAborts = atnAborts;
  w.deadline = timeout == kNever ? kNever : now_ + timeout;
  w.react = react ? react : timing_.react;
  return WaitAwaiter{*this, w};
}

ModelDrive::WaitAwaiter ModelDrive::delay(Nanos d, bool atnAborts) {
  Wait w;
  w.atnAborts = atnAborts;
  w.deadline = now_ + d;
  return WaitAwaiter{*this, w};
}

ModelDrive::WaitAwaiter ModelDrive::forever() {
  return WaitAwaiter{*this, Wait{}};
}

ModelDrive::WaitAwaiter ModelDrive::idleUntilAtn() {
  WaitAwaiter idle = until(kAtn, kAtn, true, kNever, false);
  idle.params.idleLoop = true;
  return idle;
}

void ModelDrive::evaluateWait(Nanos t) {
  if (!wait_.active || wait_.triggered) return;
  uint8_t lines = bus_.pulled();
  if (wait_.atnAborts && (lines & kAtn)) {
    wait_.triggered = true;
    wait_.result = WaitResult::Atn;
    wait_.wakeAt = t + timing_.atnBusLoop;
    return;
  }
  if (wait_.hasCondition && (((lines & wait_.mask) == wait_.value) == wait_.equal)) {
    wait_.triggered = true;
    wait_.result = WaitResult::Met;
    wait_.wakeAt = t + (wait_.idleLoop ? atnResponse(t) : wait_.react);
    return;
  }
  wait_.result = WaitResult::Timeout;
  wait_.wakeAt = wait_.deadline;
}

// From its idle loop the DOS sees the flag of the ATN interrupt once a round; an ATN that came
// while it was busy is seen as soon as it is idle again.
Nanos ModelDrive::atnResponse(Nanos t) const {
  if (t <= idleSince_) return idleSince_ - t + timing_.atnPending;
  const Nanos phase = (t - idleSince_) % timing_.idleRound;
  return timing_.atnIdle + (timing_.idleRound - phase) % timing_.idleRound;
}

void ModelDrive::resume(Nanos at) {
  now_ = at;
  // A polling loop looks at the line when it gets round to it: a change that has gone again by
  // then (a pulse shorter than the loop) is missed, and the loop goes on waiting.
  if (wait_.result == WaitResult::Met &&
      (((bus_.pulled() & wait_.mask) == wait_.value) != wait_.equal)) {
    wait_.triggered = false;
    evaluateWait(at);
    return;
  }
  wait_.active = false;
  std::coroutine_handle<> h = wait_.handle;
  wait_.handle = {};
  h.resume();
}

// ---- The DOS's serial bus protocol ----

void ModelDrive::setPort(uint8_t bits) {
  board_->writeSerialPort(Via6522::kOrb, bits, now_);
}

Task<void> ModelDrive::dosMain() {
  setPort(0);
  for (;;) {
    idleSince_ = now_;
    co_await idleUntilAtn();
    Role role = co_await attention();
    while (role != Role::None) {
      Step step = Step::Done;
      if (role == Role::Listener) {
        step = co_await listenData();
      } else {
        step = co_await talkData();
      }
      if (step != Step::Atn) break;
      role = co_await attention();
    }
  }
}

Task<ModelDrive::Role> ModelDrive::attention() {
  setPort(kPortDataOut | kPortAtnAck);  // CLK let go, DATA held: the command bytes may come
  addressed_ = false;
  for (;;) {
    ByteIn in = co_await receive(true);
    if (in.atnReleased) break;
    busCommand(in.value);
  }
  if (workPending_) {
    workPending_ = false;
    setPort(0);
    co_await doWork(pendingWork_);
  }
  if (listening_ || talking_) {
    setPort(kPortDataOut);
    interruptsSeen_ = now_;
    co_return listening_ ? Role::Listener : Role::Talker;
  }
  setPort(0);
  co_return Role::None;
}

void ModelDrive::busCommand(uint8_t value) {
  constexpr uint8_t kDevice = 8;
  if (value == 0x3F) {  // UNLISTEN
    if (listening_) {
      pendingWork_ = dos_->unlisten(now_);
      workPending_ = true;
    }
    listening_ = addressed_ = false;
    return;
  }
  if (value == 0x5F) {  // UNTALK
    if (talking_) dos_->untalk();
    talking_ = addressed_ = false;
    return;
  }
  uint8_t kind = value & 0xE0;
  if (kind == 0x20 || kind == 0x40) {  // LISTEN or TALK
    addressed_ = (value & 0x1F) == kDevice;
    if (!addressed_) {
      if (kind == 0x40 && talking_) dos_->untalk();
      if (kind == 0x40) talking_ = false;
      return;
    }
    if (talking_) dos_->untalk();
    listening_ = kind == 0x20;
    talking_ = kind == 0x40;
    return;
  }
  if (!addressed_) return;  // a secondary for another device
  if (listening_) dos_->listen(value);
  if (talking_) dos_->talk(value);
}

Task<void> ModelDrive::doWork(DosWork work) {
  if (work.busyUntil > now_) co_await delay(work.busyUntil - now_, false);
  if (work.run) {
    co_await runProgram(work.runAddress);
    dos_->finishRun();
    board_->writeSerialPort(Via6522::kDdrb, kDosDirection, now_);
    setPort(0);
  }
}

Task<ModelDrive::Step> ModelDrive::listenData() {
  for (;;) {
    ByteIn in = co_await receive(false);
    if (in.atn) co_return Step::Atn;
    dos_->listenByte(in.value, in.eoi);
    // The DOS stores the byte (with interrupts enabled) before it waits for the next one.
    co_await delay(timing_.storeByte + interruptCost(now_ + timing_.storeByte), false);
  }
}

Task<ModelDrive::ByteIn> ModelDrive::receive(bool underAtn) {
  ByteIn in;
  const bool abortOnAtn = !underAtn;
  const uint8_t hold = underAtn ? kPortAtnAck : 0;
  // The talker lets go of CLK when it is ready to send; under ATN the end of ATN ends the
  // command bytes instead.
  if (underAtn) {
    co_await until(kClk | kAtn, kClk | kAtn, false, kNever, false, timing_.readyAtn);
    if (!bus_.low(kAtn)) {
      in.atnReleased = true;
      co_return in;
    }
  } else if (co_await until(kClk, 0, true, kNever, true) == WaitResult::Atn) {
    in.atn = true;
    co_return in;
  }
  setPort(hold);  // DATA let go: ready for data
  WaitResult r = co_await until(kClk, kClk, true, timing_.eoiTimeout, abortOnAtn);
  if (r == WaitResult::Timeout) {  // the talker holds off: end or identify
    in.eoi = true;
    setPort(hold | kPortDataOut);
    co_await delay(timing_.eoiPulse, false);
    setPort(hold);
    r = co_await until(kClk, kClk, true, kNever, abortOnAtn);
  }
  if (r == WaitResult::Atn) {
    in.atn = true;
    co_return in;
  }
  const bool faulty =
      !underAtn && (faults_.deafAfter == bytesHeard_ || faults_.jamDataAfter == bytesHeard_);
  for (int bit = 0; bit < 8; ++bit) {
    if (co_await until(kClk, 0, true, kNever, abortOnAtn) == WaitResult::Atn) {
      in.atn = true;
      co_return in;
    }
    if (faulty && bit == 4) {
      // A listener gone wrong: it stops for good, or holds DATA down among the bits.
      if (faults_.jamDataAfter == bytesHeard_) setPort(kPortDataOut);
      co_await forever();
    }
    if (!bus_.low(kData)) in.value |= static_cast<uint8_t>(1u << bit);
    // The loop that waits for CLK pulled is slow: a shorter pull between bits goes unseen.
    if (co_await until(kClk, kClk, true, kNever, abortOnAtn, timing_.clkLowReact) ==
        WaitResult::Atn) {
      in.atn = true;
      co_return in;
    }
  }
  co_await delay(timing_.frameAck, false);
  setPort(hold | kPortDataOut);  // the byte is taken
  if (!underAtn) ++bytesHeard_;
  co_return in;
}

Task<ModelDrive::Step> ModelDrive::talkData() {
  if (faults_.noTurnaround) {
    co_await until(kAtn, kAtn, true, kNever, false);
    co_return Step::Atn;
  }
  // Turnaround: on ATN's release the DOS lets go of DATA and takes CLK; it does not wait for the
  // controller to let go of CLK.
  if (co_await delay(timing_.turnaroundData, true) == WaitResult::Atn) co_return Step::Atn;
  setPort(0);
  if (co_await delay(timing_.turnaroundClk, true) == WaitResult::Atn) co_return Step::Atn;
  setPort(kPortClkOut);
  uint8_t value = 0;
  bool last = false;
  if (!dos_->talkPeek(value, last)) {
    // Nothing to send: the DOS finds no channel ready and lets go of the bus, so the listener
    // sees its first byte time out.
    co_await delay(timing_.emptyTalk, true);
    setPort(0);
    co_await until(kAtn, kAtn, true, kNever, false);
    co_return Step::Atn;
  }
  Nanos gap = timing_.firstReady;
  for (;;) {
    // The DOS gets the byte ready in the gap, reading a sector first when the stream needs one.
    const Nanos ready = dos_->talkReady(now_);
    if (ready > now_) gap += ready - now_;
    if (co_await send(value, last, gap) == Step::Atn) co_return Step::Atn;
    dos_->talkNext();
    // After the last byte, or with nothing more to send, the DOS lets go of the bus.
    if (last || !dos_->talkPeek(value, last)) break;
    gap = timing_.betweenBytes;
  }
  setPort(0);
  co_await until(kAtn, kAtn, true, kNever, false);
  co_return Step::Atn;
}

// The time the controller's passes take from the DOS's bus loop in the window that ends then:
// the loop runs with interrupts disabled, so they come when it enables them between bytes.
Nanos ModelDrive::interruptCost(Nanos windowEnd) {
  const int passes = controller_.idlePasses(interruptsSeen_, windowEnd);
  interruptsSeen_ = std::max(interruptsSeen_, windowEnd);
  return static_cast<Nanos>(passes) * DiskController::kPassCpu;
}

Task<ModelDrive::Step> ModelDrive::send(uint8_t value, bool last, Nanos gap) {
  gap += interruptCost(now_ + gap);
  if (co_await delay(gap, true) == WaitResult::Atn) co_return Step::Atn;
  setPort(0);  // CLK let go: ready to send
  if (faults_.stallBeforeByte == bytesTalked_) co_await forever();
  if (co_await until(kData, 0, true, kNever, true) == WaitResult::Atn) co_return Step::Atn;
  Nanos first = timing_.firstBit;
  if (last) {
    // End or identify: hold off until the listener pulses DATA; CLK is taken during the pulse
    // and the bits follow its end.
    if (co_await until(kData, kData, true, kNever, true) == WaitResult::Atn) co_return Step::Atn;
    if (co_await delay(timing_.eoiClk - timing_.react, true) == WaitResult::Atn) {
      co_return Step::Atn;
    }
    setPort(kPortClkOut);
    if (co_await until(kData, 0, true, kNever, true) == WaitResult::Atn) co_return Step::Atn;
    first = timing_.firstBitAfterEoi - timing_.react;
  } else {
    if (co_await delay(timing_.notEoi - timing_.react, true) == WaitResult::Atn) {
      co_return Step::Atn;
    }
    if (faults_.slowTalker) {
      if (co_await delay(faults_.slowTalker, true) == WaitResult::Atn) co_return Step::Atn;
    }
    setPort(kPortClkOut);
  }
  if (co_await sendBits(value, first) == Step::Atn) co_return Step::Atn;
  ++bytesTalked_;
  // The listener's acknowledge: the DOS waits for it as long as ATN stays away.
  if (co_await until(kData, kData, true, kNever, true) == WaitResult::Atn) co_return Step::Atn;
  co_return Step::Done;
}

// Eight bits, least significant first, from CLK pulled: each goes onto DATA shortly before CLK
// is let go, and CLK is pulled again with DATA let go after it.
Task<ModelDrive::Step> ModelDrive::sendBits(uint8_t value, Nanos firstBit) {
  const bool freeze = faults_.stopMidByteAfter >= 0 && bytesTalked_ == faults_.stopMidByteAfter;
  Nanos setup = firstBit;
  for (int bit = 0; bit < 8; ++bit) {
    if (freeze && bit == 4) {
      setPort(0);
      co_await forever();
    }
    const uint8_t data = (value >> bit) & 1 ? 0 : kPortDataOut;
    if (data) {
      if (co_await delay(setup - timing_.bitOnData, true) == WaitResult::Atn) co_return Step::Atn;
      setPort(kPortClkOut | data);
      if (co_await delay(timing_.bitOnData, true) == WaitResult::Atn) co_return Step::Atn;
    } else if (co_await delay(setup, true) == WaitResult::Atn) {
      co_return Step::Atn;
    }
    setPort(data);  // CLK let go: the bit is valid
    if (co_await delay(timing_.bitValid, true) == WaitResult::Atn) co_return Step::Atn;
    setPort(kPortClkOut);
    setup = timing_.bitSetup;
  }
  co_return Step::Done;
}

// ---- Scheduling ----

void ModelDrive::advanceTo(Nanos t) {
  if (off_) return;
  const Nanos end = std::min(t, faults_.vanishAt);
  for (;;) {
    if (inReset_) break;
    if (bootAt_ <= end) {
      now_ = bootAt_;
      bootAt_ = kNever;
      startDos();
      continue;
    }
    if (cpuMode_) {
      runCpu(end, false);
      if (cpuMode_) break;
      continue;
    }
    if (wait_.active && wait_.wakeAt <= end) {
      resume(wait_.wakeAt);
      continue;
    }
    break;
  }
  if (!cpuMode_ && now_ < end) now_ = end;
  serviceJobs(end);
  if (!cpuMode_) controllerTo(end);
  board_->resolve(end);
  if (t >= faults_.vanishAt) vanish();
}

Nanos ModelDrive::runUntilChange(Nanos limit) {
  const Nanos end = std::min(limit, faults_.vanishAt);
  for (;;) {
    if (off_) return kNever;
    Nanos change = 0;
    if (board_->pendingChangeBy(end, &change)) return change;
    uint8_t before = bus_.drivePulls();
    if (inReset_) {
      break;
    } else if (bootAt_ <= end) {
      advanceTo(bootAt_);
    } else if (cpuMode_) {
      if (runCpu(end, true)) continue;
      if (cpuMode_) break;
    } else if (wait_.active && wait_.wakeAt <= end) {
      resume(wait_.wakeAt);
    } else {
      break;
    }
    if (bus_.drivePulls() != before) return now_;
  }
  // Nothing of the drive's own changes the lines before the end; switching off might.
  return faults_.vanishAt <= limit && bus_.drivePulls() != 0 ? faults_.vanishAt : kNever;
}

void ModelDrive::pcChanged(Nanos t) {
  if (off_) return;
  const bool resetLow = (bus_.pcPulls() & kReset) != 0;
  if (resetLow && !inReset_) enterReset(t);
  if (!resetLow && inReset_) leaveReset(t);
  if (!cpuMode_) board_->startAt(board_->cycleOf(t));
  board_->atnChanged(t);
  if (!cpuMode_) evaluateWait(t);
}

// Runs the program in drive RAM while instructions start by limit, but none that would read the
// serial port after it. Returns true when it stopped because its serial port output changed the
// lines.
bool ModelDrive::runCpu(Nanos limit, bool stopOnChange) {
  if (!cpuMode_) return false;
  const DriveBoard::Stop stop = board_->run(board_->cycleOf(limit), stopOnChange);
  if (stop != DriveBoard::Stop::Trap) return stop == DriveBoard::Stop::Changed;
  cpuMode_ = false;
  now_ = board_->timeOf(board_->cycle());
  interruptsChanged(now_);  // the DOS runs with its interrupts enabled
  std::coroutine_handle<> h = cpuReturn_;
  cpuReturn_ = {};
  h.resume();
  return false;
}

void ModelDrive::ramWritten(uint16_t address, uint8_t value, Cycle at) {
  jobWritten(address, value, board_->timeOf(at));
}

void ModelDrive::beforeInstruction(Cycle at) {
  const Nanos t = board_->timeOf(at);
  interruptsChanged(t);
  serviceJobs(t);
  controllerTo(t);
}

// The controller's steps and its motor reach VIA 2's port B, and so the mechanism, as the
// drive's time comes to them: the controller works them out ahead, in closed form.
void ModelDrive::controllerTo(Nanos t) {
  std::deque<DiskController::HeadStep>& steps = controller_.headSteps();
  while (!steps.empty() && steps.front().at <= t) {
    const DiskController::HeadStep& step = steps.front();
    const uint8_t orb = board_->diskVia().orb();
    uint8_t bits = orb;
    if (step.direction != 0) {
      const uint8_t phase = static_cast<uint8_t>((orb + step.direction) & 0x03);
      bits = static_cast<uint8_t>((orb & ~0x03) | phase);
    } else {
      bits = static_cast<uint8_t>((orb & ~0x60) | (step.density << 5));
    }
    board_->writeDiskPort(Via6522::kOrb, bits, board_->cycleOf(step.at));
    steps.pop_front();
  }
  // The motor bit follows the controller when it turns the motor on or off, and is a program's
  // in between.
  // The motor's timeout runs in the controller's passes, which wait while a program has the
  // interrupts off: the motor stays as it is until they come back.
  const bool motor = interruptsMasked() ? motorOn_ : controller_.motorOn(t);
  if (motor != motorOn_) {
    motorOn_ = motor;
    const uint8_t orb = board_->diskVia().orb();
    const uint8_t bits = motor ? static_cast<uint8_t>(orb | DiskMechanism::kMotor)
                               : static_cast<uint8_t>(orb & ~DiskMechanism::kMotor);
    board_->writeDiskPort(Via6522::kOrb, bits, board_->cycleOf(t));
  }
  publishDriveState(motor, steps.empty());
}

// Where the drive's own DOS keeps its controller's state in RAM, for the programs that read it:
// the drive's state ($20: motor running, $40 stepping, 0 off) and the track it takes the head
// to be on ($22).
void ModelDrive::publishDriveState(bool motor, bool still) {
  constexpr uint16_t kDriveState = 0x20, kDriveTrack = 0x22;
  constexpr uint8_t kRunning = 0x20, kStepping = 0x40;
  const uint8_t state = motor ? static_cast<uint8_t>(kRunning | (still ? 0 : kStepping)) : 0;
  if (ram_[kDriveState] != state) ram_[kDriveState] = state;
  if (still) {
    const uint8_t track = static_cast<uint8_t>(board_->mechanism().halfTrack() / 2);
    if (ram_[kDriveTrack] != track) ram_[kDriveTrack] = track;
  }
}

// A job's result changes RAM under a waiting program; the controller's steps and motor change
// what the mechanism gives.
DriveBoard::Cycle ModelDrive::nextEvent() const {
  Nanos next = std::min(jobsDueAt_, controller_.nextHeadEvent(now_));
  return next == kNever ? DriveBoard::kNoCycle : board_->firstCycleFrom(next);
}

// A job stored in the queue by a program in drive RAM: the controller carries it out at its
// passes, with one attempt and no retries (the DOS's recovery is the DOS's own).
void ModelDrive::jobWritten(uint16_t address, uint8_t value, Nanos t) {
  Job& job = jobs_[address];
  if (!(value & 0x80) || job.busy) return;
  job.busy = true;
  job.code = value;
  job.track = ram_[6 + 2 * address];
  job.sector = ram_[7 + 2 * address];
  job.storedAt = t;
  job.heldOff = masked_;
  if (job.heldOff) {
    job.doneAt = kNever;  // until the interrupts come back and the controller's pass with them
    return;
  }
  startJob(address, std::max(t, controllerFreeAt_));
}

void ModelDrive::startJob(int n, Nanos start) {
  Job& job = jobs_[n];
  job.heldOff = false;
  DiskController::Result r{start + 20 * kMilli, 0x01};  // other jobs: done within a pass
  switch (job.code & 0xF0) {
    case 0x80:
      r = controller_.read(job.track, job.sector, start);
      break;
    case 0xB0:
      r = controller_.seek(job.track, start);
      break;
    case 0xC0:
      r = controller_.bump(start);
      break;
    default:
      break;
  }
  job.doneAt = r.at;
  job.result = r.code;
  controllerFreeAt_ = job.doneAt;
  jobsDueAt_ = std::min(jobsDueAt_, job.doneAt);
}

// A program in drive RAM that disables interrupts holds off the controller's passes as well:
// when it enables them again, the pass that came due meanwhile runs at once and takes a job that
// was stored in the meantime.
void ModelDrive::interruptsChanged(Nanos t) {
  const bool masked = interruptsMasked();
  if (masked == masked_) return;
  masked_ = masked;
  if (masked) {
    maskedSince_ = t;
    return;
  }
  controller_.heldOff(maskedSince_, t);
  for (int n = 0; n < 6; ++n) {
    if (jobs_[n].busy && jobs_[n].heldOff) startJob(n, std::max(t, controllerFreeAt_));
  }
}

// The controller finishes jobs while the drive's interrupts are enabled. It runs before every
// drive instruction, so it returns at once until the first job is due.
void ModelDrive::serviceJobs(Nanos t) {
  if (t < jobsDueAt_ || interruptsMasked()) return;
  jobsDueAt_ = kNever;
  for (int n = 0; n < 6; ++n) {
    Job& job = jobs_[n];
    if (!job.busy || job.doneAt > t) continue;
    job.busy = false;
    if ((job.code & 0xF0) == 0x80 && n < 5) {
      controller_.deliver(job.track, job.sector, job.result, &ram_[0x300 + 0x100 * n]);
    }
    ram_[n] = job.result;
    board_->changedUnderCpu();  // a waiting loop sees it
  }
  for (const Job& job : jobs_) {
    if (job.busy) jobsDueAt_ = std::min(jobsDueAt_, job.doneAt);
  }
}

// Ends whatever the DOS and the CPU were doing: the coroutine and its wait, a running program,
// the serial port outputs not yet on the bus.
void ModelDrive::stopDos() {
  main_.reset();
  wait_ = Wait{};
  cpuMode_ = false;
  masked_ = false;
  cpuReturn_ = {};
}

void ModelDrive::startDos() {
  stopDos();
  dos_->reset();
  // The DOS's master copy of the disk's ID, which its jobs compare each header's with ($12-$13):
  // what it reads from the directory track when it starts.
  const DiskId id = diskIdOf(disk_);
  ram_[0x12] = id.id1;
  ram_[0x13] = id.id2;
  board_->releaseReset(now_, false);
  motorOn_ = false;
  board_->writeSerialPort(Via6522::kDdrb, kDosDirection, now_);
  // The disk controller's port as the DOS's initialization sets it: motor and LED off, phase A
  // (the head's own), density of the outer zone; byte-ready to the CPU's SO pin, read mode; port
  // A latched at byte-ready; timer 1 running free at the pass rate (its interrupt is the model's
  // own controller and stays disabled).
  const DriveBoard::Cycle at = board_->cycleOf(now_);
  const uint8_t phase = board_->diskVia().orb() & 0x03;
  board_->writeDiskPort(Via6522::kOrb, static_cast<uint8_t>(0x60 | phase), at);
  board_->writeDiskPort(Via6522::kDdrb, 0x6F, at);
  board_->writeDiskPort(Via6522::kPcr, 0xEE, at);
  board_->writeDiskPort(Via6522::kAcr, 0x41, at);
  board_->writeDiskPort(Via6522::kT1ll, 0x00, at);
  board_->writeDiskPort(Via6522::kT1lh, 0x3A, at);
  board_->writeDiskPort(Via6522::kT1ch, 0x3A, at);
  listening_ = talking_ = addressed_ = workPending_ = false;
  main_ = std::make_unique<Task<void>>(dosMain());
  main_->handle().resume();
}

void ModelDrive::enterReset(Nanos t) {
  stopDos();
  // The serial port's pins are inputs while in reset, pulled up: CLK and DATA are pulled.
  board_->holdReset(t);
  for (Job& job : jobs_) job = Job{};
  jobsDueAt_ = kNever;
  inReset_ = true;
  bootAt_ = kNever;
  now_ = t;
}

void ModelDrive::leaveReset(Nanos t) {
  inReset_ = false;
  // The drive tests and clears its RAM while it starts: a program there is gone.
  std::fill(ram_, ram_ + Dos::kRamSize, 0);
  controller_.start(t + DiskController::kStartAfterReset);
  controllerFreeAt_ = 0;
  // The DOS's first instructions pull DATA and hold it while it tests RAM and ROM: busy.
  board_->releaseReset(t, false);
  board_->writeSerialPort(Via6522::kDdrb, kDosDirection, t);
  board_->writeSerialPort(Via6522::kOrb, kPortDataOut, t);
  bootAt_ = t + timing_.boot;
  now_ = t;
}

void ModelDrive::vanish() {
  stopDos();
  off_ = true;
  board_->switchOff(faults_.vanishAt);
}

}  // namespace sim
