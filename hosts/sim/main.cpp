#include "sim/simpc.h"

int main(int argc, char** argv) {
  return simhost::runHarness(argc, argv);
}
