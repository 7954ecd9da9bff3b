#!/usr/bin/env python3
"""Python's csv module writing the same log as bench_datalog: ROWS rows of 20 columns
(timer, 9 integers, 8 reals, 2 booleans), ";" separated, CR LF, code page 1251.
Prints the seconds spent writing (the rows are built beforehand and not timed)."""
import csv
import sys
import time

rows, path = int(sys.argv[1]), sys.argv[2]
pool = []
for i in range(1000):
    ms = i * 40
    timer = "%02d:%02d:%02d:%03d" % (ms // 3600000 % 24, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)
    ints = [800 + (i * 7 + k * 13) % 5000 - 40 * (k == 3) for k in range(9)]
    reals = [round(12.5 + ((i * 31 + k * 17) % 1000) / 100.0, 2) for k in range(8)]
    bools = [i % 2, (i // 3) % 2]
    pool.append([timer] + ints + reals + bools)
data = [pool[i % 1000] for i in range(rows)]

start = time.perf_counter()
with open(path, "w", encoding="cp1251", newline="") as f:
    w = csv.writer(f, delimiter=";", lineterminator="\r\n")
    w.writerow(["Таймер"] + ["c%d" % k for k in range(19)])
    w.writerows(data)
print("%.6f" % (time.perf_counter() - start))
