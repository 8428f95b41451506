#!/usr/bin/env python3
"""The window's command line as a user at a terminal meets it: the help and
the version without a display, and a clear refusal where there is none.

    window_command_line_test.py LOGCOLLECTOR VERSION
"""
import os
import subprocess
import sys
import unittest

WINDOW = None
VERSION = None
NO_DISPLAY = ("logcollector: no display (DISPLAY or WAYLAND_DISPLAY is not set); "
              "logcollector-cli does the same run without a window\n")


def run(args, **env):
    # Nothing of the caller's display or platform: only what a case sets.
    base = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return subprocess.run([WINDOW, *args], env=dict(base, **env), capture_output=True,
                          text=True, timeout=60)


class WindowCommandLineTest(unittest.TestCase):
    def test_help_and_version_need_no_display(self):
        for args in (["--help"], ["-h"], ["--version"], ["-V"], ["-platform", "xcb", "--help"]):
            with self.subTest(args=args):
                done = run(args)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                if "--version" in args or "-V" in args:
                    self.assertEqual(done.stdout, "logcollector %s\n" % VERSION)
                else:
                    self.assertTrue(done.stdout.startswith("Usage: logcollector "), done.stdout)
                    self.assertIn("logcollector-cli", done.stdout)

    def test_no_display_is_said_and_nothing_aborts(self):
        cases = [
            ([], {}),
            ([], {"DISPLAY": "", "WAYLAND_DISPLAY": ""}),
            ([], {"QT_QPA_PLATFORM": "xcb"}),
            ([], {"QT_QPA_PLATFORM": "wayland"}),
            (["-platform", "xcb"], {"QT_QPA_PLATFORM": "offscreen"}),
        ]
        for args, env in cases:
            with self.subTest(args=args, env=env):
                done = run(args, **env)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", NO_DISPLAY))

    def test_a_platform_without_display_still_starts(self):
        # Qt's own offscreen platform: the window runs until it is ended.
        for args, env in (([], {"QT_QPA_PLATFORM": "offscreen"}), (["-platform", "offscreen"], {})):
            with self.subTest(args=args, env=env):
                with self.assertRaises(subprocess.TimeoutExpired):
                    subprocess.run([WINDOW, *args], env=dict(os.environ, **env),
                                   capture_output=True, timeout=3)


if __name__ == "__main__":
    WINDOW, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
