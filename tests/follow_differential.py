#!/usr/bin/env python3
"""Follows a folder while logs are added, rewritten (some in pieces),
renamed and removed at random, and checks every file the follower writes
against fresh runs: each version of the CSV table, the workbook and the
report must be what a fresh run writes over one of the states the folder
passed through, and the last one what it writes over the final state.

usage: follow_differential.py CLI SECONDS [--slow-fs SLOW_FS] [--wine]

CLI is the command (its words split at blanks, so "wine cli.exe" works).
With --slow-fs the followed folder is that FUSE file system over the one
the changes are made in. Every wait is bounded; the run ends in about
SECONDS plus the time of the fresh runs.
"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

INTERVAL = 0.3
CHANNELS = ["Supply 24V", "Rail 5V", "Rail 3V3"]


def log_text(rng, date_hour, channels=CHANNELS, broken=False):
    lines = [f"Test Date: 2024-03-07 {date_hour:02d}:{rng.randrange(60):02d}:00"]
    for i, name in enumerate(channels):
        lines.append(f"Test Result Channel {i} Name: {name}")
        number = "x" if broken and i == 1 else str(i)
        lines.append(f"Test Result Channel {number} Volts DC measured: "
                     f"{rng.uniform(1, 25):.3f}")
    return ("\r\n".join(lines) + "\r\n").encode()


class Folder:
    """The folder the changes are made in, and the states it passed through."""

    def __init__(self, path, rng):
        self.path = path
        self.rng = rng
        self.states = []  # each a tuple of (name, bytes), sorted
        self.broken = set()  # logs that break the line rules
        self.record()

    def files(self):
        return {n: open(os.path.join(self.path, n), "rb").read()
                for n in os.listdir(self.path)}

    def record(self):
        state = tuple(sorted(self.files().items()))
        if not self.states or self.states[-1] != state:
            self.states.append(state)

    def logs(self):
        return sorted(n for n in os.listdir(self.path) if n.startswith("ContTestLog"))

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)
        self.record()

    def change(self):
        rng = self.rng
        logs = self.logs()
        kind = rng.choices(["add", "rewrite", "pieces", "rename", "remove", "broken", "other",
                            "first"], [30, 20, 10, 10, 12, 6, 4, 4])[0]
        if kind in ("rewrite", "rename", "remove") and not logs:
            kind = "add"
        # A broken log stops every write until it is mended or gone: it is
        # mended soon, so that the follower has something to write.
        self.broken &= set(logs)
        if self.broken and rng.random() < 0.4:
            name = sorted(self.broken)[0]
            self.broken.discard(name)
            self.write(name, log_text(rng, rng.randrange(24)))
            return
        if kind == "add":
            self.write(f"ContTestLogU{rng.randrange(10000):04d}.txt",
                       log_text(rng, rng.randrange(24)))
        elif kind == "first":
            # Sorts before the others, with channels of its own: the header.
            channels = rng.choice([CHANNELS, CHANNELS[:2], CHANNELS + ["Ref 2V5"]])
            self.write(f"ContTestLogA{rng.randrange(100):03d}.txt",
                       log_text(rng, 1, channels))
        elif kind == "broken":
            name = f"ContTestLogU{rng.randrange(10000):04d}.txt"
            self.write(name, log_text(rng, 5, broken=True))
            self.broken.add(name)
        elif kind == "rewrite":
            name = rng.choice(logs)
            self.broken.discard(name)
            self.write(name, log_text(rng, rng.randrange(24)))
        elif kind == "pieces":
            # A station writing a log in two pieces, a moment apart.
            data = log_text(rng, rng.randrange(24))
            name = f"ContTestLogP{rng.randrange(1000):03d}.txt"
            cut = rng.randrange(1, len(data))
            self.write(name, data[:cut])
            time.sleep(rng.uniform(0.02, INTERVAL * 0.5))
            with open(os.path.join(self.path, name), "ab") as f:
                f.write(data[cut:])
            self.record()
        elif kind == "rename":
            source = rng.choice(logs)
            target = rng.choice([f"ContTestLogR{rng.randrange(1000):03d}.txt", source + ".old"])
            os.replace(os.path.join(self.path, source), os.path.join(self.path, target))
            self.record()
        elif kind == "remove":
            os.remove(os.path.join(self.path, rng.choice(logs)))
            self.record()
        else:
            self.write(f"notes{rng.randrange(10)}.txt", b"not a log\r\n")


class Watcher(threading.Thread):
    """Keeps each version of the files a follower writes, as written."""

    def __init__(self, paths):
        super().__init__(daemon=True)
        self.paths = paths
        self.seen = {p: [] for p in paths}
        self.stop = threading.Event()

    def run(self):
        last = {}
        while not self.stop.is_set():
            for path in self.paths:
                try:
                    info = os.stat(path)
                    key = (info.st_ino, info.st_mtime_ns, info.st_size)
                    if last.get(path) != key:
                        data = open(path, "rb").read()
                        last[path] = key
                        if not self.seen[path] or self.seen[path][-1] != data:
                            self.seen[path].append(data)
                except FileNotFoundError:
                    pass
            time.sleep(0.01)


def comparable_report(data):
    """The page without what differs from a fresh run's by design: when it
    was made and the reload that only a followed page asks for."""
    return b"\r\n".join(line for line in data.split(b"\r\n")
                        if b"<dt>Collected</dt>" not in line
                        and b'http-equiv="refresh"' not in line)


def run(command, cwd, timeout=60):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=timeout)


def main():
    args = sys.argv[1:]
    cli = [os.path.abspath(w) if os.path.exists(w) else w for w in args[0].split()]
    seconds = float(args[1])
    slow_fs = args[args.index("--slow-fs") + 1] if "--slow-fs" in args else None
    wine = "--wine" in args
    seed = int(os.environ.get("FOLLOW_SEED", random.randrange(1 << 30)))
    rng = random.Random(seed)
    print(f"seed {seed} (FOLLOW_SEED={seed} repeats it)")
    work = tempfile.mkdtemp(prefix="follow-")
    followers, mounted = [], None
    try:
        source = os.path.join(work, "source")
        live = os.path.join(work, "live")
        os.makedirs(source)
        os.makedirs(os.path.join(live, "logs"))
        folder = Folder(source, rng)
        for _ in range(6):
            folder.write(f"ContTestLogU{rng.randrange(10000):04d}.txt",
                         log_text(rng, rng.randrange(24)))
        if slow_fs:
            mounted = subprocess.Popen([slow_fs, source, os.path.join(live, "logs"), "-f",
                                        "--open-delay-us", "2000"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deadline = time.time() + 10
            while not os.path.ismount(os.path.join(live, "logs")):
                if time.time() > deadline or mounted.poll() is not None:
                    print("the slow file system did not mount:",
                          mounted.stderr.read().decode() if mounted.poll() is not None else "")
                    return 77
                time.sleep(0.05)
        else:
            os.rmdir(os.path.join(live, "logs"))
            os.symlink(source, os.path.join(live, "logs"))
        pattern = "logs\\ContTestLog*.txt" if wine else "logs/ContTestLog*.txt"
        outputs = {"csv": os.path.join(live, "out.csv"),
                   "xlsx": os.path.join(live, "out.xlsx"),
                   "html": os.path.join(live, "out.html")}
        common = ["--follow", "--interval", str(INTERVAL)]
        names = {k: os.path.basename(v) for k, v in outputs.items()}
        commands = [cli + common + ["-o", names["csv"], "--report", names["html"], pattern],
                    cli + common + ["--poll", "-o", names["xlsx"], pattern]]
        messages = []
        for n, command in enumerate(commands):
            messages.append(os.path.join(work, f"stderr{n}.txt"))
            with open(messages[-1], "wb") as stderr:
                followers.append(subprocess.Popen(command, cwd=live, stdout=subprocess.DEVNULL,
                                                  stderr=stderr))
        watcher = Watcher(list(outputs.values()))
        watcher.start()
        # The first runs' files, before anything changes.
        deadline = time.time() + 60
        while not all(os.path.exists(p) for p in outputs.values()) and time.time() < deadline:
            time.sleep(0.05)
        end = time.time() + seconds
        while time.time() < end:
            folder.change()
            # Mostly quick changes, now and then a pause that lets the
            # follower settle and write.
            time.sleep(INTERVAL * 3 if rng.random() < 0.35 else rng.uniform(0.01, INTERVAL * 0.4))
        # The final state: it must be written unless a fresh run writes
        # nothing over it.
        final = folder.states[-1]
        time.sleep(INTERVAL * 10)
        for follower in followers:
            follower.send_signal(signal.SIGINT)
        failures = []
        for follower, stderr in zip(followers, messages):
            try:
                follower.wait(timeout=20)
            except subprocess.TimeoutExpired:
                follower.kill()
                follower.wait()
                failures.append("a follower did not end on Ctrl+C")
                continue
            if follower.returncode != 0:
                failures.append(f"a follower ended with status {follower.returncode}: "
                                f"{open(stderr, 'rb').read().decode(errors='replace')[-2000:]}")
        watcher.stop.set()
        watcher.join(timeout=5)

        # What a fresh run writes over each state, the latest first.
        fresh = os.path.join(work, "fresh")
        expected = {k: {} for k in outputs}  # output bytes -> state index
        final_expected = None
        wanted = {k: set(v) for k, v in watcher.seen.items()}
        for index in range(len(folder.states) - 1, -1, -1):
            if all(not (wanted[outputs[k]] - set(expected[k])) for k in outputs) and \
                    final_expected is not None:
                break
            shutil.rmtree(fresh, ignore_errors=True)
            os.makedirs(os.path.join(fresh, "logs"))
            for name, data in folder.states[index]:
                with open(os.path.join(fresh, "logs", name), "wb") as f:
                    f.write(data)
            made = {}
            result = run(cli + ["-o", names["csv"], "--report", names["html"], pattern], fresh)
            if result.returncode == 0:
                made["csv"] = open(os.path.join(fresh, names["csv"]), "rb").read()
                made["html"] = comparable_report(
                    open(os.path.join(fresh, names["html"]), "rb").read())
                run(cli + ["-o", names["xlsx"], pattern], fresh)
                made["xlsx"] = open(os.path.join(fresh, names["xlsx"]), "rb").read()
                for k, data in made.items():
                    expected[k].setdefault(data, index)
            if final_expected is None:
                final_expected = made  # empty when a fresh run writes nothing
        for k, path in outputs.items():
            versions = watcher.seen[path]
            for n, data in enumerate(versions):
                key = comparable_report(data) if k == "html" else data
                if key not in expected[k]:
                    failures.append(f"version {n + 1} of {names[k]} is no fresh run's output "
                                    f"over any state the folder passed through")
            if k in final_expected:
                last = versions[-1] if versions else None
                if last is None or (comparable_report(last) if k == "html" else last) != \
                        final_expected[k]:
                    failures.append(f"the last {names[k]} is not a fresh run's over the "
                                    f"final state")
        written = {names[k]: len(watcher.seen[p]) for k, p in outputs.items()}
        print(f"{len(folder.states)} states; versions written: {written}")
        if min(written.values()) < 3:
            failures.append("too few rewrites to tell anything")
        for failure in failures:
            print("FAIL:", failure)
        if failures:
            print("final state:", [n for n, _ in final])
            return 1
        return 0
    finally:
        for follower in followers:
            if follower.poll() is None:
                follower.kill()
                follower.wait()
        if mounted is not None:
            subprocess.run(["fusermount3", "-u", os.path.join(work, "live", "logs")],
                           stderr=subprocess.DEVNULL, timeout=20)
            try:
                mounted.wait(timeout=10)
            except subprocess.TimeoutExpired:
                mounted.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
