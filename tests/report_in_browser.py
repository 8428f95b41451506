#!/usr/bin/env python3
"""The report of the bundled example logs, drawn by a real browser.

usage: report_in_browser.py CLI EXAMPLES_FOLDER SCREENSHOT.png

Writes the report of EXAMPLES_FOLDER/ContTestLog*.txt, has headless
Chromium (Debian's "chromium") draw it into SCREENSHOT.png, and checks the
picture: its size, one framed plot area per chart (a run chart and a
histogram per channel), something drawn inside every one of them, and the
outliers' red in the run charts of exactly the channels that have
outlying units. Exits 77 (a skip) when Chromium is not installed.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 1000, 2300
# Colours of the page's style sheet.
FRAME = (0x9A, 0xA7, 0xBD)
PLOT = (0xF4, 0xF6, 0xFA)
BAND = (0xDD, 0xE7, 0xF6)
WHITE = (0xFF, 0xFF, 0xFF)
OUTLIER = (0xC6, 0x28, 0x28)


def read_png(path):
    """Width, height and rows of RGB tuples of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(f"unexpected PNG form: depth {depth}, colour {colour}")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = previous[i]
                c = previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def frames(rows):
    """The plot areas: boxes whose top and bottom edges are runs of the
    frame colour at least 100 pixels long, as (top, left, bottom, right)."""
    edges = {}
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            if row[x] == FRAME:
                start = x
                while x < len(row) and row[x] == FRAME:
                    x += 1
                if x - start >= 100:
                    edges.setdefault((start, x - 1), []).append(y)
            else:
                x += 1
    boxes = []
    for (left, right), ys in edges.items():
        # Edges of one box come in pairs, top then bottom.
        ys = sorted(ys)
        for top, bottom in zip(ys[0::2], ys[1::2]):
            boxes.append((top, left, bottom, right))
    return sorted(boxes)


def main():
    cli, examples, screenshot = sys.argv[1:4]
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not chromium:
        print("SKIPPED: chromium is not installed (tools/install-deps installs it)")
        sys.exit(77)
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    with tempfile.TemporaryDirectory(prefix="logcollector-browser-") as work:
        report = os.path.join(work, "report.html")
        run = subprocess.run([cli, "--report", report, os.path.join(examples, "ContTestLog*.txt")],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"logcollector-cli failed ({run.returncode}): {run.stderr}")
        channels = len(run.stdout.splitlines()[0].split(",")) - 2
        page = open(report, encoding="utf-8").read()
        with_outliers = {int(m) for m in re.findall(
            r'<td><a href="#channel-(\d+)">', page.split('class="outliers"')[1].split("</table>")[0])} \
            if 'class="outliers"' in page else set()
        profile = os.path.join(work, "profile")
        os.mkdir(profile)
        if os.path.exists(screenshot):
            os.remove(screenshot)
        drawn = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={profile}", "--force-device-scale-factor=1",
             "--hide-scrollbars", f"--window-size={WIDTH},{HEIGHT}",
             f"--screenshot={os.path.abspath(screenshot)}", "file://" + report],
            capture_output=True, text=True, timeout=300, cwd=work)
        if not os.path.exists(screenshot):
            sys.exit(f"chromium wrote no screenshot ({drawn.returncode}): {drawn.stderr[-2000:]}")

    width, height, rows = read_png(screenshot)
    check((width, height) == (WIDTH, HEIGHT), f"picture is {width}x{height}")
    boxes = frames(rows)
    check(len(boxes) == 2 * channels,
          f"{len(boxes)} plot areas drawn for {channels} channels: {boxes}")
    red_charts = set()
    for index, (top, left, bottom, right) in enumerate(boxes):
        ink = red = 0
        for row in rows[top + 1:bottom]:
            for pixel in row[left + 1:right]:
                if pixel not in (PLOT, BAND, WHITE):
                    ink += 1
                    red += pixel == OUTLIER
        chart = "run chart" if index % 2 == 0 else "histogram"
        check(ink >= 40, f"{chart} of channel {index // 2} is blank ({ink} pixels drawn)")
        if chart == "run chart" and red:
            red_charts.add(index // 2)
    check(red_charts == with_outliers,
          f"outliers drawn in the run charts of channels {sorted(red_charts)}, "
          f"listed for {sorted(with_outliers)}")
    check(not boxes or boxes[-1][2] < HEIGHT - 1, "the last chart is cut off")

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print(f"{screenshot}: {width}x{height}, {len(boxes)} plot areas for {channels} channels, "
          f"outliers drawn for channels {sorted(red_charts)}: all checks passed")


if __name__ == "__main__":
    main()
