// The timed transfer's synchronisation: the four sample delays placed against the drive
// program's pattern, 256 bytes of $66.
#include "fast/fast.h"
#include "fast/program/drive_program.h"
#include "link/link.h"
#include "shell/platform.h"

namespace {

constexpr uint8_t kBothLines = CableClk | CableData;
constexpr int kTriplesPerPass = 85;  // the whole triples of the pattern's 256 bytes
// The check of the placed delays: about a sector's worth of the pattern, of which at most one
// triple may be bad. A PC that loses more than that loses most sectors, and is better told so.
constexpr int kCheckTriples = 85;
constexpr int kBadTriplesAllowed = 1;
constexpr int kPlacements = 2;  // a check that fails is given one new placement
constexpr int kSilentPassesAllowed = 2;
// After a pass the drive must be done with the pattern before the next command: a pass that took
// all its triples leaves it a byte and the check bytes to send; one that ended early, the rest
// of the pattern (256 bytes of about 100 cycles, 26 ms).
constexpr unsigned kPassPauseMs = 28;
constexpr unsigned kWholePassPauseMs = 1;

// What each of the four samples carries of a byte, and what it must read for the pattern
// byte $66.
struct SampleRule {
  uint8_t mask;
  uint8_t want;
};
constexpr SampleRule kSampleRules[4] = {{0x0A, 0x02}, {0x05, 0x04}, {0xA0, 0x20}, {0x50, 0x40}};

bool sampleRight(const uint8_t* triple, int sample) {
  for (int i = 0; i < 3; ++i) {
    if ((triple[i] & kSampleRules[sample].mask) != kSampleRules[sample].want) return false;
  }
  return true;
}

// The synchronisation places the four samples one after the other, each in the middle of its
// pair's window. For sample k the delay before it starts at 1, so that the sample falls in the
// state before its pair, and grows by TuneStep after every triple. The delays at which the pair
// reads right in all three bytes of the triple mark out the window: they form a cluster, in which
// fewer than kPastWindow wrong triples in a row (a stall, a flipped sample, the ragged edges of a
// noisy PC) do not end it. Once a cluster of at least kShortestWindow right triples has been
// followed by kPastWindow wrong ones, the delay goes to the mean of the delays that read right in
// it: on a noisy PC the edges blur alike on both sides, and the mean stays where the sample is
// most often right. The pattern's neighbouring states differ from each pair, so the window shows
// at both ends. When all four are placed, the pattern must come whole in all but
// kBadTriplesAllowed of the next kCheckTriples triples; when it does not, the four are placed
// once more from the start, since a placement near a noisy PC's limit may have been unlucky.
constexpr int kShortestWindow = 3;
constexpr int kPastWindow = 4;

struct Placement {
  int sample;         // 0-3: being placed; 4: all placed, the pattern is being checked
  uint32_t delay;     // the delay before it being tried
  int wrongInRow;     // wrong triples since the last right one
  uint32_t rights;    // right triples in the current cluster
  uint64_t rightSum;  // the sum of their delays
  uint32_t ceiling;   // no delay grows beyond this: about a byte's time, and 16 bits
  int good, bad;      // triples of the check
  int placements;     // begun so far
  bool failed;
};
Placement Place;

void setDelay(uint32_t delay) {
  Place.delay = delay;
  SampleDelays[Place.sample] = static_cast<int16_t>(static_cast<uint16_t>(delay));
}

void startPlacing(int sample) {
  if (sample == 0) {
    ++Place.placements;
    Place.good = Place.bad = 0;
  }
  Place.sample = sample;
  Place.wrongInRow = kPastWindow;  // no cluster yet
  Place.rights = 0;
  if (sample < 4) setDelay(1);
}

void settle() {
  setDelay(static_cast<uint32_t>(Place.rightSum / Place.rights));
  startPlacing(Place.sample + 1);
}

void placeSample(bool right) {
  if (right) {
    if (Place.wrongInRow >= kPastWindow) {  // a new cluster
      Place.rights = 0;
      Place.rightSum = 0;
    }
    ++Place.rights;
    Place.rightSum += Place.delay;
    Place.wrongInRow = 0;
  } else if (++Place.wrongInRow >= kPastWindow && Place.rights >= kShortestWindow) {
    settle();
    return;
  }
  uint32_t next = Place.delay + TuneStep;
  if (next <= Place.ceiling) {
    setDelay(next);
  } else if (Place.wrongInRow < kPastWindow && Place.rights >= kShortestWindow) {
    settle();  // still open at the ceiling: the window is taken to end there
  } else {
    Place.failed = true;  // the pair was never seen whole: this PC cannot sample the transfer
  }
}

void takeTriple(const uint8_t* triple) {
  if (Place.sample < 4) {
    placeSample(sampleRight(triple, Place.sample));
    return;
  }
  bool whole = true;
  for (int k = 0; k < 4; ++k) whole = whole && sampleRight(triple, k);
  if (whole) {
    ++Place.good;
  } else if (++Place.bad > kBadTriplesAllowed) {
    if (Place.placements < kPlacements) {
      startPlacing(0);
    } else {
      Place.failed = true;
    }
  }
}

bool placementDone() {
  return Place.failed || Place.good + Place.bad >= kCheckTriples;
}

// Up to a pattern's worth of triples, each taken by the placement; returns how many came.
int receivePatternTriples() {
  uint8_t triple[3];
  int t = 0;
  for (; t < kTriplesPerPass && !placementDone(); ++t) {
    // Skip a start state already under way: the triple begins with the next one.
    PollResult idle = platform().pollWhile(LptControlPort, kBothLines, kBothLines,
                                           readsFor(kFastByteUs) - 1, false);
    if (!idle.reached || fastReceive(triple, 3) < 0) break;
    takeTriple(triple);
  }
  return t;
}

// One run of the pattern entry; false when the drive did not answer its handshake. The drive
// answers right after the command, so a short bound keeps a missing drive from holding the
// synchronisation for long.
bool synchronisationPass(int device) {
  ErrorFlag = 0;
  sendMemoryExecute(device, kPatternEntry);
  if (ErrorFlag != 0) return false;
  platform().disableInterrupts();
  bool answered = handshakeWithin(kPatternAnswerUs) == 0;
  bool whole = answered && receivePatternTriples() == kTriplesPerPass;
  platform().enableInterrupts();
  platform().delayMs(whole ? kWholePassPauseMs : kPassPauseMs);
  return answered;
}

}  // namespace

// A drive that does not run the pattern twice in a row is not going to: it may sit in the drive
// program's handshake, deaf to the bus, until it is reset.
int synchroniseTimed(int device) {
  Place = Placement{};
  Place.ceiling = SpeedIndex < 0xFFFF ? SpeedIndex : 0xFFFF;
  startPlacing(0);
  int silent = 0;
  for (int pass = 0; pass < kSyncPassLimit && !placementDone(); ++pass) {
    silent = synchronisationPass(device) ? 0 : silent + 1;
    if (silent >= kSilentPassesAllowed) return -2;
  }
  return placementDone() && !Place.failed ? 0 : -1;
}
