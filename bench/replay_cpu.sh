#!/usr/bin/env bash
# What replaying a long log costs against a live stream, side by side over the same seconds:
#   live      kamet-cli --port DEMO stream
#   replay    kamet-cli replay LOG --speed 10, LOG a generated log of ROWS rows (default
#             1,000,000: about six hours of a drive at the DEMO's pace)
# each as a share of one core, from /proc/PID/stat, and their ratio. The log is made from a few
# seconds recorded from DEMO, its rows repeated with the timer running on.
#
#   bench/replay_cpu.sh [SECONDS] [ROWS]       # defaults 60 and 1000000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KAMET_BUILD_DIR:-$root/build}
secs=${1:-60}
rows=${2:-1000000}
warmup=${KAMET_BENCH_WARMUP:-5}
[ -x "$build/bin/kamet-cli" ] || { echo "no $build/bin/kamet-cli: build first" >&2; exit 2; }
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export LC_ALL=C.UTF-8
for d in live replay; do
  mkdir -p "$tmp/$d"
  cp "$build/bin/kamet-cli" "$tmp/$d/"
  cp -r "$build/bin/system" "$tmp/$d/"
done
HOME="$tmp/live" "$tmp/live/kamet-cli" --port DEMO stream --seconds 5 --log "$tmp/seed.csv" \
  >/dev/null 2>&1
# The header as it is; the rows again and again, each 23 ms after the one before.
python3 - "$tmp/seed.csv" "$tmp/big.csv" "$rows" <<'PY'
import sys
src, dst, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(src, "rb") as f:
    lines = f.read().split(b"\r\n")
header, seed = lines[0], [l.split(b";", 1)[1] for l in lines[1:] if b";" in l]
with open(dst, "wb") as out:
    out.write(header + b"\r\n")
    chunk = []
    for i in range(rows):
        t = i * 23
        stamp = b"%02d:%02d:%02d:%03d" % (t // 3600000 % 24, t // 60000 % 60, t // 1000 % 60, t % 1000)
        chunk.append(stamp + b";" + seed[i % len(seed)] + b"\r\n")
        if len(chunk) == 65536:
            out.write(b"".join(chunk))
            chunk.clear()
    out.write(b"".join(chunk))
PY
echo "log: $rows rows, $(du -m "$tmp/big.csv" | cut -f1) MB"

HOME="$tmp/live" "$tmp/live/kamet-cli" --port DEMO stream --seconds $((warmup + secs + 60)) \
  >/dev/null 2>"$tmp/live.err" &
pids+=($!)
HOME="$tmp/replay" "$tmp/replay/kamet-cli" replay "$tmp/big.csv" --speed 10 \
  >"$tmp/replay.out" 2>"$tmp/replay.err" &
pids+=($!)
names=("live" "replay x10")
sleep "$warmup"
ticks() {
  awk '{print $14 + $15}' "/proc/${pids[$1]}/stat" 2>/dev/null ||
    { echo "${names[$1]} has ended" >&2; exit 1; }
}
now() { date +%s.%N; }
s0=("$(ticks 0)" "$(ticks 1)")
t0=$(now)
l0=$(wc -l <"$tmp/replay.out")
sleep "$secs"
s1=("$(ticks 0)" "$(ticks 1)")
t1=$(now)
l1=$(wc -l <"$tmp/replay.out")
hz=$(getconf CLK_TCK)
pct=()
for i in 0 1; do
  pct+=("$(awk -v a="${s0[$i]}" -v b="${s1[$i]}" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / (t1 - t0) }')")
done
echo "over $(awk -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", t1 - t0 }') s, as % of one core:"
for i in 0 1; do printf "  %-11s %6s %%\n" "${names[$i]}" "${pct[$i]}"; done
awk -v a="${pct[1]}" -v b="${pct[0]}" 'BEGIN { if (b > 0) printf "ratio replay / live: %.2f\n", a / b }'
awk -v n=$((l1 - l0)) -v t0="$t0" -v t1="$t1" \
  'BEGIN { printf "replay rows printed: %.0f a second\n", n / (t1 - t0) }'
