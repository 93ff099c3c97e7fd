#!/bin/sh
# tools/check-deps.sh on machines made of stubs: a PATH that holds only the tools the script
# runs, a compiler, make and cc65 but no cmake, and an apt-get and a sudo that note how they were
# called. Each case is one kind of machine: root, a user with sudo with or without a password, a
# user without sudo, a machine without apt-get.
# Usage: check_deps_test.sh PATH/TO/check-deps.sh

script=$1
if [ ! -f /usr/include/gtest/gtest.h ] && [ ! -f /usr/local/include/gtest/gtest.h ]; then
  echo "GoogleTest's header is not where the script looks: nothing here to compare against"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/check-deps-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# A machine: the user's id, how sudo behaves (none, nopass, password), how apt-get behaves (ok:
# installs; stale: installs only after an update; broken: never; none: not there).
machine() {
  rm -rf "${work:?}/bin" "$work/calls" "$work/updated"
  mkdir "$work/bin"
  for tool in env mktemp tail sed rm; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
  for tool in g++ make ca65 ld65; do printf '#!/bin/sh\n' >"$work/bin/$tool"; done
  printf '#!/bin/sh\necho %s\n' "$1" >"$work/bin/id"
  if [ "$2" != none ]; then
    cat >"$work/bin/sudo" <<STUB
#!/bin/sh
[ "\$1" = -n ] || exit 1  # -v: asks for a password, and there is no terminal
[ "$2" = nopass ] || { echo "sudo: a password is required" >&2; exit 1; }
shift
[ "\$1" = true ] && exit 0
SUDO_RAN=1 exec "\$@"
STUB
  fi
  if [ "$3" != none ]; then
    cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\${SUDO_RAN:+sudo }apt-get \$* (\$DEBIAN_FRONTEND)" >>"$work/calls"
case "$3 \$1" in
  *" update") : >"$work/updated"; exit 0 ;;
  "broken install") echo "E: Unable to locate package cmake"; exit 100 ;;
  "stale install") [ -f "$work/updated" ] || { echo "E: Unable to locate package cmake"; exit 100; } ;;
esac
printf '#!/bin/sh\n' >"$work/bin/cmake"
$(command -v chmod) +x "$work/bin/cmake"
STUB
  fi
  chmod +x "$work/bin/"*
}

run() {
  out=$(PATH="$work/bin" /bin/sh "$script" </dev/null 2>&1)
  code=$?
  calls=$(cat "$work/calls" 2>/dev/null)
}

check() {  # name, the expected exit code, apt-get's calls, a line the output must hold
  if [ "$code" != "$2" ] || [ "$calls" != "$3" ] ||
    { [ -n "$4" ] && ! printf '%s\n' "$out" | grep -qxF -- "$4"; }; then
    failures=$((failures + 1))
    printf 'FAILED: %s\n  exit %s (want %s)\n  calls: %s\n  want:  %s\n  output:\n%s\n  want the line: %s\n' \
      "$1" "$code" "$2" "$calls" "$3" "$out" "$4"
  fi
}

lacks() {  # name, text the output must not hold
  if printf '%s\n' "$out" | grep -qF -- "$2"; then
    failures=$((failures + 1))
    printf 'FAILED: %s: the output holds "%s":\n%s\n' "$1" "$2" "$out"
  fi
}

install="apt-get install -y cmake (noninteractive)"
update="apt-get update (noninteractive)"

machine 0 none ok
run
check "root installs with apt-get" 0 "$install" "Installing: cmake"

machine 0 none stale
run
check "root on a machine without package lists updates them first" 0 \
  "$install
$update
$install" "Installing: cmake"

machine 0 none broken
run
check "root whose install fails is shown apt-get's words and the line" 1 \
  "$install
$update
$install" "  apt-get install -y cmake"
lacks "root whose install fails" "sudo"
printf '%s\n' "$out" | grep -qF "E: Unable to locate package cmake" ||
  { failures=$((failures + 1)); echo "FAILED: apt-get's own message is not shown: $out"; }

machine 1000 nopass ok
run
check "a user whose sudo asks no password installs through it" 0 "sudo $install" \
  "Installing: cmake"

machine 1000 password ok
run
check "a user whose sudo wants a password, away from a terminal, is given the line" 1 "" \
  "  sudo apt-get install -y cmake"

machine 1000 none ok
run
check "a user without sudo is told to install as root" 1 "" "  apt-get install -y cmake"
lacks "a user without sudo" "sudo"

machine 0 none none
run
check "a machine without apt-get is given the package names" 1 "" "Rivlane needs: cmake"
lacks "a machine without apt-get" "apt-get install"

machine 1000 none ok
printf '#!/bin/sh\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
run
check "nothing missing: nothing said, nothing run" 0 "" ""
[ -z "$out" ] || { failures=$((failures + 1)); echo "FAILED: said something: $out"; }

[ "$failures" = 0 ] && echo "check-deps: every case passed"
[ "$failures" = 0 ]
