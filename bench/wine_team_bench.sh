#!/usr/bin/env bash
# qvcfs.exe under Wine against the Linux qvcfs on one team workspace, same server, same run: a
# file of SIZE MiB (incompressible) added, checked out, checked in after an edit, and fetched,
# each a separate process, ROUNDS rounds each, alternating. Prints the median seconds per
# operation for both and their ratio (Wine / Linux), and, as the floor under them, a process that
# only starts (--version).
# Usage: wine_team_bench.sh <wine-run> <qvcfs.exe> <Linux qvcfs> <pg-server> [SIZE] [ROUNDS]
set -euo pipefail
wine_run=$1
win_qvcfs=$2
linux_qvcfs=$3
pg_server=$4
size=${5:-64}
rounds=${6:-3}

work=$(mktemp -d /tmp/qv-wine-bench.XXXXXX)
prefix=${QV_WINE_PREFIX:-$PWD/wineprefix}
winpath() { local p; p=$(readlink -f "$1"); p=${p//\//\\}; printf 'Z:%s' "$p"; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
appdata_w=$("$wine_run" cmd.exe /c echo %APPDATA% | tr -d '\r')
appdata="$prefix/drive_c${appdata_w#C:}"
appdata=${appdata//\\//}
pgpass_win="$appdata/postgresql/pgpass.conf"
cleanup() { rm -f "$pgpass_win"; "$pg_server" stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
unset PGPASSWORD PGPASSFILE PGSERVICE PGSSLMODE

"$pg_server" tcp "$work/pg" "$port" >/dev/null
psql -X -q -v ON_ERROR_STOP=1 -d "$(cat "$work/pg/conninfo") dbname=postgres" \
  -c "CREATE ROLE bench LOGIN PASSWORD 'bench-Secret-3'" -c "CREATE DATABASE bench OWNER bench"
mkdir -p "$appdata/postgresql" "$work/linux-home"
printf '127.0.0.1:%s:bench:bench:bench-Secret-3\n' "$port" >"$pgpass_win"
printf '127.0.0.1:%s:bench:bench:bench-Secret-3\n' "$port" >"$work/pgpass"
chmod 600 "$work/pgpass"
address="postgresql://bench@127.0.0.1:$port/bench"

win() { "$wine_run" "$win_qvcfs" --workspace "$address" --user bench "$@"; }
lin() {
  env PGPASSFILE="$work/pgpass" HOME="$work/linux-home" XDG_DATA_HOME="$work/linux-home/data" \
    XDG_STATE_HOME="$work/linux-home/state" "$linux_qvcfs" --workspace "$address" --user bench \
    "$@"
}
win --create list >/dev/null
now() { date +%s.%N; }
declare -A times
# timed KIND OP COMMAND...: appends the seconds COMMAND took to times[KIND.OP].
timed() {
  local key=$1.$2 t0
  shift 2
  t0=$(now)
  "$@" >/dev/null
  times[$key]="${times[$key]:-} $(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')"
}
# round KIND RUNNER PATH-OF(file) OUT: one add, checkout, edit, checkin and get.
round() {
  local kind=$1 runner=$2 file=$3 shown=$4 out=$5 shown_out=$6
  head -c $((size * 1024 * 1024)) /dev/urandom >"$file"
  timed "$kind" add "$runner" add "$shown"
  local oid; oid=$("$runner" list | awk 'END { print $1 }')
  local copy; copy=$("$runner" --json checkout "$oid" | sed -n 's/.*"path":"\([^"]*\)".*/\1/p' | sed 's/\\\\/\\/g')
  "$runner" undo "$oid" >/dev/null
  if [ "$kind" = win ]; then copy="$prefix/drive_c${copy#C:}"; copy=${copy//\\//}; fi
  # The timed checkout fetches the contents: no local copy is left to reuse.
  rm -f "$copy"
  timed "$kind" checkout "$runner" checkout "$oid"
  printf 'edited' | dd of="$copy" bs=1 seek=1000 conv=notrunc status=none
  timed "$kind" checkin "$runner" checkin "$oid"
  rm -rf "$out"; mkdir -p "$out"
  timed "$kind" get "$runner" get "$oid" --to "$shown_out"
  # What a process start alone costs (no server): the floor under every row above.
  timed "$kind" start "$runner" --version
}
for r in $(seq "$rounds"); do
  round lin lin "$work/l$r.bin" "$work/l$r.bin" "$work/lout" "$work/lout"
  round win win "$work/w$r.bin" "$(winpath "$work")\\w$r.bin" "$work/wout" "$(winpath "$work/wout")\\"
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-9s %10s %10s %8s\n' "$size MiB" "Linux s" "Wine s" "ratio"
for op in start add checkout checkin get; do
  l=$(echo "${times[lin.$op]}" | median)
  w=$(echo "${times[win.$op]}" | median)
  printf '%-9s %10s %10s %8s\n' "$op" "$l" "$w" "$(awk -v a="$w" -v b="$l" 'BEGIN { printf "%.2f", a / b }')"
done
