#!/bin/bash
# update.sh [BUILD_DIR]: writes the golden screens' captures anew
# (tests/golden/expected/, and expected/tmux/ of the tmux ones) from the
# built program, for a change of a screen that is meant. Review them with git
# diff before committing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
cmake --build "$build" --target golden_tests telvorn
mkdir -p "$here/expected"
TELVORN_GOLDEN_UPDATE=1 "$build/tests/golden/golden_tests" >/dev/null
TELVORN_GOLDEN_UPDATE=1 ctest --test-dir "$build" -R '^golden_tmux_' -j 5 >/dev/null
echo "captures written to $here/expected"
