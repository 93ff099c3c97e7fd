/*
 * Gives the program its port loops, delays, screen, keys and files on Linux. PortLoops polls the
 * port and times short countdowns; LinuxPlatform hands itself to it as the source of time, sleep
 * and long-wait notices, so a poll that lasts can stop spinning and give real-time scheduling back
 * for a while. Screen calls change the front end's model first and then notify it. Timed sections
 * run from disableInterrupts to enableInterrupts, and the interrupts_ flag they share also tells
 * longWait whether there is a section to suspend.
 */
#include "linux_platform.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "clock.h"
#include "exit_signals.h"

namespace linuxhost {

// A stable read repeats pairs until both bytes of one agree, for at most kStablePairs + 1 pairs;
// after that the last byte read is returned even though it was not confirmed.
uint8_t PortLoops::read(uint16_t port, bool stable) {
  uint8_t value = 0;
  for (uint32_t pair = 0; !sample(port, stable, value) && pair < kStablePairs; ++pair) {
  }
  return value;
}

bool PortLoops::sample(uint16_t port, bool stable, uint8_t& value) {
  value = ports_.in(port);
  if (!stable) return true;
  const uint8_t second = ports_.in(port);
  const bool agreed = value == second;
  value = second;
  return agreed;
}

// Ends when the masked bits equal `value` (untilEqual) or stop being equal to it. The limit counts
// repeats after the first sample, so a limit of 0 still samples once. A match on the final sample
// leaves repeats equal to limit, so only `reached` tells success from a timeout.
template <bool untilEqual>
PollResult PortLoops::loop(uint16_t port, uint8_t mask, uint8_t value, uint32_t limit,
                           bool stable) {
  PollResult result{0, 0, false};
  // The clock is first looked at after kClockEvery repeats: most polls (every bit) end sooner.
  uint64_t start = 0;
  for (;;) {
    const bool seen = sample(port, stable, result.last);
    if (seen && ((result.last & mask) == value) == untilEqual) {
      result.reached = true;
      return result;
    }
    if (result.repeats == limit) return result;
    ++result.repeats;
    if (!patience_ || result.repeats % kClockEvery != 0) continue;
    const uint64_t now = patience_->nowNs();
    if (result.repeats == kClockEvery) {
      start = now;
    } else if (now - start >= kSpinNs) {
      return waitOn<untilEqual>(port, mask, value, limit, stable, start, result);
    }
  }
}

template <bool untilEqual>
PollResult PortLoops::waitOn(uint16_t port, uint8_t mask, uint8_t value, uint32_t limit,
                             bool stable, uint64_t start, PollResult result) {
  // `start` is the time of repeat kClockEvery.
  const double nsPerRepeat = static_cast<double>(patience_->nowNs() - start) /
                             static_cast<double>(result.repeats - kClockEvery);
  // The repeats still allowed are turned into time at the pace measured so far: if 1,000 repeats
  // took 2 ms, each counts 2,000 ns, and a limit 50,000 repeats past kClockEvery puts the deadline
  // 100 ms after start. The divisor is not zero, since loop calls this only at a later multiple of
  // kClockEvery.
  const double deadline =
      static_cast<double>(start) + nsPerRepeat * static_cast<double>(limit - kClockEvery);
  bool givenBack = false;
  for (;;) {
    uint64_t now = patience_->nowNs();
    if (static_cast<double>(now) >= deadline) {
      result.repeats = limit;
      break;
    }
    if (!givenBack && now - start >= kHoldNs) {
      patience_->longWait(true);
      givenBack = true;
    }
    const double left = deadline - static_cast<double>(now);
    const uint64_t sleep = givenBack ? kLongSleepNs : kShortSleepNs;
    // The sleep is cut to the time left and a sample follows it, so a change during the last sleep
    // is still seen before the deadline ends the wait.
    patience_->sleepNs(left < static_cast<double>(sleep) ? static_cast<uint64_t>(left) : sleep);
    const bool seen = sample(port, stable, result.last);
    const double waited =
        kClockEvery + static_cast<double>(patience_->nowNs() - start) / nsPerRepeat;
    // Time is turned back into repeats, so the caller gets a count on the same scale as from
    // spinning; the cap keeps it within the limit.
    result.repeats = waited < limit ? static_cast<uint32_t>(waited) : limit;
    if (seen && ((result.last & mask) == value) == untilEqual) {
      result.reached = true;
      break;
    }
  }
  // Both ways out of the loop pass here, so a section that was given back is taken again before
  // the caller goes on.
  if (givenBack) patience_->longWait(false);
  return result;
}

PollResult PortLoops::poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable) {
  PollResult r = loop<true>(port, mask, want, limit, stable);
  if (patience_) due_ = static_cast<double>(patience_->nowNs());
  return r;
}

PollResult PortLoops::pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                                bool stable) {
  PollResult r = loop<false>(port, mask, held, limit, stable);
  if (patience_) due_ = static_cast<double>(patience_->nowNs());
  return r;
}

uint8_t PortLoops::in(uint16_t port) {
  uint8_t value = ports_.in(port);
  // An access is charged as one tick, so the next countdown allows for it; until a spin has been
  // measured, tickNs_ is 0 and adds nothing.
  due_ += tickNs_;
  return value;
}

void PortLoops::out(uint16_t port, uint8_t value) {
  ports_.out(port, value);
  due_ += tickNs_;
}

void PortLoops::spin(uint32_t iterations) {
  const uint64_t since = patience_ ? patience_->nowNs() : 0;
  for (uint32_t i = 0; i < iterations; ++i) ports_.tick();
  measureTicks(iterations, since);
}

// The least cost seen: a pause can only make a spin longer.
void PortLoops::measureTicks(uint32_t iterations, uint64_t since) {
  if (!patience_ || iterations < kMeasuredSpin) return;
  const double ns = static_cast<double>(patience_->nowNs() - since) / iterations;
  if (tickNs_ == 0 || ns < tickNs_) tickNs_ = ns;
}

void PortLoops::countdown(uint16_t iterations) {
  if (!patience_ || tickNs_ == 0) {
    for (uint16_t n = iterations; n != 0; --n) ports_.tick();
    return;
  }
  const double now = static_cast<double>(patience_->nowNs());
  // Small delays are made up rather than added: with a tick of 500 ns and due_ 300 ns behind, a
  // countdown of 10 waits 4,700 ns, not 5,000. Beyond kFreshNs the old due time is dropped and the
  // count starts from now.
  if (now - due_ > kFreshNs) due_ = now;
  due_ += tickNs_ * iterations;
  while (static_cast<double>(patience_->nowNs()) < due_) {
  }
}

LinuxPlatform::LinuxPlatform(PortAccess& ports, Realtime& realtime, Speaker& speaker,
                             host::FrontEnd& frontEnd, std::array<uint16_t, 3> biosTable)
    : ports_(ports),
      loops_(ports, this),
      realtime_(realtime),
      speaker_(speaker),
      frontEnd_(frontEnd),
      bios_(biosTable),
      start_(std::chrono::steady_clock::now()) {}

void LinuxPlatform::waitNs(uint32_t ns) {
  const uint64_t until = monotonicNs() + ns;
  while (monotonicNs() < until) {
  }
}

uint64_t LinuxPlatform::clockNs() {
  return monotonicNs();
}

void LinuxPlatform::disableInterrupts() {
  // Calls do not nest: a second disable is ignored, and one enable ends the section, which keeps
  // enter and leave paired.
  if (!interrupts_) return;
  interrupts_ = false;
  realtime_.enter();
}

void LinuxPlatform::enableInterrupts() {
  if (interrupts_) return;
  realtime_.leave();
  interrupts_ = true;
}

uint16_t LinuxPlatform::biosLptBase(int index) {
  return index >= 0 && index < 3 ? bios_[static_cast<size_t>(index)] : 0;
}

int LinuxPlatform::dosSeconds() {
  time_t now = time(nullptr);
  tm local{};
  if (!localtime_r(&now, &local)) return static_cast<int>(now % 60);
  return std::min(local.tm_sec, 59);  // a leap second reads as 59
}

void LinuxPlatform::delayMs(unsigned ms) {
  frontEnd_.flush();  // what was written before a wait is on the screen during it
  linuxhost::sleepNs(uint64_t{ms} * 1'000'000);
  realtime_.waited();
}

void LinuxPlatform::clearScreen() {
  frontEnd_.model().clear();
  frontEnd_.screenChanged();
}

void LinuxPlatform::gotoXY(int column, int row) {
  frontEnd_.model().gotoXY(column, row);
  frontEnd_.screenChanged();
}

void LinuxPlatform::consoleWrite(const char* text, size_t length) {
  host::writeTextMode(frontEnd_.model(), text, length);
  frontEnd_.written(text, length);
}

void LinuxPlatform::pokeScreen(unsigned offset, uint8_t value) {
  frontEnd_.model().poke(offset, value);
  frontEnd_.screenChanged();
}

bool LinuxPlatform::keyWaiting() {
  return frontEnd_.keyWaiting(secondsSinceStart());
}

int LinuxPlatform::readKey() {
  host::TypedKey key = frontEnd_.readKey(secondsSinceStart());
  realtime_.waited();
  if (key.code < 0) throw InputEnded{};
  return key.code;
}

int LinuxPlatform::readWord(char* buffer, size_t capacity) {
  double typedAt = 0;
  int length = frontEnd_.readWord(buffer, capacity, secondsSinceStart(), &typedAt);
  realtime_.waited();
  return length;
}

int LinuxPlatform::fileCreate(const char* name) {
  int handle = files_.create(name);
  if (handle >= 0) {
    // One handle is remembered, so a later create replaces it as the image reported at exit.
    imageHandle_ = handle;
    exitImageOpened(name);
  }
  return handle;
}

bool LinuxPlatform::fileClose(int handle) {
  // -1 means no image is open, so a close of -1 must not match it.
  if (handle >= 0 && handle == imageHandle_) {
    imageHandle_ = -1;
    exitImageClosed();
  }
  return files_.close(handle);
}

uint64_t LinuxPlatform::nowNs() {
  return monotonicNs();
}

void LinuxPlatform::sleepNs(uint64_t ns) {
  // Without the qualifier the name would find this member and call itself without end.
  linuxhost::sleepNs(ns);
}

// Only a timed section is given back and taken again; with interrupts enabled there is none.
void LinuxPlatform::longWait(bool begins) {
  // interrupts_ stays false during the pause, so the enableInterrupts that follows still leaves
  // the section.
  if (interrupts_) return;
  if (begins) {
    realtime_.leave();
  } else {
    realtime_.enter();
  }
}

double LinuxPlatform::secondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

}  // namespace linuxhost
