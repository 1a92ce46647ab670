#!/usr/bin/env bash
# The team workspace class driven by real script engines (Wine's cscript with vbscript.dll and
# jscript.dll), registered by regsvr32 together with the component, against a throwaway
# PostgreSQL server on 127.0.0.1 whose roles log in with passwords from
# %APPDATA%\postgresql\pgpass.conf: add, checkout, another user refused naming the holder,
# checkin, the history, and old versions saved and compared byte for byte.
# Usage: vbscript_team_test.sh <wine-run> <qvteamworkspace.dll> <QVCFileSvcs.dll> <qvcfs.exe>
#        <pg-server> <script folder> <work folder>
set -euo pipefail
wine_run=$1
team_dll=$2
component=$3
qvcfs=$4
pg_server=$5
scripts=$6
work=$7

fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { local p; p=$(readlink -f "$1"); p=${p//\//\\}; printf 'Z:%s' "$p"; }

prefix=${QV_WINE_PREFIX:-$PWD/wineprefix}
rm -rf "$work"
mkdir -p "$work/files" "$work/versions"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
appdata_w=$("$wine_run" cmd.exe /c echo %APPDATA% | tr -d '\r')
appdata="$prefix/drive_c${appdata_w#C:}"
appdata=${appdata//\\//}
# The prefix is the build tree's own: the file is this test's (a killed run's is replaced).
pgpass_win="$appdata/postgresql/pgpass.conf"
cleanup() {
  "$wine_run" regsvr32 /u /s "$(winpath "$team_dll")" || true
  "$wine_run" regsvr32 /u /s "$(winpath "$component")" || true
  rm -f "$pgpass_win"
  "$pg_server" stop "$work/pg" >/dev/null 2>&1 || true
}
trap cleanup EXIT
unset PGPASSWORD PGPASSFILE PGSERVICE PGSERVICEFILE PGSSLMODE PGUSER PGHOST PGPORT PGDATABASE

"$pg_server" tcp "$work/pg" "$port"
socket=$(cat "$work/pg/conninfo")
psql -X -q -v ON_ERROR_STOP=1 -d "$socket dbname=postgres" \
  -c "CREATE DATABASE team OWNER alice"
mkdir -p "$appdata/postgresql"
printf '127.0.0.1:%s:team:alice:alice-secret\n127.0.0.1:%s:team:bob:bob-secret\n' \
  "$port" "$port" >"$pgpass_win"
alice="postgresql://alice@127.0.0.1:$port/team"
bob="postgresql://bob@127.0.0.1:$port/team"

# alice sets the workspace up; bob is made a member, as its owner makes him one.
"$wine_run" "$qvcfs" --workspace "$alice" --create --user alice list >/dev/null
psql -X -q -v ON_ERROR_STOP=1 -d "$socket dbname=team" \
  -c "SELECT qv.set_up_team()" -c "SELECT qv.grant_right('bob', 'member')"

"$wine_run" regsvr32 /s "$(winpath "$component")" || fail "regsvr32 QVCFileSvcs.dll failed"
"$wine_run" regsvr32 /s "$(winpath "$team_dll")" || fail "regsvr32 qvteamworkspace.dll failed"

printf 'report by alice\r\n' >"$work/files/report-é.txt"
status=0
"$wine_run" cscript.exe //nologo "$(winpath "$scripts/team_round_trip.vbs")" "$alice" "$bob" \
  "$(winpath "$work/files/report-é.txt")" "$(winpath "$work/versions")" \
  >"$work/vbs.out" 2>&1 || status=$?
tr -d '\r' <"$work/vbs.out" >"$work/vbs.txt"
sed 's/^/  | /' "$work/vbs.txt"
[ "$status" -eq 0 ] || fail "the VBScript ended with $status"
expected="server=database 'team' on 127.0.0.1:$port as bob
added=1
holder=alice
no version=80070057 File 1 has no stored version 7.
holder=
versions=2
done"
# The refusal is the component's records, the host's reason first; the copy bob holds is in his
# checkout tree under the OID. Every other line is compared whole.
grep -qF 'refused=80070005 <QVError Desc="File 1 is checked out to alice.' "$work/vbs.txt" ||
  fail "bob's checkout was not refused naming alice"
grep -qE '^bob holds=C:\\users\\.*\\1\\$' "$work/vbs.txt" ||
  fail "IsFileCheckedOutToMe did not give bob's copy"
diff <(printf '%s\n' "$expected") <(grep -E '^(server|added|holder|no version|versions|done)' "$work/vbs.txt") ||
  fail "the script's output differs"
cmp "$work/files/report-é.txt" "$work/versions/v1.txt" || fail "version 1 came back changed"
printf 'report by alice\r\nedited by alice\r\n' | cmp - "$work/versions/v2.txt" ||
  fail "version 2 is not alice's edit"
[ ! -e "$work/versions/none.txt" ] || fail "a missing version left a file behind"

status=0
"$wine_run" cscript.exe //nologo "$(winpath "$scripts/team_round_trip.js")" "$bob" 1 \
  >"$work/js.out" 2>&1 || status=$?
tr -d '\r' <"$work/js.out" >"$work/js.txt"
sed 's/^/  | /' "$work/js.txt"
[ "$status" -eq 0 ] || fail "the JScript ended with $status"
diff <(printf 'versions=2\nname=report-%%E9.txt\n') "$work/js.txt" || fail "the JScript's output differs"
echo PASS
