#!/usr/bin/env python3
"""copy-workspace against cp of the same bytes, measured in the same run.

Two source workspaces (database files) are made in a temporary folder:
  small  FILES files of 1 KiB each (default 10 000): one file added by qvcfs, then its row,
         version and piece repeated under new OIDs and names with SQL, so that making the source
         takes seconds rather than ten thousand processes
  large  four files of 256 MiB of random bytes (1 GiB), each added by qvcfs
For each, PAIRS pairs are timed, one right after the other, the order swapped from pair to pair:
`qvcfs copy-workspace SOURCE NEW` (a database file to a new file; with --server CONNINFO also
once into a team workspace in a database the bench makes on that server and drops after) and `cp -r` of a folder
holding the same files' bytes. The median ratio of the pairs is printed with its spread. cp does
not sync; copy-workspace commits its copy durably and reads every version back to compare its
SHA-256 before it does, so the floor is above 2x.

It measures; it asserts no time. Usage: bench/copy_workspace_bench.py [--qvcfs FILE] [--files N]
[--pairs N] [--dir DIR] [--skip-large] [--server CONNINFO]
"""

import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time


def run(args, env):
    started = time.perf_counter()
    subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def make_small(qvcfs, env, folder, count):
    plain = os.path.join(folder, "small-files")
    os.makedirs(plain)
    first = os.path.join(plain, "f1.txt")
    with open(first, "wb") as f:
        f.write(os.urandom(1024))
    source = os.path.join(folder, "small.qvws")
    subprocess.run([qvcfs, "--workspace", source, "--create", "--quiet", "add", first], env=env,
                   check=True)
    for i in range(2, count + 1):
        shutil.copyfile(first, os.path.join(plain, "f%d.txt" % i))
    db = sqlite3.connect(source)
    db.executescript(
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
        "INSERT INTO files (oid, filename, link_path, checksum, is_linked, sha256, version) "
        "SELECT i, 'f' || i || '.txt', link_path, checksum, is_linked, sha256, version "
        "FROM n, files WHERE files.oid = 1;"
        "INSERT INTO versions (oid, version, stored_by, stored_at, size, checksum, sha256) "
        "SELECT f.oid, v.version, v.stored_by, v.stored_at, v.size, v.checksum, v.sha256 "
        "FROM files f, versions v WHERE v.oid = 1 AND f.oid > 1;"
        "INSERT INTO pieces (oid, version, seq, data) SELECT f.oid, p.version, p.seq, p.data "
        "FROM files f, pieces p WHERE p.oid = 1 AND f.oid > 1;"
        "UPDATE sqlite_sequence SET seq = %d WHERE name = 'files';" % (count, count))
    db.commit()
    db.close()
    return source, plain


def make_large(qvcfs, env, folder):
    plain = os.path.join(folder, "large-files")
    os.makedirs(plain)
    source = os.path.join(folder, "large.qvws")
    for i in range(4):
        path = os.path.join(plain, "big%d.bin" % i)
        with open(path, "wb") as f:
            for _ in range(256):
                f.write(os.urandom(1 << 20))
        subprocess.run([qvcfs, "--workspace", source, "--create", "--quiet", "add", path],
                       env=env, check=True)
    return source, plain


def measure(name, qvcfs, env, source, plain, folder, pairs, server):
    ratios = []
    times = []
    cps = []
    for pair in range(pairs):
        target = os.path.join(folder, "copy-%s-%d.qvws" % (name, pair))
        cp_target = os.path.join(folder, "cp-%s-%d" % (name, pair))
        steps = [lambda: run([qvcfs, "--quiet", "copy-workspace", source, target], env),
                 lambda: run(["cp", "-r", plain, cp_target], env)]
        if pair % 2:
            cp_time = steps[1]()
            copy_time = steps[0]()
        else:
            copy_time = steps[0]()
            cp_time = steps[1]()
        os.remove(target)
        shutil.rmtree(cp_target)
        times.append(copy_time)
        cps.append(cp_time)
        ratios.append(copy_time / cp_time)
    print("%-6s to a file:  copy-workspace %.2f s, cp %.3f s, ratio %.1fx (spread %.1f-%.1fx)"
          % (name, statistics.median(times), statistics.median(cps), statistics.median(ratios),
             min(ratios), max(ratios)))
    if server:
        # A fresh database for the copy, made and dropped with psql on the server's socket.
        keywords = dict(word.split("=", 1) for word in server.split())
        database = "qvbench_%s_%d" % (name, os.getpid())
        psql = ["psql", "-q", "-X", "-v", "ON_ERROR_STOP=1", server, "-c"]
        subprocess.run(psql + ["CREATE DATABASE %s" % database], check=True,
                       stdout=subprocess.DEVNULL)
        uri = "postgresql:///%s?host=%s&port=%s&user=%s" % (
            database, keywords["host"], keywords["port"], keywords["user"])
        try:
            copy_time = run([qvcfs, "--quiet", "copy-workspace", source, uri], env)
        finally:
            subprocess.run(psql + ["DROP DATABASE %s" % database], check=True,
                           stdout=subprocess.DEVNULL)
        print("%-6s to the server: copy-workspace %.2f s, ratio %.1fx to the median cp"
              % (name, copy_time, copy_time / statistics.median(cps)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--qvcfs", default=os.path.join(here, "..", "build", "linux", "tools",
                                                        "qvcfs", "qvcfs"))
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--skip-large", action="store_true")
    parser.add_argument("--server", default=None,
                        help="a libpq connection text (host, port, user, dbname) of a server "
                             "where the bench may make and drop a database for one copy of "
                             "each source, for example what tests/support's pg-server writes")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="qv-copy-bench-", dir=args.dir)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"),
               XDG_STATE_HOME=os.path.join(folder, "state"),
               XDG_CONFIG_HOME=os.path.join(folder, "config"),
               QVCFILESVCS_REGISTRY=os.path.join(folder, "registry.reg"))
    env.pop("QVCFS_WORKSPACE", None)
    try:
        print("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
        source, plain = make_small(args.qvcfs, env, folder, args.files)
        measure("small", args.qvcfs, env, source, plain, folder, args.pairs, args.server)
        if not args.skip_large:
            source, plain = make_large(args.qvcfs, env, folder)
            measure("large", args.qvcfs, env, source, plain, folder, args.pairs, args.server)
        print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
