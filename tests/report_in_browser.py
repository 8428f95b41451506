#!/usr/bin/env python3
"""The report drawn by a real browser: the example logs, and logs with
known process problems planted in them.

usage: report_in_browser.py CLI EXAMPLES_FOLDER OUTPUT_FOLDER [UNITS]

Has headless Chromium (Debian's "chromium") open each report and reads the
page's DOM and its pictures through Chromium's DevTools protocol (over a
pipe; the page itself runs no script):

- the example logs (EXAMPLES_FOLDER/ContTestLog*.txt): every chart's plot
  area has something drawn in it, and the outliers' red shows in the run
  charts of exactly the channels that have outlying units; printed on A4
  and on Letter, each channel's run chart and histogram stand side by side
  and its charts fit a page;
- UNITS logs (3,000 by default: enough for the run to be charted in
  subgroups, few enough for a CI run) written by planted_logs.py: the
  drift, the step and the stuck stretch each raise a signal, the stable
  channels and the bimodal one raise none, and the bimodal channel shows
  two bands, in its run chart's density and as two modes of its
  histogram; printed (as a PDF) on A4 and on Letter, its 48 channels take
  30 pages at most, two channels' charts to a page, no text under 8 pt;
- logs of more channels than the page opens at once: their charts,
  closed on the screen, print all the same.

Writes OUTPUT_FOLDER/examples.png (the examples' page) and
OUTPUT_FOLDER/planted.png (the head and the charts of the drifting and the
bimodal channel; docs/report.png is a copy). Exits 77 (a skip) when
Chromium is not installed.
"""
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH = 1000
# Colours of the page's style sheet that are background, not ink.
BACKGROUND = {(0xF4, 0xF6, 0xFA), (0xFF, 0xFF, 0xFF), (0xE4, 0xEB, 0xF6), (0xC9, 0xD1, 0xDE)}
OUTLIER = (0xC6, 0x28, 0x28)


def read_png(data):
    """Width, height and rows of RGB tuples of an 8-bit RGB or RGBA PNG."""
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


class Browser:
    """Headless Chromium driven over its DevTools pipe (file descriptors 3
    and 4 of the browser): one page, navigated, read and photographed."""

    def __init__(self, chromium, profile):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def plumb():
            # Through a free number first: either end may be 3 or 4 itself.
            reading, writing = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-pipe",
             "--hide-scrollbars", "about:blank"],
            close_fds=False, preexec_fn=plumb,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.pending = b""
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)

    def _message(self):
        while b"\0" not in self.pending:
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("chromium closed its DevTools pipe")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        while True:
            reply = self._message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply.get("method"))

    def open(self, path, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": height, "deviceScaleFactor": 1, "mobile": False},
                  session=True)
        self.events.clear()
        self.call("Page.navigate", {"url": "file://" + path}, session=True)
        while "Page.loadEventFired" not in self.events:
            self.events.append(self._message().get("method"))

    def evaluate(self, expression):
        """The JSON value of `expression`, evaluated by DevTools beside the
        page (the page's own policy allows no script)."""
        result = self.call("Runtime.evaluate",
                           {"expression": f"JSON.stringify({expression})", "returnByValue": True},
                           session=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return json.loads(result["result"]["value"])

    def picture(self, x, y, width, height):
        shot = self.call("Page.captureScreenshot",
                         {"format": "png", "captureBeyondViewport": True,
                          "clip": {"x": x, "y": y, "width": width, "height": height, "scale": 1}},
                         session=True)
        return base64.b64decode(shot["data"])

    def print_pages(self, paper):
        """The number of pages of the page printed as a PDF on `paper`
        (width and height in inches), at the margins of its own style."""
        pdf = self.call("Page.printToPDF", {"paperWidth": paper[0], "paperHeight": paper[1]},
                        session=True)
        return len(re.findall(rb"/Type\s*/Page(?![s\w])", base64.b64decode(pdf["data"])))

    def printed(self, width, height):
        """Lays the page out for print on paper of this many pixels inside
        its margins; `printed(None, None)` goes back to the screen."""
        if width is None:
            self.call("Emulation.setEmulatedMedia", {"media": ""}, session=True)
            return
        self.call("Emulation.setEmulatedMedia", {"media": "print"}, session=True)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
                  session=True)

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        os.close(self.to_browser)
        os.close(self.from_browser)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# The plot areas of the page: per chart its kind, its channel and the box
# of each plot area (a control chart has two), in page coordinates.
PLOTS = """[...document.querySelectorAll('figure.channel svg')].map(svg => ({
  kind: svg.getAttribute('class'), channel: svg.closest('figure').id,
  boxes: [...svg.querySelectorAll('rect.plot')].map(rect => {
    const box = rect.getBoundingClientRect();
    return [box.left + scrollX, box.top + scrollY, box.width, box.height];
  })}))"""


def run_report(cli, folder, report, extra=(), cwd=None):
    run = subprocess.run([cli, *extra, "--report", report, os.path.join(folder, "ContTestLog*.txt")],
                         capture_output=True, text=True, cwd=cwd)
    if run.returncode != 0:
        sys.exit(f"logcollector-cli failed ({run.returncode}): {run.stderr}")
    return run


def check_examples(browser, cli, examples, work, output, check):
    report = os.path.join(work, "examples.html")
    run = run_report(cli, examples, report)
    channels = len(run.stdout.splitlines()[0].split(",")) - 2
    browser.open(report, 900)
    with_outliers = set(browser.evaluate(
        "[...document.querySelectorAll('table.outliers td a')].map(a => a.getAttribute('href'))"))
    with_outliers = {href[1:] for href in with_outliers}
    plots = browser.evaluate(PLOTS)
    height = browser.evaluate("document.documentElement.scrollHeight")
    png = browser.picture(0, 0, WIDTH, height)
    open(os.path.join(output, "examples.png"), "wb").write(png)
    width, picture_height, rows = read_png(png)
    check((width, picture_height) == (WIDTH, height), f"picture is {width}x{picture_height}")
    kinds = [plot["kind"] for plot in plots]
    check(kinds == ["run chart", "histogram", "control chart"] * channels,
          f"charts for {channels} channels: {kinds}")
    red = set()
    for plot in plots:
        for left, top, box_width, box_height in plot["boxes"]:
            ink = reds = 0
            for row in rows[round(top) + 1:round(top + box_height) - 1]:
                for pixel in row[round(left) + 1:round(left + box_width) - 1]:
                    if pixel not in BACKGROUND:
                        ink += 1
                        reds += pixel == OUTLIER
            check(ink >= 40, f"{plot['kind']} of {plot['channel']} is blank ({ink} pixels drawn)")
            if plot["kind"] == "run chart" and reds:
                red.add(plot["channel"])
    check(red == with_outliers,
          f"outliers drawn in the run charts of {sorted(red)}, listed for {sorted(with_outliers)}")

    # Printed on A4 and on Letter (the width inside default margins, at 96
    # pixels an inch): per channel a page, its run chart and histogram side
    # by side, all of it within the page's height.
    printed = []
    for paper, (width, height) in {"A4": (718, 1046), "Letter": (739, 979)}.items():
        browser.call("Emulation.setEmulatedMedia", {"media": "print"}, session=True)
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
                     session=True)
        figures = browser.evaluate("""[...document.querySelectorAll('figure.channel')].map(f => {
          const box = svg => svg.getBoundingClientRect();
          const [run, histogram, control] = [...f.querySelectorAll('svg')].map(box);
          return {run: [run.top, run.right], histogram: [histogram.top, histogram.left],
                  height: f.getBoundingClientRect().height,
                  right: Math.max(run.right, histogram.right, control.right)};
        })""")
        for index, figure in enumerate(figures):
            check(abs(figure["run"][0] - figure["histogram"][0]) < 2
                  and figure["histogram"][1] >= figure["run"][1] - 1,
                  f"{paper}: channel {index}'s histogram is not beside its run chart: {figure}")
            check(figure["height"] <= height and figure["right"] <= width + 1,
                  f"{paper}: channel {index}'s charts do not fit a page: {figure}")
        printed.append(f"{paper} {max(f['height'] for f in figures):.0f} px high")
        browser.call("Emulation.setEmulatedMedia", {"media": ""}, session=True)
    return f"examples: {len(plots)} charts for {channels} channels; printed, a channel " + \
        ", ".join(printed)


# Per channel name: the listed signals, from the DOM.
SIGNALS = """[...document.querySelectorAll('ul.signals li')].map(li => li.textContent)"""
# The bimodal channel's figure: its histogram's bar counts in order, and
# the density cells of its run chart as [x, top, height].
FIGURE = """(id => {
  const figure = document.getElementById(id);
  const bars = [...figure.querySelectorAll('svg.histogram rect.bar:not(.beyond)')].map(
      bar => [parseFloat(bar.getAttribute('x')), parseInt(bar.dataset.count)]);
  const cells = [];
  for (const path of figure.querySelectorAll('svg[class="run chart"] path.density')) {
    // "M65 40v6" starts a column's strokes, "m0 10v4" goes on down it.
    let x = 0, y = 0;
    for (const m of path.getAttribute('d').matchAll(/([Mm])([\\d.]+) (\\d+)v(\\d+)/g)) {
      if (m[1] === 'M') { x = +m[2]; y = +m[3]; } else { y += +m[3]; }
      cells.push([x, y, +m[4]]);
      y += +m[4];
    }
  }
  return {bars, cells};
})"""


def two_modes(bars):
    """Whether the histogram has two peaks with a valley between them below
    a quarter of the lower peak (bins of three bars, so that noise does not
    count)."""
    counts = [count for _, count in sorted(bars)]
    smooth = [sum(counts[max(0, i - 1):i + 2]) for i in range(len(counts))]
    best = 0
    for left in range(len(smooth)):
        for right in range(left + 2, len(smooth)):
            valley = min(smooth[left + 1:right])
            peak = min(smooth[left], smooth[right])
            if valley < peak / 4:
                best = max(best, peak)
    return best > 0


def two_bands(cells):
    """The share of the run chart's bands of 16 pixels whose density
    cells fall into two groups, each with a quarter of the cells at least,
    with 8 empty pixel rows or more between them."""
    bands = {}
    for x, top, height in cells:
        rows = bands.setdefault(int(x) // 16, {})
        for y in range(top, top + height):
            rows[y] = rows.get(y, 0) + 1
    split = 0
    for rows in bands.values():
        total = sum(rows.values())
        ys = sorted(rows)
        below = 0
        for a, b in zip(ys, ys[1:]):
            below += rows[a]
            if b - a > 8 and total / 4 <= below <= total * 3 / 4:
                split += 1
                break
    return split / max(1, len(bands))


def check_planted(browser, cli, work, output, units, check):
    folder = os.path.join(work, "planted")
    subprocess.run([sys.executable, os.path.join(HERE, "planted_logs.py"), folder, str(units)],
                   check=True)
    planted = json.load(open(os.path.join(folder, "planted.json")))
    # The limits, and the pattern, as a user types them in the logs' parent
    # folder, for the picture.
    extra = ["--limits", os.path.join("planted", "limits.csv")]
    report = os.path.join(work, "planted.html")
    run_report(os.path.abspath(cli), "planted", report, extra, cwd=work)
    browser.open(report, 900)

    names = browser.evaluate("[...document.querySelectorAll('figure.channel figcaption')]"
                             ".map(caption => caption.textContent)")
    ids = browser.evaluate("[...document.querySelectorAll('figure.channel')].map(f => f.id)")
    # "Channel 5 Rail 5V" -> "Rail 5V"
    id_of = {caption.split(" ", 2)[2]: id for caption, id in zip(names, ids)}
    signalled = {}
    for text in browser.evaluate(SIGNALS):
        label, _, signal = text.partition(": ")
        signalled.setdefault(label.split(" ", 1)[1], []).append(signal)
    for problem in ("drift", "step", "stuck"):
        name = planted[problem]
        check(name in signalled, f"the {problem} ({name}) raises no signal: {sorted(signalled)}")
    for name in planted["stable"] + [planted["bimodal"]]:
        check(name not in signalled, f"{name}, a stable channel, raises {signalled.get(name)}")
    # A signal names where it starts: the stuck stretch's first unit or a
    # later one.
    stuck = signalled.get(planted["stuck"], [""])
    check(any(re.search(r" from unit \d+, 2024-\d\d-\d\d \d\d:\d\d", s) for s in stuck),
          f"the stuck stretch's signal names no unit and date: {stuck}")

    bimodal = browser.evaluate(FIGURE + f"('{id_of[planted['bimodal']]}')")
    check(two_modes(bimodal["bars"]),
          f"{planted['bimodal']}: the histogram shows no two modes: {bimodal['bars']}")
    share = two_bands(bimodal["cells"])
    check(share > 0.5, f"{planted['bimodal']}: only {share:.0%} of the run chart's columns "
                       "show two bands")
    for name in planted["stable"][:3]:
        stable = browser.evaluate(FIGURE + f"('{id_of[name]}')")
        check(not two_modes(stable["bars"]), f"{name}: a stable channel shows two modes")
        check(two_bands(stable["cells"]) < 0.2, f"{name}: a stable channel shows two bands")

    # The planted outliers lead the outlier list, a row a unit.
    listed = browser.evaluate("[...document.querySelectorAll('table.outliers tbody tr')]"
                              ".map(row => row.cells[0].textContent)")
    planted_csns = sorted(o["csn"] for o in planted["outliers"])
    check(sorted(listed[:len(planted_csns)]) == planted_csns,
          f"the outlier list begins {listed[:10]}, not with the planted {planted_csns}")

    printed = check_planted_print(browser, check)
    browser.open(report, 900)

    # The picture for the README: the head and the charts of the drifting
    # and the bimodal channel.
    head = browser.evaluate("(b => [b.top + scrollY, b.height])"
                            "(document.querySelector('dl.head').getBoundingClientRect())")
    pictures = []
    for name in (planted["drift"], planted["bimodal"]):
        box = browser.evaluate("(b => [b.top + scrollY, b.height])(document.getElementById("
                               f"'{id_of[name]}').getBoundingClientRect())")
        pictures.append(read_png(browser.picture(0, box[0], WIDTH, box[1] + 8)))
    top = read_png(browser.picture(0, 0, WIDTH, head[0] + head[1] + 16))
    write_png(os.path.join(output, "planted.png"), [top] + pictures)
    return (f"planted ({units} units): signals on {sorted(signalled)}; "
            f"{share:.0%} of the bimodal run chart's columns show two bands; {printed}")


# Paper in inches, and the pixels (at 96 an inch) inside the page's own
# margins of 12 mm.
PAPERS = {"A4": ((8.27, 11.69), (703, 1032)), "Letter": ((8.5, 11), (725, 965))}
# Per element with text of its own outside the charts, shown: its font
# size in pixels and a few words of it, the smallest first.
FONT_SIZES = """[...document.querySelectorAll('body *')].filter(e =>
    !e.closest('svg') && e.getClientRects().length &&
    [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim()))
  .map(e => [parseFloat(getComputedStyle(e).fontSize), e.tagName + ' ' + e.textContent.slice(0, 30)])
  .sort((a, b) => a[0] - b[0])"""
# 8 points in CSS pixels.
EIGHT_POINTS = 8 * 96 / 72 - 0.01


def check_planted_print(browser, check):
    """The planted page printed: on A4 and Letter its 48 channels in 30
    pages at most, each channel's charts half a page high at most (two to
    a page), no text outside the charts under 8 pt."""
    said = []
    for paper, (inches, (width, height)) in PAPERS.items():
        browser.printed(width, height)
        smallest = browser.evaluate(FONT_SIZES)[0]
        check(smallest[0] >= EIGHT_POINTS,
              f"{paper}: printed text under 8 pt: {smallest[0]:.2f} px in {smallest[1]!r}")
        figures = browser.evaluate("[...document.querySelectorAll('figure.channel')]"
                                   ".map(f => f.getBoundingClientRect().height)")
        check(max(figures) <= height / 2 - 8,
              f"{paper}: a channel's charts take {max(figures):.0f} of {height} px: not two a page")
        wide = browser.evaluate("[...document.querySelectorAll('table')].map(t => "
                                "[t.className, t.getBoundingClientRect().width])")
        # The channels' table prints across the paper.
        for name, table_width in wide:
            limit = height if name == "summary" else width
            check(table_width <= limit + 1,
                  f"{paper}: the {name} table is {table_width:.0f} px wide, the paper {limit}")
        browser.printed(None, None)
        pages = browser.print_pages(inches)
        check(pages <= 30, f"{paper}: 48 channels print on {pages} pages, more than 30")
        said.append(f"{paper} {pages} pages")
    return "printed on " + ", ".join(said)


def write_logs(folder, channels, units):
    """`units` logs of `channels` steady channels each in `folder`."""
    os.makedirs(folder)
    for unit in range(units):
        lines = ["Test Date: 2024-03-04 %02d:%02d:00" % (6 + unit // 60, unit % 60),
                 f"Unit Serial: {1000 + unit}", ""]
        for c in range(channels):
            lines += [f"Test Result Channel {c} Name: Rail {c:02d}",
                      f"Test Result Channel {c} Volts DC measured: {1 + (unit * 7 + c) % 5 / 1000:.4f}"]
        with open(os.path.join(folder, f"ContTestLog{1000 + unit}.txt"), "w", newline="\r\n") as log:
            log.write("\n".join(lines) + "\n")


def check_many_channels(browser, cli, work, check):
    """A page of more channels than it opens at once: each channel's charts
    wait behind its name on the screen, and print."""
    channels = 60
    folder = os.path.join(work, "many")
    write_logs(folder, channels, 30)
    report = os.path.join(work, "many.html")
    run_report(cli, folder, report)
    browser.open(report, 900)
    # (A closed <details> keeps its content's boxes, unrendered.)
    shown = browser.evaluate("[...document.querySelectorAll('figure.channel svg')]"
                             ".filter(svg => svg.checkVisibility()).length")
    check(shown == 0, f"{channels} channels: {shown} charts shown before any is asked for")
    width, height = PAPERS["A4"][1]
    browser.printed(width, height)
    heights = browser.evaluate("[...document.querySelectorAll('figure.channel')]"
                               ".map(f => f.checkVisibility() ? f.getBoundingClientRect().height : 0)")
    browser.printed(None, None)
    printed = sum(h > 200 for h in heights)
    check(len(heights) == channels and printed == channels,
          f"{channels} channels: {printed} of {len(heights)} channels' charts print")
    pages = browser.print_pages(PAPERS["A4"][0])
    check(pages >= channels // 2, f"{channels} channels print on {pages} pages: charts left out")
    return f"{channels} channels: charts closed on the screen, {printed} printed on {pages} pages"


def write_png(path, pictures):
    """Writes the pictures (width, height, rows) one under the other."""
    rows = [row for _, _, picture_rows in pictures for row in picture_rows]
    width = max(w for w, _, _ in pictures)
    raw = b"".join(b"\0" + bytes(v for pixel in row + [(255, 255, 255)] * (width - len(row))
                                  for v in pixel) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    cli, examples, output = sys.argv[1:4]
    units = int(sys.argv[4]) if len(sys.argv) > 4 else 3000
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not chromium:
        print("SKIPPED: chromium is not installed (tools/install-deps installs it)")
        sys.exit(77)
    os.makedirs(output, exist_ok=True)
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    with tempfile.TemporaryDirectory(prefix="logcollector-browser-") as work:
        profile = os.path.join(work, "profile")
        os.mkdir(profile)
        browser = Browser(chromium, profile)
        try:
            said = [check_examples(browser, cli, examples, work, output, check),
                    check_planted(browser, cli, work, output, units, check),
                    check_many_channels(browser, cli, work, check)]
        finally:
            browser.close()
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("\n".join(said) + "\nall checks passed")


if __name__ == "__main__":
    main()
