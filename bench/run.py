"""Runs every benchmark and prints one table: task, size, ours, peer, ratio.

Native executables named bench_* print their rows themselves; Python scripts bench_*.py measure
the engine through the module beside a peer in the same process. Every row is one JSON line
{"task", "size", "ours", "peer", "ratio"}.
"""

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def rows_of(cmd, env):
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    rows = []
    for line in proc.stdout.splitlines():
        line = line.strip()
        if line.startswith("{"):
            rows.append(json.loads(line))
    if proc.returncode != 0:
        rows.append({"task": f"{Path(cmd[-1]).name} FAILED", "size": "-", "ours": "-",
                     "peer": proc.stderr.strip().splitlines()[-1:] or "-", "ratio": "-"})
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", type=Path, required=True)
    parser.add_argument("only", nargs="*", help="substrings of benchmark names to run")
    args = parser.parse_args()
    env = dict(os.environ, KELDRUN_BENCH_TOOLS=str(args.native.resolve()))
    commands = []
    for script in sorted(HERE.glob("bench_*.py")):
        commands.append([sys.executable, str(script)])
    for exe in sorted(args.native.glob("bench_*")):
        if exe.is_file() and os.access(exe, os.X_OK):
            commands.append([str(exe)])
    if args.only:
        commands = [c for c in commands if any(o in c[-1] for o in args.only)]
    rows = []
    for cmd in commands:
        print(f"running {Path(cmd[-1]).name} ...", file=sys.stderr, flush=True)
        rows.extend(rows_of(cmd, env))
    headers = ["task", "size", "ours", "peer", "ratio"]
    table = [[str(r.get(h, "-")) for h in headers] for r in rows]
    widths = [max(len(h), *(len(row[i]) for row in table)) if table else len(h)
              for i, h in enumerate(headers)]
    print(" | ".join(h.ljust(w) for h, w in zip(headers, widths)))
    print("-|-".join("-" * w for w in widths))
    for row in table:
        print(" | ".join(c.ljust(w) for c, w in zip(row, widths)))


if __name__ == "__main__":
    main()
