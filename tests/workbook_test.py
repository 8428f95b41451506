#!/usr/bin/env python3
"""The workbook read back by an independent reader (openpyxl) and compared,
cell by cell, with the CSV of the same logs: each cell's type, value and
number format, and what the format shows, which must be the CSV field.

    workbook_test.py LOGCOLLECTOR_CLI WRITE_WORKBOOK

Each may be a command line ("wine logcollector-cli.exe"); WRITE_WORKBOOK
"-" where there is none (the cases that need it skip).
"""
import csv
import datetime
import fractions
import io
import os
import re
import resource
import signal
import stat
import time
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from xml.etree import ElementTree

import openpyxl

CLI = WRITE_WORKBOOK = None

# Values and how each must arrive: "n" a number cell, "s" a text cell.
VALUE_CASES = [
    # Plain decimals: numbers with as many decimals as written.
    ("1.20", "n"), ("-0.001", "n"), ("24", "n"), ("0", "n"), ("0.5", "n"),
    ("0.000", "n"), ("-3.25", "n"), ("123456789012345", "n"),
    ("0.000000000000001", "n"), ("99999.9999999999", "n"),
    ("0.0000000000000001", "s"), ("0.00000000000000000000000000001", "s"),
    # A plus sign or an exponent, shown as written.
    ("+1.5", "n"), ("+0", "n"), ("1E3", "n"), ("1.5E-3", "n"), ("2.50E+03", "n"),
    ("1E05", "n"), ("-7.1E+300", "n"), ("+9.9E-12", "n"),
    # Shown otherwise by a spreadsheet, or no number at all: text.
    ("N/A", "s"), (" 1.2 ", "s"), ("1.2 ", "s"), ("1,2", "s"), ("0x1F", "s"),
    ("3.2999999999999998", "s"), ("1234567890123456", "s"), ("007", "s"),
    ("00.5", "s"), ("-0", "s"), ("-0.0", "s"), (".5", "s"), ("5.", "s"), ("-", "s"),
    ("1.5e3", "s"), ("12E3", "s"), ("0E0", "s"), ("1E-0", "s"), ("1E400", "s"),
    ("1E", "s"), ("+-1", "s"), ("1.2.3", "s"), ("inf", "s"), ("nan", "s"),
    ("0x1p3", "s"), ("1E1000", "s"), ("=1+1", "s"), ("'7", "s"), ("9.10", "n"),
    ("\u00b1 0.1", "s"), ("12:30", "s"), ("x" * 80, "s"),
    # Control characters, and what looks like a workbook's code for one.
    ("a\x01b\x1fc", "s"), ("_x0041_", "s"), ("__x005F_x0041__", "s"), ("_x12_", "s"),
    # What XML 1.0 cannot hold though it is UTF-8, and what it can.
    ("a\ufffeb", "s"), ("\uffff", "s"), ("a\tb\x0bc\x7f\u0085<&>", "s"),
]

DATE_CASES = [
    ("2024-03-07", "d"), ("2024-03-07 08:00:00", "d"), ("2024-03-07T08:00:00", "d"),
    ("2024-03-07 09:05", "d"), ("2024-02-29T23:59", "d"), ("9999-12-31 23:59:59", "d"),
    ("", None), ("07.03.2024", "s"), ("2024-02-30", "s"), ("2023-02-29", "s"),
    ("2024-03-07 24:00", "s"), ("2024-03-07 08:60", "s"), (" 2024-03-07", "s"),
    ("2024-03-07 08:00:00.5", "s"), ("1900-01-01", "s"), ("2024-3-7", "s"),
    ("2024-03-07  08:00", "s"), ("2024-03-07 08:00:00Z", "s"), ("20240307", "s"),
]

CHANNELS = 6


def make_logs(folder):
    """Writes logs covering every case; returns the pattern."""
    values = [v for v, _ in VALUE_CASES]
    logs = []
    for i, (date, _) in enumerate(DATE_CASES):
        chunk = values[i * CHANNELS:(i + 1) * CHANNELS]
        logs.append((date, list(enumerate(chunk))))
    # Ragged rows: a gap, a channel beyond the named ones, no value at all.
    logs.append(("2024-03-08", [(0, "1.5"), (3, "2.5")]))
    logs.append(("2024-03-08", [(CHANNELS + 2, "7.25")]))
    logs.append(("2024-03-08", []))
    # A value that is not UTF-8, one with a comma and quotes, one with a
    # line break (the CSV quotes them).
    logs.append(("2024-03-08", [(0, b"12\xb5V"), (1, 'say "1,5"'), (2, "a\rb")]))
    names = [b"Supply 24V", b"Temp \xb0C", 'Rail "5V", main', "", "Ref_x0020_", "\u00c4rger",
             "\ufffeMain\uffff"]
    csns = ["00123", "12E3", "1234567890123456789", "A1041", "x\xe9"]
    for index, (date, channels) in enumerate(logs):
        csn = csns[index] if index < len(csns) else "N%03d" % index
        lines = []
        if date:
            lines.append(b"Test Date: " + date.encode())
        if index == 0:
            for number, name in enumerate(names):
                name = name if isinstance(name, bytes) else name.encode()
                lines.append(b"Test Result Channel %d Name: " % number + name)
        for number, value in channels:
            value = value if isinstance(value, bytes) else value.encode()
            lines.append(b"Test Result Channel %d Volts DC measured: " % number + value)
        # A letter before the CSN keeps the logs in this order.
        name = "Log%s%s.txt" % (chr(ord("A") + index), csn)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
    return os.path.join(folder, "Log?*.txt")


def as_text(field):
    """A CSV field as a workbook must hold it: UTF-8 as it is, anything else
    read as Latin-1."""
    try:
        return field.decode("utf-8")
    except UnicodeDecodeError:
        return field.decode("latin-1")


def shown_text(value):
    """A text as a spreadsheet shows it: each "_xHHHH_" is the character
    U+HHHH (how a workbook holds the characters XML cannot hold, and the
    "_" of a text that looks like such a code), read left to right."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), value)


def openpyxl_reads_whole(text):
    """openpyxl undoes only the code for "_" of a shared string, and that
    one too eagerly: it gets exactly those texts that hold no character a
    workbook must code and no code for "_" of their own."""
    return not re.search("[\x00-\x08\x0b-\x1f\r\ufffe\uffff]|x005F_", text)


NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}


def load(path):
    """The workbook at `path` read by openpyxl, after every part of it has
    been parsed by Python's own XML parser (which refuses what is not XML
    1.0); `texts` maps each sheet's title to its text cells, coordinate to
    text, read from those parts alone."""
    parts = {}
    with zipfile.ZipFile(path) as archive:
        for name in archive.namelist():
            if name.endswith((".xml", ".rels")):
                parts[name] = ElementTree.fromstring(archive.read(name))
    strings = []
    for item in parts["xl/sharedStrings.xml"].findall("m:si", NS):
        strings.append(shown_text("".join(
            t.text or "" for t in item.iter("{%s}t" % NS["m"]))))
    with open(path, "rb") as f:  # any name: openpyxl goes by the name's ending
        workbook = openpyxl.load_workbook(f)
    workbook.texts = {}
    for index, title in enumerate(workbook.sheetnames):
        sheet = parts["xl/worksheets/sheet%d.xml" % (index + 1)]
        workbook.texts[title] = {
            c.get("r"): strings[int(c.find("m:v", NS).text)]
            for c in sheet.iter("{%s}c" % NS["m"]) if c.get("t") == "s"}
    return workbook


def read_csv(path):
    with open(path, "rb") as f:
        data = f.read()
    # Bytes through Latin-1 keep every byte; each field is decoded alone.
    rows = list(csv.reader(io.StringIO(data.decode("latin-1"), newline="")))
    return [[as_text(field.encode("latin-1")) for field in row] for row in rows]


def show_number(value, number_format):
    """What a spreadsheet shows for `value` under one of the number formats
    the workbook uses: an optional quoted "+", 0 with decimals, and an
    optional exponent."""
    m = re.fullmatch(r'("\+")?0(?:\.(0+))?(?:E([+-])(0+))?', number_format)
    assert m, "unexpected number format %r" % number_format
    plus, decimals, exp_sign, exp_digits = m.groups()
    decimals = len(decimals or "")
    sign = "-" if value < 0 else ("+" if plus else "")
    if exp_sign is None:
        return sign + "%.*f" % (decimals, abs(value))
    mantissa, exponent = ("%.*E" % (decimals, abs(value))).split("E")
    exponent = int(exponent)
    exp_text = ("-" if exponent < 0 else "+" if exp_sign == "+" else "")
    return sign + mantissa + "E" + exp_text + "%0*d" % (len(exp_digits), abs(exponent))


def show_date(value, number_format):
    """What a spreadsheet shows for a date-time under a date format."""
    out = ""
    tokens = re.findall(r'yyyy|mm|dd|hh|ss|"[^"]*"|.', number_format)
    for i, token in enumerate(tokens):
        if token == "yyyy":
            out += "%04d" % value.year
        elif token == "mm":
            # Minutes after hours or before seconds, else the month.
            minutes = "hh" in tokens[max(0, i - 2):i] or "ss" in tokens[i + 1:i + 3]
            out += "%02d" % (value.minute if minutes else value.month)
        elif token == "dd":
            out += "%02d" % value.day
        elif token == "hh":
            out += "%02d" % value.hour
        elif token == "ss":
            out += "%02d" % value.second
        elif token.startswith('"'):
            out += token[1:-1]
        else:
            out += token
    return out


def sheet_rows(sheet):
    return list(sheet.iter_rows())


def make_many_logs(folder, count, channels=24):
    """Writes `count` logs of plain voltages, enough for a workbook of
    some size; returns the pattern."""
    os.makedirs(folder, exist_ok=True)
    for unit in range(count):
        lines = [b"Test Date: 2024-03-%02d 08:%02d:%02d" % (unit % 28 + 1, unit % 60, unit % 59)]
        for channel in range(channels):
            if unit == 0:
                lines.append(b"Test Result Channel %d Name: Rail %d" % (channel, channel))
            lines.append(b"Test Result Channel %d Volts DC measured: %d.%04d"
                         % (channel, channel, (unit * 7919 + channel * 104729) % 10000))
        with open(os.path.join(folder, "Log%05d.txt" % unit), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
    return os.path.join(folder, "Log*.txt")


def file_size_limit(limit):
    """For preexec_fn: files of the child no larger than `limit` bytes."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.dir.name, "logs")
        os.mkdir(self.folder)
        self.pattern = make_logs(self.folder)

    def tearDown(self):
        self.dir.cleanup()

    def write_workbook(self, *args, env=None):
        if WRITE_WORKBOOK == ["-"]:
            self.skipTest("no write_workbook in this build")
        return subprocess.run([*WRITE_WORKBOOK, self.pattern, *args], capture_output=True,
                              env=env)

    def run_cli(self, *args, status=0):
        done = subprocess.run([*CLI, *args, self.pattern], capture_output=True)
        self.assertEqual(done.returncode, status,
                         "%s: %s" % (args, done.stderr.decode(errors="replace")))
        return done

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def assert_same_table(self, csv_rows, workbook):
        """Every workbook cell against its CSV field; sheets beyond the
        first start with the header again."""
        table = []
        for sheet in workbook.worksheets:
            rows = sheet_rows(sheet)
            header = [workbook.texts[sheet.title].get(c.coordinate, "") for c in rows[0]]
            header += [""] * (len(csv_rows[0]) - len(header))
            while len(header) > len(csv_rows[0]) and header[-1] == "":
                header.pop()
            self.assertEqual(header, csv_rows[0], sheet.title)
            for cell in rows[0][:len(csv_rows[0])]:
                self.assertTrue(cell.font.b, "header cell %s not bold" % cell.coordinate)
            self.assertEqual(sheet.freeze_panes, "A2")
            self.assertTrue(sheet.auto_filter.ref.startswith("A1:"), sheet.title)
            last_row = int(re.sub(r"[A-Z]+", "", sheet.auto_filter.ref.split(":")[1]))
            self.assertEqual(last_row, sheet.max_row, sheet.title)
            table.extend((sheet.title, row) for row in rows[1:])
        self.assertEqual(len(table), len(csv_rows) - 1)
        for (title, cells), fields in zip(table, csv_rows[1:]):
            width = max(len(fields), len(cells))
            for column in range(width):
                field = fields[column] if column < len(fields) else ""
                cell = cells[column] if column < len(cells) else None
                where = "%s %r" % (cell.coordinate if cell else "col %d" % column, field)
                if field == "":
                    self.assertTrue(cell is None or cell.value is None, where)
                    continue
                if cell.data_type == "n":
                    self.assertNotIn(column, (0, 1), where)
                    self.assertEqual(show_number(cell.value, cell.number_format), field, where)
                    self.assertEqual(cell.value, float(field), where)
                elif cell.data_type == "d":
                    self.assertEqual(column, 0, where)
                    self.assertIsInstance(cell.value, datetime.datetime, where)
                    self.assertEqual(show_date(cell.value, cell.number_format), field, where)
                else:
                    self.assertEqual(cell.data_type, "s", where)
                    self.assertEqual(workbook.texts[title][cell.coordinate], field, where)
                    if openpyxl_reads_whole(field):
                        self.assertEqual(cell.value, field, where)
                    if column >= 2:
                        self.assertEqual(cell.alignment.horizontal, "right", where)

    def test_cells_match_the_csv(self):
        self.run_cli("-o", self.out("t.csv"))
        self.run_cli("-o", self.out("t.xlsx"))
        csv_rows = read_csv(self.out("t.csv"))
        workbook = load(self.out("t.xlsx"))
        self.assertEqual(workbook.sheetnames, ["Results"])
        self.assert_same_table(csv_rows, workbook)
        self.assertEqual(workbook.properties.creator, "logcollector-cli 1.0.0")
        self.assertEqual(workbook.properties.title, self.pattern)

        # Each case has the type the table says.
        sheet = workbook["Results"]
        by_text = {}
        for row_cells, fields in zip(sheet_rows(sheet)[1:], csv_rows[1:]):
            for column, field in enumerate(fields):
                if column < len(row_cells):
                    by_text[(column == 0, field)] = row_cells[column]
        for text, kind in VALUE_CASES:
            self.assertEqual(by_text[(False, text)].data_type, kind, text)
        for text, kind in DATE_CASES:
            if kind is not None:
                self.assertEqual(by_text[(True, text)].data_type, kind, text)
        # The CSN stays text, leading zeros, exponent and 19 digits alike.
        for csn in ["00123", "12E3", "1234567890123456789"]:
            self.assertEqual(by_text[(False, csn)].data_type, "s", csn)
        # Texts that are not UTF-8 read as Latin-1.
        self.assertEqual(sheet["B1"].value, "CSN#")
        self.assertEqual(sheet["D1"].value, "Temp \u00b0C")
        self.assertEqual(by_text[(False, "12\u00b5V")].data_type, "s")

    def test_numbers_are_the_logs_text_and_dates_their_exact_serial(self):
        # 3,000 times of day: each date-time is the double nearest its
        # serial, written shortest, and each number the log's own text.
        folder = self.out("times")
        os.mkdir(folder)
        for unit in range(3000):
            stamp = datetime.datetime(2024, 1, 1) + datetime.timedelta(
                days=unit % 400, seconds=unit * 86399 // 2999)
            value = "%d.%0*d" % (unit % 97, 1 + unit % 9, unit * 7 % 10 ** (1 + unit % 9))
            with open(os.path.join(folder, "Log%04d.txt" % unit), "w") as f:
                f.write("Test Date: %s\r\nTest Result Channel 0 Volts DC measured: %s\r\n"
                        % (stamp.strftime("%Y-%m-%d %H:%M:%S"), value))
        pattern = os.path.join(folder, "Log*.txt")
        subprocess.run([*CLI, "-o", self.out("t.csv"), pattern], check=True,
                       capture_output=True)
        subprocess.run([*CLI, "-o", self.out("t.xlsx"), pattern], check=True,
                       capture_output=True)
        rows = read_csv(self.out("t.csv"))[1:]
        with zipfile.ZipFile(self.out("t.xlsx")) as archive:
            sheet = ElementTree.fromstring(archive.read("xl/worksheets/sheet1.xml"))
        written = {c.get("r"): c.find("m:v", NS).text for c in sheet.iter("{%s}c" % NS["m"])
                   if c.find("m:v", NS) is not None}
        epoch = datetime.datetime(1899, 12, 30)
        for number, (date, _, value) in enumerate(rows, start=2):
            delta = datetime.datetime.strptime(date, "%Y-%m-%d %H:%M:%S") - epoch
            exact = fractions.Fraction(delta.days * 86400 + delta.seconds, 86400)
            shortest = repr(float(exact)).removesuffix(".0")
            self.assertEqual(written["A%d" % number], shortest, date)
            self.assertEqual(written["C%d" % number], value)

    def test_the_other_build_writes_the_same_bytes(self):
        # The Windows build's command against the Linux build's, where the
        # test is given both (tools/test-windows).
        other = os.environ.get("LOGCOLLECTOR_OTHER_CLI")
        if not other:
            self.skipTest("no other build's command (LOGCOLLECTOR_OTHER_CLI)")
        folder = self.out("times")
        os.mkdir(folder)
        for unit in range(3000):
            stamp = datetime.datetime(2024, 1, 1) + datetime.timedelta(
                days=unit % 400, seconds=unit * 86399 // 2999)
            with open(os.path.join(folder, "Log%04d.txt" % unit), "w") as f:
                f.write("Test Date: %s\r\nTest Result Channel 0 Volts DC measured: %d.%03d\r\n"
                        % (stamp.strftime("%Y-%m-%d %H:%M:%S"), unit % 7, unit))
        for name, pattern in (("many", os.path.join(folder, "Log*.txt")), ("cases", self.pattern)):
            ours, theirs = self.out(name + "-ours.xlsx"), self.out(name + "-theirs.xlsx")
            subprocess.run([*CLI, "-o", ours, pattern], check=True, capture_output=True)
            subprocess.run([*shlex.split(other), "-o", theirs, pattern], check=True,
                           capture_output=True)
            with zipfile.ZipFile(ours) as a, zipfile.ZipFile(theirs) as b:
                self.assertEqual(a.namelist(), b.namelist())
                for part in a.namelist():
                    self.assertEqual(a.read(part), b.read(part), part)
            with open(ours, "rb") as a, open(theirs, "rb") as b:
                self.assertTrue(a.read() == b.read(), name)

    def test_column_widths_follow_the_texts(self):
        self.run_cli("-o", self.out("t.xlsx"))
        sheet = load(self.out("t.xlsx"))["Results"]
        widths = {k: v.width for k, v in sheet.column_dimensions.items()}
        # "2024-03-07 08:00:00.5" is the longest date, "1234567890123456789"
        # the longest CSN; a long name is capped.
        self.assertGreater(widths["A"], len("2024-03-07 08:00:00.5"))
        self.assertGreater(widths["B"], len("1234567890123456789"))
        self.assertLess(max(widths.values()), 65)
        self.assertGreater(max(widths.values()), 55)

    def test_extension_and_format_option_choose_the_writer(self):
        cases = [
            (["-o", "a.xlsx"], "a.xlsx", True),
            (["-o", "b.XLSX"], "b.XLSX", True),
            (["-o", "c.Xlsx"], "c.Xlsx", True),
            (["-o", "d.csv"], "d.csv", False),
            (["-o", "e.xlsx", "--format", "csv"], "e.xlsx", False),
            (["--format", "xlsx", "-o", "f.dat"], "f.dat", True),
            (["-o", "g.xlsx.txt"], "g.xlsx.txt", False),
        ]
        for args, name, workbook in cases:
            args = [a if a.startswith("-") or a in ("csv", "xlsx") else self.out(a)
                    for a in args]
            self.run_cli(*args)
            with open(self.out(name), "rb") as f:
                head = f.read(4)
            self.assertEqual(head == b"PK\x03\x04", workbook, args)
            if workbook:
                load(self.out(name))
            else:
                self.assertEqual(read_csv(self.out(name))[0][0], "Date")

    def test_save_writes_a_workbook_only_with_format_xlsx(self):
        done = self.run_cli("--save", "--format", "xlsx")
        path = done.stderr.decode().strip().splitlines()[-1]
        self.assertTrue(path.endswith(".xlsx"), path)
        self.assertEqual(os.path.dirname(path) + "/", self.folder + "/")
        load(path)
        os.remove(path)
        done = self.run_cli("--save")
        path = done.stderr.decode().strip().splitlines()[-1]
        self.assertTrue(path.endswith(".csv"), path)

    def test_standard_output_stays_csv(self):
        to_stdout = self.run_cli("-o", self.out("t.xlsx")).stdout
        plain = self.run_cli().stdout
        self.assertEqual(to_stdout, plain)
        self.assertTrue(plain.startswith(b'"Date","CSN#"'))

    def test_bad_format_option_is_a_usage_error(self):
        for args in (["--format", "ods", "-o", self.out("x.ods")], ["--format", "xlsx"],
                     ["--format"]):
            done = subprocess.run([*CLI, *args] + ([self.pattern] if len(args) > 1 else []),
                                  capture_output=True)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(b"--help", done.stderr)
        self.assertFalse(os.path.exists(self.out("x.ods")))

    def test_rows_beyond_a_sheet_continue_on_the_next_with_the_header(self):
        self.run_cli("-o", self.out("t.csv"))
        csv_rows = read_csv(self.out("t.csv"))
        data_rows = len(csv_rows) - 1
        for per_sheet in (2, 4, data_rows + 1, data_rows + 2):
            path = self.out("limit%d.xlsx" % per_sheet)
            done = self.write_workbook(path, str(per_sheet), "16384", "32767")
            self.assertEqual(done.returncode, 0, done.stderr)
            workbook = load(path)
            sheets = -(-data_rows // (per_sheet - 1))
            self.assertEqual(workbook.sheetnames,
                             ["Results"] + ["Results (%d)" % n for n in range(2, sheets + 1)])
            self.assert_same_table(csv_rows, workbook)

    def test_too_wide_or_too_long_is_refused_and_the_old_file_stays(self):
        path = self.out("old.xlsx")
        cases = [
            # limit of columns, of characters; the message
            (CHANNELS + 4, 32767, "Row 22 has 11 columns; a workbook holds at most 10."),
            (16384, 18, "Row 3, column 8 holds a text of 31 characters; "
                        "a workbook cell holds at most 18."),
        ]
        for columns, characters, message in cases:
            with open(path, "wb") as f:
                f.write(b"old")
            done = self.write_workbook(path, "1048576", str(columns), str(characters))
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stderr.decode().strip(), message)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"old")
            self.assertEqual(sorted(os.listdir(self.dir.name)), ["logs", "old.xlsx"])

    def test_target_that_cannot_be_written_gives_the_csv_message(self):
        os.mkdir(self.out("folder.xlsx"))
        cases = [
            (self.out("missing/t.xlsx"), "Cannot create file %s." % self.out("missing/t.xlsx")),
            (self.out("folder.xlsx"), "Cannot create file %s." % self.out("folder.xlsx")),
        ]
        for target, message in cases:
            done = self.run_cli("-o", target, status=1)
            self.assertIn(message, done.stderr.decode())
        # Nothing is left behind: no part of a workbook, no temporary file.
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["folder.xlsx", "logs"])
        self.assertEqual(os.listdir(self.out("folder.xlsx")), [])

    def skip_under_wine(self, why):
        if CLI[0] == "wine":
            self.skipTest(why)

    def big_workbook_case(self):
        """A folder of 6,000 logs and a first workbook of them in
        a folder of its own, with the system's temporary folder an empty
        one; returns (pattern, target, temporary folder)."""
        pattern = make_many_logs(self.out("many"), 6000)
        out = self.out("out")
        tmp = self.out("tmp")
        os.mkdir(out)
        os.mkdir(tmp)
        self.env = dict(os.environ, TMPDIR=tmp, TMP=tmp, TEMP=tmp)
        target = os.path.join(out, "t.xlsx")
        done = subprocess.run([*CLI, "-o", target, pattern], capture_output=True, env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return pattern, target, tmp

    def test_a_failed_write_fails_the_save_and_keeps_the_old_file(self):
        # The limit on a file's size stops the writes at ten points through
        # the workbook, as a full disk would.
        self.skip_under_wine("a limit on a file's size is a POSIX matter")
        pattern, target, tmp = self.big_workbook_case()
        with open(target, "rb") as f:
            old = f.read()
        self.assertGreater(len(old), 1 << 20)
        for tenth in range(10):
            limit = len(old) * tenth // 10
            done = subprocess.run([*CLI, "-o", target, pattern], capture_output=True,
                                  env=self.env, preexec_fn=file_size_limit(limit))
            where = "limit %d of %d" % (limit, len(old))
            self.assertEqual(done.returncode, 1, where)
            # Only the program's own message, no library's.
            self.assertEqual(done.stderr.decode().splitlines()[-1:],
                             ["logcollector-cli: Stream write error."], where)
            self.assertNotIn(b"ERROR", done.stderr, where)
            with open(target, "rb") as f:
                self.assertTrue(f.read() == old, where)
            self.assertEqual(os.listdir(os.path.dirname(target)), ["t.xlsx"], where)
            self.assertEqual(os.listdir(tmp), [], where)
        load(target)

    def test_nothing_larger_than_the_workbook_is_written(self):
        # Whatever the writer needs beside the workbook's own file, it
        # writes no file larger than the workbook, here or elsewhere.
        self.skip_under_wine("a limit on a file's size is a POSIX matter")
        pattern, target, tmp = self.big_workbook_case()
        size = os.path.getsize(target)
        os.remove(target)
        done = subprocess.run([*CLI, "-o", target, pattern], capture_output=True,
                              env=self.env, preexec_fn=file_size_limit(size))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.path.getsize(target), size)
        self.assertEqual(os.listdir(os.path.dirname(target)), ["t.xlsx"])
        self.assertEqual(os.listdir(tmp), [])
        load(target)

    def test_an_interrupted_save_leaves_nothing_behind(self):
        if CLI[0] == "wine" or not os.path.isdir("/proc/self/fd"):
            self.skipTest("needs the child's open files in /proc")
        pattern, target, tmp = self.big_workbook_case()
        with open(target, "rb") as f:
            old = f.read()
        folder = os.path.realpath(os.path.dirname(target))
        for sig in (signal.SIGINT, signal.SIGTERM):
            child = subprocess.Popen([*CLI, "-o", target, pattern], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Caught while it writes a file in the target's folder, named
            # or not.
            caught = False
            while child.poll() is None and not caught:
                try:
                    fds = os.listdir("/proc/%d/fd" % child.pid)
                    links = [os.readlink("/proc/%d/fd/%s" % (child.pid, fd)) for fd in fds]
                except OSError:
                    continue
                if any(link.startswith(folder + "/") for link in links):
                    child.send_signal(sig)
                    caught = True
            child.wait()
            self.assertTrue(caught, "the workbook was never seen in the making")
            self.assertNotEqual(child.returncode, 0)
            self.assertEqual(os.listdir(folder), ["t.xlsx"], sig)
            self.assertEqual(os.listdir(tmp), [], sig)
            with open(target, "rb") as f:
                self.assertTrue(f.read() == old, sig)

    def test_the_title_is_converted_like_the_cells(self):
        # A folder name that is not UTF-8 or holds a control character;
        # on Windows the pattern is in the system's code page.
        cases = [("Pr\u00fcf".encode(), "Pr\u00fcf"), ("Donn\u00e9es".encode(), "Donn\u00e9es")]
        if CLI[0] != "wine":
            cases += [(b"caf\xe9", "caf\u00e9"), (b"a\x01\x7fb", "a\x01\x7fb"),
                      ("\uffffX".encode(), "\uffffX")]
        for folder_name, title in cases:
            folder = os.path.join(self.dir.name.encode(), folder_name)
            os.mkdir(folder)
            with open(os.path.join(folder, b"Log1.txt"), "wb") as f:
                f.write(b"Test Date: 2024-03-07\r\n")
            pattern = os.path.join(folder, b"Log*.txt")
            target = self.out("title.xlsx")
            done = subprocess.run([*CLI, "-o", target.encode(), pattern], capture_output=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            with zipfile.ZipFile(target) as archive:
                core = ElementTree.fromstring(archive.read("docProps/core.xml"))
            written = core.find("{http://purl.org/dc/elements/1.1/}title").text
            expected = self.dir.name + "/" + title + "/Log*.txt"
            self.assertEqual(shown_text(written), expected, folder_name)
            load(target)

    def test_numbers_stay_numbers_in_a_comma_decimal_locale(self):
        # The window runs in the user's locale; the library prints numbers
        # with printf. A German locale built here if the system has none.
        # localedef may leave a folder behind when it fails (its character
        # maps come with Debian's "locales"), and exits 1 on mere warnings:
        # only the locale itself, asked for its decimal point, tells.
        locales = os.path.join(self.dir.name, "locale")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                               os.path.join(locales, "de_DE.UTF-8")], capture_output=True)
        env = dict(os.environ, LOCPATH=locales, LC_ALL="de_DE.UTF-8")
        check = subprocess.run(["locale", "decimal_point"], env=env, capture_output=True)
        if check.stdout.decode().strip() != ",":
            self.skipTest("no German locale can be made (tools/install-deps installs "
                          "locales): %s" % made.stderr.decode().strip())
        self.run_cli("-o", self.out("t.csv"))
        path = self.out("de.xlsx")
        done = self.write_workbook(path, "1048576", "16384", "32767", env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_same_table(read_csv(self.out("t.csv")), load(path))


    def test_gnumeric_and_pandas_read_every_row(self):
        # A text XML cannot hold, in a value or a channel's name, once made
        # readers drop every row after it.
        self.run_cli("-o", self.out("t.csv"))
        self.run_cli("-o", self.out("t.xlsx"))
        expected = read_csv(self.out("t.csv"))
        # Gnumeric undoes none of the workbook's codes: it gets whole only
        # the texts that need none.
        whole = lambda text: openpyxl_reads_whole(text) and not re.search(r"_x[0-9A-Fa-f]", text)
        ssconvert = shutil.which("ssconvert")
        if ssconvert is not None:
            done = subprocess.run([ssconvert, self.out("t.xlsx"), self.out("gnumeric.csv")],
                                  capture_output=True, env=dict(os.environ, HOME=self.dir.name))
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(self.out("gnumeric.csv"), encoding="utf-8", newline="") as f:
                shown = list(csv.reader(f))
            self.assertEqual(len(shown), len(expected))
            for row_shown, row in zip(shown, expected):
                self.assertEqual(row_shown[1], row[1])  # the CSNs, all plain
                for column, field in enumerate(row):
                    if column >= 2 and dict(VALUE_CASES).get(field) == "s" and whole(field):
                        self.assertEqual(row_shown[column], field)
        try:
            import pandas
        except ImportError:
            pandas = None
        if pandas is not None:
            frame = pandas.read_excel(self.out("t.xlsx"), header=None, dtype=object,
                                      keep_default_na=False)
            self.assertEqual(len(frame), len(expected))
            for index, row in enumerate(expected):
                for column, field in enumerate(row):
                    if (index == 0 or column == 1 or dict(VALUE_CASES).get(field) == "s") and \
                            openpyxl_reads_whole(field):
                        self.assertEqual(frame.iat[index, column], field, (index, column))
        if ssconvert is None and pandas is None:
            self.skipTest("neither Gnumeric nor pandas is installed")

    def test_libreoffice_in_german_reads_the_values_as_numbers(self):
        # A spreadsheet of a comma-decimal locale shows a number cell with
        # a decimal comma and keeps a text cell as it is.
        soffice = shutil.which("soffice")
        if soffice is None:
            self.skipTest("LibreOffice is not installed (Debian: libreoffice-calc-nogui)")
        self.run_cli("-o", self.out("t.csv"))
        self.run_cli("-o", self.out("t.xlsx"))
        out = self.out("converted")
        env = dict(os.environ, LC_ALL="de_DE.UTF-8", LANG="de_DE.UTF-8",
                   HOME=self.dir.name)
        # Comma-separated, UTF-8, language German, each cell as shown.
        options = "44,34,76,1,,1031,false,true,true"
        done = subprocess.run(
            [soffice, "-env:UserInstallation=file://" + self.out("profile"), "--headless",
             "--convert-to", "csv:Text - txt - csv (StarCalc):" + options, "--outdir", out,
             self.out("t.xlsx")], capture_output=True, env=env, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(out, "t.csv"), encoding="utf-8", newline="") as f:
            shown = list(csv.reader(f))
        expected = read_csv(self.out("t.csv"))
        numbers = 0
        kinds = dict(VALUE_CASES)
        for row_shown, row in zip(shown[1:], expected[1:]):
            for column, field in enumerate(row):
                if column >= 2 and kinds.get(field) == "n":
                    self.assertEqual(row_shown[column], field.replace(".", ","), field)
                    numbers += 1
                elif column < 2 or kinds.get(field) == "s":
                    # Dates show as written, CSNs and texts are kept.
                    self.assertEqual(row_shown[column], field, field)
        self.assertGreater(numbers, 15)

if __name__ == "__main__":
    CLI, WRITE_WORKBOOK = shlex.split(sys.argv[1]), shlex.split(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
