#!/usr/bin/env python3
"""The report page as a parser sees it.

usage: report_page_test.py CLI

Writes a folder of logs made to break a careless page (markup in channel
names and CSNs, a byte that is not UTF-8, text values, a channel some logs
lack), runs CLI --report on it, and reads the page back with Python's HTML
parser: the elements nest and close, each channel has its run chart and its
histogram, the outlier table lists exactly the units worked out by hand,
the texts from the logs come back as text, and nothing refers to a script
or to anything outside the page.

Then it writes 3,000 units with process problems planted in them
(planted_logs.py) and checks the page made with their limits: the planted
outliers, and nothing else, are the outlying and the failing units; the
triage table links every channel to its charts, the summary is sorted by
Ppk and the drift shows as a gap between Cpk and Ppk; the coarse and the
stable channels flag nothing.
"""
import csv
import json
import html.parser
import os
import re
import subprocess
import sys
import tempfile

MARK = "\u25c6\u00a0"  # the outlying mark and a no-break space
FAIL = "\u2717\u00a0"  # the failing mark
LOW = "\u25b3\u00a0"  # the mark of an index below 1.33
VOID = {"meta", "br", "hr", "img", "input", "link", "wbr", "col", "area", "base", "source"}
# Elements that could run or fetch something: none may appear.
FORBIDDEN = {"script", "iframe", "object", "embed", "link", "img", "base", "frame", "audio",
             "video", "source", "foreignobject", "image", "use", "form", "input"}
URL_ATTRIBUTES = {"href", "src", "xlink:href", "action", "formaction", "srcset", "poster",
                  "data", "background", "ping", "cite"}


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.problems = []
        self.svgs = []           # (class, channel anchor) in page order
        self.figure = None
        self.tables = {}         # class -> list of rows (lists of cell texts)
        self.table = None
        self.row = None
        self.cell = None
        self.texts = []          # every text outside <style>
        self.style = ""
        self.csp = None
        self.charset = None
        self.links_to_channels = 0
        self.in_flagged = False

    def handle_starttag(self, tag, attrs):
        self._open(tag, attrs)
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self._open(tag, attrs)  # an SVG element closed at once: "<rect .../>"

    def _open(self, tag, attrs):
        attrs = dict(attrs)
        if tag in FORBIDDEN:
            self.problems.append(f"element <{tag}>")
        for name, value in attrs.items():
            if name.startswith("on"):
                self.problems.append(f"event attribute {name}")
            if name == "href" and (value or "").startswith("#channel-"):
                self.links_to_channels += 1
            # The one link out: the file of flagged units, a plain relative
            # address (no scheme, no host) in its own item of the head.
            flagged_link = (tag == "a" and name == "href" and self.stack[-1:] == ["dd"]
                            and self.in_flagged and ":" not in value
                            and not value.startswith("/"))
            if name in URL_ATTRIBUTES and not (value or "").startswith("#") and not flagged_link:
                self.problems.append(f"{tag} {name}={value!r} leaves the page")
            if name == "style":
                self.problems.append(f"inline style on <{tag}>")
        if tag == "dd":
            self.in_flagged = attrs.get("id") == "flagged"
        if tag == "meta" and attrs.get("http-equiv") == "Content-Security-Policy":
            self.csp = attrs.get("content")
        if tag == "meta" and "charset" in attrs:
            self.charset = attrs["charset"]
        if tag == "figure":
            self.figure = attrs.get("id")
        if tag == "svg":
            self.svgs.append((attrs.get("class"), self.figure))
        if tag == "table":
            self.table = self.tables.setdefault(attrs.get("class"), [])
        if tag == "tr" and self.table is not None:
            self.row = []
        if tag in ("td", "th") and self.row is not None:
            self.cell = ""

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> closes <{self.stack[-1] if self.stack else None}>")
            return
        self.stack.pop()
        if tag in ("td", "th") and self.row is not None:
            self.row.append(self.cell)
            self.cell = None
        if tag == "tr" and self.row is not None:
            self.table.append(self.row)
            self.row = None
        if tag == "table":
            self.table = None
        if tag == "figure":
            self.figure = None

    def handle_data(self, data):
        if self.stack and self.stack[-1] == "style":
            self.style += data
            return
        self.texts.append(data)
        if self.cell is not None:
            self.cell += data


def write_logs(folder):
    """Eight units; the values of each channel give the outliers below."""
    units = {
        # CSN: (channel 0, channel 1, channel 2, channel 3 or None)
        "A&1": ("1.00", "5", "3.30", "7.5"),
        "K<7>": ("1.01", "5", "3.31", None),
        'Q"1': ("0.99", "6", "", "7.6"),
        "R'2": ("1.00", "5", "3.29", None),
        "U5": ("1.02", "n/a", "3.30", "7.4"),
        "U6": ("0.98", "5", "3.32", None),
        "U7": ("1.00", "5", "3.28", None),
        "U8": ("5.00", "5", "3.30", None),
    }
    names = [b"<script>alert(1)</script>", b"Spannung \xe9", b"Rail 3V3", b"Late"]
    first = min(units)  # every name sorts after "A&1" in any collation
    for csn, values in units.items():
        lines = [b"Test Date: 2024-03-07 <09:05>"]
        for channel, value in enumerate(values):
            if value is None:
                continue
            if csn == first and channel < 3:
                lines.append(b"Test Result Channel %d Name: %s" % (channel, names[channel]))
            lines.append(b"Test Result Channel %d Volts DC measured: %s" % (channel, value.encode()))
        with open(os.path.join(folder, f"ContTestLog{csn}.txt"), "wb") as log:
            log.write(b"\r\n".join(lines) + b"\r\n")
    return units


def main():
    cli = sys.argv[1]
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    with tempfile.TemporaryDirectory(prefix="logcollector-report-") as folder:
        units = write_logs(folder)
        report = os.path.join(folder, "report.html")
        run = subprocess.run([cli, "--report", report, os.path.join(folder, "ContTestLog*.txt")],
                             capture_output=True)
        if run.returncode != 0:
            sys.exit(f"logcollector-cli failed ({run.returncode}): {run.stderr.decode(errors='replace')}")
        raw = open(report, "rb").read()

    text = raw.decode("utf-8")  # strict: the page is UTF-8 throughout
    page = Page()
    page.feed(text)
    page.close()
    check(not page.problems, f"problems: {page.problems}")
    check(page.stack == [], f"elements left open: {page.stack}")
    check(text.startswith("<!DOCTYPE html>"), "no doctype")
    check(page.charset == "utf-8", f"charset {page.charset!r}")
    check(page.csp is not None and "default-src 'none'" in page.csp
          and "script-src" not in page.csp, f"policy {page.csp!r}")
    for reference in ("url(", "@import", "://", "javascript:"):
        check(reference not in page.style, f"style refers to {reference}")
    check("://" not in text, "an address in the page")

    # A sparkline per channel in the triage table; then a run chart, a
    # histogram and a control chart per channel, in channel order.
    channels = 4
    expected = [("spark", None)] * channels
    for channel in range(channels):
        expected += [("run chart", f"channel-{channel}"), ("histogram", f"channel-{channel}"),
                     ("control chart", f"channel-{channel}")]
    check(page.svgs == expected, f"charts: {page.svgs}")

    # The summary: one row per channel, names as text.
    summary = page.tables.get("summary", [])
    check(len(summary) == 1 + channels, f"summary rows: {summary}")
    check([row[1] for row in summary[1:]] ==
          ["<script>alert(1)</script>", "Spannung \u00e9", "Rail 3V3", ""],
          f"names: {[row[1] for row in summary[1:]]}")
    # Numbers and other values per channel; the outlying count last, marked
    # by a symbol as well as its colour.
    check([(row[2], row[3], row[-1]) for row in summary[1:]] ==
          [("8", "0", MARK + "1"), ("7", "1", "0"), ("7", "1", "0"), ("3", "5", "0")],
          f"counts: {[row[2:4] + row[-1:] for row in summary[1:]]}")

    # The outliers worked out by hand: channel 0's 5.00 scores
    # 0.6745 * (5.00 - 1.00) / 0.01. Channel 1 has a MAD of 0, but it reads
    # in whole volts: its 6 is one step off (0.6745 * 1 / 0.5), not outlying.
    outliers = page.tables.get("outliers", [])
    check([row[:1] + row[2:] for row in outliers[1:]] ==
          [["U8", "0 <script>alert(1)</script>", "5.00", MARK + "269.80"]],
          f"outliers: {outliers}")
    check(all(row[1] == "2024-03-07 <09:05>" for row in outliers[1:]), "dates of outliers")

    # Empty and text values, per channel with the first units.
    other = {row[0]: row[1:] for row in page.tables.get("other", [])[1:]}
    check(other.get("1 Spannung \u00e9") == ["1", "U5 (\u201cn/a\u201d)"], f"other: {other}")
    check(other.get("2 Rail 3V3") == ["1", 'Q"1 (empty)'], f"other: {other}")
    check(other.get("3", ["", ""])[0] == "5", f"other: {other}")

    # Every CSN shows as text somewhere (the hover titles of the points),
    # with its date.
    joined = "".join(page.texts)
    for csn in units:
        check(f"{csn}, 2024-03-07 <09:05>: " in joined, f"no point titled {csn!r} with its date")

    planted_failures, planted_summary = check_planted(cli)
    failures += planted_failures
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print(f"report page: {len(raw)} bytes, {len(page.svgs)} charts, "
          f"{len(outliers) - 1} outlying units; {planted_summary}: all checks passed")


def number(cell):
    """The number a table cell starts with, its mark left off (not its
    confidence bound nor any note after it); None for none."""
    text = cell.replace(FAIL, "").replace(MARK, "").replace(LOW, "")
    found = re.match(r"-?[0-9]+(\.[0-9]+)?(?![0-9.])", text)
    return float(found.group(0)) if found else None


def check_planted(cli):
    """The page of 3,000 planted units with their limits; a list of failures."""
    failures = []

    def check(condition, message):
        if not condition:
            failures.append("planted: " + message)

    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory(prefix="logcollector-planted-") as folder:
        logs = os.path.join(folder, "logs")
        subprocess.run([sys.executable, os.path.join(here, "planted_logs.py"), logs, "3000"],
                       check=True)
        planted = json.load(open(os.path.join(logs, "planted.json")))
        report = os.path.join(folder, "report.html")
        limits = os.path.join(logs, "limits.csv")
        flagged_file = os.path.join(folder, "units", "flagged units.csv")
        os.mkdir(os.path.dirname(flagged_file))
        run = subprocess.run([cli, "-o", os.path.join(folder, "table.csv"), "--report", report,
                              "--limits", limits, "--flagged", flagged_file,
                              os.path.join(logs, "ContTestLog*.txt")],
                             capture_output=True)
        if run.returncode != 0:
            return [f"planted: logcollector-cli failed ({run.returncode}): "
                    f"{run.stderr.decode(errors='replace')}"], ""
        text = open(report, encoding="utf-8").read()
        with open(flagged_file, encoding="utf-8", newline="") as flagged_csv:
            flagged = list(csv.reader(flagged_csv))
    # The file of flagged units: the planted outliers, each as outlying and
    # as failing high or low, and nothing else; the drift and the step
    # signal; the page links to the file from its own folder.
    check(flagged[0] == ["CSN", "Date", "Channel", "Value", "Why"], f"flagged: {flagged[0]}")
    by_why = {}
    for csn, _, channel, _, why in flagged[1:]:
        by_why.setdefault(why.split(":")[0], set()).add((csn, channel))
    outlier_units = {(o["csn"], o["channel"]) for o in planted["outliers"]}
    check(by_why.get("outlier") == outlier_units, f"flagged outliers: {by_why.get('outlier')}")
    failed = by_why.get("failed high", set()) | by_why.get("failed low", set())
    check(failed == outlier_units and "failed" not in by_why, f"flagged failures: {failed}")
    signalling = {channel for _, channel in by_why.get("signal", set())}
    check({planted["drift"], planted["step"]} <= signalling, f"flagged signals: {signalling}")
    check('<a href="units/flagged%20units.csv">' in text, "no link to the flagged units")
    page = Page()
    page.feed(text)
    page.close()
    check(not page.problems and page.stack == [], f"problems: {page.problems} {page.stack}")
    check(limits in "".join(page.texts), "the head does not name the limits file")

    def name(cell):  # "13 Sense 3V3" -> "Sense 3V3"
        return cell.split(" ", 1)[1]

    # The 8 planted outliers are the outlying units, largest score first,
    # and the failing units (12 sigma is beyond their limits); nothing else.
    expected = {(o["csn"], o["channel"]) for o in planted["outliers"]}
    outliers = page.tables.get("outliers", [])[1:]
    check({(row[0], name(row[2])) for row in outliers} == expected,
          f"outliers: {outliers}")
    failing = page.tables.get("failing", [])[1:]
    check({(row[0], name(row[2])) for row in failing} == expected, f"failing: {failing}")
    check(all(FAIL in row[3] for row in failing), "failing values without their mark")

    # The triage: every channel once, each linking to its charts, the
    # channels with failing units first, then those with signals (the drift
    # and the step) before any stable channel.
    triage = page.tables.get("triage", [])
    check(len(triage) == 49, f"triage rows: {len(triage)}")
    check(len({row[0] for row in triage[1:]}) == 48, "a channel twice in the triage")
    out = {channel for _, channel in expected}
    first = [name(row[0]) for row in triage[1:]]
    quiet = [first.index(channel) for channel in planted["stable"] if channel not in out]
    check(set(first[:8]) == out and
          max(first.index(planted["drift"]), first.index(planted["step"])) < min(quiet),
          f"triage order: {first[:12]}")
    check(page.links_to_channels >= 48, f"links to charts: {page.links_to_channels}")

    # The summary by Ppk, worst first: the two nests (bimodal) lowest; the
    # drift's Cpk (within, moving ranges) well above its Ppk (overall).
    summary = page.tables.get("summary", [])
    header = summary[0]
    rows = {row[1]: dict(zip(header, row)) for row in summary[1:]}
    ppks = [number(row[header.index("Ppk")]) for row in summary[1:]]
    check(ppks == sorted(ppks), f"summary not sorted by Ppk: {ppks}")
    check(summary[1][1] == planted["bimodal"], f"worst: {summary[1][1]}")
    drift = rows[planted["drift"]]
    check(number(drift["Cpk"]) - number(drift["Ppk"]) > 0.3, f"drift: {drift}")
    for channel in planted["stable"][:5]:
        stable = rows[channel]
        check(abs(number(stable["Cpk"]) - number(stable["Ppk"])) < 0.2, f"stable: {stable}")
    # The coarse reference and the stable channels flag nothing beyond the
    # planted outliers; the firmware's long float does not set the decimals.
    for channel in [planted["coarse"]] + planted["stable"]:
        expected_count = sum(1 for _, c in expected if c == channel)
        got = number(rows[channel]["Outlying"])
        check(got == expected_count, f"{channel}: {got} outlying")
    decimals = rows[planted["decimals"]]["Min"].split(".")[1]
    check(len(decimals) in (3, 4), f"decimals of {planted['decimals']}: {decimals}")
    check("@media print" in page.style and "tr.beyond { display: none; }" in page.style,
          "no print rules")
    return failures, f"{len(outliers)} planted outliers of {planted['units']} units found"


if __name__ == "__main__":
    main()
