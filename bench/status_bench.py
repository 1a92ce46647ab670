#!/usr/bin/env python3
"""status of a large workspace against list of the same workspace, measured in the same run.

A workspace of N stored 1 KiB files is filled by the client itself (untimed; every add leaves its
read-only copy in the checkout tree and its record in the client's state, as a user's adds do).
Then `status` and `list` run in turn, RUNS times each, in separate processes. `list` reads every
record and prints it; `status` does that and also looks at every local copy, so list is the
floor status is held against. The table shows the medians, status's ratio to list, and each
command's peak resident memory.

Nothing here asserts a time: a goal that is missed is printed as missed.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_transfer_table as table  # noqa: E402

STATUS_GOAL_MS = 300.0
STATUS_GOAL_BYTES = 64 * 1000 * 1000


def timed(client, command, runs):
    seconds, peaks = [], []
    for _ in range(runs):
        run, _ = client.run(command, text=True)
        seconds.append(run.seconds)
        peaks.append(run.peak_bytes)
    return seconds, peaks


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qvcfs", default=os.path.join(here, "..", "build", "linux", "tools",
                                                        "qvcfs", "qvcfs"),
                        help="the client program (default: the linux preset's build)")
    parser.add_argument("--files", default="10000,100000",
                        help="stored files, comma-separated (default 10000,100000)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each (default 5)")
    parser.add_argument("--jobs", type=int, default=8, help="concurrent adds while filling")
    parser.add_argument("--dir", default=None, help="folder for the workspaces")
    args = parser.parse_args()
    program = os.path.abspath(args.qvcfs)
    if not os.access(program, os.X_OK):
        sys.exit("status_bench: no qvcfs program at %s" % program)
    counts = [int(c) for c in args.files.split(",") if c]
    if args.runs < 1 or not counts or min(counts) < 1:
        sys.exit("status_bench: counts and runs must be at least 1")

    scratch = tempfile.mkdtemp(prefix="qvcfs-status-", dir=args.dir)
    try:
        print("qvcfs: %s; load average at start: %.2f %.2f %.2f on %d CPUs"
              % ((program,) + os.getloadavg() + (os.cpu_count(),)))
        print("%9s  %10s  %10s  %7s  %12s  %12s  %s" % ("files", "status ms", "list ms", "ratio",
                                                       "status peak", "list peak", "goal"))
        for count in counts:
            home = tempfile.mkdtemp(prefix="ws-", dir=scratch)
            started = time.perf_counter()
            client = table.fill_workspace(program, home, count, args.jobs)
            fill = time.perf_counter() - started
            _, reply = client.run("status")
            rows = reply.get("files") if isinstance(reply, dict) else None
            if not isinstance(rows, list) or len(rows) != count:
                raise table.Failure("status in %s shows %s files, not the %d added"
                                    % (home, len(rows) if rows else rows, count))
            status_s, status_peak = timed(client, "status", args.runs)
            list_s, list_peak = timed(client, "list", args.runs)
            status_ms = statistics.median(status_s) * 1000
            list_ms = statistics.median(list_s) * 1000
            peak = max(status_peak)
            met = status_ms <= STATUS_GOAL_MS and peak <= STATUS_GOAL_BYTES
            print("%9d  %10.1f  %10.1f  %6.2fx  %9.1f MB  %9.1f MB  <= %g ms and %g MB %s "
                  "(filled in %.0f s)"
                  % (count, status_ms, list_ms, status_ms / list_ms, peak / 1e6,
                     max(list_peak) / 1e6, STATUS_GOAL_MS, STATUS_GOAL_BYTES / 1e6,
                     "met" if met else "MISSED", fill))
            shutil.rmtree(home, ignore_errors=True)
    except table.Failure as failure:
        print("status_bench: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
