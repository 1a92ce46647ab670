#!/usr/bin/env python3
"""Where a short team command's time goes, at 1, 4 and 16 concurrent clients, and what a
connection pooler (PgBouncer, session pooling) in front of the server changes.

The bench starts a throwaway PostgreSQL server of its own (the tests' pg-server script: a private
cluster on 127.0.0.1, where every team role logs in with its password, SCRAM-SHA-256), makes a
team workspace on it with the qvcfs program (owner olivia, members alice and bob), adds one small
file, and then, for each number of clients, runs that many clients at once, each in a loop for
--seconds seconds, of each of these:
  start       `qvcfs --version`: the process and nothing else
  local       `qvcfs list` of a SQLite workspace of one file: process, component and a host
  connect     a libpq connection with its password login, one SELECT 1 and its close
              (PQconnectdb, PQexec, PQfinish; in this process, through ctypes, one thread per
              client)
  team        `qvcfs list` of the team workspace, straight to the server
  pooled      the same through PgBouncer (session pooling; each person's role keeps a pool of
              its own), and `connect` through it
Each row gives the commands per second of all clients together and the median time of one. The
split of a team command: process start (start), the component and host (local - start), the
connection and login (connect), and the rest: the server's work and the team host's queries
(team - local - connect). A second table gives the CPU time of one command: of the commands'
processes (from this process's reaped children), of the server (the postmaster, the backends it
reaped and those that run) and of PgBouncer, read from /proc around each measurement, and the
same split by CPU time, which the load of other work does not stretch as it stretches wall
times. Before the figures, the bench shows that PgBouncer keeps who is who:
through it, each person's `list` names their own role, and a checkout by alice is refused to bob
as held by alice.

A connection that does not complete within 3 s (PGCONNECT_TIMEOUT for the clients,
connect_timeout for libpq here) is given up and counted as stalled; the row says how many.
Nothing here asserts a time; the exit status is non-zero only when a step fails. PgBouncer is
taken from PATH or /usr/sbin (Debian: the `pgbouncer` package); without it the pooled rows are
left out, saying so.

With --check-pooler LOGINS it measures nothing: it shows who is who through PgBouncer (as above)
and then logs in through it LOGINS times in a row from one client and LOGINS times from 4 at once,
each login with one query; a login that does not complete within 3 s fails the run. Without
PgBouncer it exits with status 77 (skipped).
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATABASE = "qvbench"


class Failure(Exception):
    """A step that failed: what ran and what it printed."""


def run(argv, env=None, check=True):
    done = subprocess.run(argv, env=env, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise Failure("'%s' exited with status %d:\n%s%s" % (" ".join(argv), done.returncode,
                                                           done.stdout, done.stderr))
    return done


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """The throwaway server of the pg-server script, and its database for the bench."""

    def __init__(self, script, folder):
        self.script = script
        self.folder = os.path.join(folder, "server")
        run([script, "start", self.folder])
        with open(os.path.join(self.folder, "conninfo")) as f:
            self.socket_conninfo = f.read().strip()
        with open(os.path.join(self.folder, "tcp-port")) as f:
            self.port = int(f.read().strip())
        self.psql = shutil.which("psql") or "/usr/bin/psql"
        run([self.psql, self.socket_conninfo + " dbname=postgres", "-q", "-c",
             "CREATE DATABASE %s OWNER olivia" % DATABASE])

    def scram_secret(self, role):
        """The role's stored SCRAM-SHA-256 secret (salt, iterations and keys: no password)."""
        literal = "'%s'" % role.replace("'", "''")
        return run([self.psql, self.socket_conninfo + " dbname=postgres", "-At", "-c",
                    "SELECT rolpassword FROM pg_authid WHERE rolname = " + literal]).stdout.strip()

    def cpu_seconds(self):
        """The CPU time of the postmaster, of the processes it has reaped (a connection's backend
        ends with it) and of those that run now (PgBouncer's pooled backends, the server's own
        workers): a difference of two readings is the server's work between them."""
        # The script's cluster is DIR/cluster, or the folder DIR/cluster-dir names.
        cluster = os.path.join(self.folder, "cluster")
        moved = os.path.join(self.folder, "cluster-dir")
        if os.path.exists(moved):
            with open(moved) as f:
                cluster = f.read().strip()
        with open(os.path.join(cluster, "data", "postmaster.pid")) as f:
            postmaster = int(f.readline())
        total = process_cpu_seconds(postmaster, reaped=True)
        with open("/proc/%d/task/%d/children" % (postmaster, postmaster)) as f:
            for child in f.read().split():
                try:
                    total += process_cpu_seconds(int(child))
                except OSError:  # ended meanwhile: the reaped time counts it next time
                    pass
        return total

    def stop(self):
        run([self.script, "stop", self.folder], check=False)


def process_cpu_seconds(pid, reaped=False):
    """User + system CPU seconds of a process (and, with `reaped`, of its children it has
    waited for)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3): utime, stime, cutime, cstime are fields 14 to 17.
    ticks = int(fields[11]) + int(fields[12])
    if reaped:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / os.sysconf("SC_CLK_TCK")


class Pooler:
    """PgBouncer on 127.0.0.1 in front of the server, session pooling, SCRAM logins.

    Run as the postgres account when this runs as root (PgBouncer refuses root)."""

    def __init__(self, program, server, roles, folder):
        self.folder = tempfile.mkdtemp(prefix="qv-pgbouncer-", dir="/tmp")
        self.process = None
        try:
            self._start(program, server, roles)
        except BaseException:
            # Nobody holds a pooler that failed to start: it leaves nothing behind itself.
            self.stop()
            raise

    def _start(self, program, server, roles):
        self.port = free_port()
        # Each person's SCRAM secret as the server keeps it, so the file holds no password and
        # PgBouncer logs in to the server with the keys of the client's own login.
        userlist = os.path.join(self.folder, "userlist.txt")
        with open(userlist, "w") as f:
            for role in roles:
                secret = server.scram_secret(role)
                if not secret.startswith("SCRAM-SHA-256$"):
                    raise Failure("the server keeps no SCRAM secret for %s" % role)
                f.write('"%s" "%s"\n' % (role, secret))
        os.chmod(userlist, 0o600)
        config = os.path.join(self.folder, "pgbouncer.ini")
        with open(config, "w") as f:
            f.write("[databases]\n%s = host=127.0.0.1 port=%d dbname=%s\n" % (
                DATABASE, server.port, DATABASE))
            f.write("[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = %d\n"
                    "unix_socket_dir =\nauth_type = scram-sha-256\nauth_file = %s\n"
                    "pool_mode = session\nmax_client_conn = 400\ndefault_pool_size = 40\n"
                    "server_reset_query = DISCARD ALL\nlogfile = %s\n" % (
                        self.port, userlist, os.path.join(self.folder, "pgbouncer.log")))
        argv = [program, config]
        if os.getuid() == 0:
            run(["chown", "-R", "postgres", self.folder])
            argv = ["runuser", "-u", "postgres", "--"] + argv
        # PgBouncer in the foreground writes every log line to its standard error as well as to
        # the log file. Into a pipe that nobody reads, the pipe fills after a few hundred logins
        # and PgBouncer stops in the middle of a write, taking no further connection: so its
        # standard error goes to a file.
        self.stderr_path = os.path.join(self.folder, "pgbouncer.stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=stderr)
        deadline = time.time() + 10
        while not self._listening():
            if self.process.poll() is not None or time.time() > deadline:
                with open(self.stderr_path, errors="replace") as f:
                    raise Failure("pgbouncer did not start: %s" % f.read())
            time.sleep(0.05)

    def _listening(self):
        import socket
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
            return True
        except OSError:
            return False

    def cpu_seconds(self):
        """PgBouncer's CPU time (it is runuser's child when this runs as root)."""
        pid = self.process.pid
        if os.getuid() == 0:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                pid = int(f.read().split()[0])
        return process_cpu_seconds(pid)

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Clients:
    """The qvcfs program with its data, state and configuration in a folder of its own."""

    def __init__(self, program, folder, pgpass):
        self.program = program
        self.env = dict(os.environ)
        for name in ("data", "state", "config"):
            os.makedirs(os.path.join(folder, name), exist_ok=True)
        self.env.update({
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_STATE_HOME": os.path.join(folder, "state"),
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "QVCFILESVCS_REGISTRY": os.path.join(folder, "config", "registry.reg"),
            "PGPASSFILE": pgpass,
            # A connection that hangs is given up after 3 s and counted (see loop).
            "PGCONNECT_TIMEOUT": "3",
            # No Kerberos probe before each login: the server takes passwords only.
            "PGGSSENCMODE": "disable",
        })

    def argv(self, workspace, *args):
        return [self.program, "--workspace", workspace, "--json"] + list(args)

    def run(self, workspace, *args, check=True):
        done = run(self.argv(workspace, *args), self.env, check=False)
        reply = None
        try:
            reply = json.loads(done.stdout or "null")
        except ValueError:
            pass
        if check and (done.returncode != 0 or not isinstance(reply, dict) or not reply.get("ok")):
            raise Failure("'%s' exited with status %d:\n%s%s" % (
                " ".join(self.argv(workspace, *args)), done.returncode, done.stdout, done.stderr))
        return done.returncode, reply


def address(role, port):
    return "postgresql://%s@127.0.0.1:%d/%s" % (role, port, DATABASE)


def show_identity_kept(clients, port, oid):
    """Through the pooler: each person's list names their role, and alice's checkout is refused
    to bob as alice's. Raises Failure when it is not so."""
    for role in ("alice", "bob"):
        _, reply = clients.run(address(role, port), "list")
        server = str(reply.get("server", ""))
        if " as %s" % role not in server:
            raise Failure("through PgBouncer, %s's list names the server as '%s'" % (role, server))
    clients.run(address("alice", port), "checkout", oid)
    status, reply = clients.run(address("bob", port), "checkout", oid, check=False)
    refusal = json.dumps(reply)
    if status == 0 or "checked out to alice" not in refusal:
        raise Failure("through PgBouncer, bob's checkout of alice's file gave status %d: %s"
                      % (status, refusal))
    clients.run(address("alice", port), "undo", oid)
    print("identity through PgBouncer: each list names its own role (alice, bob); bob's checkout "
          "of the file alice holds is refused as held by alice")


class Libpq:
    def __init__(self):
        name = ctypes.util.find_library("pq") or "libpq.so.5"
        self.lib = ctypes.CDLL(name)
        self.lib.PQconnectdb.restype = ctypes.c_void_p
        self.lib.PQconnectdb.argtypes = [ctypes.c_char_p]
        self.lib.PQstatus.argtypes = [ctypes.c_void_p]
        self.lib.PQfinish.argtypes = [ctypes.c_void_p]
        self.lib.PQerrorMessage.restype = ctypes.c_char_p
        self.lib.PQerrorMessage.argtypes = [ctypes.c_void_p]
        self.lib.PQexec.restype = ctypes.c_void_p
        self.lib.PQexec.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.lib.PQresultStatus.argtypes = [ctypes.c_void_p]
        self.lib.PQclear.argtypes = [ctypes.c_void_p]

    def connect_once(self, conninfo):
        conn = self.lib.PQconnectdb(conninfo.encode())
        try:
            if self.lib.PQstatus(conn) != 0:
                raise Failure("libpq could not connect: %s"
                              % self.lib.PQerrorMessage(conn).decode("utf-8", "replace"))
            # One round trip, as every client makes: PgBouncer 1.18 in session pooling was seen
            # to stop serving after a few hundred logins closed before any query.
            result = self.lib.PQexec(conn, b"SELECT 1")
            ok = self.lib.PQresultStatus(result) == 2  # PGRES_TUPLES_OK
            self.lib.PQclear(result)
            if not ok:
                raise Failure("SELECT 1 failed: %s"
                              % self.lib.PQerrorMessage(conn).decode("utf-8", "replace"))
        finally:
            self.lib.PQfinish(conn)


def check_pooler(libpq, conninfo, logins):
    """`logins` pooled logins in a row from one client, then as many from 4 at once; raises
    Failure at the first that does not complete."""
    for count in (1, 4):
        done = [0]
        errors = []
        lock = threading.Lock()

        def work():
            try:
                for _ in range(logins // count):
                    libpq.connect_once(conninfo)
                    with lock:
                        done[0] += 1
            except Failure as failure:
                errors.append(failure)

        threads = [threading.Thread(target=work) for _ in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if errors:
            raise Failure("through PgBouncer, %d client(s) made %d logins, then one failed: %s"
                          % (count, done[0], errors[0]))
        print("through PgBouncer: %d logins with a query each by %d client(s), every one "
              "completed" % (done[0], count))


def own_cpu_seconds():
    """CPU seconds of this process and of its children it has waited for: (own, children)."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime, children.ru_utime + children.ru_stime


def loop(clients, seconds, action, cpu=None):
    """`clients` threads each doing `action` until `seconds` have passed; (per second, median s,
    stalls, CPU seconds): a connection that timed out is counted as a stall and left out of the
    times; any other failure ends the bench. CPU seconds: how much `cpu()` (a tuple of counters)
    grew while the threads ran."""
    times = []
    errors = []
    stalls = [0]
    lock = threading.Lock()
    deadline = time.perf_counter() + seconds

    def work():
        mine = []
        try:
            while time.perf_counter() < deadline:
                started = time.perf_counter()
                try:
                    action()
                except Failure as failure:
                    if "timeout expired" not in str(failure):
                        raise
                    with lock:
                        stalls[0] += 1
                    continue
                mine.append(time.perf_counter() - started)
        except Exception as error:  # a failed step ends the bench, reported below
            errors.append(error)
        with lock:
            times.extend(mine)

    before = cpu() if cpu else ()
    started = time.perf_counter()
    threads = [threading.Thread(target=work) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.perf_counter() - started
    used = tuple(after - first for after, first in zip(cpu(), before)) if cpu else ()
    if errors:
        raise errors[0]
    if not times:
        raise Failure("every attempt timed out")
    return len(times) / elapsed, statistics.median(times), stalls[0], used, len(times)


def print_cpu(rows):
    """The CPU time of one command, by whom: a split that the machine's load does not stretch as
    it does the wall times (on a machine that other work keeps busy, waiting for a CPU grows every
    part of a wall time)."""
    print()
    print("CPU ms of one command: client (the command's process; for connect, this process, "
          "its Python threads included) + server (postmaster and backends) + PgBouncer")
    names = list(rows[0][1]) if rows else []
    print("| clients | " + " | ".join(names) + " | CPU split of team: start + component + "
          "client's libpq and queries + server's login + server's queries |")
    print("|---:|" + "---|" * len(names) + "---|")
    for count, got in rows:
        cells = {}
        for name, (_, _, _, used, commands) in got.items():
            own, children, server, pooler = (value * 1000 / commands for value in used)
            client = own if name.endswith("connect") else children
            cells[name] = (client, server, pooler)
        text = []
        for name in names:
            client, server, pooler = cells[name]
            text.append("%.1f + %.1f%s" % (client, server,
                                          " + %.1f" % pooler if name.startswith("pooled") else ""))
        split = "-"
        if all(name in cells for name in ("start", "local", "connect", "team")):
            # The commands' own processes and the server's, never this process's threads.
            client = {name: cells[name][0] for name in ("start", "local", "team")}
            login = cells["connect"][1]
            split = "%.1f + %.1f + %.1f + %.1f + %.1f" % (
                client["start"], client["local"] - client["start"],
                client["team"] - client["local"], login, cells["team"][1] - login)
        print("| %d | %s | %s |" % (count, " | ".join(text), split))


def process(argv, env):
    def action():
        done = subprocess.run(argv, env=env, capture_output=True)
        if done.returncode != 0:
            raise Failure("'%s' exited with status %d: %s%s" % (
                " ".join(argv), done.returncode, done.stdout.decode("utf-8", "replace"),
                done.stderr.decode("utf-8", "replace")))
    return action


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qvcfs", default=os.path.join(ROOT, "build", "linux", "tools", "qvcfs",
                                                        "qvcfs"))
    parser.add_argument("--pg-server", default=os.path.join(ROOT, "hosts", "teamworkspace",
                                                            "tests", "pg-server"))
    parser.add_argument("--clients", default="1,4,16", help="concurrent clients (default 1,4,16)")
    parser.add_argument("--seconds", type=float, default=4.0,
                        help="seconds each measurement runs (default 4)")
    parser.add_argument("--steps", default=None,
                        help="only these measurements, comma-separated (default: all)")
    parser.add_argument("--pgbouncer", default=shutil.which("pgbouncer") or "/usr/sbin/pgbouncer")
    parser.add_argument("--check-pooler", type=int, default=0, metavar="LOGINS",
                        help="only check PgBouncer: who is who, and LOGINS logins in a row")
    args = parser.parse_args()
    if args.check_pooler and not os.access(args.pgbouncer, os.X_OK):
        print("team_throughput: no pgbouncer at %s; nothing to check" % args.pgbouncer)
        return 77
    program = os.path.abspath(args.qvcfs)
    if not os.access(program, os.X_OK):
        sys.exit("team_throughput: no qvcfs program at %s" % program)
    counts = [int(c) for c in args.clients.split(",") if c]

    folder = tempfile.mkdtemp(prefix="qv-throughput-")
    server = pooler = None
    try:
        print("load average at start: %.2f %.2f %.2f on %d CPUs" % (os.getloadavg() +
                                                                 (os.cpu_count(),)))
        server = Server(args.pg_server, folder)
        roles = ["olivia", "alice", "bob"]
        pooled = os.access(args.pgbouncer, os.X_OK)
        if pooled:
            pooler = Pooler(args.pgbouncer, server, roles, folder)
        pgpass = os.path.join(folder, "pgpass")
        with open(pgpass, "w") as f:
            for role in roles:
                for port in [server.port] + ([pooler.port] if pooler else []):
                    f.write("127.0.0.1:%d:%s:%s:%s-secret\n" % (port, DATABASE, role, role))
        os.chmod(pgpass, 0o600)
        clients = Clients(program, os.path.join(folder, "client"), pgpass)
        owner = address("olivia", server.port)
        clients.run(owner, "--create", "setup-team")
        for role in ("alice", "bob"):
            clients.run(owner, "add-member", role)
        small = os.path.join(folder, "notes.txt")
        with open(small, "w") as f:
            f.write("a short file\n" * 20)
        _, reply = clients.run(address("alice", server.port), "add", small)
        oid = str(reply["oid"])
        local = os.path.join(folder, "local.qvws")
        clients.run(local, "--user", "alice", "--create", "add", small)
        if pooler:
            show_identity_kept(clients, pooler.port, oid)
        else:
            print("no pgbouncer at %s: the pooled rows are left out" % args.pgbouncer)

        libpq = Libpq()
        # A connection that hangs is given up after 3 s, as the clients' are.
        direct_conninfo = ("host=127.0.0.1 port=%d dbname=%s user=alice passfile=%s "
                           "connect_timeout=3 gssencmode=disable" % (server.port, DATABASE, pgpass))
        if args.check_pooler:
            check_pooler(libpq, direct_conninfo.replace("port=%d" % server.port,
                                                        "port=%d" % pooler.port),
                         args.check_pooler)
            return 0
        steps = [
            ("start", process([program, "--version"], clients.env)),
            ("local", process(clients.argv(local, "--user", "alice", "list"), clients.env)),
            ("connect", lambda: libpq.connect_once(direct_conninfo)),
            ("team", process(clients.argv(address("alice", server.port), "list"), clients.env)),
        ]
        if pooler:
            pooled_conninfo = direct_conninfo.replace("port=%d" % server.port,
                                                      "port=%d" % pooler.port)
            steps += [
                ("pooled connect", lambda: libpq.connect_once(pooled_conninfo)),
                ("pooled team", process(clients.argv(address("alice", pooler.port), "list"),
                                        clients.env)),
            ]
        if args.steps:
            wanted = args.steps.split(",")
            steps = [(name, action) for name, action in steps if name in wanted]
        print()
        print("`list` of a team workspace of one file (password logins over TCP, %g s a "
              "measurement): commands per second of all clients, median ms of one" % args.seconds)
        header = "| clients | " + " | ".join("%s /s | ms" % name for name, _ in steps)
        header += " | split of team ms: start + component + connect + rest |"
        print(header)
        print("|---:|" + "---:|---:|" * len(steps) + "---|")

        def cpu():
            # This process (the in-process connections), the commands it ran, the server, PgBouncer.
            return own_cpu_seconds() + (server.cpu_seconds(),
                                        pooler.cpu_seconds() if pooler else 0.0)

        cpu_rows = []
        for count in counts:
            got = {}
            for name, action in steps:
                try:
                    got[name] = loop(count, args.seconds, action, cpu)
                except Failure as failure:
                    raise Failure("%s at %d clients: %s" % (name, count, failure))
            cpu_rows.append((count, got))
            ms = {name: median * 1000 for name, (_, median, _, _, _) in got.items()}
            split = "-"
            if all(name in ms for name in ("start", "local", "connect", "team")):
                split = "%.1f + %.1f + %.1f + %.1f" % (
                    ms["start"], ms["local"] - ms["start"], ms["connect"],
                    ms["team"] - ms["local"] - ms["connect"])
            print("| %d | %s | %s |" % (
                count, " | ".join("%.0f | %.1f%s" % (rate, median * 1000,
                                                     " (%d stalled)" % stalls if stalls else "")
                                  for rate, median, stalls, _, _ in got.values()), split))
            sys.stdout.flush()
        print_cpu(cpu_rows)
        print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
    except Failure as failure:
        print("team_throughput: %s" % failure, file=sys.stderr)
        if pooler:
            with open(os.path.join(pooler.folder, "pgbouncer.log"), errors="replace") as log:
                print("the end of PgBouncer's log:\n" + "".join(log.readlines()[-8:]),
                      file=sys.stderr)
        return 1
    finally:
        if pooler:
            pooler.stop()
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
