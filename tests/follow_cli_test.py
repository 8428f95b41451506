#!/usr/bin/env python3
"""The command's --follow as a user runs it: Ctrl+C, the failures said as
they come, the page that reloads itself, a burst of logs larger than the
system's notification queue, and the options it refuses.

usage: follow_cli_test.py CLI SLOW_READDIR_LIBRARY [TEST ...]

CLI is the command (its words split at blanks, so "wine cli.exe" works);
SLOW_READDIR_LIBRARY "-" where there is none (under Wine), which skips the
case that needs it.

Each case runs in a folder of its own; every wait is bounded.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLI = None  # the command's words
SLOW_READDIR = None  # preloaded to hold the command's folder listings
INTERVAL = "0.2"


def log(date, csn_value, channels=("Rail 5V",)):
    lines = [f"Test Date: {date}"]
    for i, name in enumerate(channels):
        lines += [f"Test Result Channel {i} Name: {name}",
                  f"Test Result Channel {i} Volts DC measured: {csn_value}"]
    return ("\r\n".join(lines) + "\r\n").encode()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for(condition, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Following:
    """A follower started in `folder`; stdout and stderr go to files."""

    def __init__(self, folder, *args, env=None):
        self.folder = folder
        self.out = os.path.join(folder, "stdout.txt")
        self.err = os.path.join(folder, "stderr.txt")
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.process = subprocess.Popen([*CLI, "--follow", "--interval", INTERVAL, *args],
                                            cwd=folder, stdout=out, stderr=err,
                                            env=None if env is None else {**os.environ, **env})

    def stdout(self):
        return read(self.out).decode(errors="replace")

    def stderr(self):
        return read(self.err).decode(errors="replace")

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "did not end"

    def describe(self):
        return f"\nfolder {self.folder}\nstdout:\n{self.stdout()}\nstderr:\n{self.stderr()}"


class FollowCliTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="follow-cli-")
        self.folder = self.dir.name
        os.makedirs(os.path.join(self.folder, "logs"))
        self.following = None

    def tearDown(self):
        if self.following and self.following.process.poll() is None:
            self.following.process.kill()
            self.following.process.wait()
        self.dir.cleanup()

    def write(self, name, data):
        with open(os.path.join(self.folder, "logs", name), "wb") as f:
            f.write(data)

    def fresh_csv(self):
        subprocess.run([*CLI, "-o", "fresh.csv", "logs/Log*.txt"], cwd=self.folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        return read(os.path.join(self.folder, "fresh.csv"))

    def test_failures_are_said_as_they_come_and_ctrl_c_ends_with_status_0(self):
        with open(os.path.join(self.folder, "limits.csv"), "w") as f:
            f.write("channel,low,high\nRail 5V,4.900,5.100\n")
        self.write("LogA1040.txt", log("2024-03-07 10:00:00", "5.000"))
        f = self.following = Following(self.folder, "--limits", "limits.csv", "--report",
                                       "page.html", "logs/Log*.txt")
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.folder, "page.html"))),
                        f.describe())
        cases = [("LogA1047.txt", "2024-03-07 10:15:02", "5.112",
                  "2024-03-07 10:15:02 A1047 Rail 5V 5.112 above 5.100"),
                 ("LogA1048.txt", "2024-03-07 10:16:00", "4.85",
                  "2024-03-07 10:16:00 A1048 Rail 5V 4.85 below 4.90"),
                 ("LogA1049.txt", "2024-03-07 10:17:00", "5.05", None)]
        for name, date, value, said in cases:
            self.write(name, log(date, value))
            self.assertTrue(wait_for(lambda: f",\"{name[3:8]}\"," in f.stdout()), f.describe())
            if said:
                self.assertTrue(wait_for(lambda: said in f.stderr()), f.describe())
        self.assertNotIn("A1049 Rail", f.stderr(), f.describe())
        self.assertNotIn("A1040 Rail", f.stderr(), f.describe())
        page = read(os.path.join(self.folder, "page.html"))
        self.assertIn(b'<meta http-equiv="refresh" content="1">', page)
        self.assertEqual(f.interrupt(), 0, f.describe())

    def test_a_new_control_chart_signal_is_said_once(self):
        for n in range(30):
            self.write(f"LogB{n:03d}.txt",
                       log(f"2024-03-07 08:{n:02d}:00", "5.00" + "1397528"[n % 7]))
        f = self.following = Following(self.folder, "--report", "page.html", "--baseline", "20",
                                       "logs/Log*.txt")
        page = os.path.join(self.folder, "page.html")
        self.assertTrue(wait_for(lambda: os.path.exists(page)), f.describe())
        written = os.stat(page).st_mtime_ns
        self.write("LogB100.txt", log("2024-03-07 09:00:00", "9.000"))
        said = "2024-03-07 09:00:00 B100 Rail 5V: beyond the upper control limit"
        self.assertTrue(wait_for(lambda: said in f.stderr()), f.describe())
        self.assertTrue(wait_for(lambda: os.stat(page).st_mtime_ns != written), f.describe())
        # Another unit that raises nothing new: the signal is not said again.
        self.write("LogB101.txt", log("2024-03-07 09:01:00", "5.003"))
        self.assertTrue(wait_for(lambda: '"B101"' in f.stdout()), f.describe())
        time.sleep(1)
        self.assertEqual(f.stderr().count("Rail 5V: beyond the upper control limit"), 1,
                         f.describe())
        self.assertNotIn("B0", f.stderr(), f.describe())
        self.assertEqual(f.interrupt(), 0)

    def test_a_burst_beyond_the_notification_queue_is_all_read(self):
        # More files at once than inotify queues by default (16384): the
        # overflow makes the follower list the folder.
        f = self.following = Following(self.folder, "-o", "out.csv", "logs/Log*.txt")
        time.sleep(0.5)
        names = [f"Log{n:05d}.txt" for n in range(17000)]
        for name in names:
            self.write(name, log("2024-03-07 10:00:00", "5.0"))
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.folder, "out.csv")) and
                                 read(os.path.join(self.folder, "out.csv")).count(
                                     b"\r\n") == len(names) + 1, 120), f.describe()[-3000:])
        self.assertEqual(f.interrupt(), 0)
        self.assertEqual(read(os.path.join(self.folder, "out.csv")),
                         self.fresh_csv())

    def test_a_removed_log_leaves_the_file_and_a_broken_one_keeps_it(self):
        self.write("LogA1.txt", log("2024-03-07 10:00:00", "5.0"))
        self.write("LogA2.txt", log("2024-03-07 10:01:00", "5.1"))
        out = os.path.join(self.folder, "out.csv")
        f = self.following = Following(self.folder, "-o", "out.csv", "logs/Log*.txt")
        self.assertTrue(wait_for(lambda: os.path.exists(out)), f.describe())
        os.remove(os.path.join(self.folder, "logs", "LogA2.txt"))
        self.assertTrue(wait_for(lambda: read(out) == self.fresh_csv()),
                        f.describe())
        self.assertTrue(wait_for(lambda: "removed the row of A2" in f.stderr()), f.describe())
        kept = read(out)
        self.write("LogA3.txt", b"Test Result Channel x Volts DC measured: 1\r\n")
        self.assertTrue(wait_for(lambda: "LogA3.txt:1: 'x' is not a valid integer value"
                                 in f.stderr()), f.describe())
        time.sleep(1)
        self.assertEqual(read(out), kept, "written while a log breaks the rules")
        self.assertEqual(f.stderr().count("is not a valid integer value"), 1, f.describe())
        self.write("LogA3.txt", log("2024-03-07 10:02:00", "5.2"))
        self.assertTrue(wait_for(lambda: read(out) == self.fresh_csv()),
                        f.describe())
        self.assertEqual(f.interrupt(), 0)

    def test_announced_changes_are_taken_without_listing_the_folder(self):
        # The folder's listing held (as a share's may hang): what the
        # system announces is still read, removed and written.
        if SLOW_READDIR is None:
            self.skipTest("no library to hold the listing here")
        hold = os.path.join(self.folder, "hold")
        out = os.path.join(self.folder, "out.csv")
        self.write("LogA1.txt", log("2024-03-07 10:00:00", "5.0"))
        f = self.following = Following(
            self.folder, "-o", "out.csv", "logs/Log*.txt",
            env={"LD_PRELOAD": SLOW_READDIR, "SLOW_READDIR_HOLD": hold,
                 # Under AddressSanitizer the preloaded library comes
                 # before the sanitizer's runtime, which it allows if told.
                 "ASAN_OPTIONS": ":".join(filter(None, [
                     os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))})
        self.assertTrue(wait_for(lambda: os.path.exists(out)), f.describe())
        # Its row printed, the follower has listed the folder once already.
        self.write("LogA2.txt", log("2024-03-07 10:01:00", "5.1"))
        self.assertTrue(wait_for(lambda: '"A2",5.1' in f.stdout()), f.describe())
        open(hold, "wb").close()
        try:
            self.write("LogA3.txt", log("2024-03-07 10:02:00", "5.2"))
            os.remove(os.path.join(self.folder, "logs", "LogA1.txt"))
            self.assertTrue(wait_for(lambda: '"A3",5.2' in f.stdout()), f.describe())
            self.assertTrue(wait_for(lambda: "removed the row of A1" in f.stderr()),
                            f.describe())
            self.assertTrue(wait_for(lambda: read(out).count(b"\r\n") == 3 and
                                     b'"A3"' in read(out) and b'"A1"' not in read(out)),
                            f.describe())
        finally:
            os.remove(hold)
        self.assertEqual(f.interrupt(), 0)
        self.assertEqual(read(out), self.fresh_csv())

    def test_a_folder_deleted_or_moved_and_made_again_is_watched_again(self):
        # The safety listing runs once a minute here: only the folder's
        # watch, set up again, brings the new log's row within seconds.
        logs = os.path.join(self.folder, "logs")
        moved = os.path.join(self.folder, "moved")
        cases = {"deleted": lambda: shutil.rmtree(logs),
                 "moved": lambda: os.rename(logs, moved)}
        for how, take_away in cases.items():
            with self.subTest(how=how):
                shutil.rmtree(logs, ignore_errors=True)
                shutil.rmtree(moved, ignore_errors=True)
                os.makedirs(logs)
                self.write("LogA1.txt", log("2024-03-07 10:00:00", "5.0"))
                out = os.path.join(self.folder, "out.csv")
                if os.path.exists(out):
                    os.remove(out)
                f = self.following = Following(self.folder, "-o", "out.csv", "logs/Log*.txt")
                try:
                    self.assertTrue(wait_for(lambda: os.path.exists(out)), f.describe())
                    take_away()
                    self.assertTrue(wait_for(lambda: "removed the row of A1" in f.stderr(), 10),
                                    f.describe())
                    os.makedirs(logs)
                    time.sleep(0.5)
                    self.write("LogB1.txt", log("2024-03-07 10:01:00", "5.1"))
                    self.assertTrue(wait_for(lambda: '"B1",5.1' in f.stdout(), 10),
                                    f.describe())
                    if how == "moved":
                        # The folder's old self, at its new place, is no
                        # longer followed.
                        with open(os.path.join(moved, "LogC1.txt"), "wb") as c:
                            c.write(log("2024-03-07 10:02:00", "5.2"))
                    self.write("LogB2.txt", log("2024-03-07 10:03:00", "5.3"))
                    self.assertTrue(wait_for(lambda: '"B2",5.3' in f.stdout(), 10),
                                    f.describe())
                    self.assertTrue(wait_for(lambda: read(out) == self.fresh_csv(), 10),
                                    f.describe())
                    self.assertNotIn('"C1"', f.stdout(), f.describe())
                finally:
                    self.assertEqual(f.interrupt(), 0)

    def test_options_it_refuses(self):
        cases = [
            (["--interval", "1", "x*"], "--interval needs --follow"),
            (["--poll", "x*"], "--poll needs --follow"),
            (["--follow", "--save", "x*"], "--save and --follow exclude each other"),
            (["--follow", "--interval", "0", "x*"], "--interval takes seconds from 0.05"),
            (["--follow", "--interval", "2s", "x*"], "--interval takes seconds from 0.05"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([*CLI, *args], cwd=self.folder, capture_output=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())


if __name__ == "__main__":
    CLI = sys.argv.pop(1).split()
    CLI[-1] = os.path.abspath(CLI[-1])
    SLOW_READDIR = sys.argv.pop(1)
    SLOW_READDIR = None if SLOW_READDIR == "-" else os.path.abspath(SLOW_READDIR)
    unittest.main()
