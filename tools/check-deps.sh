#!/bin/sh
# Checks that the machine has what the build needs. What is missing is installed where that can
# be done without asking (root with apt-get, as on a fresh build machine); otherwise the exact
# install line is named.
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v make >/dev/null 2>&1 || missing="$missing make"
[ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
{ command -v ca65 >/dev/null 2>&1 && command -v ld65 >/dev/null 2>&1; } || missing="$missing cc65"
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  if DEBIAN_FRONTEND=noninteractive apt-get install -y$missing >/dev/null 2>&1 ||
    { apt-get update >/dev/null 2>&1 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y$missing >/dev/null 2>&1; }; then
    exit 0
  fi
fi
echo "Rivlane needs:$missing"
echo "Install them with:"
echo "  sudo apt-get install -y$missing"
exit 1
