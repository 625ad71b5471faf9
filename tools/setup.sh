#!/bin/bash
# One entry point for a fresh Debian machine (run as root, or with sudo at hand):
#   tools/setup.sh run [DRIVE...]   install what is missing of packages.txt, build
#                                   the program alone, start telvorn
#   tools/setup.sh test             install what is missing of packages.txt and
#                                   packages-test.txt, build everything, run every test
set -euo pipefail
cd "$(dirname "$0")/.."

# install_missing LIST...: the packages of the lists not installed yet.
install_missing() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < <(cat "$@")
  if ((${#missing[@]})); then
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# build ON|OFF: with or without the tests and benchmarks.
build() {
  cmake --preset release -DTELVORN_TESTS="$1" -DTELVORN_BENCH="$1" >/dev/null
  cmake --build --preset release -j "$(nproc)"
}

cmd="${1:-run}"
shift || true
case "$cmd" in
  run|test) ;;
  *) echo "usage: tools/setup.sh run [DRIVE...] | test" >&2; exit 2 ;;
esac
if [[ "$cmd" == run ]]; then
  install_missing packages.txt
  build OFF
else
  install_missing packages.txt packages-test.txt
  build ON
fi
if [[ "$cmd" == run ]]; then
  demo=build/release/demo/demo.drive
  if (($#)); then
    exec ./build/release/src/telvorn "$@"
  elif [[ -e "$demo" ]]; then
    exec ./build/release/src/telvorn "$demo"
  else
    exec ./build/release/src/telvorn
  fi
fi
cd build/release
# CTest runs one process per test; each test program also runs whole, in
# random order, three times, so no test leans on what another left behind.
find tests -name '*_tests' -type f -executable -print0 |
  xargs -0 -P "$(nproc)" -I{} sh -c 'cd "$(dirname "$1")" && "./$(basename "$1")" --gtest_shuffle --gtest_repeat=3 --gtest_brief=1' _ {}
exec ctest --output-on-failure -j "$(nproc)" --timeout 900
