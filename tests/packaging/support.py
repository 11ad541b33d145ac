"""What the package checks share: the repository's folders, the release number as
CMakeLists.txt gives it, running programs, and the check runner with its closing line."""

import os
import re
import subprocess
import sys
import time
import traceback
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DIST = ROOT / "dist"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    m = re.search(r"project\(\s*lidwarden\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", text)
    assert m, "no project(lidwarden VERSION x.y.z) in CMakeLists.txt"
    return m.group(1)


def run(args, env=None, timeout=300, check=True, cwd=None, input=None, capture=True):
    """Runs a program with its arguments as a list (never through a shell). Without
    `capture`, its output goes nowhere: for a program that starts others which outlive it
    and would hold a pipe open."""
    merged = dict(os.environ)
    if env:
        merged.update(env)
    out = subprocess.PIPE if capture else subprocess.DEVNULL
    done = subprocess.run([str(a) for a in args], env=merged, cwd=cwd, timeout=timeout, input=input,
                          stdout=out, stderr=out, text=True, errors="replace")
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited with {done.returncode}\n"
                             f"stdout: {done.stdout}\nstderr: {done.stderr}")
    return done


def eventually(ready, limit=60.0, pause=0.5):
    """Waits for `ready` to give something true, up to `limit` seconds; returns its last value."""
    end = time.monotonic() + limit
    while True:
        value = ready()
        if value or time.monotonic() >= end:
            return value
        time.sleep(pause)


def expect_equal(actual, expected, what):
    assert actual == expected, f"{what}: expected {expected!r}, got {actual!r}"


class Skip(Exception):
    """A check that cannot run here, with the reason."""


def run_checks(checks):
    """Runs each (name, function), prints one line for each, and closes with the counts."""
    passed = failed = skipped = 0
    for name, check in checks:
        started = time.monotonic()
        try:
            check()
        except Skip as why:
            skipped += 1
            print(f"[ SKIP ] {name}: {why}", flush=True)
            continue
        except Exception:  # every failure is reported, and the other checks still run
            failed += 1
            print(f"[ FAIL ] {name}", flush=True)
            traceback.print_exc(file=sys.stdout)
            continue
        passed += 1
        print(f"[  OK  ] {name} ({time.monotonic() - started:.1f} s)", flush=True)
    print(f"packages: {passed} passed, {failed} failed, {skipped} skipped", flush=True)
    return 1 if failed else 0
