#include "sim/simpc.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "console/run_end.h"
#include "sim/bus/cable.h"

namespace simhost {

using sim::cable::pullsOfControl;

const std::vector<PcPreset>& pcPresets() {
  // Port accesses cost about a microsecond on every PC (the ISA bus, or its emulation on an
  // LPC or PCIe parallel port); the loops scale with the processor. The interval timer is read
  // through its ports (a latch and two reads) up to the 486, from its time-stamp counter since.
  static const std::vector<PcPreset> presets = {
      {"xt", "8088 at 4.77 MHz: too slow for high-speed mode", 4000, 4000, 6000, 3000, 150000,
       12000},
      {"286", "80286 at 12 MHz", 700, 560, 500, 1000, 60000, 4000},
      {"386", "80386DX at 33 MHz", 200, 160, 150, 1000, 20000, 3500},
      {"486", "80486DX2 at 66 MHz", 40, 30, 30, 1000, 5000, 3000},
      {"pentium", "Pentium at 166 MHz", 8, 6, 8, 1000, 2000, 100},
      {"modern", "a current PC with a parallel port card", 0.3, 0.25, 0.5, 1000, 1000, 20},
  };
  return presets;
}

const PcPreset* findPreset(const std::string& name) {
  for (const PcPreset& p : pcPresets()) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

SimPc::SimPc(SimConfig config, std::unique_ptr<host::FrontEnd> frontEnd)
    : config_(std::move(config)), frontEnd_(std::move(frontEnd)), random_(config_.seed) {
  for (uint16_t base : config_.lpt) {
    if (base) ports_.push_back({base, config_.cable && base == config_.cableBase, 0});
  }
  if (config_.cable && !portAt(config_.cableBase, nullptr)) {
    ports_.push_back({config_.cableBase, true, 0});
  }
  if (!config_.vcdPath.empty() && vcd_.open(config_.vcdPath)) {
    bus_.setObserver(
        [this](sim::Nanos at, uint8_t pc, uint8_t drive) { vcd_.change(at, pc, drive); });
    vcd_.change(0, bus_.pcPulls(), bus_.drivePulls());
  }
  if (!config_.logPath.empty()) log_ = std::fopen(config_.logPath.c_str(), "w");
  if (!config_.screensDir.empty())
    screens_ = std::make_unique<host::ScreenDumper>(config_.screensDir);
  if (config_.cable) bus_.setPc(pullsOfControl(control_), 0);
  if (config_.busDevice)
    busDevice_ = std::make_unique<sim::ListenerDevice>(bus_, config_.busDevice);
  if (config_.drive) {
    drive_ = sim::makeDrive(bus_, std::move(config_.disk), config_.faults,
                            config_.rom.empty() ? nullptr : &config_.rom, config_.surface,
                            config_.g64 ? &*config_.g64 : nullptr);
  }
  scheduleStall();
  readsToFlip_ = nextFlip();
}

SimPc::~SimPc() {
  vcd_.close();
  if (log_) std::fclose(log_);
}

void SimPc::log(const char* format, ...) {
  if (!log_) return;
  std::fprintf(log_, "%.6f ", seconds());
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fputc('\n', log_);
}

// Also called by endRun, whose std::exit does not destroy the harness's local SimPc; the files
// must therefore be closed or flushed here and not left to the destructor.
void SimPc::finish(int code) {
  log("exit %d control %02x", code, control_);
  for (const std::string& f : faults_) std::fprintf(stderr, "rivlane-sim: fault: %s\n", f.c_str());
  vcd_.close();
  if (log_) std::fflush(log_);
  frontEnd_->restore();
}

void SimPc::endRun(int code, const char* message) {
  std::fflush(stdout);
  finish(code);
  std::fprintf(stderr, "rivlane-sim: %s\n", message);
  std::exit(code);
}

// Only records the fault; the call that made it goes on as usual.
void SimPc::checkInterrupts(const char* what) {
  if (interrupts_) return;
  std::string fault = std::string(what) + " with interrupts disabled";
  log("fault %s", fault.c_str());
  faults_.push_back(fault);
}

// The clock holds whole nanoseconds, so the rest is carried. Four costs of 0.3 ns move it by 1 ns
// on the fourth and leave 0.2.
void SimPc::advance(double ns) {
  fraction_ += ns;
  double whole = std::floor(fraction_);
  fraction_ -= whole;
  now_ += static_cast<sim::Nanos>(whole);
  stallIfDue();
}

double SimPc::portNs() const {
  return config_.portNs > 0 ? config_.portNs : config_.preset.portNs;
}

void SimPc::accessCost() {
  double ns = portNs();
  if (config_.jitterNs > 0) {
    ns += std::uniform_real_distribution<double>(0.0, config_.jitterNs)(random_);
  }
  advance(ns);
}

// Stalls come as a Poisson process: the time to the next one is exponential. Periodic ones keep
// their beat, unless the PC stood still for a key meanwhile.
void SimPc::scheduleStall() {
  if (!config_.stalls.on()) return;
  if (config_.stalls.periodic) {
    const auto every = static_cast<sim::Nanos>(config_.stalls.everyNs);
    // The beat holds while less than one period has passed since the last due time: due at 5.0 s,
    // handled at 5.05 s, every second, the next is at 6.0 s. After a longer gap it restarts from
    // now.
    const bool beat = nextStall_ != sim::kNever && nextStall_ + every > now_;
    nextStall_ = (beat ? nextStall_ : now_) + every;
    return;
  }
  const double gap = std::exponential_distribution<double>(1.0 / config_.stalls.everyNs)(random_);
  nextStall_ = now_ + static_cast<sim::Nanos>(gap);
}

// The PC stands still for the stall's length. An interrupt's stall that falls while the program
// has interrupts disabled waits for them, and several such collapse into one, as a held
// interrupt request does.
void SimPc::stallIfDue() {
  // Loops because a stall can carry the clock past the next one. It adds to now_ directly, since
  // advance() would call back into this method.
  while (now_ >= nextStall_) {
    if (config_.stalls.smi || interrupts_) {
      now_ += static_cast<sim::Nanos>(config_.stalls.lengthNs);
    } else {
      stallHeld_ = true;
    }
    scheduleStall();
  }
}

void SimPc::disableInterrupts() {
  if (interrupts_) interruptsOffSince_ = now_;
  interrupts_ = false;
}

void SimPc::enableInterrupts() {
  // Measured before a held stall is paid below, so that stall does not count as time with
  // interrupts off.
  if (!interrupts_)
    longestInterruptsOff_ = std::max(longestInterruptsOff_, now_ - interruptsOffSince_);
  interrupts_ = true;
  if (!stallHeld_) return;
  stallHeld_ = false;
  now_ += static_cast<sim::Nanos>(config_.stalls.lengthNs);
  stallIfDue();
}

// How many single reads until the next flipped one: every N-th, or at random with the given
// chance (a geometric count); 0 when nothing is flipped.
uint64_t SimPc::nextFlip() {
  if (config_.flipEvery) return config_.flipEvery;
  if (config_.flipChance <= 0) return 0;
  // Handled apart because std::geometric_distribution requires a probability below 1. It counts
  // the misses before a hit, hence the 1 added below.
  if (config_.flipChance >= 1) return 1;
  return 1 + std::geometric_distribution<uint64_t>(config_.flipChance)(random_);
}

// The reads are counted before a burst too (a poll that skips ahead counts them in one step); a
// flip that falls due then is let go.
bool SimPc::flipDue() {
  if (config_.flipUntil > 0 && now_ >= config_.flipUntil) readsToFlip_ = 0;
  if (readsToFlip_ == 0 || --readsToFlip_ > 0) return false;
  readsToFlip_ = nextFlip();
  return now_ >= config_.flipFrom;
}

SimPc::Port* SimPc::portAt(uint16_t address, int* offset) {
  for (Port& p : ports_) {
    // A port spans three addresses: data, status and control. For base 0x378, 0x37A gives offset
    // 2.
    if (address >= p.base && address <= p.base + 2) {
      if (offset) *offset = address - p.base;
      return &p;
    }
  }
  return nullptr;
}

// The drive runs only when asked, so this must come before the lines are read or changed.
void SimPc::sync() {
  if (drive_) drive_->advanceTo(now_);
}

uint8_t SimPc::readValue(uint16_t address, bool noisy) {
  int offset = 0;
  Port* p = portAt(address, &offset);
  if (!p) return 0xFF;  // nothing answers at this address
  switch (offset) {
    case 0:
      return p->data;
    case 1:
      return sim::cable::statusRead(p->data, p->cable);
    default: {
      if (!p->cable) return sim::cable::unpluggedControlRead(control_);
      uint8_t v = sim::cable::controlRead(control_, bus_.pulled());
      // The order of the test matters: flipDue() counts a read, and stable polls must not use up
      // the count.
      if (noisy && flipDue()) v ^= sim::cable::kDataBit;
      return v;
    }
  }
}

uint8_t SimPc::inPort(uint16_t port) {
  sync();
  uint8_t v = readValue(port, true);
  accessCost();
  return v;
}

void SimPc::outPort(uint16_t port, uint8_t value) {
  sync();
  int offset = 0;
  Port* p = portAt(port, &offset);
  if (p && offset == 0) p->data = value;
  if (p && offset == 2) {
    control_ = value;
    if (p->cable) {
      bus_.setPc(pullsOfControl(value), now_);
      // The second device answers first, so that the drive sees the lines as it left them.
      if (busDevice_) busDevice_->pcChanged();
      if (drive_) drive_->pcChanged(now_);
    }
  }
  accessCost();
}

void SimPc::spin(uint32_t iterations) {
  advance(iterations * config_.preset.spinNs);
}

void SimPc::waitNs(uint32_t ns) {
  advance(ns / config_.timerSpeedup);
}

// The timer runs timerSpeedup times too fast where a test asks for it, as waitNs does.
uint64_t SimPc::clockNs() {
  advance(config_.preset.timerReadNs);
  return static_cast<uint64_t>(static_cast<double>(now_) * config_.timerSpeedup);
}

void SimPc::countdown(uint16_t iterations) {
  advance(iterations * config_.preset.countdownNs);
}

PollResult SimPc::poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable) {
  return pollLoop(port, mask, want, true, limit, stable);
}

PollResult SimPc::pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                            bool stable) {
  return pollLoop(port, mask, held, false, limit, stable);
}

// Reads as the real loop would, but where no line can change before the drive's next change of
// its outputs, the reads in between are taken in one step: they would all have seen the same.
// Only the drive can change the lines while the PC polls: the second device on the bus moves its
// lines only when the PC moves its own, so its pulls stand through the whole poll (and without a
// drive nothing changes at all). A step ends before the next flipped read, so that it is read,
// and at the next stall, so that the reads after it see the lines as they are then.
PollResult SimPc::pollLoop(uint16_t port, uint8_t mask, uint8_t value, bool equal, uint32_t limit,
                           bool stable) {
  const double iterationNs = (stable ? 2 : 1) * portNs() + config_.preset.pollOverheadNs;
  int offset = 0;
  Port* p = portAt(port, &offset);
  const bool skippable = p && p->cable && offset == 2;
  const bool flips = !stable && readsToFlip_ > 0;
  PollResult r{0, 0, false};
  sync();
  r.last = readValue(port, !stable);
  advance(iterationNs);
  for (;;) {
    r.reached = ((r.last & mask) == value) == equal;
    if (r.reached || r.repeats >= limit) return r;
    const uint64_t remaining = limit - r.repeats;
    uint64_t unchanged = 0;
    if (skippable) {
      const sim::Nanos lastRead =
          now_ + static_cast<sim::Nanos>(static_cast<double>(remaining - 1) * iterationNs);
      const sim::Nanos change = drive_ ? drive_->runUntilChange(lastRead) : sim::kNever;
      unchanged = change == sim::kNever
                      ? remaining
                      : (change <= now_ ? 0
                                        : static_cast<uint64_t>(std::ceil(
                                              static_cast<double>(change - now_) / iterationNs)));
      unchanged = std::min(unchanged, remaining);
      if (flips) unchanged = std::min(unchanged, readsToFlip_ - 1);
      if (nextStall_ != sim::kNever && nextStall_ > now_) {
        unchanged = std::min(
            unchanged,
            static_cast<uint64_t>(std::ceil(static_cast<double>(nextStall_ - now_) / iterationNs)));
      }
    }
    if (unchanged > 0) {
      if (flips) readsToFlip_ -= unchanged;
      advance(static_cast<double>(unchanged) * iterationNs);
      r.repeats += static_cast<uint32_t>(unchanged);
      if (r.repeats >= limit) return r;
    }
    ++r.repeats;
    sync();
    r.last = readValue(port, !stable);
    advance(iterationNs);
  }
}

uint16_t SimPc::biosLptBase(int index) {
  return index >= 0 && index < 3 ? config_.lpt[index] : 0;
}

int SimPc::dosSeconds() {
  // The DOS clock advances with the timer tick, 18.2 times a second.
  constexpr double kTickNs = 1e9 * 65536.0 / 1193182.0;
  // Rounds down to a whole tick of about 54.9 ms before taking the second. Started at 00:00:00,
  // 1.00 s is tick 18, or 0.989 s, and still gives 0; 1.05 s is tick 19 and gives 1.
  double t = static_cast<double>(config_.clockStartSeconds) * 1e9 + static_cast<double>(now_);
  double ticks = std::floor(t / kTickNs);
  long long second = static_cast<long long>(ticks * kTickNs / 1e9);
  advance(config_.preset.clockReadNs);
  return static_cast<int>(second % 60);
}

void SimPc::delayMs(unsigned ms) {
  checkInterrupts("millisecond wait");
  advance(ms * 1e6 + 1000.0);
}

void SimPc::toneOn(unsigned hz) {
  log("tone %u", hz);
  tones_.push_back({seconds(), hz});
}

void SimPc::toneOff() {
  log("tone off");
  tones_.push_back({seconds(), 0});
}

void SimPc::clearScreen() {
  checkInterrupts("console output");
  frontEnd_->model().clear();
  frontEnd_->screenChanged();
}

void SimPc::gotoXY(int column, int row) {
  checkInterrupts("console output");
  frontEnd_->model().gotoXY(column, row);
  frontEnd_->screenChanged();
}

void SimPc::consoleWrite(const char* text, size_t length) {
  checkInterrupts("console output");
  host::writeTextMode(frontEnd_->model(), text, length);
  frontEnd_->written(text, length);
}

// Unlike the other screen calls, this one is allowed with interrupts disabled and records no
// fault.
void SimPc::pokeScreen(unsigned offset, uint8_t value) {
  frontEnd_->model().poke(offset, value);
  frontEnd_->screenChanged();
}

bool SimPc::keyWaiting() {
  // The cost lets a loop that only waits for a key move the clock, so that a key scripted for a
  // later second comes due.
  advance(portNs());
  return frontEnd_->keyWaiting(seconds());
}

int SimPc::readKey() {
  checkInterrupts("keyboard wait");
  if (screens_) screens_->dump(frontEnd_->model());
  host::TypedKey key = frontEnd_->readKey(seconds());
  if (key.code < 0) endRun(3, "the keys ran out while the program waited for a key");
  sim::Nanos at = static_cast<sim::Nanos>(key.typedAt * 1e9);
  // Jumps forward only; a key typed earlier leaves the clock alone. The jump bypasses advance(),
  // so no stall is charged for the wait.
  if (at > now_) {
    now_ = at;
    scheduleStall();  // what stalled while the PC waited for the key stalled nothing
  }
  return key.code;
}

int SimPc::readWord(char* buffer, size_t capacity) {
  checkInterrupts("console input");
  double typedAt = 0;
  int n = frontEnd_->readWord(buffer, capacity, seconds(), &typedAt);
  // Ends the run as readKey does, but no screen is dumped here.
  if (n < 0) endRun(3, "the keys ran out while the program waited for a word");
  sim::Nanos at = static_cast<sim::Nanos>(typedAt * 1e9);
  if (at > now_) {
    now_ = at;
    scheduleStall();
  }
  return n;
}

int SimPc::fileOpenRead(const char* name) {
  checkInterrupts("file access");
  return files_.openRead(name);
}
// The program creates one kind of file: the image of an import. Until it is closed, a signal that
// ends the run names it as incomplete.
int SimPc::fileCreate(const char* name) {
  checkInterrupts("file access");
  const int handle = files_.create(name);
  if (handle >= 0) {
    imageHandle_ = handle;
    host::runImageOpened(name);
  }
  return handle;
}
long SimPc::fileRead(int handle, void* buffer, size_t length) {
  checkInterrupts("file access");
  return files_.read(handle, buffer, length);
}
long SimPc::fileWrite(int handle, const void* data, size_t length) {
  checkInterrupts("file access");
  return files_.write(handle, data, length);
}
bool SimPc::fileSeek(int handle, uint32_t offset) {
  checkInterrupts("file access");
  return files_.seek(handle, offset);
}
bool SimPc::fileSeekEnd(int handle) {
  checkInterrupts("file access");
  return files_.seekEnd(handle);
}
bool SimPc::fileClose(int handle) {
  checkInterrupts("file access");
  if (handle >= 0 && handle == imageHandle_) {
    imageHandle_ = -1;
    host::runImageClosed();
  }
  return files_.close(handle);
}
bool SimPc::fileRemove(const char* name) {
  checkInterrupts("file access");
  return files_.remove(name);
}
int SimPc::fileOpenRewrite(const char* name) {
  checkInterrupts("file access");
  return files_.openRewrite(name);
}
bool SimPc::fileEndRewrite(int handle, bool keep) {
  checkInterrupts("file access");
  return files_.endRewrite(handle, keep);
}

}  // namespace simhost
