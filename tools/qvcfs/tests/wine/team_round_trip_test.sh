#!/usr/bin/env bash
# qvcfs.exe under Wine on a team workspace: a throwaway PostgreSQL server listening on
# 127.0.0.1, roles alice and bob that log in with passwords, which qvcfs.exe finds only in
# %APPDATA%\postgresql\pgpass.conf (and the Linux qvcfs in its own password file).
#
# Each step is a separate process. Two Windows users: add, checkout, the other's checkout refused
# naming the holder, checkin, history, an old version fetched and compared byte for byte. Then
# the same workspace shared by a Linux user (the Linux build's qvcfs) and a Windows user: each
# sees the other's checkout and versions, and names with non-ASCII letters survive both ways.
# Then TLS through libpq.dll's OpenSSL against the server with a certificate of the test's own
# (required, verified against a given root and against %APPDATA%\postgresql\root.crt, refused
# against an untrusted root), and what is refused: the password file missing, and libpq.dll or
# an OpenSSL DLL missing beside the program even when a whole set lies in the current folder.
# Usage: team_round_trip_test.sh <wine-run> <qvcfs.exe> <pg-server> <Linux qvcfs> <work folder>
# Exits 77 (skipped) when the Linux qvcfs is not built (build the linux preset first).
set -euo pipefail
wine_run=$1
program=$2
pg_server=$3
linux_qvcfs=$4
work=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { local p; p=$(readlink -f "$1"); p=${p//\//\\}; printf 'Z:%s' "$p"; }

if [ ! -x "$linux_qvcfs" ]; then
  echo "SKIP: $linux_qvcfs is not built; build the linux preset first" >&2
  exit 77
fi

prefix=${QV_WINE_PREFIX:-$PWD/wineprefix}
rm -rf "$work"
mkdir -p "$work/files" "$work/out" "$work/nolib" "$work/decoy" "$work/linux-home"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

appdata_w=$("$wine_run" cmd.exe /c echo %APPDATA% | tr -d '\r')
appdata="$prefix/drive_c${appdata_w#C:}"
appdata=${appdata//\\//}
# The prefix is the build tree's own: the file is this test's (a killed run's is replaced).
pgpass_win="$appdata/postgresql/pgpass.conf"
cleanup() {
  rm -f "$pgpass_win" "$appdata/postgresql/root.crt"
  "$pg_server" stop "$work/pg" >/dev/null 2>&1 || true
}
trap cleanup EXIT
"$pg_server" tcp "$work/pg" "$port"
socket=$(cat "$work/pg/conninfo")
psql -X -q -v ON_ERROR_STOP=1 -d "$socket dbname=postgres" \
  -c "CREATE DATABASE team OWNER alice"
mkdir -p "$appdata/postgresql"
printf '127.0.0.1:%s:team:alice:alice-secret\n127.0.0.1:%s:team:bob:bob-secret\n' \
  "$port" "$port" >"$pgpass_win"
# The Linux user's own password file; Windows programs are started without it in their
# environment (Wine hands the Unix environment on), so they can only use pgpass.conf.
linux_pgpass="$work/linux.pgpass"
printf '127.0.0.1:%s:team:bob:bob-secret\n' "$port" >"$linux_pgpass"
chmod 600 "$linux_pgpass"
unset PGPASSWORD PGPASSFILE PGSERVICE PGSERVICEFILE PGSSLMODE PGUSER PGHOST PGPORT PGDATABASE

address() { printf 'postgresql://%s@127.0.0.1:%s/team%s' "$1" "$port" "${2:-}"; }

step=0
# win EXPECTED USER ARGS...: qvcfs.exe as USER (its role and its --user); output in
# $work/<step>.out/.err. linux EXPECTED USER ARGS...: the same with the Linux qvcfs.
# QV_ADDRESS_SUFFIX adds parameters to the address; QV_PROGRAM runs another qvcfs.exe.
runner() {
  local kind=$1 expected=$2 user=$3 status=0
  shift 3
  step=$((step + 1))
  local -a command
  if [ "$kind" = win ]; then
    command=("$wine_run" "${QV_PROGRAM:-$program}")
  else
    command=(env PGPASSFILE="$linux_pgpass" HOME="$work/linux-home"
             XDG_DATA_HOME="$work/linux-home/data" XDG_STATE_HOME="$work/linux-home/state"
             XDG_CONFIG_HOME="$work/linux-home/config" "$linux_qvcfs")
  fi
  "${command[@]}" --workspace "$(address "$user" "${QV_ADDRESS_SUFFIX:-}")" --user "$user" "$@" \
    >"$work/$step.out" 2>"$work/$step.err" || status=$?
  echo "step $step: $kind $user: qvcfs $* -> $status"
  sed 's/^/  | /' "$work/$step.out" "$work/$step.err"
  [ "$status" -eq "$expected" ] || fail "step $step ended with $status, expected $expected"
}
win() { runner win "$@"; }
linux() { runner linux "$@"; }
expect() { grep -qF -- "$2" "$work/$step.$1" || fail "step $step: $1 lacks: $2"; }
# The local file that a Windows path of the prefix's drive C names.
local_file() { local p=${1#C:}; printf '%s/drive_c%s' "$prefix" "${p//\\//}"; }
checkout_path() { local p; p=$(sed -n 's/.*edit it at //p' "$work/$step.out"); local_file "$p"; }

# --- two Windows users ---
printf 'first line\n' >"$work/files/plan-ä.txt"
cp "$work/files/plan-ä.txt" "$work/plan-v1"
win 0 alice --create add "$(winpath "$work/files/plan-ä.txt")"
expect out 'as OID 1, embedded'
# bob is a member of the team alice set up, as its owner makes him one.
psql -X -q -v ON_ERROR_STOP=1 -d "$socket dbname=team" \
  -c "SELECT qv.set_up_team()" -c "SELECT qv.grant_right('bob', 'member')"

win 0 alice checkout 1
copy=$(checkout_path)
[ -f "$copy" ] || fail "no checked-out copy at $copy"
printf 'second line by alice\n' >>"$copy"
cp "$copy" "$work/plan-v2"

win 1 bob checkout 1
expect err 'checked out to alice'

win 0 alice checkin 1
expect out 'Checked in OID 1 (plan-ä.txt)'

win 0 bob log 1
[ "$(grep -c '^version ' "$work/$step.out")" -eq 2 ] || fail "log 1 does not list two versions"
grep -q '^version 2 .* alice ' "$work/$step.out" || fail "version 2 is not alice's"

win 0 bob get 1 --version 1 --to "$(winpath "$work/out")"
cmp "$work/plan-v1" "$work/out/plan-ä.txt" || fail "version 1 came back changed"
win 0 bob get 1 --to "$(winpath "$work/out/latest")\\"
cmp "$work/plan-v2" "$work/out/latest/plan-ä.txt" || fail "the latest version came back changed"

# --- a Linux user and a Windows user on one workspace ---
name='Grüße-名前-λ.txt'
printf 'from linux\n' >"$work/files/$name"
linux 0 bob add "$work/files/$name"
expect out 'as OID 2, embedded'
win 0 alice list
expect out "$name"
win 0 alice get 2 --to "$(winpath "$work/out/win")\\"
cmp "$work/files/$name" "$work/out/win/$name" || fail "the file Linux added came back changed"

linux 0 bob checkout 2
linux_copy=$(sed -n 's/.*edit it at //p' "$work/$step.out")
win 0 alice summary 2
expect out 'Checked out  by bob'
win 1 alice checkout 2
expect err 'checked out to bob'
printf 'edited on linux\n' >>"$linux_copy"
cp "$linux_copy" "$work/linux-v2"
linux 0 bob checkin 2
win 0 alice log 2
grep -q '^version 2 .* bob ' "$work/$step.out" || fail "alice does not see bob's version 2"
mkdir -p "$work/out/v2"
win 0 alice get 2 --version 2 --to "$(winpath "$work/out/v2")"
cmp "$work/linux-v2" "$work/out/v2/$name" || fail "bob's version 2 came back changed"

name_w='Ünïcødé-windows-ß.txt'
printf 'from windows\n' >"$work/files/$name_w"
win 0 alice add "$(winpath "$work/files/$name_w")"
expect out 'as OID 3, embedded'
win 0 alice checkout 3
copy3=$(checkout_path)
linux 0 bob summary 3
expect out "$name_w"
expect out 'Checked out  by alice'
linux 1 bob checkout 3
expect err 'checked out to alice'
printf 'edited on windows\n' >>"$copy3"
win 0 alice checkin 3
linux 0 bob log 3
grep -q '^version 2 .* alice ' "$work/$step.out" || fail "bob does not see alice's version 2"
mkdir -p "$work/out/linux"
linux 0 bob get 3 --to "$work/out/linux"
printf 'from windows\nedited on windows\n' | cmp - "$work/out/linux/$name_w" ||
  fail "alice's version came back changed on Linux"

# alice renames OID 3 on Windows, to a name outside the ANSI code page: her copy follows in her
# checkout tree, and bob on Linux finds the rename in the history the server keeps.
renamed='Ünïcødé-renamed-ß.txt'
win 0 alice rename 3 "$renamed"
expect out 'your local copy is now'
[ -f "${copy3%/*}/$renamed" ] || fail "alice's copy did not follow the rename"
[ -e "$copy3" ] && fail "alice's copy is still at $copy3"
linux 0 bob log 3
expect out "renamed by alice from $name_w to $renamed"

# --- TLS ---
# The server gets a certificate for 127.0.0.1 signed by a certificate authority of the test's
# own, and refuses bob any connection without TLS; libpq.dll's OpenSSL then has to do the work.
tls="$work/tls"
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=qv test root" \
  -keyout "$tls/root.key" -out "$tls/root.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$tls/server.key" \
  -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$tls/san.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/root.crt" -CAkey "$tls/root.key" \
  -CAcreateserial -days 2 -extfile "$tls/san.ext" -out "$tls/server.crt" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=another root" \
  -keyout "$tls/other.key" -out "$tls/other.crt" 2>/dev/null
data="${socket#host=}"
data="${data%% *}/data"
owner=$(stat -c %U "$data")
install -m 600 -o "$owner" "$tls/server.crt" "$tls/server.key" "$data/"
sed -i "1i hostnossl all bob 127.0.0.1/32 reject" "$data/pg_hba.conf"
psql -X -q -v ON_ERROR_STOP=1 -d "$socket dbname=postgres" \
  -c "ALTER SYSTEM SET ssl = on" -c "SELECT pg_reload_conf()" >/dev/null
sleep 0.5

QV_ADDRESS_SUFFIX='?sslmode=disable' win 1 bob list
expect err 'no encryption'
for mode in require prefer; do
  QV_ADDRESS_SUFFIX="?sslmode=$mode" win 0 bob list
  expect out "$name"
done
QV_ADDRESS_SUFFIX="?sslmode=verify-full&sslrootcert=$(winpath "$tls/root.crt")" win 0 bob list
expect out "$name"
# libpq's own place for the trusted roots on Windows: %APPDATA%\postgresql\root.crt.
cp "$tls/root.crt" "$appdata/postgresql/root.crt"
QV_ADDRESS_SUFFIX='?sslmode=verify-full' win 0 bob list
expect out "$name"
rm -f "$appdata/postgresql/root.crt"
# A server whose certificate no trusted root signed is refused.
QV_ADDRESS_SUFFIX="?sslmode=verify-ca&sslrootcert=$(winpath "$tls/other.crt")" win 1 bob list
expect err 'certificate verify failed'
expect err "The server's TLS certificate was not accepted"
expect err '%APPDATA%\postgresql\root.crt'

# --- what is refused ---
mv "$pgpass_win" "$work/pgpass.conf.away"
win 1 bob list
expect err '%APPDATA%\postgresql\pgpass.conf'
mv "$work/pgpass.conf.away" "$pgpass_win"

# The client library is looked for beside the program only: a whole set in the current folder is
# never taken, and each missing file is named.
cp "$program" "$(dirname "$program")/QVCFileSvcs.dll" "$work/nolib/"
for dll in libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
  cp "$(dirname "$program")/$dll" "$work/decoy/"
done
for missing in libpq.dll libssl-3-x64.dll; do
  step=$((step + 1))
  status=0
  (cd "$work/decoy" && "$wine_run" "$work/nolib/qvcfs.exe" --workspace "$(address bob)" --user bob list) \
    >"$work/$step.out" 2>"$work/$step.err" || status=$?
  echo "step $step: qvcfs.exe without $missing beside it -> $status"
  sed 's/^/  | /' "$work/$step.out" "$work/$step.err"
  [ "$status" -eq 1 ] || fail "step $step ended with $status, expected 1"
  expect err "$(winpath "$work/nolib")\\$missing is missing."
  expect err 'The PostgreSQL client library cannot be loaded'
  # Next: libpq.dll is there, its OpenSSL is not.
  cp "$(dirname "$program")/libpq.dll" "$work/nolib/"
done
echo "PASS"
