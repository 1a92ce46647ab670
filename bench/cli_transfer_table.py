#!/usr/bin/env python3
"""The transfer table: the qvcfs client's operations against `cp` of the same file.

Every figure comes from the real client program, one process per operation, each pair of
measurements on a workspace and checkout tree of its own (XDG_DATA_HOME, XDG_STATE_HOME and
QVCFILESVCS_REGISTRY point into a temporary folder). One pair is one client operation and one
`cp` of the same file, timed in the same run, one right after the other, the order swapped from
pair to pair so that neither always finds the caches as the other left them. A pair's ratio is
the client's wall time over cp's; the table shows the median ratio of the pairs and their spread
(lowest to highest), and the client's peak resident memory (wait4's ru_maxrss) per byte of file.

Each pair drives the client the way a user would, on one file:
  add                     the file into a new workspace (its read-only copy goes into the tree)
  checkout (empty tree)   after the checkout tree's copy was removed
  checkin (1 byte)        after one byte of the checked-out copy was changed
  get --to DIR            into a fresh, empty folder
  get --version 1 --to    the first stored version (the one before the checkin) into another
                          fresh folder, from the workspace itself rather than the component
  checkout (current)      with the copy that checkin left in place, which holds the stored version
  undo                    of that checkout; nothing changed, nothing to transfer
Below each table, the floor of a current checkout: one SHA-256 pass over the file (openssl dgst,
when openssl is on PATH) against cp. Then a 1 KiB add into a workspace that holds files already,
against cp of 1 KiB, and `list` of a workspace of LIST_FILES files, in milliseconds.

Nothing here asserts a time: a goal that is missed is printed as missed. The exit status is
non-zero only when the client fails or refuses an operation, which the output describes.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

MIB = 1024 * 1024
# The size the goals are set at: a smaller file's figures are dominated by process start and by
# the memory every process holds, so they are shown beside the goals but not judged.
GOAL_SIZE = 256 * MIB

# The goals beside each figure: the highest ratio to cp, and the highest peak memory per byte.
GOALS = {
    "add": (15.0, 4.0),
    "checkout (empty tree)": (8.0, 3.0),
    "checkin (1 byte changed)": (15.0, 4.0),
    "get --to another folder": (6.0, 3.0),
    "get --version 1 --to": (6.0, 1.0),
    "checkout (current copy)": (2.0, None),
    "undo": (2.0, None),
}
OPERATIONS = list(GOALS)
SMALL_ADD_GOAL = 3.0
LIST_GOAL_MS = 30.0


class Failure(Exception):
    """A client command that failed: what ran, its exit status and what it printed."""


class Run:
    """One finished process: wall seconds, peak resident bytes, exit status, output."""

    def __init__(self, seconds, peak_bytes, status, stdout, stderr):
        self.seconds = seconds
        self.peak_bytes = peak_bytes
        self.status = status
        self.stdout = stdout
        self.stderr = stderr


def spawn(argv, env, out_path, err_path):
    """Runs argv with stdout and stderr in files; returns its Run (wall time spawn to reap)."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
        (os.POSIX_SPAWN_OPEN, 2, err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, wait_status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        stdout, stderr = out.read(), err.read()
    return Run(seconds, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(wait_status),
               stdout, stderr)


class Client:
    """The qvcfs program on one workspace, with its data, state and registry in `home`."""

    def __init__(self, program, home):
        self.program = program
        self.home = home
        self.workspace = os.path.join(home, "bench.qvws")
        self.env = dict(os.environ)
        self.env.update({
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_STATE_HOME": os.path.join(home, "state"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "QVCFILESVCS_REGISTRY": os.path.join(home, "config", "registry.reg"),
        })
        for folder in ("data", "state", "config"):
            os.makedirs(os.path.join(home, folder), exist_ok=True)
        self.created = False

    def run(self, *args, text=False):
        """Runs one subcommand; returns (Run, its JSON object). Raises on failure.

        With `text` the client prints its text output, as to a person, and the reply is None."""
        argv = [self.program, "--workspace", self.workspace, "--user", "bench"]
        if not text:
            argv.append("--json")
        if not self.created:
            argv.append("--create")
        argv += list(args)
        run = spawn(argv, self.env, os.path.join(self.home, "out.txt"),
                    os.path.join(self.home, "err.txt"))
        reply = None
        if not text:
            try:
                reply = json.loads(run.stdout.decode("utf-8", "replace") or "null")
            except ValueError:
                pass
        if run.status != 0 or not (text or isinstance(reply, dict) and reply.get("ok")):
            raise Failure("'%s' exited with status %d in %s:\n%s%s" % (
                " ".join(argv), run.status, self.home,
                run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")))
        self.created = True
        return run, reply

    def checkout_tree(self):
        return os.path.join(self.home, "data", "ZEVureRazovedud")


def copy_with_cp(cp, source, target, scratch):
    if os.path.exists(target):
        os.unlink(target)
    run = spawn([cp, source, target], os.environ, os.path.join(scratch, "cp.out"),
                os.path.join(scratch, "cp.err"))
    if run.status != 0:
        raise Failure("cp %s %s failed: %s" % (source, target, run.stderr.decode()))
    return run.seconds


def make_file(path, size):
    """A file of `size` bytes that does not compress (so no layer can shortcut it)."""
    with open(path, "wb") as out:
        left = size
        while left:
            block = os.urandom(min(left, 4 * MIB))
            out.write(block)
            left -= len(block)


def change_one_byte(path):
    """Changes the byte in the middle of a writable copy, as an edit would."""
    with open(path, "r+b") as copy:
        middle = os.path.getsize(path) // 2
        copy.seek(middle)
        old = copy.read(1)
        copy.seek(middle)
        copy.write(bytes([old[0] ^ 0xFF]))


class Pairs:
    """The measured pairs of one operation at one size."""

    def __init__(self):
        self.ratios = []
        self.client_seconds = []
        self.cp_seconds = []
        self.peaks = []

    def add(self, client_run, cp_seconds):
        self.client_seconds.append(client_run.seconds)
        self.cp_seconds.append(cp_seconds)
        self.ratios.append(client_run.seconds / cp_seconds)
        self.peaks.append(client_run.peak_bytes)


def measure_pair(client, cp, source, scratch, index, pairs, args_of):
    """One pair: the client's subcommand and cp of `source`, in the order the index gives."""
    target = os.path.join(scratch, "cp-target")
    if index % 2:
        cp_seconds = copy_with_cp(cp, source, target, scratch)
        run, reply = client.run(*args_of)
    else:
        run, reply = client.run(*args_of)
        cp_seconds = copy_with_cp(cp, source, target, scratch)
    os.unlink(target)
    pairs.add(run, cp_seconds)
    return reply


def one_chain(program, cp, source, scratch, index, results):
    """All seven operations, in a user's order, on a fresh workspace and checkout tree."""
    home = tempfile.mkdtemp(prefix="pair-", dir=scratch)
    client = Client(program, home)
    reply = measure_pair(client, cp, source, scratch, index, results["add"], ["add", source])
    oid = str(reply["oid"])

    shutil.rmtree(client.checkout_tree())
    reply = measure_pair(client, cp, source, scratch, index,
                         results["checkout (empty tree)"], ["checkout", oid])
    copy = reply["path"]

    change_one_byte(copy)
    measure_pair(client, cp, source, scratch, index,
                 results["checkin (1 byte changed)"], ["checkin", oid])

    elsewhere = os.path.join(home, "elsewhere")
    os.mkdir(elsewhere)
    measure_pair(client, cp, source, scratch, index,
                 results["get --to another folder"], ["get", oid, "--to", elsewhere])

    older = os.path.join(home, "older")
    os.mkdir(older)
    measure_pair(client, cp, source, scratch, index,
                 results["get --version 1 --to"], ["get", oid, "--version", "1", "--to", older])

    measure_pair(client, cp, source, scratch, index,
                 results["checkout (current copy)"], ["checkout", oid])
    measure_pair(client, cp, source, scratch, index, results["undo"], ["undo", oid])
    shutil.rmtree(home)


def spread(values):
    return "%.2f-%.2f" % (min(values), max(values))


def verdict(value, goal):
    if goal is None:
        return ""
    return "ok" if value <= goal else "MISSED"


def plural(count, noun):
    return "%d %s%s" % (count, noun, "" if count == 1 else "s")


def measure_hash_floor(openssl, cp, source, scratch, pairs):
    """Pairs of one SHA-256 pass over `source` (openssl dgst, over the same libcrypto as the
    client) and cp of it: the least a command costs that must prove a copy holds the stored
    version, as the component does before it leaves a current copy in place."""
    got = Pairs()
    for index in range(pairs):
        target = os.path.join(scratch, "cp-target")
        argv = [openssl, "dgst", "-sha256", source]
        out, err = os.path.join(scratch, "dgst.out"), os.path.join(scratch, "dgst.err")
        if index % 2:
            cp_seconds = copy_with_cp(cp, source, target, scratch)
            run = spawn(argv, os.environ, out, err)
        else:
            run = spawn(argv, os.environ, out, err)
            cp_seconds = copy_with_cp(cp, source, target, scratch)
        os.unlink(target)
        if run.status != 0:
            raise Failure("openssl dgst failed: %s" % run.stderr.decode("utf-8", "replace"))
        got.add(run, cp_seconds)
    return got


def print_hash_floor(size, floor):
    seconds = statistics.median(floor.client_seconds)
    print("floor: one SHA-256 pass over the %d MiB file (openssl dgst) takes %.3f s, %.1f GB/s, "
          "%.1fx cp (spread %s)" % (size // MIB, seconds, size / seconds / 1e9,
                                    statistics.median(floor.ratios), spread(floor.ratios)))


def print_size_table(size, results, pairs, baseline_bytes):
    judged = size >= GOAL_SIZE
    print()
    print("%d MiB, %s (medians; ratio = qvcfs / cp, spread = lowest-highest pair; B/B = peak RSS"
          " / file size, net = less the %.1f MiB a qvcfs process holds anyway)%s"
          % (size // MIB, plural(pairs, "pair"), baseline_bytes / MIB,
             "" if judged else "; goals are judged at %d MiB" % (GOAL_SIZE // MIB)))
    print("| operation | qvcfs s | cp s | ratio | spread | goal | met | B/B | net B/B | goal | met |")
    print("|---|---:|---:|---:|---|---:|---|---:|---:|---:|---|")
    for name in OPERATIONS:
        got = results[name]
        ratio = statistics.median(got.ratios)
        peak = statistics.median(got.peaks)
        ratio_goal, memory_goal = GOALS[name]
        print("| %s | %.3f | %.4f | %.1fx | %s | <= %gx | %s | %.2f | %.2f | %s | %s |" % (
            name, statistics.median(got.client_seconds), statistics.median(got.cp_seconds),
            ratio, spread(got.ratios), ratio_goal, verdict(ratio, ratio_goal) if judged else "",
            peak / size, max(peak - baseline_bytes, 0) / size,
            "<= %g" % memory_goal if memory_goal else "-",
            verdict(peak / size, memory_goal) if judged else ""))
    sys.stdout.flush()


def measure_small_add(program, cp, scratch, pairs):
    """1 KiB adds into one workspace that already holds a file, each against cp of 1 KiB."""
    home = tempfile.mkdtemp(prefix="small-", dir=scratch)
    client = Client(program, home)
    first = os.path.join(home, "first.bin")
    make_file(first, 1024)
    client.run("add", first)
    got = Pairs()
    for index in range(pairs):
        source = os.path.join(home, "small-%d.bin" % index)
        make_file(source, 1024)
        measure_pair(client, cp, source, scratch, index, got, ["add", source])
    shutil.rmtree(home)
    return got


def fill_workspace(program, home, count, jobs):
    """A workspace of `count` stored 1 KiB files, added by the client itself (untimed).

    The adds run `jobs` at a time: they are independent processes on one database, which the
    host serialises, and the waits on the disk overlap."""
    client = Client(program, home)
    sources = os.path.join(home, "sources")
    os.mkdir(sources)
    names = []
    for index in range(count):
        name = os.path.join(sources, "f%05d.txt" % index)
        with open(name, "wb") as out:
            out.write(("file %d\n" % index).encode() * 100)
        names.append(name)
    client.run("add", names[0])

    def add(name):
        # Each job writes its output beside its source, so that jobs never share a file.
        argv = [program, "--workspace", client.workspace, "--user", "bench", "--json", "--quiet",
                "add", name]
        run = spawn(argv, client.env, name + ".out", name + ".err")
        if run.status != 0:
            raise Failure("'%s' exited with status %d:\n%s%s" % (
                " ".join(argv), run.status, run.stdout.decode("utf-8", "replace"),
                run.stderr.decode("utf-8", "replace")))

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(add, names[1:]))
    return client


def measure_list(program, scratch, count, runs, jobs):
    home = tempfile.mkdtemp(prefix="list-", dir=scratch)
    started = time.perf_counter()
    client = fill_workspace(program, home, count, jobs)
    fill_seconds = time.perf_counter() - started
    _, reply = client.run("list")
    listed = len(reply["files"]) if isinstance(reply.get("files"), list) else None
    if listed != count:
        raise Failure("the workspace in %s lists %s files, not the %d added" % (home, listed, count))
    seconds = []
    for _ in range(runs):
        run, _ = client.run("list", text=True)
        seconds.append(run.seconds)
    shutil.rmtree(home)
    return seconds, fill_seconds, listed


def baseline_peak(program, scratch):
    """The peak memory of a qvcfs process that moves no contents: `list` of an empty workspace."""
    home = tempfile.mkdtemp(prefix="baseline-", dir=scratch)
    run, _ = Client(program, home).run("list")
    shutil.rmtree(home)
    return run.peak_bytes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qvcfs", default=os.path.join(here, "..", "build", "linux", "tools",
                                                        "qvcfs", "qvcfs"),
                        help="the client program (default: the linux preset's build)")
    parser.add_argument("--sizes", default="1,64,256",
                        help="file sizes in MiB, comma-separated (default 1,64,256)")
    parser.add_argument("--quick", action="store_true", help="1 and 64 MiB only")
    parser.add_argument("--pairs", type=int, default=5, help="pairs per operation (default 5)")
    parser.add_argument("--small-pairs", type=int, default=11,
                        help="pairs of the 1 KiB add (default 11)")
    parser.add_argument("--list-files", type=int, default=10000,
                        help="stored files for the list figure (default 10000; 0 skips it)")
    parser.add_argument("--list-runs", type=int, default=5, help="timed lists (default 5)")
    parser.add_argument("--jobs", type=int, default=4,
                        help="concurrent adds while filling the list workspace (default 4)")
    parser.add_argument("--dir", default=None,
                        help="folder for the files and workspaces (default: $TMPDIR or /tmp); "
                             "put it on the disk you mean to measure")
    args = parser.parse_args()

    program = os.path.abspath(args.qvcfs)
    if not os.access(program, os.X_OK):
        sys.exit("cli_transfer_table: no qvcfs program at %s; build it with "
                 "'cmake --preset linux && cmake --build --preset linux' or name it with --qvcfs"
                 % program)
    cp = shutil.which("cp")
    if cp is None:
        sys.exit("cli_transfer_table: no cp on PATH")
    # The hash floor is shown when the openssl program is there; nothing else needs it.
    openssl = shutil.which("openssl")
    sizes = [1, 64] if args.quick else [int(s) for s in args.sizes.split(",") if s]
    if args.pairs < 1 or args.small_pairs < 1 or not sizes or min(sizes) < 1:
        sys.exit("cli_transfer_table: sizes and pair counts must be at least 1")

    scratch = tempfile.mkdtemp(prefix="qvcfs-table-", dir=args.dir)
    try:
        started = time.perf_counter()
        print("qvcfs: %s" % program)
        print("scratch: %s; load average at start: %.2f %.2f %.2f on %d CPUs"
              % ((scratch,) + os.getloadavg() + (os.cpu_count(),)))
        baseline = baseline_peak(program, scratch)
        for size_mib in sizes:
            size = size_mib * MIB
            source = os.path.join(scratch, "file-%d.bin" % size_mib)
            make_file(source, size)
            results = {name: Pairs() for name in OPERATIONS}
            for index in range(args.pairs):
                one_chain(program, cp, source, scratch, index, results)
            floor = None
            if openssl:
                floor = measure_hash_floor(openssl, cp, source, scratch, args.pairs)
            os.unlink(source)
            print_size_table(size, results, args.pairs, baseline)
            if floor:
                print_hash_floor(size, floor)

        print()
        small = measure_small_add(program, cp, scratch, args.small_pairs)
        ratio = statistics.median(small.ratios)
        print("1 KiB add: %.1f ms against cp %.1f ms: %.1fx (spread %s, %s), goal <= %gx %s"
              % (statistics.median(small.client_seconds) * 1000,
                 statistics.median(small.cp_seconds) * 1000, ratio, spread(small.ratios),
                 plural(args.small_pairs, "pair"), SMALL_ADD_GOAL, verdict(ratio, SMALL_ADD_GOAL)))
        if args.list_files > 0:
            seconds, fill_seconds, listed = measure_list(program, scratch, args.list_files,
                                                         args.list_runs, args.jobs)
            ms = statistics.median(seconds) * 1000
            print("list of %d files: %.1f ms (spread %.1f-%.1f, %s; %d listed; filled in "
                  "%.0f s), goal <= %g ms %s"
                  % (args.list_files, ms, min(seconds) * 1000, max(seconds) * 1000,
                     plural(args.list_runs, "run"), listed, fill_seconds,
                     LIST_GOAL_MS, verdict(ms, LIST_GOAL_MS) if args.list_files >= 10000 else ""))
        print("load average at end: %.2f %.2f %.2f; the run took %.0f s"
              % (os.getloadavg() + (time.perf_counter() - started,)))
    except Failure as failure:
        print("cli_transfer_table: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
