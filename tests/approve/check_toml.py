"""Reads two config.toml files with Python's own TOML reader and compares their values.

usage: check_toml.py BEFORE AFTER same|on    (BEFORE may be "-" for a file that was missing)
"same": both hold the same values. "on": AFTER holds approval_policy "never" and
sandbox_mode "danger-full-access", and otherwise the values of BEFORE.
Prints "ok", or what differs and exits with 1.
"""
import sys
import tomllib


def load(path):
    if path == "-":
        return {}
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    return tomllib.loads(data.decode("utf-8"))


before, after, mode = load(sys.argv[1]), load(sys.argv[2]), sys.argv[3]
if mode == "on":
    got = (after.pop("approval_policy", None), after.pop("sandbox_mode", None))
    if got != ("never", "danger-full-access"):
        print("keys while on:", got)
        sys.exit(1)
    before.pop("approval_policy", None)
    before.pop("sandbox_mode", None)
if before != after:
    print("before:", before, "after:", after)
    sys.exit(1)
print("ok")
