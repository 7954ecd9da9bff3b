#!/bin/sh
# More seeds for the interleaving checker than CTest runs: bench/interleave.sh [SEEDS] [FIRST] [EVENTS]
# Runs tst_interleave from the build folder and prints how many seeds and events ran and which
# seeds found a fault.
set -eu
build=${KAMET_BUILD_DIR:-build}
seeds=${1:-50}
first=${2:-100}
events=${3:-40}
QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 KAMET_INTERLEAVE_SEEDS=$seeds \
  KAMET_INTERLEAVE_FIRST=$first KAMET_INTERLEAVE_EVENTS=$events \
  "$build/bin/tst_interleave" seeds 2>&1 | tee "$build/interleave.log" | grep -E "^FAIL|events," || true
echo "seeds run: $(grep -c 'events,' "$build/interleave.log") (5 fixed + $seeds), events per seed: $events"
echo "failed: $(grep '^FAIL' "$build/interleave.log" | sed 's/.*seeds(\(seed [0-9]*\)).*/\1/' | tr '\n' ' ')"
echo "full output: $build/interleave.log"
