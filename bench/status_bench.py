#!/usr/bin/env python3
"""status of a large workspace against list of the same workspace, measured in the same run.

A workspace of N stored 1 KiB files is filled by the client itself (untimed; every add leaves its
read-only copy in the checkout tree and its record in the client's state, as a user's adds do).
Then `status` and `list` run in turn, RUNS times each, in separate processes. `list` reads every
record and prints it; `status` does that and also looks at every local copy, so list is the
floor status is held against. The table shows the medians, status's ratio to list, and each
command's peak resident memory.

The timed runs are started by a small helper process of their own: a process's peak resident
memory as the system reports it also counts the memory of the process it was started from (the
system takes it over at exec), so runs started from this one, which holds the names of every
file it added, would show this process's peak rather than the client's. The helper itself holds
about 10 MB, so no smaller peak is shown.

Nothing here asserts a time: a goal that is missed is printed as missed.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_transfer_table as table  # noqa: E402

STATUS_GOAL_MS = 300.0
STATUS_GOAL_BYTES = 64 * 1000 * 1000


# The helper: reads one JSON request a line (argv, env, out, err), runs it with its output in
# those files, and answers with its wall time (spawn to reap), peak memory and exit status.
STARTER = r"""
import json, os, sys, time
for line in sys.stdin:
    r = json.loads(line)
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, r["out"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
               (os.POSIX_SPAWN_OPEN, 2, r["err"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)]
    start = time.perf_counter()
    pid = os.posix_spawn(r["argv"][0], r["argv"], r["env"], file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    print(json.dumps([seconds, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)]),
          flush=True)
"""


class Starter:
    """The small process that starts the timed runs (see the module's notes)."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, "-S", "-c", STARTER],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def run(self, client, command, program=None):
        argv = [program or client.program, "--workspace", client.workspace, "--user", "bench",
                command]
        out = os.path.join(client.home, "out.txt")
        err = os.path.join(client.home, "err.txt")
        self.process.stdin.write(json.dumps({"argv": argv, "env": client.env, "out": out,
                                             "err": err}) + "\n")
        self.process.stdin.flush()
        seconds, peak, status = json.loads(self.process.stdout.readline())
        if status != 0:
            with open(err, "rb") as text:
                raise table.Failure("'%s' exited with status %d:\n%s" % (
                    " ".join(argv), status, text.read().decode("utf-8", "replace")))
        return seconds, peak

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def timed(starter, client, programs, runs):
    """{(program, command): (seconds, peaks)}, the programs' runs taking turns."""
    results = {}
    for _ in range(runs):
        for command in ("status", "list"):
            for program in programs:
                elapsed, peak = starter.run(client, command, program)
                seconds, peaks = results.setdefault((program, command), ([], []))
                seconds.append(elapsed)
                peaks.append(peak)
    return results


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
    parser.add_argument("--compare", default=None,
                        help="another build of the client, timed on the same workspaces in turn "
                             "with this one (its status and list as a ratio to this build's)")
    args = parser.parse_args()
    program = os.path.abspath(args.qvcfs)
    programs = [program] + ([os.path.abspath(args.compare)] if args.compare else [])
    for candidate in programs:
        if not os.access(candidate, os.X_OK):
            sys.exit("status_bench: no qvcfs program at %s" % candidate)
    counts = [int(c) for c in args.files.split(",") if c]
    if args.runs < 1 or not counts or min(counts) < 1:
        sys.exit("status_bench: counts and runs must be at least 1")

    scratch = tempfile.mkdtemp(prefix="qvcfs-status-", dir=args.dir)
    starter = Starter()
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
            results = timed(starter, client, programs, args.runs)
            status_s, status_peak = results[(program, "status")]
            list_s, list_peak = results[(program, "list")]
            status_ms = statistics.median(status_s) * 1000
            list_ms = statistics.median(list_s) * 1000
            peak = max(status_peak)
            met = status_ms <= STATUS_GOAL_MS and peak <= STATUS_GOAL_BYTES
            print("%9d  %10.1f  %10.1f  %6.2fx  %9.1f MB  %9.1f MB  <= %g ms and %g MB %s "
                  "(filled in %.0f s)"
                  % (count, status_ms, list_ms, status_ms / list_ms, peak / 1e6,
                     max(list_peak) / 1e6, STATUS_GOAL_MS, STATUS_GOAL_BYTES / 1e6,
                     "met" if met else "MISSED", fill))
            if args.compare:
                other_status, other_status_peak = results[(programs[1], "status")]
                other_list, other_list_peak = results[(programs[1], "list")]
                other_status_ms = statistics.median(other_status) * 1000
                other_list_ms = statistics.median(other_list) * 1000
                print("%9s  %10.1f  %10.1f  %6.2fx  %9.1f MB  %9.1f MB  --compare build: status "
                      "%.2fx this build's, list %.2fx"
                      % ("", other_status_ms, other_list_ms, other_status_ms / other_list_ms,
                         max(other_status_peak) / 1e6, max(other_list_peak) / 1e6,
                         other_status_ms / status_ms, other_list_ms / list_ms))
            shutil.rmtree(home, ignore_errors=True)
    except table.Failure as failure:
        print("status_bench: %s" % failure, file=sys.stderr)
        return 1
    finally:
        starter.close()
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
