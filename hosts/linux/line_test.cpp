/*
 * Tests the cable line by line by writing the port's registers and reading back what the lines do.
 * The loop-back comes first because atn() uses its outcome to explain a silent drive. The reset
 * follows and waits for the drive to let go, since the CLK and DATA checks need lines that nobody
 * else holds. Each step adds to one shared result, and time comes from the LineTestClock passed
 * in.
 */
#include "line_test.h"

#include <cstdio>

#include "clock.h"
#include "linux_platform.h"

namespace linuxhost {

namespace {

// The cable: control bits 0 ATN, 1 CLK, 3 DATA pulled by a 1, bit 2 RESET pulled by
// a 0; bits 1 and 3 read 1 while CLK or DATA is low; data bit 0 looped back to status bit 3.
constexpr uint8_t kAtn = 0x01, kClk = 0x02, kReset = 0x04, kData = 0x08;
constexpr uint8_t kAllReleased = kReset;
constexpr uint8_t kLoopOut = 0x01, kLoopIn = 0x08;

constexpr unsigned kResetMs = 100;
constexpr double kStartUpSeconds = 3.0;      // a 1541 lets go after about a second
constexpr double kAtnAnswerSeconds = 0.010;  // the bus allows 1 ms
constexpr double kAtnLetGoSeconds = 0.100;

const char kPushPull[] =
    "    or this port's control pins are push-pull: they drive the lines high, so that the\n"
    "    drive's pulls never show. Such a port must not be wired to the bus without\n"
    "    open-collector drivers (see the README).\n";

class Tester {
 public:
  // The three registers lie side by side: base 0x378 gives data 0x378, status 0x379 and control
  // 0x37A.
  Tester(PortAccess& ports, uint16_t base, const LineTestClock& clock)
      : ports_(ports),
        loops_(ports),
        data_(base),
        status_(static_cast<uint16_t>(base + 1)),
        control_(static_cast<uint16_t>(base + 2)),
        clock_(clock) {}

  LineTestResult run() {
    loopBack();
    reset();
    released(kClk, "CLK");
    released(kData, "DATA");
    pulledByPc(kClk, "CLK");
    pulledByPc(kData, "DATA");
    atn();
    // Reached after failed checks too, so the bus is left released whatever was found.
    ports_.out(control_, kAllReleased);
    ports_.out(data_, 0);
    if (result_.failed == 0) {
      say("All lines O.K.: the cable, the port and the drive answer as they should.\n");
    } else {
      say(std::to_string(result_.failed) + " of " + std::to_string(result_.checks) +
          " checks failed.\n");
    }
    return result_;
  }

 private:
  void say(const std::string& text) { result_.report += text; }
  // `meaning` has to bring its own line ends; it is added only on failure.
  void check(bool ok, const std::string& what, const std::string& meaning) {
    ++result_.checks;
    if (ok) {
      say(what + " O.K.\n");
    } else {
      ++result_.failed;
      say(what + " FAILED:\n" + meaning);
    }
  }

  // Two reads that agree, as the program reads the lines.
  uint8_t lines() { return loops_.read(control_, true); }
  // Waits at most `seconds` until (lines & mask) == want; the time it took, or -1.
  double waitFor(uint8_t mask, uint8_t want, double seconds) {
    // The lines are read after `now` is taken and before the limit is tested, so there is a last
    // look even when the process was paused past the limit. With a limit of 0.010 s and a pause
    // until 0.050 s, a line that has changed by then still counts and 0.050 is returned.
    const double start = clock_.seconds();
    for (;;) {
      const double now = clock_.seconds();
      if ((lines() & mask) == want) return now - start;
      if (now - start > seconds) return -1;
    }
  }

  void loopBack() {
    // The 1 shows that the input follows the output, and the zeros around it that it is not stuck
    // high: a stuck input reads 1 1 1 and fails.
    const uint8_t steps[3] = {0, kLoopOut, 0};
    std::string seen;
    bool ok = true;
    for (uint8_t out : steps) {
      ports_.out(data_, out);
      clock_.sleepMs(1);
      const bool in = (ports_.in(status_)&kLoopIn) != 0;
      ok = ok && in == (out != 0);
      seen += in ? '1' : '0';
    }
    loopBackFailed_ = !ok;
    check(ok,
          "Loop-back (data bit 0, pin 2, to status bit 3, pin 15): wrote 0 1 0, read " +
              std::string{seen[0], ' ', seen[1], ' ', seen[2]} + ".",
          "    the cable is not plugged into this port, or it is not a Kibra cable\n"
          "    (pins 2 and 15 of its DB-25 plug are not wired together).\n");
  }

  void reset() {
    ports_.out(control_, 0x00);  // RESET pulled, the others released
    clock_.sleepMs(kResetMs);
    ports_.out(control_, kAllReleased);
    const double start = clock_.seconds();
    // `held` collects each line seen low at any time, while `letGo` stays -1 until both are free.
    uint8_t held = 0;
    double letGo = -1;
    for (;;) {
      const uint8_t now = lines() & (kClk | kData);
      held |= now;
      const double t = clock_.seconds() - start;
      // While nothing has been seen yet, free lines end the loop only after 50 ms, so that a drive
      // that pulls a little late is not missed. If DATA is low at first and free at 0.90 s, held
      // is 0x08 and letGo 0.90.
      if (now == 0 && (held != 0 || t > 0.05)) {
        letGo = t;
        break;
      }
      if (t > kStartUpSeconds) break;
    }
    char text[160];
    // Has to be tested before letGo, which is set in this case as well.
    if (held == 0) {
      snprintf(text, sizeof text,
               "RESET pulled for %u ms and released: no line moved (a 1541 holds DATA for about a "
               "second while it starts up).\n",
               kResetMs);
    } else if (letGo >= 0) {
      snprintf(text, sizeof text,
               "RESET pulled for %u ms and released: the drive held %s for %.2f s while it "
               "started up, then let go.\n",
               kResetMs,
               held == (kClk | kData) ? "CLK and DATA"
               : held == kClk         ? "CLK"
                                      : "DATA",
               letGo);
    } else {
      snprintf(text, sizeof text,
               "RESET pulled for %u ms and released: a line is still held %.0f s later.\n",
               kResetMs, kStartUpSeconds);
    }
    say(text);
  }

  // The PC pulls nothing here, so a 1 in `bit` means that the line is held low elsewhere.
  void released(uint8_t bit, const char* name) {
    ports_.out(control_, kAllReleased);
    const bool ok = (lines() & bit) == 0;
    check(ok, std::string(name) + " released by the PC: reads " + (ok ? "high." : "low."),
          std::string("    something holds ") + name +
              " low: the drive (busy or hung: switch it off and on),\n"
              "    a short to ground in the cable, or a port that reads its control pins "
              "wrongly.\n");
  }

  // For CLK this writes 0x06 and expects bit 1 set, then writes 0x04 and expects it clear. Both
  // halves are needed, since a bit that never changes would pass one of them.
  void pulledByPc(uint8_t bit, const char* name) {
    ports_.out(control_, static_cast<uint8_t>(kAllReleased | bit));
    const bool low = (lines() & bit) != 0;
    ports_.out(control_, kAllReleased);
    const bool high = (lines() & bit) == 0;
    std::string what = std::string(name) + " pulled by the PC: reads " + (low ? "low" : "high") +
                       ", released again: reads " + (high ? "high." : "low.");
    // The explanation follows `low` alone: if the pull itself was not seen, the second reading
    // says nothing about the drive.
    check(low && high, what,
          low ? std::string("    ") + name +
                    " stays low once released: the drive holds it, or the cable shorts it.\n"
              : "    the port does not read its control pins back: set it to SPP or PS/2\n"
                "    (\"bidirectional\") in the BIOS set-up, or it is no standard port.\n");
  }

  void atn() {
    // Writes 0x07, which leaves DATA released by the PC, so that a low DATA can be taken as the
    // drive's answer.
    ports_.out(control_, static_cast<uint8_t>(kAllReleased | kAtn | kClk));
    const double answer = waitFor(kData, kData, kAtnAnswerSeconds);
    // Released before the answer is judged, so that the early return below leaves the lines free
    // too.
    ports_.out(control_, kAllReleased);
    const double letGo = answer >= 0 ? waitFor(kData, 0, kAtnLetGoSeconds) : -1;
    char what[160];
    if (answer < 0) {
      snprintf(what, sizeof what, "ATN pulled (with CLK): no answer on DATA within %.0f ms.",
               kAtnAnswerSeconds * 1000);
      check(false, what,
            loopBackFailed_
                ? "    the cable is not plugged in (the loop-back failed), or no drive is on it.\n"
                : "    no drive answers: it is switched off, or not connected (the DIN plug,\n"
                  "    the cable);\n" +
                      std::string(kPushPull));
      return;
    }
    // The added 0.01 ms keeps the printed bound from being rounded below the measured time: 0.004
    // ms prints as 0.01, not 0.00.
    snprintf(what, sizeof what,
             "ATN pulled (with CLK): the drive answered with DATA within %.2f ms; released: it "
             "%s.",
             answer * 1000 + 0.01, letGo >= 0 ? "let DATA go" : "kept DATA low");
    check(letGo >= 0, what,
          "    the drive keeps DATA low after ATN: it is stuck (switch it off and on).\n");
  }

  PortAccess& ports_;
  PortLoops loops_;
  const uint16_t data_, status_, control_;
  const LineTestClock& clock_;
  LineTestResult result_;
  // Set by loopBack() and read by atn(), which therefore has to run later.
  bool loopBackFailed_ = false;
};

}  // namespace

LineTestClock LineTestClock::real() {
  LineTestClock clock;
  // The monotonic clock does not jump when the system time is set, which would upset the time
  // limits.
  clock.seconds = [] { return static_cast<double>(monotonicNs()) * 1e-9; };
  // Widened to 64 bits before the multiplication: 5000 ms is 5,000,000,000 ns, too much for 32
  // bits.
  clock.sleepMs = [](unsigned ms) { sleepNs(uint64_t{ms} * 1'000'000); };
  return clock;
}

// Each run takes a new Tester, because the counts and the report only grow.
LineTestResult runLineTest(PortAccess& ports, uint16_t base, const LineTestClock& clock) {
  return Tester(ports, base, clock).run();
}

}  // namespace linuxhost
