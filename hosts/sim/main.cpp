#include <csignal>

#include "sim/simpc.h"

int main(int argc, char** argv) {
  // A file-size limit makes a write fail (a "Write error" of the import), not a kill.
  std::signal(SIGXFSZ, SIG_IGN);
  return simhost::runHarness(argc, argv);
}
