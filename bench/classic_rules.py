#!/usr/bin/env python3
"""How often the classic rules, read over a whole run, signal a stable channel.

usage: bench/classic_rules.py [RUNS] [UNITS]

Simulates RUNS (2000) stable normal channels of UNITS (3000) units and
counts the runs on which any of the four classic rules fires (a point
beyond 3 sigma, 9 in a row on one side of the centre, 6 in a row rising or
falling, 2 of 3 beyond 2 sigma on one side): unit by unit, with limits from
the first 100 units (sigma = average moving range / 1.128), and on the
means of subgroups of 50, with limits from the first 20 subgroups (sigma =
average standard deviation / c4). Plain Python, seeded, no libraries.
"""
import math
import random
import statistics
import sys


def classic_signal(points, centre, sigma):
    z = [(p - centre) / sigma for p in points]
    side = [1 if v > 0 else -1 if v < 0 else 0 for v in z]
    if any(abs(v) > 3 for v in z):
        return True
    run = 0
    for i, s in enumerate(side):
        run = run + 1 if i > 0 and s != 0 and s == side[i - 1] else (1 if s != 0 else 0)
        if run >= 9:
            return True
    trend = 1
    direction = 0
    for i in range(1, len(points)):
        d = (points[i] > points[i - 1]) - (points[i] < points[i - 1])
        trend = trend + 1 if d != 0 and d == direction else (2 if d != 0 else 1)
        direction = d
        if trend >= 6:
            return True
    for i in range(2, len(z)):
        window = z[i - 2:i + 1]
        if sum(v > 2 for v in window) >= 2 or sum(v < -2 for v in window) >= 2:
            return True
    return False


def c4(n):
    return math.sqrt(2 / (n - 1)) * math.exp(math.lgamma(n / 2) - math.lgamma((n - 1) / 2))


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    units = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(34)
    by_unit = by_subgroup = 0
    for _ in range(runs):
        values = [rng.gauss(0, 1) for _ in range(units)]
        base = values[:100]
        ranges = [abs(b - a) for a, b in zip(base, base[1:])]
        by_unit += classic_signal(values, statistics.fmean(base),
                                  statistics.fmean(ranges) / 1.128)
        groups = [values[i:i + 50] for i in range(0, units - units % 50, 50)]
        means = [statistics.fmean(g) for g in groups]
        sigma = statistics.fmean(statistics.stdev(g) for g in groups[:20]) / c4(50)
        by_subgroup += classic_signal(means, statistics.fmean(means[:20]), sigma / math.sqrt(50))
    print(f"{runs} stable runs of {units} units, the classic rules read over the whole run:")
    print(f"  unit by unit, limits from the first 100 units: {100 * by_unit / runs:.1f} % of runs signal")
    print(f"  subgroups of 50 ({units // 50}), limits from the first 20: "
          f"{100 * by_subgroup / runs:.1f} % of runs signal")


if __name__ == "__main__":
    main()
