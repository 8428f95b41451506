#!/usr/bin/env python3
"""The table logcollector builds, as a plain Python script would build it;
for comparison in benchmarks only. Handles well-formed logs.

usage: collect.py FOLDER BEGINNING ENDING OUTPUT
"""
import os
import sys


def main():
    folder, beginning, ending, output = sys.argv[1:5]
    names = sorted(n for n in os.listdir(folder)
                   if n.startswith(beginning) and n.endswith(ending)
                   and os.path.isfile(os.path.join(folder, n)))
    rows = []
    channel_names = None
    for name in names:
        date = ""
        values = {}
        found_names = {}
        highest = -1
        with open(os.path.join(folder, name), "rb") as log:
            for line in log.read().splitlines():
                if line.startswith(b"Test Date: "):
                    date = line[11:]
                elif line.startswith(b"Test Result Channel "):
                    number, space, field = line[20:].partition(b" ")
                    if not space:
                        continue
                    channel = int(number)
                    highest = max(highest, channel)
                    if field.startswith(b"Volts DC measured: "):
                        values[channel] = field[19:]
                    elif channel_names is None and field.startswith(b"Name: "):
                        found_names[channel] = field[6:]
        if channel_names is None:
            channel_names = found_names
            rows.append(b'"Date","CSN#"' + b"".join(
                b',"' + found_names.get(i, b"") + b'"' for i in range(highest + 1)))
        csn = name[len(beginning):len(name) - len(ending)].encode()
        rows.append(date + b',"' + csn + b'"' + b"".join(
            b"," + values.get(i, b"") for i in range(highest + 1)))
    with open(output, "wb") as out:
        out.write(b"".join(row + b"\r\n" for row in rows))


if __name__ == "__main__":
    main()
