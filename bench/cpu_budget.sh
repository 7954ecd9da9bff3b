#!/usr/bin/env bash
# What streaming costs, side by side over the same seconds:
#   window      kamet200 streaming DEMO on the Монитор tab: default board, five chart channels
#   no chart    the same window with the chart hidden (the scheme's chart switched off)
#   kamet-cli   kamet-cli --port DEMO stream, the engine without windows
# each as a share of one core, from the process's own user and system time in /proc/PID/stat,
# and the ratios between them. The windows run on Qt's offscreen platform (a 1280x800 screen),
# each in a throw-away program folder holding the supplied files only.
#
#   bench/cpu_budget.sh [SECONDS]      # default 60; a few seconds do for a quick look
#
# Measuring starts once all three have been streaming for a while (KAMET_BENCH_WARMUP seconds,
# default 8). KAMET_BUILD_DIR moves the build as for scripts/build. The machine should be
# otherwise quiet: the three share it with whatever else runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAMET_BUILD_DIR:-$root/build}
secs=${1:-60}
warmup=${KAMET_BENCH_WARMUP:-8}
for bin in kamet200 kamet-cli; do
  [ -x "$build/bin/$bin" ] || { echo "no $build/bin/$bin: build first (scripts/build)" >&2; exit 2; }
done
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# A program folder of its own for each window: kamet.ini, layouts and the log stay there.
folder() {
  mkdir -p "$tmp/$1"
  cp "$build/bin/$2" "$tmp/$1/"
  cp -r "$build/bin/system" "$tmp/$1/"
}
folder window kamet200
folder nochart kamet200
folder cli kamet-cli
sed -i 's|<visible>TRUE</visible>|<visible>FALSE</visible>|' \
  "$tmp/nochart/system/scheme_def/scheme800x600.ipa"

export LC_ALL=C.UTF-8
screen="offscreen:configfile=$root/tests/e2e/screen1280x800.json"
# Each program is the background job itself (no wrapper), so its own /proc entry is read; the
# exit trap ends them.
for w in window nochart; do
  HOME="$tmp/$w" QT_QPA_PLATFORM=$screen "$tmp/$w/kamet200" --port DEMO --start \
    >"$tmp/$w.out" 2>&1 &
  pids+=($!)
done
HOME="$tmp/cli" "$tmp/cli/kamet-cli" --port DEMO stream --seconds $((warmup + secs + 60)) >"$tmp/cli.out" 2>"$tmp/cli.err" &
pids+=($!)
names=("window" "no chart" "kamet-cli")
logs=("$tmp/window.out" "$tmp/nochart.out" "$tmp/cli.err")

sleep "$warmup"
ticks() {
  local i=$1
  if ! awk '{print $14 + $15}' "/proc/${pids[$i]}/stat" 2>/dev/null; then
    echo "${names[$i]} has ended; its output:" >&2
    tail -5 "${logs[$i]}" >&2
    exit 1
  fi
}
now() { date +%s.%N; }
start=()
for i in 0 1 2; do start+=("$(ticks "$i")"); done
t0=$(now)
lines0=$(wc -l <"$tmp/cli.out")
sleep "$secs"
end=()
for i in 0 1 2; do end+=("$(ticks "$i")"); done
t1=$(now)
lines1=$(wc -l <"$tmp/cli.out")
hz=$(getconf CLK_TCK)

pct=()
for i in 0 1 2; do
  pct+=("$(awk -v a="${start[$i]}" -v b="${end[$i]}" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / (t1 - t0) }')")
done
wall=$(awk -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", t1 - t0 }')
echo "over ${wall} s, as % of one core (user + system time):"
for i in 0 1 2; do printf "  %-10s %6s %%\n" "${names[$i]}" "${pct[$i]}"; done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
echo "ratios: window / kamet-cli $(ratio "${pct[0]}" "${pct[2]}"), no chart / kamet-cli" \
  "$(ratio "${pct[1]}" "${pct[2]}"), window / no chart $(ratio "${pct[0]}" "${pct[1]}")"
awk -v n=$((lines1 - lines0)) -v t0="$t0" -v t1="$t1" \
  'BEGIN { printf "kamet-cli frames: %.1f a second\n", n / (t1 - t0) }'
