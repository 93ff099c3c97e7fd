// Writes the serial bus lines as a Value Change Dump that logic-analyser viewers open: the wired
// levels ATN, CLK, DATA and RESET (1 = high), and each party's own pulls (1 = pulling low).
#pragma once

#include <cstdio>
#include <string>

#include "sim/time.h"

namespace sim {

class VcdWriter {
 public:
  VcdWriter() = default;
  ~VcdWriter();
  bool open(const std::string& path);
  void change(Nanos at, uint8_t pcPulls, uint8_t drivePulls);
  void close();

 private:
  void signal(char id, bool value);
  std::FILE* file_ = nullptr;
  Nanos last_ = 0;
  bool started_ = false;
  int state_ = -1;
};

}  // namespace sim
