// Drives the simulated drive's DOS through its public operations in the order the bus engine
// calls them: listen / bytes / unlisten, talk / peek / next / untalk.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "d64build/d64builder.h"
#include "sim/disk/disk.h"
#include "sim/drive/controller.h"
#include "sim/drive/dos.h"

namespace dostest {

using sim::Nanos;

inline std::vector<uint8_t> bytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct Talked {
  std::vector<uint8_t> bytes;
  bool endedWithEoi = false;  // the last byte came marked as last
};

// One directory line as the listing shows it.
struct Line {
  int number = 0;
  std::string text;
  bool operator==(const Line&) const = default;
};

class DosRig {
 public:
  DosRig() = default;
  explicit DosRig(const std::vector<uint8_t>& image) { load(image); }
  explicit DosRig(const d64::Builder& builder) { load(builder.image()); }

  void load(const std::vector<uint8_t>& image) {
    std::string reason;
    ASSERT_TRUE(disk.load(image, &reason)) << reason;
  }

  // A listen with the given secondary address and data bytes, the last one with EOI.
  sim::DosWork send(uint8_t secondary, const std::vector<uint8_t>& data) {
    dos.listen(secondary);
    for (size_t i = 0; i < data.size(); ++i) dos.listenByte(data[i], i + 1 == data.size());
    started = now;
    work = dos.unlisten(now);
    now = std::max(now, work.busyUntil) + sim::kMilli;
    return work;
  }
  sim::DosWork open(int channel, std::string_view name) {
    return send(static_cast<uint8_t>(0xF0 | channel), bytesOf(name));
  }
  sim::DosWork open(int channel, const std::vector<uint8_t>& name) {
    return send(static_cast<uint8_t>(0xF0 | channel), name);
  }
  sim::DosWork command(std::string_view text) { return send(0x6F, bytesOf(text)); }
  sim::DosWork command(const std::vector<uint8_t>& bytes) { return send(0x6F, bytes); }
  void close(int channel) { send(static_cast<uint8_t>(0xE0 | channel), {}); }

  // Talk on a channel until the byte marked last (or nothing more, or `limit` bytes).
  Talked talk(int channel, size_t limit = 1 << 20) {
    Talked t;
    dos.talk(static_cast<uint8_t>(0x60 | channel));
    while (t.bytes.size() < limit) {
      uint8_t value = 0;
      bool last = false;
      if (!dos.talkPeek(value, last)) break;
      t.bytes.push_back(value);
      dos.talkNext();
      if (last) {
        t.endedWithEoi = true;
        break;
      }
    }
    dos.untalk();
    return t;
  }

  // The error channel's message, read to its end: the text without the CR that ends it.
  std::string status() {
    Talked t = talk(15, 200);
    EXPECT_TRUE(t.endedWithEoi);
    EXPECT_FALSE(t.bytes.empty());
    if (t.bytes.empty() || t.bytes.back() != '\r') {
      ADD_FAILURE() << "error message does not end in CR";
      return std::string(t.bytes.begin(), t.bytes.end());
    }
    return std::string(t.bytes.begin(), t.bytes.end() - 1);
  }

  // "$" opened on channel 0 and talked to its end.
  std::vector<uint8_t> directory(std::string_view name = "$") {
    open(0, name);
    Talked t = talk(0);
    EXPECT_TRUE(t.endedWithEoi);
    close(0);
    return t.bytes;
  }

  // The listing split into lines: the header first, "BLOCKS FREE." last.
  std::vector<Line> lines(std::string_view name = "$") {
    const std::vector<uint8_t> d = directory(name);
    std::vector<Line> out;
    size_t i = 2;
    while (i + 4 <= d.size()) {
      if (d[i] == 0 && d[i + 1] == 0) break;
      Line line;
      line.number = d[i + 2] | (d[i + 3] << 8);
      i += 4;
      while (i < d.size() && d[i] != 0) line.text.push_back(static_cast<char>(d[i++]));
      ++i;
      out.push_back(line);
    }
    return out;
  }

  // The 256 bytes of a sector read through channel 8 with B-P and U1.
  std::vector<uint8_t> readBlock(int track, int sector) {
    command("B-P 8 0");
    command("U1: 8 0 " + std::to_string(track) + " " + std::to_string(sector));
    return talk(8).bytes;
  }

  sim::DiskImage disk;
  sim::DiskController controller{disk};
  std::array<uint8_t, sim::Dos::kRamSize> ram{};
  sim::Dos dos{disk, controller, ram.data()};
  Nanos now = 0;
  Nanos started = 0;  // when the last listen ended
  sim::DosWork work;
};

}  // namespace dostest
