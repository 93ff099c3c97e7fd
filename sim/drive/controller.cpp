#include "sim/drive/controller.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/disk/d64_track.h"
#include "sim/disk/mechanism.h"
#include "sim/disk/spindle.h"
#include "sim/disk/surface.h"
#include "sim/disk/track.h"

namespace sim {

namespace {

constexpr int kMaxSectors = 21;
constexpr int kHeaderSeenBits = 10;  // a sync is seen once 10 of its 1 bits have passed
constexpr int kSyncBits = 40;
constexpr int kDataSyncBits = 8 * (kSyncBytes + kHeaderGcrBytes + kHeaderGapBytes);
constexpr int kFirstByteBits = 38;             // a sync seen to its first byte read and compared
constexpr Nanos kHeaderSearch = 900 * kMicro;  // decision to the wanted header's search (conhdr)
constexpr Nanos kFormatStep = DiskController::kIdlePeriod;  // one half-track a pass

using TrackGeometry = DiskController::TrackGeometry;

// The default board: 300 rpm, no wobble, the tracks at seed 0's angles.
const Spindle& defaultSpindle() {
  static const Spindle s;
  return s;
}

// One track as the surface holds it: the layout the board's mechanism turns, each sector's place
// on the revolution counted in the track's cells, and how fast the spindle turns it.
TrackGeometry trackGeometry(int track, const Spindle& spindle, const DiskMechanism* board) {
  const TrackLayout layout = trackLayout(track);
  TrackGeometry g;
  g.spindle = &spindle;
  g.sectors = layout.sectors;
  g.bits = layout.bits;
  g.revolution = static_cast<Nanos>(spindle.meanRevolution() * static_cast<double>(kMicro));
  uint32_t origin = trackStart(0, 2 * track, layout.bits);
  if (board) {
    const WrittenTrack& written = board->written(2 * track);
    if (written.bits.size() == layout.bits) origin = written.start;
  }
  for (int s = 0; s < layout.sectors && s < kMaxSectors; ++s) {
    g.start[static_cast<size_t>(s)] = (origin + layout.sectorStart(s)) % layout.bits;
  }
  return g;
}

const TrackGeometry& defaultGeometry(int track) {
  static const std::vector<TrackGeometry> table = [] {
    std::vector<TrackGeometry> t(43);
    for (int track = 1; track <= 42; ++track) {
      t[static_cast<size_t>(track)] = trackGeometry(track, defaultSpindle(), nullptr);
    }
    return t;
  }();
  return table[static_cast<size_t>(std::clamp(track, 1, 42))];
}

// The first time at or after `from` at which the boundary before cell `bit` of the track passes
// the head, on the drive cycle the board sees it.
Nanos nextBit(const TrackGeometry& g, uint32_t bit, Nanos from) {
  const uint64_t cycle = static_cast<uint64_t>((from + kMicro - 1) / kMicro);
  const int64_t first = cycle == 0 ? 0 : g.spindle->cellsBy(cycle - 1, g.bits) + 1;
  const int64_t n = g.bits;
  const int64_t k = first + ((static_cast<int64_t>(bit % g.bits) - first) % n + n) % n;
  return static_cast<Nanos>(g.spindle->cycleWhen(k, g.bits)) * kMicro;
}

// Time of a number of bit cells of the track.
Nanos cells(const TrackGeometry& g, int count) {
  return static_cast<Nanos>(count) * g.revolution / g.bits;
}

// The format of one track, from arriving on it to the first step to the next: the track written,
// its sectors verified; the first track of a zone also measures what the track holds (the ROM's
// format, as the ROM drive runs it).
struct ZoneFormat {
  Nanos first, other;
};
constexpr ZoneFormat kZoneFormat[] = {{4728 * kMilli, 1722 * kMilli},
                                      {3343 * kMilli, 1763 * kMilli},
                                      {4231 * kMilli, 1803 * kMilli},
                                      {5160 * kMilli, 1844 * kMilli}};
constexpr int kZoneFirstTrack[] = {1, 18, 25, 31};

// The result of a read whose wanted header was found: what its data block gives. Bad GCR reads
// as a wrong checksum; codes no surface carries (write errors, write protect, drive not ready)
// read fine.
uint8_t dataResult(uint8_t code) {
  switch (code) {
    case 0x04:
      return 0x04;
    case 0x05:
    case 0x06:
      return 0x05;
    default:
      return 0x01;
  }
}

Nanos formatTime(int track) {
  int zone = 3;
  while (zone > 0 && track < kZoneFirstTrack[zone]) --zone;
  return track == kZoneFirstTrack[zone] ? kZoneFormat[zone].first : kZoneFormat[zone].other;
}

}  // namespace

DiskController::DiskController(DiskImage& disk) : disk_(disk) {}

Nanos DiskController::revolution(int track) {
  const TrackGeometry& g = defaultGeometry(track);
  return cells(g, static_cast<int>(g.bits));
}

Nanos DiskController::headerAt(int track, int sector, Nanos from) {
  const TrackGeometry& g = defaultGeometry(track);
  return nextBit(g, g.start[static_cast<size_t>(sector % g.sectors)], from);
}

void DiskController::standOn(const DiskMechanism& board) {
  board_ = &board;
  tracks_ = {};
}

const TrackGeometry& DiskController::geometry(int track) const {
  if (!board_) return defaultGeometry(track);
  const size_t t = static_cast<size_t>(std::clamp(track, 1, 42));
  if (tracks_[t].sectors == 0)
    tracks_[t] = trackGeometry(static_cast<int>(t), board_->spindle(), board_);
  return tracks_[t];
}

Nanos DiskController::trackRevolution(int track) const {
  return geometry(track).revolution;
}

Nanos DiskController::headerOf(int track, int sector, Nanos from) const {
  const TrackGeometry& g = geometry(track);
  return nextBit(g, g.start[static_cast<size_t>(sector % g.sectors)], from);
}

void DiskController::step(int direction, Nanos at) {
  halfTrack_ = std::clamp(halfTrack_ + direction, 2, 84);
  if (board_) steps_.push_back({at, direction});
}

// Where the head is once the steps not yet made on the board are: a program in drive RAM may
// have stepped it meanwhile.
void DiskController::headFromBoard() {
  if (!board_) return;
  int h = board_->halfTrack();
  for (const HeadStep& s : steps_) h = std::clamp(h + s.direction, 2, 84);
  halfTrack_ = h;
}

void DiskController::start(Nanos firstPass) {
  nextPass_ = firstPass;
  motorOn_ = false;
  motorStopsAt_ = 0;
  trackKnown_ = false;
}

Nanos DiskController::passAfter(Nanos t) const {
  if (t < nextPass_ + kJobScan) return nextPass_;
  const Nanos k = (t - nextPass_ - kJobScan) / kIdlePeriod + 1;
  return nextPass_ + k * kIdlePeriod;
}

void DiskController::heldOff(Nanos from, Nanos to) {
  Nanos due = nextPass_;
  if (due < from) due += (from - nextPass_ + kIdlePeriod - 1) / kIdlePeriod * kIdlePeriod;
  if (due >= to) return;
  nextPass_ = to + kPassEntry;
  // The motor's timeout counts passes, so the time without them does not count towards it.
  if (motorOn(from) && motorStopsAt_ != kNever) motorStopsAt_ += nextPass_ - due;
}

int DiskController::idlePasses(Nanos from, Nanos to) const {
  auto upTo = [this](Nanos t) -> long long {
    return t < nextPass_ ? 0 : static_cast<long long>((t - nextPass_) / kIdlePeriod) + 1;
  };
  return to <= from ? 0 : static_cast<int>(upTo(to) - upTo(from));
}

bool DiskController::hasSyncs(int track, int sector) const {
  return disk_.resultCode(track, sector) != 0x03;
}

// A header the search recognises as one: its block id and its syncs are there. A wrong checksum
// or ID is found only once it has been read.
bool DiskController::readableHeader(int track, int sector) const {
  const uint8_t code = disk_.resultCode(track, sector);
  return code != 0x02 && code != 0x03;
}

// When the count-th sync after `from` is seen: every sector has two, before its header and
// before its data block, unless it has lost them ($03).
Nanos DiskController::syncSearch(int track, Nanos from, int count) const {
  const TrackGeometry& g = geometry(track);
  std::array<Nanos, 2 * kMaxSectors> ahead{};
  size_t n = 0;
  for (int s = 0; s < g.sectors; ++s) {
    if (!hasSyncs(track, s)) continue;
    const uint32_t start = g.start[static_cast<size_t>(s)];
    ahead[n++] = nextBit(g, start + kHeaderSeenBits, from) - from;
    ahead[n++] = nextBit(g, start + kDataSyncBits + kHeaderSeenBits, from) - from;
  }
  if (n == 0) return kNever;
  std::sort(ahead.begin(), ahead.begin() + static_cast<long>(n));
  const size_t k = static_cast<size_t>(count - 1);
  return from + ahead[k % n] + static_cast<Nanos>(k / n) * trackRevolution(track);
}

// The pass at which a job stored at `stored` is looked at, once the motor is up to speed: a job
// that finds it stopped starts it, and waits out its spin-up.
Nanos DiskController::spunUp(Nanos stored) {
  Nanos pass = passAfter(stored);
  if (!motorOn(pass)) {
    motorOn_ = true;
    pass += kSpinUpPasses * kIdlePeriod;
  }
  motorStopsAt_ = kNever;
  return pass;
}

// A job for a track or sector the disk does not have: given up by the pass that looks at it.
DiskController::Result DiskController::offTheDisk(Nanos stored) {
  const Nanos pass = passAfter(stored);
  endPass(pass + kIdlePass);
  return {pass + kSearchStart, 0x02};
}

// The pass that carries out a job for `track` stored at `stored`: after the motor is up to speed
// and the head has stepped there and settled.
Nanos DiskController::readyPass(int track, Nanos stored) {
  headFromBoard();
  Nanos pass = spunUp(stored);
  if (!trackKnown_) {
    // After a reset the controller learns its track from the first header it reads; a job for
    // another track then steps from the next pass on.
    trackKnown_ = true;
    track_ = halfTrack_ / 2;
    if (track_ == track) return pass;
    const Nanos search = pass + kSearchStart;
    const TrackGeometry& g = geometry(headTrack());
    Nanos first = kNever;
    for (int s = 0; s < g.sectors; ++s) {
      if (!readableHeader(headTrack(), s)) continue;
      first = std::min(first, headerOf(headTrack(), s, search - cells(g, kSyncBits)));
    }
    if (first != kNever) {
      pass = first + cells(g, kHeaderBits) + kHeaderCheck + kRejectEnd + kRestart + kTimerPeriod +
             kPassEntry;
    }
  }
  if (track != track_) pass = stepPasses(2 * (track - track_), pass);
  track_ = track;
  // The pass that takes the job selects the bit rate of its track.
  if (board_) steps_.push_back({pass, 0, zoneOf(track).density});
  return pass;
}

// The head moves one half-track a pass from `pass` on, then settles; returns the pass after.
Nanos DiskController::stepPasses(int halfTracks, Nanos pass) {
  const int n = halfTracks < 0 ? -halfTracks : halfTracks;
  for (int i = 0; i < n; ++i) {
    step(halfTracks < 0 ? -1 : 1, pass + static_cast<Nanos>(i) * kIdlePeriod + kFirstStepPass);
  }
  // A pass that steps lasts a little longer than one without work, the first (which also finds
  // the job) longer still.
  const Nanos longer =
      (kFirstStepPass - kIdlePass) + static_cast<Nanos>(n - 1) * (kStepPass - kIdlePass);
  return pass + static_cast<Nanos>(n + kSettlePasses) * kIdlePeriod + longer;
}

// The end of a pass that did a job: the timer starts again, and the motor's timeout with it.
void DiskController::endPass(Nanos end) {
  nextPass_ = end + kRestart + kTimerPeriod + kPassEntry;
  motorStopsAt_ = nextPass_ + static_cast<Nanos>(kMotorTimeoutPasses - 2) * kIdlePeriod;
}

DiskController::Pass DiskController::jobPass(Kind kind, int track, int sector, Nanos search) {
  Pass p;
  const Nanos entry = search - kSearchStart;
  const TrackGeometry& g = geometry(track);
  auto done = [&p](Nanos at, uint8_t code) {
    p.done = true;
    p.result = {at, code};
    return p;
  };
  if (!disk_.valid(track, 0)) return done(entry + kSyncTimeout, 0x03);
  // Between two written tracks the head hears both: syncs come, and the first block that begins
  // like a header fails its checksum. Beside the image's last track it hears that one alone,
  // which is the job's (a D64 has no unwritten track between written ones).
  if ((halfTrack_ & 1) && disk_.valid(halfTrack_ / 2, 0) && disk_.valid(halfTrack_ / 2 + 1, 0)) {
    return done(search + kCrosstalkHeader, 0x09);
  }
  // A head that a program in drive RAM took to another track reads that one: the wanted header
  // never comes, and the controller learns where it is from the headers it read there.
  if (!(halfTrack_ & 1) && halfTrack_ / 2 != track && disk_.valid(halfTrack_ / 2, 0)) {
    track_ = halfTrack_ / 2;
    const Nanos last = syncSearch(track_, search, kSyncLimit);
    if (last != kNever) return done(last + cells(geometry(track_), kFirstByteBits), 0x02);
  }
  // The first header that comes by (a sync already begun when the search starts still counts).
  int h = -1;
  Nanos hs = kNever;
  for (int s = 0; s < g.sectors; ++s) {
    if (!readableHeader(track, s)) continue;
    const Nanos at = nextBit(g, g.start[static_cast<size_t>(s)], search - cells(g, kSyncBits));
    if (at < hs) {
      hs = at;
      h = s;
    }
  }
  if (h < 0) {
    const Nanos last = syncSearch(track, search, kSyncLimit);
    return last == kNever ? done(search + kSyncTimeout - kSearchStart, 0x03)
                          : done(last + cells(g, kFirstByteBits), 0x02);
  }
  const Nanos decision = hs + cells(g, kHeaderBits) + kHeaderCheck;
  const uint8_t met = disk_.resultCode(track, h);
  if (met == 0x09) return done(decision, 0x09);
  if (kind == Kind::Seek) return done(decision, 0x01);
  if (met == 0x0B) return done(decision, 0x0B);
  const int n = g.sectors;
  const int ahead = ((sector - (h + 2)) % n + n) % n;
  const bool inWindow = kind == Kind::Read ? ahead < 6 : (ahead >= 9 && ahead < 12);
  if (!inWindow) {
    p.end = decision + kRejectEnd;
    return p;
  }
  const uint8_t code = disk_.resultCode(track, sector);
  if (!readableHeader(track, sector) || code == 0x09 || code == 0x0B) {
    const Nanos last = syncSearch(track, decision + kHeaderSearch, kSyncLimit);
    return done(last + cells(g, kFirstByteBits), 0x02);
  }
  const Nanos wanted = headerOf(track, sector, decision);
  switch (kind) {
    case Kind::Read:
      return done(wanted + cells(g, kDataBits) + kDecode, dataResult(code));
    case Kind::Write:
      return done(wanted + cells(g, kWriteBits) + kWriteBack, 0x01);
    case Kind::Verify:
    case Kind::Seek:
      break;
  }
  return done(wanted + cells(g, kVerifyBits), 0x01);
}

DiskController::Result DiskController::runJob(Kind kind, int track, int sector, Nanos pass) {
  Nanos search = pass + kSearchStart;
  for (;;) {
    const Pass p = jobPass(kind, track, sector, search);
    if (!p.done) {  // not in the window: the next pass tries again
      search = p.end + kRestart + kTimerPeriod + kPassEntry + kSearchStart;
      continue;
    }
    if (kind == Kind::Write && p.result.code == 0x01) {
      // Written and turned back: the job is a verify now and looks for the sector again in the
      // same pass.
      kind = Kind::Verify;
      search = p.result.at;
      continue;
    }
    const Nanos end = p.result.at + (kind == Kind::Verify ? kWriteBack : kJobEnd);
    endPass(end);
    return p.result;
  }
}

DiskController::Result DiskController::read(int track, int sector, Nanos stored) {
  if (!disk_.valid(track, sector)) return offTheDisk(stored);
  return runJob(Kind::Read, track, sector, readyPass(track, stored));
}

DiskController::Result DiskController::write(int track, int sector, Nanos stored) {
  if (!disk_.valid(track, sector)) return offTheDisk(stored);
  const Result r = runJob(Kind::Write, track, sector, readyPass(track, stored));
  // A data block written anew reads back without the error it had.
  const uint8_t code = disk_.resultCode(track, sector);
  if (r.code == 0x01 && (code == 0x04 || code == 0x05 || code == 0x06)) {
    disk_.setResultCode(track, sector, 0x01);
  }
  return r;
}

DiskController::Result DiskController::seek(int track, Nanos stored) {
  if (!disk_.valid(track, 0)) return offTheDisk(stored);
  return runJob(Kind::Seek, track, 0, readyPass(track, stored));
}

DiskController::Result DiskController::bump(Nanos stored) {
  const Nanos pass = spunUp(stored);
  const Nanos result = pass + kBumpResult;
  // The result is there at once; the stepping and settling go on in the passes after, and a
  // job stored meanwhile waits for them.
  const Nanos ready = stepPasses(-kBumpHalfTracks, pass);
  track_ = 1;
  trackKnown_ = true;
  nextPass_ = ready;
  motorStopsAt_ = nextPass_ + static_cast<Nanos>(kMotorTimeoutPasses - 2) * kIdlePeriod;
  return {result, 0x01};
}

Nanos DiskController::offsetHead(int halfTracks, Nanos requested) {
  Nanos at = requested;
  for (int i = 0; i < (halfTracks < 0 ? -halfTracks : halfTracks); ++i) {
    // The controller steps at the end of its next pass; the DOS waits for that.
    const Nanos pass = passAfter(at);
    step(halfTracks < 0 ? -1 : 1, pass + kOffsetResume);
    at = pass + kOffsetResume;
  }
  return at;
}

Nanos DiskController::format(Nanos stored) {
  const Nanos pass = spunUp(stored);
  // The format steps the head out to track 1, one half-track a pass, then formats each track in
  // turn and steps on.
  headFromBoard();
  Nanos at = pass;
  for (int n = std::max(halfTrack_ - 3, 0); n > 0; --n) {
    at += kFormatStep;
    step(-1, at);
  }
  halfTrack_ = 2;
  for (int track = 1; track <= DiskImage::kDosTracks; ++track) {
    at += formatTime(track) + kFormatStep;
    if (track < DiskImage::kDosTracks) {
      step(1, at - kFormatStep);
      step(1, at);
    }
  }
  at -= 2 * kFormatStep;  // the last track ends before the step away
  track_ = DiskImage::kDosTracks;
  trackKnown_ = true;
  endPass(at + kJobEnd);
  return at;
}

uint8_t DiskController::expectedResult(int track, int sector) const {
  if (!disk_.valid(track, sector)) return 0x02;
  const uint8_t code = disk_.resultCode(track, sector);
  if (!readableHeader(track, sector) || code == 0x09 || code == 0x0B) return 0x02;
  return dataResult(code);
}

void DiskController::deliver(int track, int sector, uint8_t code, uint8_t* out) const {
  const uint8_t* data = disk_.sector(track, sector);
  if (data && (code == 0x01 || code == 0x05)) std::memcpy(out, data, DiskImage::kSectorSize);
}

}  // namespace sim
