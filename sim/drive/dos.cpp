#include "sim/drive/dos.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kPad = 0xA0;
constexpr uint8_t kCr = 0x0D;
constexpr int kMaxDirSectors = 18;
constexpr int kEntrySize = 32;
constexpr int kEntriesPerSector = 8;
constexpr int kBufferCount = 5;                            // $0300-$07FF
constexpr std::array<int, 4> kBufferOrder = {3, 0, 2, 1};  // "#" without a number
constexpr const char* kTypeNames[8] = {"DEL", "SEQ", "PRG", "USR", "REL", "???", "???", "???"};
constexpr char kTypeLetters[] = "DSPUR";

// Entry fields.
constexpr int kType = 2;
constexpr int kFirstTrack = 3;
constexpr int kName = 5;
constexpr int kSideTrack = 21;
constexpr int kBlocks = 30;
constexpr uint8_t kClosed = 0x80;
constexpr uint8_t kLocked = 0x40;

struct ResultText {
  uint8_t result;
  int error;
  const char* text;
};
constexpr ResultText kResultTexts[] = {
    {0x02, 20, "READ ERROR"},        {0x03, 21, "READ ERROR"},      {0x04, 22, "READ ERROR"},
    {0x05, 23, "READ ERROR"},        {0x06, 24, "READ ERROR"},      {0x07, 25, "WRITE ERROR"},
    {0x08, 26, " WRITE PROTECT ON"}, {0x09, 27, "READ ERROR"},      {0x0A, 28, "WRITE ERROR"},
    {0x0B, 29, "DISK ID MISMATCH"},  {0x0F, 74, "DRIVE NOT READY"},
};

std::string_view asText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool isSeparator(char c) {
  return c == ' ' || c == ',' || c == ':' || c == 0x1D;
}

// The parameters of a block command: after the first colon, or else after the command word and
// any letters that continue it ("B-POINTER").
std::string_view blockArgs(std::string_view command, size_t wordLength) {
  const size_t colon = command.find(':');
  if (colon != std::string_view::npos) return command.substr(colon + 1);
  size_t i = std::min(wordLength, command.size());
  while (i < command.size() && command[i] >= 'A' && command[i] <= 'Z') ++i;
  return command.substr(i);
}

// Decimal numbers separated by blanks, commas or colons. False when something else stands in
// the way, a number does not fit a byte, or fewer than `count` numbers are given.
bool parseNumbers(std::string_view args, int* out, int count) {
  size_t i = 0;
  for (int n = 0; n < count; ++n) {
    while (i < args.size() && isSeparator(args[i])) ++i;
    if (i >= args.size() || args[i] < '0' || args[i] > '9') return false;
    int value = 0;
    while (i < args.size() && args[i] >= '0' && args[i] <= '9') {
      value = value * 10 + (args[i] - '0');
      if (value > 255) return false;
      ++i;
    }
    out[n] = value;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text = text.substr(at + 1);
  }
}

// A file name against a pattern: '?' stands for any one character, '*' for the rest.
bool matches(std::string_view pattern, const uint8_t* name) {
  size_t length = 0;
  while (length < 16 && name[length] != kPad) ++length;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == '*') return true;
    if (i >= length) return false;
    if (pattern[i] != '?' && static_cast<uint8_t>(pattern[i]) != name[i]) return false;
  }
  return i == length;
}

bool matchesAny(const std::vector<std::string_view>& patterns, const uint8_t* name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [name](std::string_view p) { return matches(p, name); });
}

bool hasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

void putName(uint8_t* to, std::string_view name) {
  for (size_t i = 0; i < 16; ++i) to[i] = i < name.size() ? static_cast<uint8_t>(name[i]) : kPad;
}

// The text after "N:", "S:" or "R:", or nothing when the command has no colon.
bool afterColon(std::string_view command, std::string_view* rest) {
  const size_t colon = command.find(':');
  if (colon == std::string_view::npos) return false;
  *rest = command.substr(colon + 1);
  return true;
}

void appendWord(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// The 27 text bytes of one file line, laid out from the right by the width of the block count.
void fileLineText(const uint8_t* entry, std::vector<uint8_t>& out) {
  const unsigned blocks = entry[kBlocks] | (entry[kBlocks + 1] << 8);
  const uint8_t type = entry[kType];
  const int narrower = blocks < 10 ? 0 : blocks < 100 ? 1 : 2;
  const int typeAt = 22 - narrower;
  const int starAt = typeAt - 1;
  const int quoteAt = starAt - 18;
  uint8_t text[27];
  std::memset(text, ' ', sizeof text);
  text[quoteAt] = '"';
  bool ended = false;
  for (int i = 0; i < 16; ++i) {
    const uint8_t c = entry[kName + i];
    uint8_t& to = text[quoteAt + 1 + i];
    if (ended) {
      to = c & 0x7F;
    } else if (c == kPad || c == '"') {
      to = '"';
      ended = true;
    } else {
      to = c;
    }
  }
  if (!ended) text[quoteAt + 17] = '"';
  text[starAt] = (type & kClosed) ? ' ' : '*';
  std::memcpy(text + typeAt, kTypeNames[type & 7], 3);
  text[typeAt + 3] = (type & kLocked) ? '<' : ' ';
  out.insert(out.end(), text, text + sizeof text);
}

void headerLine(const uint8_t* bam, std::vector<uint8_t>& out) {
  appendWord(out, 0x0101);
  appendWord(out, 0);
  out.push_back(0x12);  // reverse on
  out.push_back('"');
  for (int i = 0; i < 16; ++i) out.push_back(bam[0x90 + i] == kPad ? ' ' : bam[0x90 + i]);
  out.push_back('"');
  out.push_back(' ');
  for (int i = 0; i < 5; ++i) {
    const uint8_t c = bam[0xA2 + i];
    out.push_back(c != kPad ? c : i == 4 ? '1' : ' ');
  }
  out.push_back(0);
}

unsigned blocksFree(const uint8_t* bam) {
  unsigned free = 0;
  for (int t = 1; t <= DiskImage::kDosTracks; ++t) {
    if (t != DiskImage::kDirTrack) free += bam[4 * t];
  }
  return free;
}

}  // namespace

Dos::Dos(DiskImage& disk, DiskController& controller, uint8_t* ram)
    : disk_(disk), controller_(controller), ram_(ram) {
  reset();
}

// ---- Error channel ----

void Dos::setError(int code, std::string_view text, int track, int sector) {
  char line[80];
  std::snprintf(line, sizeof line, "%02d,%.*s,%02d,%02d", code, static_cast<int>(text.size()),
                text.data(), track, sector);
  message_ = line;
  messagePosition_ = 0;
  errorWork_ = code < 20    ? 0
               : code == 29 ? kIdMismatchWork
               : code < 30  ? kReadErrorWork
               : code < 35  ? kSyntaxErrorWork
                            : kErrorWork;
  memoryRead_.clear();
  memoryReadPosition_ = 0;
}

void Dos::setReadError(uint8_t result, int track, int sector) {
  for (const ResultText& r : kResultTexts) {
    if (r.result != result) continue;
    if (r.error == 74) {
      setError(r.error, r.text);
    } else {
      setError(r.error, r.text, track, sector);
    }
    return;
  }
  setError(20, "READ ERROR", track, sector);
}

void Dos::setWorkError(const Work& work) {
  setReadError(work.failedCode, work.failedTrack, work.failedSector);
}

std::string Dos::errorMessage() const {
  return message_;
}

// ---- Power-on ----

void Dos::reset() {
  closeAll();
  bamLoaded_ = false;
  listenKind_ = ListenKind::None;
  input_.clear();
  inputTooLong_ = false;
  talkChannel_ = -1;
  setError(73, "CBM DOS V2.6 1541");
}

// ---- Bus operations ----

void Dos::listen(uint8_t secondary) {
  listenChannel_ = secondary & 0x0F;
  switch (secondary & 0xF0) {
    case 0xF0:
      listenKind_ = ListenKind::Open;
      break;
    case 0xE0:
      listenKind_ = ListenKind::Close;
      break;
    default:
      listenKind_ = ListenKind::Data;
      break;
  }
  input_.clear();
  inputTooLong_ = false;
}

void Dos::listenByte(uint8_t value, bool /*eoi*/) {
  const bool collect =
      listenKind_ == ListenKind::Open || (listenKind_ == ListenKind::Data && listenChannel_ == 15);
  if (collect) {
    if (input_.size() <= kCommandLimit) {
      input_.push_back(value);  // room for the limit and a closing CR
    } else {
      inputTooLong_ = true;
    }
    return;
  }
  if (listenKind_ != ListenKind::Data) return;
  Channel& channel = channels_[listenChannel_];
  if (channel.kind == ChannelKind::Buffer) {
    ram_[bufferAddress(channel.buffer) + channel.pointer] = value;
    ++channel.pointer;
  }
}

DosWork Dos::unlisten(Nanos now) {
  errorWork_ = 0;
  DosWork work = carryOut(now);
  if (errorWork_) work.busyUntil = std::max(work.busyUntil, now) + errorWork_;
  return work;
}

DosWork Dos::carryOut(Nanos now) {
  const ListenKind kind = listenKind_;
  listenKind_ = ListenKind::None;
  const int ch = listenChannel_;
  std::vector<uint8_t> input;
  input.swap(input_);
  const bool tooLong = inputTooLong_;
  inputTooLong_ = false;
  if (tooLong) {
    setError(32, "SYNTAX ERROR");
    return {now + kCommandWork};
  }
  switch (kind) {
    case ListenKind::Close:
      if (ch == 15) {
        closeAll();
      } else {
        closeChannel(ch);
      }
      return {};
    case ListenKind::Open:
      return ch == 15 ? execute(input, now) : open(ch, input, now);
    case ListenKind::Data:
      if (ch == 15) return execute(input, now);
      return {};
    case ListenKind::None:
      break;
  }
  return {};
}

void Dos::finishRun() {
  setOk();
}

void Dos::talk(uint8_t secondary) {
  talkChannel_ = secondary & 0x0F;
}

bool Dos::talkPeek(uint8_t& value, bool& last) {
  if (talkChannel_ < 0) return false;
  if (talkChannel_ == 15) {
    if (memoryReadPosition_ < memoryRead_.size()) {
      value = memoryRead_[memoryReadPosition_];
      last = memoryReadPosition_ + 1 == memoryRead_.size();
      return true;
    }
    value =
        messagePosition_ < message_.size() ? static_cast<uint8_t>(message_[messagePosition_]) : kCr;
    last = messagePosition_ >= message_.size();
    return true;
  }
  const Channel& channel = channels_[talkChannel_];
  switch (channel.kind) {
    case ChannelKind::Buffer:
      value = ram_[bufferAddress(channel.buffer) + channel.pointer];
      last = channel.pointer == 0xFF;
      return true;
    case ChannelKind::Stream:
      if (channel.position >= channel.stream.size()) return false;
      value = channel.stream[channel.position];
      last = channel.position + 1 == channel.stream.size();
      return true;
    case ChannelKind::Closed:
      break;
  }
  return false;
}

void Dos::talkNext() {
  if (talkChannel_ < 0) return;
  if (talkChannel_ == 15) {
    if (memoryReadPosition_ < memoryRead_.size()) {
      if (++memoryReadPosition_ == memoryRead_.size()) {
        memoryRead_.clear();
        memoryReadPosition_ = 0;
      }
    } else if (++messagePosition_ > message_.size()) {
      setOk();  // the whole message and its CR were read
    }
    return;
  }
  Channel& channel = channels_[talkChannel_];
  if (channel.kind == ChannelKind::Buffer) {
    ++channel.pointer;
  } else if (channel.kind == ChannelKind::Stream && channel.position < channel.stream.size()) {
    ++channel.position;
  }
}

Nanos Dos::talkReady(Nanos from) {
  if (talkChannel_ < 0 || talkChannel_ == 15) return from;
  Channel& c = channels_[talkChannel_];
  if (c.kind != ChannelKind::Stream) return from;
  Work work{from + kStreamRead};
  while (c.nextRead < c.reads.size() && c.reads[c.nextRead].position <= c.position) {
    const LaterRead& r = c.reads[c.nextRead++];
    timeRead(work, r.track, r.sector);
  }
  return work.jobs > 0 ? work.at : from;
}

void Dos::untalk() {
  talkChannel_ = -1;
}

// ---- Channels ----

void Dos::closeChannel(int channel) {
  channels_[channel] = Channel{};
}

void Dos::closeAll() {
  for (int ch = 0; ch < 16; ++ch) closeChannel(ch);
}

int Dos::bufferOf(int channel) const {
  if (channel < 0 || channel > 14) return -1;
  return channels_[channel].kind == ChannelKind::Buffer ? channels_[channel].buffer : -1;
}

DosWork Dos::open(int channel, const std::vector<uint8_t>& nameBytes, Nanos now) {
  closeChannel(channel);
  std::string_view name = asText(nameBytes);
  if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
  if (name.empty()) return {};
  if (name.front() == '$') return openDirectory(channel, name, now);
  if (name.front() == '#' && channel >= 2) return openBuffer(channel, name, now);
  if (channel == 1 || name.front() == '@') {  // saving and writing files are not modelled
    setError(31, "SYNTAX ERROR");
    return {now + kCommandWork};
  }
  return openFile(channel, name, now);
}

DosWork Dos::openBuffer(int channel, std::string_view name, Nanos now) {
  // The first use of the disk after power-on or a reset initializes the drive.
  Work work{now};
  if (!bamLoaded_) {
    work.at += kDiskCommand;
    if (!initializeForOpen(work)) return {work.at + kAfterJobs};
  }
  now = work.at;
  bool inUse[kBufferCount] = {};
  for (int ch = 0; ch < 15; ++ch) {
    const int b = bufferOf(ch);
    if (b >= 0) inUse[b] = true;
  }
  int buffer = -1;
  if (name.size() > 1 && name[1] >= '0' && name[1] <= '9') {
    int wanted = 0;
    for (size_t i = 1; i < name.size() && name[i] >= '0' && name[i] <= '9' && wanted < 100; ++i) {
      wanted = wanted * 10 + (name[i] - '0');
    }
    if (wanted < kBufferCount && !inUse[wanted]) buffer = wanted;
  } else {
    for (int b : kBufferOrder) {
      if (!inUse[b]) {
        buffer = b;
        break;
      }
    }
  }
  if (buffer < 0) {
    setError(70, " NO CHANNEL");
    return {now + kOpenBuffer};
  }
  Channel& c = channels_[channel];
  c.kind = ChannelKind::Buffer;
  c.buffer = buffer;
  c.pointer = 0;
  setOk();
  return {now + kOpenBuffer};
}

DosWork Dos::openDirectory(int channel, std::string_view name, Nanos now) {
  // "$", "$0", "$:pattern", "$0:pattern,pattern=P".
  std::string_view rest = name.substr(1);
  while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  std::vector<std::string_view> patterns;
  char typeFilter = 0;
  if (!rest.empty()) {
    for (std::string_view p : split(rest, ',')) {
      const size_t eq = p.find('=');
      if (eq != std::string_view::npos) {
        if (eq + 1 < p.size()) typeFilter = p[eq + 1];
        p = p.substr(0, eq);
      }
      patterns.push_back(p.empty() ? std::string_view("*") : p);
    }
  }

  Work work{now + kOpenDirectory};
  uint8_t bam[256];
  if (!readBam(work, bam)) {
    setWorkError(work);
    return {work.at};
  }
  // What the listing holds is known now. Of its sectors the DOS reads the first before the
  // listing starts, and each further one when the talk comes to its lines.
  Work content{work.at};
  content.untimed = true;
  std::vector<LaterRead> reads;
  std::vector<uint8_t> out = {0x01, 0x04};
  headerLine(bam, out);
  auto readAt = [&](int track, int sector) {
    if (content.jobs == 1) {
      timeRead(work, track, sector);
    } else {
      reads.push_back({out.size(), track, sector});
    }
  };
  readDirectory(content, [&](std::vector<DirSector>& dir) {
    const DirSector& ds = dir.back();
    readAt(ds.track, ds.sector);
    for (int e = 0; e < kEntriesPerSector; ++e) {
      const uint8_t* entry = ds.data.data() + kEntrySize * e;
      if (entry[kType] == 0) continue;
      if (!patterns.empty() && !matchesAny(patterns, entry + kName)) continue;
      if (typeFilter && ((entry[kType] & 7) > 4 || kTypeLetters[entry[kType] & 7] != typeFilter)) {
        continue;
      }
      appendWord(out, 0x0101);
      out.push_back(entry[kBlocks]);
      out.push_back(entry[kBlocks + 1]);
      fileLineText(entry, out);
      out.push_back(0);
    }
  });
  if (content.failed()) {  // the listing ends at the sector that cannot be read
    readAt(content.failedTrack, content.failedSector);
    work.failedCode = content.failedCode;
    work.failedTrack = content.failedTrack;
    work.failedSector = content.failedSector;
  }
  work.at += kListing;
  appendWord(out, 0x0101);
  appendWord(out, blocksFree(bam));
  const char kFree[] = "BLOCKS FREE.             ";
  out.insert(out.end(), kFree, kFree + 25);
  out.push_back(0);
  appendWord(out, 0);

  const DosWork opened = openStream(channel, std::move(out), work);
  channels_[channel].reads = std::move(reads);
  return opened;
}

DosWork Dos::openFile(int channel, std::string_view name, Nanos now) {
  // "0:NAME,P,R": a drive prefix, then the name, then type and mode letters.
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) name = name.substr(colon + 1);
  std::vector<std::string_view> parts = split(name, ',');
  for (size_t i = 1; i < parts.size(); ++i) {
    if (!parts[i].empty() && (parts[i].front() == 'W' || parts[i].front() == 'A')) {
      setError(31, "SYNTAX ERROR");  // writing files is not modelled
      return {now + kCommandWork};
    }
  }
  const std::string_view pattern = parts.front();
  if (pattern.empty()) {
    setError(34, "SYNTAX ERROR");
    return {now + kCommandWork};
  }

  Work work{now + kDiskCommand};
  if (!bamLoaded_ && !initializeForOpen(work)) return {work.at + kAfterJobs};
  std::vector<DirSector> dir = readDirectory(work);
  if (work.failed()) {
    setWorkError(work);
    return {work.at};
  }
  const uint8_t* found = nullptr;
  for (const DirSector& ds : dir) {
    for (int e = 0; e < kEntriesPerSector && !found; ++e) {
      const uint8_t* entry = ds.data.data() + kEntrySize * e;
      const int kind = entry[kType] & 7;
      if ((entry[kType] & kClosed) && kind >= 1 && kind <= 3 && matches(pattern, entry + kName)) {
        found = entry;
      }
    }
    if (found) break;
  }
  if (!found) {
    setError(62, " FILE NOT FOUND");
    return {work.at};
  }
  // The file's first block is read before the talk starts, each further one when the talk comes
  // to it; what they hold is known now.
  Work blocks{work.at};
  blocks.untimed = true;
  std::vector<uint8_t> content;
  std::vector<LaterRead> reads;
  std::vector<bool> seen(static_cast<size_t>(DiskImage::kSectors40), false);
  followChain(blocks, found[kFirstTrack], found[kFirstTrack + 1], seen,
              [&](int track, int sector, const uint8_t* data) {
                if (blocks.jobs == 1) {
                  timeRead(work, track, sector);
                } else {
                  reads.push_back({content.size(), track, sector});
                }
                if (!data) return;
                const int end = data[0] != 0 ? 256 : std::max<int>(2, data[1] + 1);
                content.insert(content.end(), data + 2, data + end);
              });
  if (blocks.failed()) {
    work.failedCode = blocks.failedCode;
    work.failedTrack = blocks.failedTrack;
    work.failedSector = blocks.failedSector;
  }
  const DosWork opened = openStream(channel, std::move(content), work);
  channels_[channel].reads = std::move(reads);
  return opened;
}

// The BAM and the directory, for the commands that change them; false, with the read error
// set, when either cannot be read.
bool Dos::readCatalog(Work& work, uint8_t* bam, std::vector<DirSector>& dir) {
  if (readBam(work, bam)) dir = readDirectory(work);
  if (!work.failed()) return true;
  setWorkError(work);
  return false;
}

// The error channel after a piece of disk work: its read error, or OK.
void Dos::finishWork(const Work& work) {
  if (work.failed()) {
    setWorkError(work);
  } else {
    setOk();
  }
}

// A channel that talks the given bytes, the last with EOI.
DosWork Dos::openStream(int channel, std::vector<uint8_t> bytes, const Work& work) {
  Channel& c = channels_[channel];
  c.kind = ChannelKind::Stream;
  c.stream = std::move(bytes);
  c.position = 0;
  finishWork(work);
  return {work.at + kAfterJobs};
}

// ---- Disk access ----

// A read job of the DOS with its error recovery: after a failure the job is stored again, five
// times, then five times at each of the head offsets, then five times after a bump. A wrong disk
// ID gets no retries. `at` is when the job is stored; it becomes when its last result came.
uint8_t Dos::readJob(Nanos& at, int track, int sector, uint8_t* out) {
  DiskController::Result r = controller_.read(track, sector, at);
  auto ok = [&r] { return r.code < 0x02; };
  auto retry = [&](Nanos from) {
    for (int i = 0; i < kRetries; ++i) {
      r = controller_.read(track, sector, from);
      if (ok()) return true;
      from = r.at + kRetryStore;
    }
    return false;
  };
  bool done = ok() || r.code == 0x0B || retry(r.at + kRecoveryStart);
  constexpr int kOffsets[] = {1, -1, -1, 1};  // half-tracks; they add up to 0
  int offset = 0;
  for (int step : kOffsets) {
    if (done) break;
    offset += step;
    done = retry(controller_.offsetHead(step, r.at + kRetryStore));
  }
  if (offset != 0) controller_.offsetHead(-offset, r.at + kRetryStore);
  if (!done) retry(controller_.bump(r.at + kRetryStore).at + kRetryStore);
  at = r.at;
  controller_.deliver(track, sector, r.code, out);
  return r.code;
}

// A read job timed as the DOS's own (see readJob), for its time only.
void Dos::timeRead(Work& work, int track, int sector) {
  if (work.jobs++ > 0) work.at += kNextJob;
  uint8_t scratch[DiskImage::kSectorSize];
  readJob(work.at, track, sector, scratch);
}

bool Dos::readSector(Work& work, int track, int sector, uint8_t* out) {
  uint8_t code = 0x01;
  if (work.untimed) {
    ++work.jobs;
    code = controller_.expectedResult(track, sector);
    controller_.deliver(track, sector, code, out);
  } else {
    if (work.jobs++ > 0) work.at += kNextJob;
    code = readJob(work.at, track, sector, out);
  }
  if (code == 0x01) return true;
  if (!work.failed()) {
    work.failedCode = code;
    work.failedTrack = track;
    work.failedSector = sector;
  }
  return false;
}

void Dos::writeSector(Work& work, int track, int sector, const uint8_t* data) {
  if (work.jobs++ > 0) work.at += kNextJob;
  work.at = controller_.write(track, sector, work.at).at;
  if (uint8_t* to = disk_.sector(track, sector)) std::memcpy(to, data, DiskImage::kSectorSize);
}

// An OPEN of a buffer or a file initializes the drive when the DOS holds no BAM, and tries once
// more when that fails; false, with the read error set, when both fail.
bool Dos::initializeForOpen(Work& work) {
  uint8_t bam[256];
  if (readBam(work, bam)) return true;
  Work again{work.at + kNextJob};
  if (readBam(again, bam)) {
    work.at = again.at;
    return true;
  }
  work.at = again.at;
  setWorkError(again);
  return false;
}

// The BAM as the DOS holds it. Without one (after power-on or a reset) the first use of the disk
// initializes the drive, with a seek to the directory track twice over.
bool Dos::readBam(Work& work, uint8_t* bam) {
  if (bamLoaded_) {
    std::memcpy(bam, disk_.sector(DiskImage::kDirTrack, 0), DiskImage::kSectorSize);
    return true;
  }
  return initializeDrive(work, bam, 2);
}

// The drive initialized: the head sent to the directory track, where a seek reads the disk's ID
// from a header, and the BAM read.
bool Dos::initializeDrive(Work& work, uint8_t* bam, int seeks) {
  for (int i = 0; i < seeks; ++i) {
    if (work.jobs++ > 0) work.at += kNextJob;
    work.at = controller_.seek(DiskImage::kDirTrack, work.at).at;
  }
  bamLoaded_ = readSector(work, DiskImage::kDirTrack, 0, bam);
  return bamLoaded_;
}

std::vector<Dos::DirSector> Dos::readDirectory(Work& work) {
  return readDirectory(work, [](std::vector<DirSector>&) {});
}

template <typename Visit>
std::vector<Dos::DirSector> Dos::readDirectory(Work& work, Visit visit) {
  std::vector<DirSector> dir;
  std::vector<bool> seen(static_cast<size_t>(DiskImage::kSectors40), false);
  int track = DiskImage::kDirTrack, sector = 1;
  while (dir.size() < kMaxDirSectors && disk_.valid(track, sector)) {
    const size_t i = static_cast<size_t>(disk_.index(track, sector));
    if (seen[i]) break;
    seen[i] = true;
    DirSector ds;
    ds.track = track;
    ds.sector = sector;
    if (!readSector(work, track, sector, ds.data.data())) break;
    dir.push_back(ds);
    visit(dir);
    if (dir.back().data[0] == 0) break;
    track = dir.back().data[0];
    sector = dir.back().data[1];
  }
  return dir;
}

void Dos::writeChanged(Work& work, std::vector<DirSector>& dir) {
  for (DirSector& ds : dir) {
    if (ds.changed) writeSector(work, ds.track, ds.sector, ds.data.data());
    ds.changed = false;
  }
}

template <typename Visit>
void Dos::followChain(Work& work, int track, int sector, std::vector<bool>& seen, Visit visit) {
  uint8_t data[256];
  while (disk_.valid(track, sector)) {
    const size_t i = static_cast<size_t>(disk_.index(track, sector));
    if (seen[i]) return;
    seen[i] = true;
    if (!readSector(work, track, sector, data)) {
      visit(track, sector, nullptr);
      return;
    }
    visit(track, sector, data);
    if (data[0] == 0) return;
    track = data[0];
    sector = data[1];
  }
}

uint8_t Dos::ramRead(uint16_t address) const {
  if ((address & 0x8000) || (address & 0x1FFF) >= 0x1800) return 0;
  return ram_[address & 0x7FF];
}

void Dos::ramWrite(uint16_t address, uint8_t value) {
  if ((address & 0x8000) || (address & 0x1FFF) >= 0x1800) return;
  ram_[address & 0x7FF] = value;
}

// ---- Commands ----

// The DOS gathers a command in its buffer at $0200 (41 bytes and one more) and leaves it there:
// a program that a memory-execute starts may read what follows the address.
void Dos::keepInCommandBuffer(const std::vector<uint8_t>& raw) {
  constexpr uint16_t kCommandBuffer = 0x0200;
  constexpr size_t kCommandBufferSize = 42;
  for (size_t i = 0; i < raw.size() && i < kCommandBufferSize; ++i) {
    ramWrite(static_cast<uint16_t>(kCommandBuffer + i), raw[i]);
  }
}

DosWork Dos::execute(const std::vector<uint8_t>& raw, Nanos now) {
  keepInCommandBuffer(raw);
  std::string_view command = asText(raw);
  if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
  if (command.empty()) return {};
  if (command.size() > kCommandLimit) {
    setError(32, "SYNTAX ERROR");
    return {now + kCommandWork};
  }
  const char c1 = command.size() > 1 ? command[1] : 0;
  const char c2 = command.size() > 2 ? command[2] : 0;
  switch (command[0]) {
    case 'B':
      if (c1 == '-' && c2 == 'P') return blockPointer(blockArgs(command, 3), now);
      if (c1 == '-' && c2 == 'R') return blockRead(blockArgs(command, 3), now);
      if (c1 == '-' && c2 == 'W') return blockWrite(blockArgs(command, 3), now);
      break;
    case 'U':
      if (c1 == '1' || c1 == 'A') return blockRead(blockArgs(command, 2), now);
      if (c1 == '2' || c1 == 'B') return blockWrite(blockArgs(command, 2), now);
      if (c1 == 'J' || c1 == ':') return warmReset(now);
      break;
    case 'M':
      if (c1 == '-' && (c2 == 'R' || c2 == 'W' || c2 == 'E')) return memoryCommand(raw, now);
      break;
    case 'I':
      return initialize(now);
    case 'N':
      return newDisk(command, now);
    case 'S':
      return scratch(command, now);
    case 'R':
      return rename(command, now);
    case 'V':
      return validate(now);
    default:
      break;
  }
  setError(31, "SYNTAX ERROR");
  return {now + kCommandWork};
}

DosWork Dos::blockPointer(std::string_view args, Nanos now) {
  int n[2];
  if (!parseNumbers(args, n, 2)) {
    setError(30, "SYNTAX ERROR");
  } else if (bufferOf(n[0]) < 0) {
    setError(70, " NO CHANNEL");
  } else {
    channels_[n[0]].pointer = static_cast<uint8_t>(n[1]);
    setOk();
  }
  return {now + kBlockPointer};
}

bool Dos::blockArguments(std::string_view args, int* n, int* buffer) {
  if (!parseNumbers(args, n, 4)) {
    setError(30, "SYNTAX ERROR");
    return false;
  }
  *buffer = bufferOf(n[0]);
  if (*buffer < 0) {
    setError(70, " NO CHANNEL");
    return false;
  }
  if (n[1] & 1) {
    setError(74, "DRIVE NOT READY");
    return false;
  }
  if (!disk_.valid(n[2], n[3])) {
    setError(66, " ILLEGAL TRACK OR SECTOR", n[2], n[3]);
    return false;
  }
  return true;
}

DosWork Dos::blockRead(std::string_view args, Nanos now) {
  int n[4];  // channel, drive, track, sector
  int buffer = 0;
  if (!blockArguments(args, n, &buffer)) return {now + kBlockCommand};
  const int track = n[2], sector = n[3];
  // The read goes through the buffer's job-queue entry, as the DOS's own block reads do.
  ram_[6 + 2 * buffer] = static_cast<uint8_t>(track);
  ram_[7 + 2 * buffer] = static_cast<uint8_t>(sector);
  Nanos at = now + kBlockCommand;
  const uint8_t result = readJob(at, track, sector, ram_ + bufferAddress(buffer));
  ram_[buffer] = result;
  channels_[n[0]].pointer = 0;
  if (result == 0x01) {
    setOk();
  } else {
    setReadError(result, track, sector);
  }
  return {at + kAfterJobs};
}

DosWork Dos::blockWrite(std::string_view args, Nanos now) {
  int n[4];
  int buffer = 0;
  if (!blockArguments(args, n, &buffer)) return {now + kBlockCommand};
  Work work{now + kBlockCommand};
  writeSector(work, n[2], n[3], ram_ + bufferAddress(buffer));
  ram_[buffer] = 0x01;
  channels_[n[0]].pointer = 0;
  setOk();
  return {work.at + kAfterJobs};
}

DosWork Dos::memoryCommand(const std::vector<uint8_t>& raw, Nanos now) {
  // The length without a closing CR decides whether a count is given; M-W takes its data by the
  // count, so a last data byte of $0D is still data.
  size_t length = raw.size();
  if (length > 0 && raw.back() == kCr) --length;
  if (length < 5) {
    setError(30, "SYNTAX ERROR");
    return {now + kCommandWork};
  }
  const uint16_t address = static_cast<uint16_t>(raw[3] | (raw[4] << 8));
  switch (raw[2]) {
    case 'W': {
      if (length < 6) {
        setError(30, "SYNTAX ERROR");
        return {now + kCommandWork};
      }
      const size_t count = std::min<size_t>(raw[5], raw.size() - 6);
      for (size_t i = 0; i < count; ++i) {
        ramWrite(static_cast<uint16_t>(address + i), raw[6 + i]);
      }
      setOk();
      return {now + kMemoryWrite};
    }
    case 'R': {
      const size_t count = length >= 6 ? (raw[5] == 0 ? 256 : raw[5]) : 1;
      setOk();
      for (size_t i = 0; i < count; ++i) {
        memoryRead_.push_back(ramRead(static_cast<uint16_t>(address + i)));
      }
      return {now + kCommandWork};
    }
    default:  // 'E'
      return {now + kMemoryExecute, true, address};
  }
}

DosWork Dos::initialize(Nanos now) {
  Work work{now + kDiskCommand};
  uint8_t bam[256];
  if (initializeDrive(work, bam, 1)) {
    setOk();
  } else {
    setWorkError(work);
  }
  return {work.at + kAfterJobs};
}

DosWork Dos::newDisk(std::string_view command, Nanos now) {
  std::string_view rest;
  if (!afterColon(command, &rest)) {
    setError(34, "SYNTAX ERROR");
    return {now + kCommandWork};
  }
  const size_t comma = rest.find(',');
  const std::string_view name = rest.substr(0, std::min(comma, rest.size())).substr(0, 16);
  const std::string_view id = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
  Work work{now + kDiskCommand};
  uint8_t bam[256];
  if (id.empty()) {
    // Without an id the disk must already be formatted: its BAM has to be readable.
    if (!initializeDrive(work, bam, 1)) {
      setWorkError(work);
      return {work.at};
    }
    disk_.clearDirectory(name);
  } else {
    // Every track is written and verified, from track 1 up to track 35.
    work.at = controller_.format(work.at);
    ++work.jobs;
    disk_.format(name, id.substr(0, 2));
  }
  // The new BAM and the empty directory are written, the BAM once more, and read back.
  writeSector(work, DiskImage::kDirTrack, 0, disk_.sector(DiskImage::kDirTrack, 0));
  writeSector(work, DiskImage::kDirTrack, 1, disk_.sector(DiskImage::kDirTrack, 1));
  writeSector(work, DiskImage::kDirTrack, 0, disk_.sector(DiskImage::kDirTrack, 0));
  bamLoaded_ = readSector(work, DiskImage::kDirTrack, 0, bam);
  setOk();
  return {work.at + kAfterJobs};
}

DosWork Dos::scratch(std::string_view command, Nanos now) {
  std::string_view rest;
  if (!afterColon(command, &rest)) {
    setError(34, "SYNTAX ERROR");
    return {now + kCommandWork};
  }
  const std::vector<std::string_view> patterns = split(rest, ',');
  Work work{now + kDiskCommand};
  uint8_t bam[256];
  if (!readBam(work, bam)) {
    setWorkError(work);
    return {work.at};
  }
  int scratched = 0;
  std::vector<bool> seen(static_cast<size_t>(DiskImage::kSectors40), false);
  auto release = [this](int track, int sector, const uint8_t*) {
    disk_.setBlockFree(track, sector, true);
  };
  uint8_t again[256];
  // Each matching entry goes at once, with the BAM; then the file's blocks are given back and
  // the BAM written again, and the search goes on from its directory sector read anew.
  readDirectory(work, [&](std::vector<DirSector>& dir) {
    DirSector& ds = dir.back();
    for (int e = 0; e < kEntriesPerSector; ++e) {
      uint8_t* entry = ds.data.data() + kEntrySize * e;
      const uint8_t type = entry[kType];
      if (type == 0 || (type & kLocked) || !matchesAny(patterns, entry + kName)) continue;
      entry[kType] = 0;
      ds.changed = true;
      writeChanged(work, dir);
      writeSector(work, DiskImage::kDirTrack, 0, disk_.sector(DiskImage::kDirTrack, 0));
      // The blocks of an unclosed file are left alone: its chain cannot be trusted, and "V"
      // gives them back.
      if (type & kClosed) {
        followChain(work, entry[kFirstTrack], entry[kFirstTrack + 1], seen, release);
        if ((type & 7) == 4)
          followChain(work, entry[kSideTrack], entry[kSideTrack + 1], seen, release);
        writeSector(work, DiskImage::kDirTrack, 0, disk_.sector(DiskImage::kDirTrack, 0));
      }
      readSector(work, ds.track, ds.sector, again);
      ++scratched;
    }
  });
  if (work.failed()) {
    setWorkError(work);
  } else {
    setError(1, " FILES SCRATCHED", scratched, 0);
  }
  return {work.at + kAfterJobs};
}

DosWork Dos::rename(std::string_view command, Nanos now) {
  std::string_view rest;
  const size_t eq = afterColon(command, &rest) ? rest.find('=') : std::string_view::npos;
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == rest.size()) {
    setError(34, "SYNTAX ERROR");
    return {now + kCommandWork};
  }
  const std::string_view newName = rest.substr(0, eq);
  const std::string_view oldName = rest.substr(eq + 1);
  if (hasWildcards(newName) || newName.size() > 16) {
    setError(33, "SYNTAX ERROR");
    return {now + kCommandWork};
  }
  Work work{now + kDiskCommand};
  std::vector<DirSector> dir = readDirectory(work);
  if (work.failed()) {
    setWorkError(work);
    return {work.at};
  }
  uint8_t* oldEntry = nullptr;
  DirSector* oldSector = nullptr;
  for (DirSector& ds : dir) {
    for (int e = 0; e < kEntriesPerSector; ++e) {
      uint8_t* entry = ds.data.data() + kEntrySize * e;
      if (entry[kType] == 0) continue;
      if (matches(newName, entry + kName)) {
        setError(63, " FILE EXISTS");
        return {work.at};
      }
      if (!oldEntry && matches(oldName, entry + kName)) {
        oldEntry = entry;
        oldSector = &ds;
      }
    }
  }
  if (!oldEntry) {
    setError(62, " FILE NOT FOUND");
    return {work.at};
  }
  putName(oldEntry + kName, newName);
  oldSector->changed = true;
  writeChanged(work, dir);
  setOk();
  return {work.at + kAfterJobs};
}

DosWork Dos::validate(Nanos now) {
  // The drive is initialized anew, as by "I".
  Work work{now + kDiskCommand};
  uint8_t bam[256];
  std::vector<DirSector> dir;
  if (initializeDrive(work, bam, 1)) dir = readDirectory(work);
  if (work.failed()) {
    setWorkError(work);
    return {work.at};
  }
  std::vector<bool> used(static_cast<size_t>(DiskImage::kSectors40), false);
  used[static_cast<size_t>(disk_.index(DiskImage::kDirTrack, 0))] = true;
  for (const DirSector& ds : dir)
    used[static_cast<size_t>(disk_.index(ds.track, ds.sector))] = true;
  // A chain that runs into a block already taken (a loop or a cross-link) or off the disk ends
  // there; the blocks found so far stay allocated. After each file the DOS reads its directory
  // sector again for the next entry; an unclosed entry goes at once, its sector written back.
  auto take = [](int, int, const uint8_t*) {};
  uint8_t again[256];
  for (DirSector& ds : dir) {
    for (int e = 0; e < kEntriesPerSector; ++e) {
      uint8_t* entry = ds.data.data() + kEntrySize * e;
      const uint8_t type = entry[kType];
      if (type == 0) continue;
      if (!(type & kClosed)) {  // an unclosed file goes, and its blocks with it
        entry[kType] = 0;
        ds.changed = true;
        writeChanged(work, dir);
        readSector(work, ds.track, ds.sector, again);
        continue;
      }
      followChain(work, entry[kFirstTrack], entry[kFirstTrack + 1], used, take);
      if ((type & 7) == 4) followChain(work, entry[kSideTrack], entry[kSideTrack + 1], used, take);
      readSector(work, ds.track, ds.sector, again);
    }
  }
  if (work.failed()) {  // a chain could not be read to its end: the BAM stays as it was
    setWorkError(work);
    return {work.at};
  }
  // The directory's own blocks are taken in the new BAM: its chain is read once more.
  readSector(work, DiskImage::kDirTrack, 0, again);
  for (const DirSector& ds : dir) readSector(work, ds.track, ds.sector, again);
  uint8_t* map = disk_.sector(DiskImage::kDirTrack, 0);
  for (int t = 1; t <= DiskImage::kDosTracks; ++t) {
    map[4 * t] = 0;
    map[4 * t + 1] = map[4 * t + 2] = map[4 * t + 3] = 0;
    for (int s = 0; s < DiskImage::sectorsPerTrack(t); ++s) {
      disk_.setBlockFree(t, s, !used[static_cast<size_t>(disk_.index(t, s))]);
    }
  }
  writeChanged(work, dir);
  writeSector(work, DiskImage::kDirTrack, 0, disk_.sector(DiskImage::kDirTrack, 0));
  setOk();
  return {work.at + kAfterJobs};
}

DosWork Dos::warmReset(Nanos now) {
  // The DOS starts over as after power-on: its RAM test leaves the RAM cleared, the motor off.
  std::memset(ram_, 0, kRamSize);
  reset();
  controller_.start(now + DiskController::kStartAfterReset);
  return {now + kResetWork};
}

}  // namespace sim
