// The program's formatted console output.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "shell/platform.h"

namespace {

// The brackets add two characters, so the outputs run from 2 to 2002 characters, and the closing
// one shows that the end was not cut off.
TEST(PrintOut, ATextLongerThanItsBufferArrivesWhole) {
  FakePlatform pc;
  setPlatform(&pc);
  for (size_t length : {0u, 1u, 511u, 512u, 513u, 2000u}) {
    pc.output.clear();
    const std::string name(length, 'n');
    printOut("[%s]", name.c_str());
    EXPECT_EQ(pc.output, "[" + name + "]") << length;
  }
  // The fake is a local object, so it must not stay the current platform after the test returns.
  setPlatform(nullptr);
}

}  // namespace
