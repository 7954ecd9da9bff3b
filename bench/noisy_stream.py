#!/usr/bin/env python3
"""Streams from kamet-sim through kamet-cli over a pty and counts the rows that carry values no
engine produces (a corrupted frame decoded as data), the frames discarded as corrupt, and, with
--record, how many stream frames the simulator sent against how many rows were decoded.

  bench/noisy_stream.py --bin build/bin --seconds 60 -- --noise 200
  bench/noisy_stream.py --bin build/bin --seconds 60 --record -- (a clean line)
  bench/noisy_stream.py --bin build/bin --full --seconds 1800 -- --noise 20 --drop 20

--full streams every parameter the simulated ECU has (17, the full frame) instead of four, and
judges each column that has a physical limit; "spikes" counts rows whose rpm differs by more
than 1000 from both neighbours (a damaged frame that stayed within the limits).

Everything after -- goes to kamet-sim.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

PARAMS = "tio_CAS_Pos,tio_Coolant_temp,tio_Throttle_Pos_Sensor,tio_Vehicle_speed"

# Full frame: caption -> (low, high) that no engine or car goes past.
LIMITS = {
    "Тахометр": (0, 8000),        # rpm
    "Воздух": (0, 5000),          # air flow meter, mV
    "Вода t": (-40, 150),         # coolant, C
    "Скорость": (0, 300),         # km/h
    "Дросс.": (0, 5000),          # throttle, mV
    "Воздух t": (-40, 150),       # intake air, C
    "Инжектор": (0, 100),         # injection time, ms
}


def bad_full(header, row):
    if len(row) != len(header):
        return True
    for name, cell in zip(header, row):
        if name not in LIMITS:
            continue
        try:
            v = float(cell.replace(",", "."))
        except ValueError:
            return True
        lo, hi = LIMITS[name]
        if v < lo or v > hi:
            return True
    return False


def spikes(header, rows):
    if "Тахометр" not in header:
        return 0
    k = header.index("Тахометр")
    rpm = []
    for r in rows:
        try:
            rpm.append(float(r[k].replace(",", ".")))
        except (ValueError, IndexError):
            rpm.append(None)
    n = 0
    for i in range(1, len(rpm) - 1):
        a, b, c = rpm[i - 1], rpm[i], rpm[i + 1]
        if None not in (a, b, c) and abs(b - a) > 1000 and abs(b - c) > 1000:
            n += 1
    return n


def bad(row):
    """Out of range for the simulated engine: rpm, coolant C, throttle mV, speed km/h."""
    try:
        rpm, coolant, throttle, speed = (float(c.replace(",", ".")) for c in row)
    except ValueError:
        return True
    return (rpm < 0 or rpm > 8000 or coolant < -40 or coolant > 150 or throttle < 0
            or throttle > 5000 or speed < 0 or speed > 300)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--record", action="store_true", help="compare with the simulator's record")
    ap.add_argument("--full", action="store_true", help="every parameter, judged by its limits")
    ap.add_argument("sim", nargs="*")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        link = os.path.join(tmp, "tty")
        rec = os.path.join(tmp, "record.txt")
        sim_args = [os.path.join(a.bin, "kamet-sim"), "--link", link] + a.sim
        if a.record:
            sim_args += ["--record", rec]
        sim = subprocess.Popen(sim_args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(link):
                    break
                time.sleep(0.05)
            params = [] if a.full else ["--params", PARAMS]
            cli = subprocess.run([os.path.join(a.bin, "kamet-cli"), "--port", link] + params +
                                 ["stream", "--seconds", str(a.seconds)],
                                 capture_output=True, text=True,
                                 env=dict(os.environ, LC_ALL="C.UTF-8"))
        finally:
            sim.terminate()
            sim.wait()
        lines = cli.stdout.splitlines()
        header = lines[0].split("\t") if lines else []
        rows = [l.split("\t") for l in lines[1:] if l]
        if a.full:
            nbad = sum(1 for r in rows if bad_full(header, r))
        else:
            nbad = sum(1 for r in rows if len(r) != 4 or bad(r))
        summary = [l for l in cli.stderr.splitlines() if l.startswith("кадров:")]
        m = re.search(r"отброшено искаженных: (\d+)", summary[-1]) if summary else None
        discarded = int(m.group(1)) if m else -1
        out = {"sim": " ".join(a.sim) or "clean", "exit": cli.returncode, "rows": len(rows),
               "bad": nbad, "bad_pct": round(100.0 * nbad / max(len(rows), 1), 3),
               "discarded": discarded, "spikes": spikes(header, rows),
               "params": len(header)}
        if a.record:
            # Frames the simulator sent before the monitor's stop byte; the last of them may
            # still be waiting for the next frame's start when the monitor stops listening.
            with open(rec, encoding="utf-8", errors="replace") as f:
                rec_lines = f.readlines()
            stops = [i for i, l in enumerate(rec_lines) if "M>A" in l and "to ECU [30]" in l]
            end = stops[-1] if stops else len(rec_lines)
            sent = sum(1 for l in rec_lines[:end] if "A>M" in l and "; stream frame" in l)
            out["sim_frames_sent_before_stop"] = sent
        print(out)
        if not summary or cli.returncode != 0:
            sys.stderr.write(cli.stderr[-2000:])


if __name__ == "__main__":
    main()
