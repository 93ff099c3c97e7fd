// Common start for the fast loader tests: the link as after its start-up, delays at 1.
#pragma once

#include <gtest/gtest.h>

#include "drive/drive.h"
#include "fake_drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "link/link.h"
#include "shell/shell.h"

inline void resetLink(FakePlatform& pc) {
  setLptPort(0x378);
  ControlShadow = 0x04;  // all lines released, as the bus start-up leaves them
  pc.outPort(LptControlPort, ControlShadow);
  pc.writes.clear();
  SpeedIndex = 50;
  PortReadNs = 1000;
  TuneStep = 1;
  ErrorFlag = 0;
  EoiFlag = 0;
  DriveUnresponsive = false;
  clearPending();
  for (int16_t& d : SampleDelays) d = 1;
  buildFastDecodeTable();
  // The stand-in drive serves the timed transfer only; the paced one runs against the simulated
  // drive's 6502.
  FastTransferChoice = TransferTimed;
  FastTransfer = TransferTimed;
  PacedAllowed = false;
}

class FastTest : public ::testing::Test {
 protected:
  void SetUp() override { resetLink(pc); }
  FakePlatform pc;
};

// A fake platform with the stand-in drive on its port, for tests that go through many cases.
struct Rig {
  FakePlatform pc;
  fakedrive::FakeDrive drive{pc};
  Rig() { resetLink(pc); }
};
