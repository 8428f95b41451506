#!/usr/bin/env python3
"""Writes a folder of logs with known process problems planted in them.

usage: planted_logs.py FOLDER [UNITS] [SEED]

FOLDER must be missing or empty. Beside the logs (ContTestLog<serial>.txt,
UNITS of them, 20000 by default, 48 channels each) it writes limits.csv,
the test limits of every channel, and planted.json, which says
what was planted where, so that a test can check that the report finds it:

- "drift": a channel whose mean creeps up by 3 sigma over the run;
- "step": a channel that jumps by 1.5 sigma at a fixture swap, 60 % into
  the run;
- "bimodal": a channel measured on two test nests ("Station ID: NEST-A" or
  "NEST-B") whose means lie 6 sigma apart;
- "stuck": a channel whose reading sticks at one value a sigma above the
  centre for 200 units in a row;
- "coarse": a 2.5 V reference read to 1 mV, 2.500 most of the time;
- "decimals": a channel that the firmware writes with 3 decimals, then with
  4 from the middle of the run on, once as a long float;
- "outliers": 8 units, each far out (12 sigma, and outside its limits) on
  one stable channel;
- "stable": the channels where nothing was planted.

Serials are not zero-padded and two lots are tested side by side, so the
order of the file names is not the order of testing; the test dates are a
minute apart, in the order of testing.
"""
import datetime
import json
import os
import random
import sys

CHANNELS = 48
DRIFT, STEP, BIMODAL, STUCK, COARSE, DECIMALS = 5, 9, 13, 17, 30, 40
PLANTED = {DRIFT, STEP, BIMODAL, STUCK, COARSE, DECIMALS}


def channel_name(channel):
    special = {DRIFT: "Rail 5V", STEP: "Bias 1V8", BIMODAL: "Sense 3V3", STUCK: "Ref 1V2",
               COARSE: "Ref 2V5", DECIMALS: "Rail 12V"}
    return special.get(channel, f"Rail {channel:02d}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    units = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    os.makedirs(folder, exist_ok=True)
    if os.listdir(folder):
        sys.exit(f"planted_logs: {folder} is not empty")

    nominal = [rng.choice((1.0, 1.8, 2.5, 3.3, 5.0, 12.0, 24.0)) for _ in range(CHANNELS)]
    nominal[DRIFT], nominal[STEP], nominal[BIMODAL] = 5.0, 1.8, 3.3
    nominal[STUCK], nominal[COARSE], nominal[DECIMALS] = 1.2, 2.5, 12.0
    sigma = [n * 0.002 for n in nominal]
    stable = [c for c in range(CHANNELS) if c not in PLANTED]

    # Units in the order of testing: two lots side by side, serials
    # 1, 2, ... and 5000001, 5000002, ... (apart for up to 10 million units)
    serials = []
    next_serial = [1, 5000001]
    for _ in range(units):
        lot = rng.randrange(2)
        serials.append(str(next_serial[lot]))
        next_serial[lot] += 1
    outlier_units = rng.sample(range(units // 10, units), 8)
    outliers = {unit: stable[(3 * i + 1) % len(stable)] for i, unit in enumerate(outlier_units)}
    stuck_from = units // 3
    stuck_value = round(nominal[STUCK] + sigma[STUCK], 4)
    start = datetime.datetime(2024, 3, 4, 6, 0, 0)

    for unit, serial in enumerate(serials):
        nest = rng.choice("AB")
        progress = unit / max(1, units - 1)
        lines = [
            "Quorvel Continuity Test Station CT-4",
            f"Station ID: NEST-{nest}",
            "Operator: shift A",
            f"Test Date: {(start + datetime.timedelta(minutes=unit)):%Y-%m-%d %H:%M:%S}",
            f"Unit Serial: {serial}",
            "",
        ]
        for c in range(CHANNELS):
            value = rng.gauss(nominal[c], sigma[c])
            text = None
            if c == DRIFT:
                value += 3 * sigma[c] * progress
            elif c == STEP and progress >= 0.6:
                value += 1.5 * sigma[c]
            elif c == BIMODAL:
                value += 3 * sigma[c] * (1 if nest == "B" else -1)
            elif c == STUCK and stuck_from <= unit < stuck_from + 200:
                value = stuck_value
            elif c == COARSE:
                value = round(rng.gauss(nominal[c], 0.0004), 3)
                text = f"{value:.3f}"
            elif c == DECIMALS:
                if unit == units // 4:
                    text = "11.999999999999998"  # a float written in full
                elif progress < 0.5:
                    text = f"{value:.3f}"
            if outliers.get(unit) == c:
                value = nominal[c] + 12 * sigma[c] * rng.choice((-1, 1))
            if text is None:
                text = f"{value:.4f}"
            lines += [
                f"Test Result Channel {c} Name: {channel_name(c)}",
                f"Test Result Channel {c} Volts DC measured: {text}",
            ]
        lines += ["", "End of test"]
        with open(os.path.join(folder, f"ContTestLog{serial}.txt"), "wb") as log:
            log.write(("\r\n".join(lines) + "\r\n").encode())

    with open(os.path.join(folder, "limits.csv"), "w", newline="") as limits:
        limits.write("channel,low,high,nominal\r\n")
        for c in range(CHANNELS):
            half = 0.01 if c == COARSE else 8 * sigma[c]
            limits.write(f"{channel_name(c)},{nominal[c] - half:.4f},{nominal[c] + half:.4f},"
                         f"{nominal[c]:g}\r\n")
    with open(os.path.join(folder, "planted.json"), "w") as manifest:
        json.dump({
            "units": units,
            "drift": channel_name(DRIFT),
            "step": channel_name(STEP),
            "bimodal": channel_name(BIMODAL),
            "stuck": channel_name(STUCK),
            "stuck_from_serial": serials[stuck_from],
            "coarse": channel_name(COARSE),
            "decimals": channel_name(DECIMALS),
            "outliers": [{"csn": serials[u], "channel": channel_name(c)}
                         for u, c in sorted(outliers.items())],
            "stable": [channel_name(c) for c in stable],
            "group_key": "Station ID",
        }, manifest, indent=1)


if __name__ == "__main__":
    main()
