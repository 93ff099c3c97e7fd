// d64build: writes a D64 image for tests and demos.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "d64build/d64builder.h"
#include "d64build/g64writer.h"

namespace {

constexpr const char* kUsage =
    "usage: d64build OUT.d64 [--name N] [--id ID] [--file NAME,TYPE,BLOCKS]...\n"
    "                [--error T,S,CODE]... [--random SEED] [--g64 OUT.g64]\n"
    "\n"
    "Writes a formatted 35-track D64 image (174848 bytes, or 175531 when any sector has an\n"
    "error code other than 1).\n"
    "\n"
    "  --name N               disk name (up to 16 characters)\n"
    "  --id ID                disk id (2 characters)\n"
    "  --file NAME,TYPE,BLOCKS\n"
    "                         a file of BLOCKS full blocks of pseudo-random bytes (0: an\n"
    "                         empty file of one block); TYPE is DEL, SEQ, PRG, USR or REL,\n"
    "                         followed by '<' for locked and/or '*' for unclosed, or a type\n"
    "                         byte as a number (194, 0xC2, $C2)\n"
    "  --error T,S,CODE       error-info code of track T, sector S (e.g. 5 for a checksum\n"
    "                         error)\n"
    "  --random SEED          fill every free sector with pseudo-random bytes from SEED\n"
    "  --g64 OUT.g64          also write the disk as a G64 image: each track's GCR bit stream as\n"
    "                         the 1541's format lays it out (error codes are not written into\n"
    "                         it)\n"
    "  --help                 this text\n";

// Takes decimal, or hexadecimal after $ or 0x, from 0 to max: 194, $C2 and 0xC2 all give 194. *out
// is written only on success, so a caller's default survives a failure.
bool parseNumber(std::string_view text, long max, long* out) {
  if (text.empty()) return false;
  int base = 10;
  if (text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Catches a lone $, which is empty once its prefix is gone. Ten characters are enough for
  // 4294967295, the largest seed accepted.
  if (text.empty() || text.size() > 10) return false;
  const std::string s(text);
  char* end = nullptr;
  const long value = std::strtol(s.c_str(), &end, base);
  // strtol stops at the first character it can't use, so anything but the terminator there means
  // trailing text, as in 12a.
  if (*end != '\0' || value < 0 || value > max) return false;
  *out = value;
  return true;
}

// Splits at each comma and keeps empty fields, so "A,PRG," gives three parts with the last one
// empty. The parts are views into the text, which must outlive them. A name holding a comma yields
// a fourth field, and the callers' count check refuses it.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text = text.substr(comma + 1);
  }
}

// A number is tried first and taken as the whole type byte, with no flag added: 2 is an unclosed
// PRG, 194 a closed and locked one. Names must be in capitals.
bool parseType(std::string_view text, uint8_t* type) {
  long number = 0;
  if (parseNumber(text, 255, &number)) {
    *type = static_cast<uint8_t>(number);
    return true;
  }
  static constexpr std::string_view kNames[] = {"DEL", "SEQ", "PRG", "USR", "REL"};
  // The index doubles as the file type, so kNames has to stay in the order of kDel to kRel. PRG
  // starts as $82; '<' makes it $C2, and '*' then makes that $42.
  for (uint8_t t = 0; t < 5; ++t) {
    if (text.substr(0, 3) != kNames[t]) continue;
    uint8_t value = d64::kClosed | t;
    for (char c : text.substr(3)) {
      if (c == '<') {
        value |= d64::kLocked;
      } else if (c == '*') {
        value &= static_cast<uint8_t>(~d64::kClosed);
      } else {
        return false;
      }
    }
    *type = value;
    return true;
  }
  return false;
}

// Contents of a file made on the command line: deterministic bytes from its name; a PRG starts
// with the load address $0801.
std::vector<uint8_t> fileContent(std::string_view name, uint8_t type, long blocks) {
  // The name is hashed into the generator's starting state, so a file's bytes don't depend on the
  // other files or on --random.
  uint32_t v = 2166136261u;
  for (char c : name) v = (v ^ static_cast<uint8_t>(c)) * 16777619u;
  // Full blocks only: 3 blocks are 762 bytes, and 0 gives empty content.
  std::vector<uint8_t> content(static_cast<size_t>(blocks) * d64::kBlockData);
  for (uint8_t& b : content) {
    v = v * 1103515245u + 12345u;
    // Takes bits 16-23 because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(v >> 16);
  }
  // The mask drops the locked and closed flags, so $C2 counts as PRG too. The size test keeps a
  // file of 0 blocks from being written past its end.
  if ((type & 7) == d64::kPrg && content.size() >= 2) {
    content[0] = 0x01;
    content[1] = 0x08;
  }
  return content;
}

// Returns the exit status so that callers can report and leave in one statement. The precision is
// passed because a string_view need not end in a zero byte.
int fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "d64build: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  return 1;
}

struct FileArg {
  std::string name;
  uint8_t type = 0;
  long blocks = 0;
};

// The fields are long because parseNumber writes through a long pointer; main checks their ranges
// before it narrows them.
struct ErrorArg {
  long track = 0, sector = 0, code = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string out, name, id, g64;
  std::vector<FileArg> files;
  std::vector<ErrorArg> errors;
  bool random = false;
  long seed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool takesValue = arg == "--name" || arg == "--id" || arg == "--file" ||
                            arg == "--error" || arg == "--random" || arg == "--g64";
    // Checked once here, so the branches below can take argv[++i] without testing for the end.
    if (takesValue && i + 1 >= argc) return fail("missing value after", arg);
    if (arg == "--name") {
      name = argv[++i];
    } else if (arg == "--id") {
      id = argv[++i];
    } else if (arg == "--file") {
      const std::string_view value = argv[++i];
      const std::vector<std::string_view> f = fields(value);
      FileArg file;
      // BLOCKS may be up to 683, more than the 664 free on a new disk, so a value accepted here
      // can still fail in addFile.
      if (f.size() != 3 || f[0].empty() || f[0].size() > 16 || !parseType(f[1], &file.type) ||
          !parseNumber(f[2], d64::kSectors, &file.blocks)) {
        return fail("bad --file (NAME,TYPE,BLOCKS)", value);
      }
      file.name = std::string(f[0]);
      files.push_back(file);
    } else if (arg == "--error") {
      const std::string_view value = argv[++i];
      const std::vector<std::string_view> f = fields(value);
      ErrorArg e;
      // The limit of 20 is the highest sector on the longest tracks; sectorIndex then refuses what
      // the zone lacks. 18,19,5 passes the number checks but fails there, as track 18 ends at
      // sector 18. Track 0 is refused the same way.
      if (f.size() != 3 || !parseNumber(f[0], d64::kTracks, &e.track) ||
          !parseNumber(f[1], 20, &e.sector) || !parseNumber(f[2], 255, &e.code) ||
          d64::sectorIndex(static_cast<int>(e.track), static_cast<int>(e.sector)) < 0) {
        return fail("bad --error (TRACK,SECTOR,CODE)", value);
      }
      errors.push_back(e);
    } else if (arg == "--g64") {
      g64 = argv[++i];
    } else if (arg == "--random") {
      if (!parseNumber(argv[++i], 0xFFFFFFFFL, &seed)) return fail("bad --random seed", argv[i]);
      // A flag of its own, since 0 is a valid seed.
      random = true;
    } else if (!arg.empty() && arg.front() == '-') {
      return fail("unknown option", arg);
    } else if (out.empty()) {
      out = arg;
    } else {
      return fail("more than one output file", arg);
    }
  }
  if (out.empty()) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  if (name.size() > 16) return fail("disk name longer than 16 characters", name);

  d64::Builder disk(name, id);
  for (const FileArg& f : files) {
    // Files are placed in command-line order. Nothing has been saved yet, so stopping here leaves
    // no new image behind.
    if (!disk.addFile(f.name, f.type, fileContent(f.name, f.type, f.blocks))) {
      std::fprintf(stderr, "d64build: no room for %s (disk or directory full)\n", f.name.c_str());
      return 2;
    }
  }
  // Has to follow the files: the fill goes by the BAM's free bits, which by now exclude their
  // blocks.
  if (random) disk.fillFreeRandom(static_cast<uint32_t>(seed));
  for (const ErrorArg& e : errors) {
    disk.setErrorCode(static_cast<int>(e.track), static_cast<int>(e.sector),
                      static_cast<uint8_t>(e.code));
  }
  std::string reason;
  // The D64 is saved before the G64 is built, so a later G64 failure still leaves the D64 in
  // place.
  if (!disk.save(out, &reason)) {
    std::fprintf(stderr, "d64build: %s\n", reason.c_str());
    return 3;
  }
  if (!g64.empty()) {
    const std::vector<uint8_t> image = d64::g64Image(disk);
    std::FILE* f = std::fopen(g64.c_str(), "wb");
    const bool written = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // Closing flushes buffered data, so a full disk may show up only here. When fopen failed, f is
    // null, this test is skipped and the next one reports the error.
    if (f && std::fclose(f) != 0) return fail("cannot write", g64);
    if (!written) return fail("cannot write", g64);
  }
  return 0;
}
