#!/usr/bin/env python3
"""Ours against an anchor in one run of a benchmark program.

    tools/bench-ratio.py PROGRAM OURS ANCHOR [--reps N] [--time-ratio] [-- extra flags]

OURS and ANCHOR are exact benchmark names. Both run N times (default 9, at
least 7) with Google Benchmark's repetitions interleaved at random, so that
load on a shared machine falls on both sides alike. Each repetition compares
processor time per item (per iteration when the cases count no items); the
ratio printed is the anchor's time over ours ("x anchor's speed": above 1 is
faster), or ours over the anchor's with --time-ratio. Prints every
repetition, then the minimum and the median of the ratio.
"""

import json
import statistics
import subprocess
import sys


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    reps, time_ratio = 9, False
    if "--reps" in args:
        i = args.index("--reps")
        reps = max(7, int(args[i + 1]))
        del args[i:i + 2]
    if "--time-ratio" in args:
        args.remove("--time-ratio")
        time_ratio = True
    program, ours, anchor = args
    flt = "^(%s|%s)$" % (ours, anchor)
    out = subprocess.run([program, "--benchmark_filter=" + flt, "--benchmark_repetitions=%d" % reps,
                          "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"] + extra,
                         check=True, capture_output=True, text=True).stdout
    runs = {ours: [], anchor: []}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b["run_name"] not in runs:
            continue
        per = b["cpu_time"]
        if "items_per_second" in b:
            per = 1.0 / b["items_per_second"]
        runs[b["run_name"]].append(per)
    pairs = list(zip(runs[ours], runs[anchor]))
    ratios = [o / a if time_ratio else a / o for o, a in pairs]
    unit = "time / anchor's" if time_ratio else "x anchor's speed"
    print("| repetition | %s (per item) | %s (per item) | %s |" % (ours, anchor, unit))
    print("|---|---|---|---|")
    for i, ((o, a), r) in enumerate(zip(pairs, ratios)):
        print("| %d | %.4g | %.4g | %.3f |" % (i + 1, o, a, r))
    worst = max(ratios) if time_ratio else min(ratios)
    print("%s: %s %.3f / median %.3f over %d repetitions" % (
        unit, "maximum" if time_ratio else "minimum", worst, statistics.median(ratios), len(ratios)))


if __name__ == "__main__":
    main()
