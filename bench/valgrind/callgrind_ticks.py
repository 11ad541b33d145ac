#!/usr/bin/env python3
"""Per-tick instruction counts from callgrind's dumps (one file a tick, from
--dump-after): the median and mean over the ticks after the first SKIP, and each
function's share of the instructions executed in its own code over those ticks.

  callgrind_ticks.py SKIP TOP FILE...
"""
import re
import statistics
import sys


def read(path):
    """The dump's total and the instructions each function executed itself."""
    names = {}
    self_cost = {}
    total = 0
    fn = None
    after_call = False
    name_re = re.compile(r'\((\d+)\)(?: (.*))?')

    def name_of(text):
        m = name_re.match(text)
        if not m:
            return text
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), text)

    with open(path, errors='replace') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('summary:') or line.startswith('totals:'):
                total = int(line.split()[1])
            elif line.startswith('fn='):
                fn = name_of(line[3:])
                after_call = False
            elif line.startswith('cfn='):
                name_of(line[4:])
            elif line.startswith('calls='):
                after_call = True
            elif line and (line[0].isdigit() or line[0] in '+-*') and fn is not None:
                parts = line.split()
                if after_call:
                    after_call = False  # the call's inclusive cost, not this function's
                    continue
                if len(parts) >= 2:
                    self_cost[fn] = self_cost.get(fn, 0) + int(parts[1])
    return total, self_cost


def short(name):
    name = name.replace('(anonymous namespace)::', '')
    name = re.sub(r'\(.*', '', name)
    name = re.sub(r'^(bool|void|int|long|auto) ', '', name)
    name = name.replace('lw::os::linux_proc::', '').replace('lw::os::', '').replace('lw::', '')
    return name if len(name) <= 90 else name[:87] + '...'


def main():
    skip, top = int(sys.argv[1]), int(sys.argv[2])
    files = sorted(sys.argv[3:], key=lambda p: int(p.rsplit('.', 1)[1]))[skip:]
    if not files:
        print('no ticks counted')
        return
    totals = []
    by_fn = {}
    for path in files:
        total, self_cost = read(path)
        totals.append(total)
        for fn, cost in self_cost.items():
            by_fn[fn] = by_fn.get(fn, 0) + cost
    print(f'ticks: {len(totals)}  median: {statistics.median(totals):,.0f}  mean: {statistics.mean(totals):,.0f}'
          f'  min: {min(totals):,}  max: {max(totals):,} instructions')
    whole = sum(totals)
    for fn, cost in sorted(by_fn.items(), key=lambda kv: -kv[1])[:top]:
        print(f'  {100 * cost / whole:5.1f} %  {short(fn)}')


main()
