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
Each operation also has a floor: the sum of the steps it cannot do without, each measured on this
machine in the same run, at the same size, on the same disk (medians of several passes):
  S  one read + SHA-256 pass over the file (in this process: hashlib, 1 MiB reads, file cached)
  E  base64 encode and D base64 decode of the file's bytes (bench/base64_bench's best figures of
     the codec the buffers use; without that program, Python's binascii, which is slower)
  W  writing the file's bytes to a new file and fsync
  C  one small durable commit (a one-row SQLite insert, rollback journal, synchronous=FULL)
  P  cp of the file (the pair's own cp)
  add = S + E + D + W + C + P      checkin = S + E + D + W + C
  checkout (empty tree) = get = E + D + S + P + C (get without C)
  get --version 1 = S + P (the client reads the stored version itself: no base64 on the way)
  checkout (current copy) = S      undo = C
The wire checksum (about ten times faster than SHA-256) and process start are left out. Each row
shows the operation's ratio to cp and to its floor beside the goals.

Every table is measured twice: back to back, and from a cold start (an idle pause of --pause
seconds before every timed run, the client's and cp's alike), as a user who adds a file now and
then finds the machine; a virtual machine hands idle memory back to its host, and the next large
process faults it in afresh. Then a 1 KiB add into a workspace that holds files already,
against cp of 1 KiB, and `list` of a workspace of LIST_FILES files, in milliseconds.

Nothing here asserts a time: a goal that is missed is printed as missed. The exit status is
non-zero only when the client fails or refuses an operation, which the output describes.
"""

import argparse
import binascii
import hashlib
import re
import sqlite3
import subprocess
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

# The goals beside each figure: the highest ratio to cp, the highest ratio to the operation's floor
# and the highest peak memory per byte (the base64 text as one UTF-16 automation string is 2.67).
GOALS = {
    "add": (7.5, 1.5, 2.8),
    "checkout (empty tree)": (4.7, 1.5, 2.8),
    "checkin (1 byte changed)": (6.0, 1.5, 2.8),
    "get --to another folder": (4.7, 1.5, 2.8),
    "get --version 1 --to": (4.7, 1.5, 2.8),
    "checkout (current copy)": (None, 1.1, None),
    "undo": (1.0, None, None),
}
OPERATIONS = list(GOALS)
# Which steps each floor is made of (see the module's description).
FLOOR_STEPS = {
    "add": "SEDWCP",
    "checkout (empty tree)": "EDSPC",
    "checkin (1 byte changed)": "SEDWC",
    "get --to another folder": "EDSP",
    "get --version 1 --to": "SP",
    "checkout (current copy)": "S",
    "undo": "C",
}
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


def measure_pair(client, cp, source, scratch, index, pairs, args_of, pause=0.0):
    """One pair: the client's subcommand and cp of `source`, in the order the index gives; with
    `pause`, each of the two runs after that many idle seconds."""
    target = os.path.join(scratch, "cp-target")

    def timed_cp():
        time.sleep(pause)
        return copy_with_cp(cp, source, target, scratch)

    def timed_client():
        time.sleep(pause)
        return client.run(*args_of)

    if index % 2:
        cp_seconds = timed_cp()
        run, reply = timed_client()
    else:
        run, reply = timed_client()
        cp_seconds = timed_cp()
    os.unlink(target)
    pairs.add(run, cp_seconds)
    return reply


def one_chain(program, cp, source, scratch, index, results, pause):
    """All seven operations, in a user's order, on a fresh workspace and checkout tree."""
    home = tempfile.mkdtemp(prefix="pair-", dir=scratch)
    client = Client(program, home)
    reply = measure_pair(client, cp, source, scratch, index, results["add"], ["add", source],
                         pause)
    oid = str(reply["oid"])

    shutil.rmtree(client.checkout_tree())
    reply = measure_pair(client, cp, source, scratch, index,
                         results["checkout (empty tree)"], ["checkout", oid], pause)
    copy = reply["path"]

    change_one_byte(copy)
    measure_pair(client, cp, source, scratch, index,
                 results["checkin (1 byte changed)"], ["checkin", oid], pause)

    elsewhere = os.path.join(home, "elsewhere")
    os.mkdir(elsewhere)
    measure_pair(client, cp, source, scratch, index,
                 results["get --to another folder"], ["get", oid, "--to", elsewhere], pause)

    older = os.path.join(home, "older")
    os.mkdir(older)
    measure_pair(client, cp, source, scratch, index,
                 results["get --version 1 --to"], ["get", oid, "--version", "1", "--to", older],
                 pause)

    measure_pair(client, cp, source, scratch, index,
                 results["checkout (current copy)"], ["checkout", oid], pause)
    measure_pair(client, cp, source, scratch, index, results["undo"], ["undo", oid], pause)
    shutil.rmtree(home)


def spread(values):
    return "%.2f-%.2f" % (min(values), max(values))


def verdict(value, goal):
    if goal is None:
        return ""
    return "ok" if value <= goal else "MISSED"


def plural(count, noun):
    return "%d %s%s" % (count, noun, "" if count == 1 else "s")


def median_seconds(action, runs):
    seconds = []
    for _ in range(runs):
        started = time.perf_counter()
        action()
        seconds.append(time.perf_counter() - started)
    return statistics.median(seconds)


def read_and_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb", buffering=0) as source:
        while True:
            block = source.read(MIB)
            if not block:
                break
            digest.update(block)
    return digest.hexdigest()


def write_and_sync(source, target):
    """Writes the bytes of `source` (read before the clock starts) to a new file and fsyncs it."""
    if os.path.exists(target):
        os.unlink(target)
    with open(source, "rb") as data:
        blocks = iter(lambda: data.read(4 * MIB), b"")
        chunks = list(blocks)
    started = time.perf_counter()
    descriptor = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for chunk in chunks:
            os.write(descriptor, chunk)
        os.fsync(descriptor)
    finally:
        os.close(descriptor)
    seconds = time.perf_counter() - started
    os.unlink(target)
    return seconds


def small_commit_seconds(scratch, runs):
    """One-row inserts into a SQLite file, each its own transaction (synchronous=FULL)."""
    path = os.path.join(scratch, "commit.sqlite")
    db = sqlite3.connect(path, isolation_level=None)
    try:
        db.execute("PRAGMA synchronous = FULL")
        db.execute("CREATE TABLE t (v TEXT)")
        return median_seconds(lambda: db.execute("INSERT INTO t VALUES ('x')"), runs)
    finally:
        db.close()
        os.unlink(path)


def codec_rates(base64_bench):
    """Encode and decode rates in bytes of file per second, and where they come from."""
    if base64_bench and os.access(base64_bench, os.X_OK):
        done = subprocess.run([base64_bench, "64"], capture_output=True, text=True)
        if done.returncode == 0:
            # The last codec printed is the one the buffers use (the vector one where it runs).
            rates = {}
            codec = None
            for line in done.stdout.splitlines():
                if line.endswith(" codec"):
                    codec = line.split()[0]
                match = re.match(r"(encode|decode)\s+best\s+([0-9.]+) MB/s", line)
                if match:
                    rates[match.group(1)] = float(match.group(2)) * 1e6
            if "encode" in rates and "decode" in rates:
                return rates["encode"], rates["decode"], "base64_bench, %s codec" % codec
    data = os.urandom(64 * MIB)
    encode = median_seconds(lambda: binascii.b2a_base64(data, newline=False), 3)
    text = binascii.b2a_base64(data, newline=False)
    decode = median_seconds(lambda: binascii.a2b_base64(text), 3)
    return len(data) / encode, len(data) / decode, "Python binascii (no base64_bench)"


class Floor:
    """The measured steps of the floors at one size, in seconds (P is each pair's own cp)."""

    def __init__(self, source, scratch, size, encode_rate, decode_rate, runs):
        read_and_hash(source)  # into the cache, as the client finds the files it transfers
        self.steps = {
            "S": median_seconds(lambda: read_and_hash(source), runs),
            "E": size / encode_rate,
            "D": size / decode_rate,
            "W": statistics.median(
                write_and_sync(source, os.path.join(scratch, "floor-write")) for _ in range(runs)),
            "C": small_commit_seconds(scratch, max(runs, 5)),
        }

    def seconds(self, name, cp_seconds):
        steps = dict(self.steps, P=cp_seconds)
        return sum(steps[step] for step in FLOOR_STEPS[name])

    def describe(self, cp_seconds):
        return ", ".join("%s %.4f s" % (step, seconds) for step, seconds in
                         list(self.steps.items()) + [("P (cp)", cp_seconds)])


def print_size_table(size, results, pairs, baseline_bytes, floor, mode):
    judged = size >= GOAL_SIZE
    cp_all = [s for name in OPERATIONS for s in results[name].cp_seconds]
    print()
    print("%d MiB, %s, %s (medians; ratio = qvcfs / cp and qvcfs / floor, spread = lowest-highest"
          " pair; B/B = peak RSS / file size, net = less the %.1f MiB a qvcfs process holds "
          "anyway)%s" % (size // MIB, mode, plural(pairs, "pair"), baseline_bytes / MIB,
                         "" if judged else "; goals are judged at %d MiB" % (GOAL_SIZE // MIB)))
    print("steps: %s" % floor.describe(statistics.median(cp_all)))
    print("| operation | qvcfs s | cp s | ratio | spread | goal | met | floor | floor s | "
          "x floor | goal | met | B/B | net B/B | goal | met |")
    print("|---|---:|---:|---:|---|---:|---|---|---:|---:|---:|---|---:|---:|---:|---|")
    for name in OPERATIONS:
        got = results[name]
        ratio = statistics.median(got.ratios)
        to_floor = [client / floor.seconds(name, cp)
                    for client, cp in zip(got.client_seconds, got.cp_seconds)]
        floor_ratio = statistics.median(to_floor)
        peak = statistics.median(got.peaks)
        ratio_goal, floor_goal, memory_goal = GOALS[name]
        print("| %s | %.3f | %.4f | %.1fx | %s | %s | %s | %s | %.3f | %.2fx | %s | %s | %.2f | "
              "%.2f | %s | %s |" % (
                  name, statistics.median(got.client_seconds), statistics.median(got.cp_seconds),
                  ratio, spread(got.ratios), "<= %gx" % ratio_goal if ratio_goal else "-",
                  verdict(ratio, ratio_goal) if judged else "",
                  "+".join(FLOOR_STEPS[name]),
                  floor.seconds(name, statistics.median(got.cp_seconds)), floor_ratio,
                  "<= %gx" % floor_goal if floor_goal else "-",
                  verdict(floor_ratio, floor_goal) if judged else "",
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
    parser.add_argument("--modes", default="warm,cold",
                        help="warm (back to back), cold (an idle pause before every timed run) or "
                             "both, comma-separated (default warm,cold)")
    parser.add_argument("--pause", type=float, default=4.0,
                        help="idle seconds before each timed run of the cold table (default 4)")
    parser.add_argument("--floor-runs", type=int, default=3,
                        help="passes of each floor step per size (default 3)")
    parser.add_argument("--base64-bench", default=os.path.join(here, "..", "build", "linux",
                                                               "bench", "base64_bench"),
                        help="the codec bench whose figures are the floors' E and D (default: the "
                             "linux preset's build; without it Python's binascii is measured)")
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
    modes = [m for m in args.modes.split(",") if m]
    if not modes or any(m not in ("warm", "cold") for m in modes):
        sys.exit("cli_transfer_table: --modes takes warm, cold or warm,cold")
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
        encode_rate, decode_rate, codec_source = codec_rates(os.path.abspath(args.base64_bench))
        print("base64 of the floors (%s): encode %.0f MB/s, decode %.0f MB/s"
              % (codec_source, encode_rate / 1e6, decode_rate / 1e6))
        for size_mib in sizes:
            size = size_mib * MIB
            source = os.path.join(scratch, "file-%d.bin" % size_mib)
            make_file(source, size)
            floor = Floor(source, scratch, size, encode_rate, decode_rate, args.floor_runs)
            for mode in modes:
                results = {name: Pairs() for name in OPERATIONS}
                pause = args.pause if mode == "cold" else 0.0
                for index in range(args.pairs):
                    one_chain(program, cp, source, scratch, index, results, pause)
                label = ("cold: %g s idle before each run" % args.pause if mode == "cold"
                         else "back to back")
                print_size_table(size, results, args.pairs, baseline, floor, label)
            os.unlink(source)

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
