#!/bin/sh
# Checks that the machine has what the build needs and installs what is missing with apt-get: as
# root directly, otherwise through sudo where sudo can be used (it asks no password, or the user
# is at a terminal to type one). Where neither can, the exact install line is printed.

missing() {
  list=""
  command -v cmake >/dev/null 2>&1 || list="$list cmake"
  command -v g++ >/dev/null 2>&1 || list="$list g++"
  command -v make >/dev/null 2>&1 || list="$list make"
  [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] ||
    list="$list libgtest-dev"
  { command -v ca65 >/dev/null 2>&1 && command -v ld65 >/dev/null 2>&1; } || list="$list cc65"
  echo "$list"
}

needed=$(missing)
[ -z "$needed" ] && exit 0

# How apt-get can be run: "root", "sudo", or "" when it cannot be run from here.
way=""
if ! command -v apt-get >/dev/null 2>&1; then
  way=""
elif [ "$(id -u)" = 0 ]; then
  way=root
elif command -v sudo >/dev/null 2>&1; then
  # A password is asked for here, at the terminal, once; the install itself never asks.
  if sudo -n true 2>/dev/null || { [ -t 0 ] && echo "Rivlane needs:$needed" && sudo -v; }; then
    way=sudo
  fi
fi

run_apt_get() {
  if [ "$way" = sudo ]; then
    sudo -n env DEBIAN_FRONTEND=noninteractive apt-get "$@"
  else
    env DEBIAN_FRONTEND=noninteractive apt-get "$@"
  fi
}

if [ -n "$way" ]; then
  echo "Installing:$needed"
  log=$(mktemp "${TMPDIR:-/tmp}/rivlane-deps-XXXXXX") || exit 1
  # A fresh machine has no package lists yet: the first install fails, the second follows an
  # update.
  # shellcheck disable=SC2086 # one word per package
  run_apt_get install -y $needed >"$log" 2>&1 ||
    { run_apt_get update >>"$log" 2>&1 && run_apt_get install -y $needed >>"$log" 2>&1; }
  needed=$(missing)
  if [ -z "$needed" ]; then
    rm -f "$log"
    exit 0
  fi
  echo "apt-get did not install them; its last lines:"
  tail -n 5 "$log" | sed 's/^/  /'
  rm -f "$log"
fi

echo "Rivlane needs:$needed"
if ! command -v apt-get >/dev/null 2>&1; then
  echo "These are Debian's package names: install them with this system's package manager."
elif [ "$way" = root ]; then
  echo "Install them with:"
  echo "  apt-get install -y$needed"
elif command -v sudo >/dev/null 2>&1; then
  echo "Install them with:"
  echo "  sudo apt-get install -y$needed"
else
  echo "Install them as root with:"
  echo "  apt-get install -y$needed"
fi
exit 1
