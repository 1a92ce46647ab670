#!/usr/bin/env bash
# qvcfs.exe end to end under Wine, each step a separate process on a fresh workspace.
#
# First with the component registered by regsvr32, run from a folder that holds qvcfs.exe alone,
# so that only the component runtime's registered class can serve it: add, checkout, an edit,
# status, a refusal to replace the edit, checkin, another user's checkout refused, get into a
# folder, an older version into another, status for scripts, a rename that takes the holder's
# copy along (refused first while another holds it and where a file stands at the new name); a server address refused by this build. Then a registration whose file is gone, and none: the lone program
# names the library it lacks each time, and the one beside its component falls back to that
# library.
# Usage: client_round_trip_test.sh <wine-run> <qvcfs.exe> <QVCFileSvcs.dll to register> <work folder>
set -euo pipefail
wine_run=$1
program=$2
component=$3
work=$4

winpath() { local p; p=$(readlink -f "$1"); p=${p//\//\\}; printf 'Z:%s' "$p"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=${QV_WINE_PREFIX:-$PWD/wineprefix}
rm -rf "$work"
mkdir -p "$work/alone" "$work/files" "$work/out"
cp "$program" "$work/alone/qvcfs.exe"
# The client library of team workspaces (libpq and its OpenSSL) goes with the program wherever it
# is installed.
for dll in libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
  cp "$(dirname "$program")/$dll" "$work/alone/$dll"
done
workspace="$(winpath "$work")\\ws.qvws"
# A fresh workspace has an identity of its own, so nothing an earlier, interrupted run left in
# the checkout tree stands in its folder.

componentw=$(winpath "$component")
gone="$work/gone/QVCFileSvcs.dll"
mkdir -p "$work/gone"
gonew="$(winpath "$work/gone")\\QVCFileSvcs.dll"
# A DLL unregisters only what it registered itself (its own type library path): the copy that
# goes missing below is put back to unregister it, on every way out.
unregister() {
  [ -e "$gone" ] || cp "$component" "$gone"
  "$wine_run" regsvr32 /u /s "$gonew" || true
  rm -f "$gone"
  "$wine_run" regsvr32 /u /s "$componentw" || true
}
trap unregister EXIT
"$wine_run" regsvr32 /u /s "$componentw" || true

step=0
# run EXPECTED_STATUS PROGRAM ARGS...: one qvcfs process on the workspace (or on
# $other_workspace when set); its output in $work/<step>.out/.err.
run() {
  local expected=$1 exe=$2 status=0
  shift 2
  step=$((step + 1))
  "$wine_run" "$exe" --workspace "${other_workspace:-$workspace}" "$@" >"$work/$step.out" 2>"$work/$step.err" ||
    status=$?
  echo "step $step: qvcfs $* -> $status"
  sed 's/^/  | /' "$work/$step.out" "$work/$step.err"
  [ "$status" -eq "$expected" ] || fail "step $step ended with $status, expected $expected"
}
# expect STREAM TEXT: the last step's stream (out or err) holds TEXT.
expect() {
  grep -qF -- "$2" "$work/$step.$1" || fail "step $step: $1 lacks: $2"
}
# The local file that a Windows path of the prefix's drive C names.
local_file() {
  local p=$1
  p=${p#C:}
  printf '%s/drive_c%s' "$prefix" "${p//\\//}"
}
# Wine shows the read-only attribute as a file without write permission.
is_writable() { [ "$(stat -c %A "$1" | cut -c3)" = w ]; }

lone="$work/alone/qvcfs.exe"
# A name outside the ANSI code page (1252): it reaches the program only through the wide command
# line.
printf 'first line\n' >"$work/files/notes-λ.txt"

"$wine_run" regsvr32 /s "$componentw"
run 0 "$lone" --create --user alice add "$(winpath "$work/files/notes-λ.txt")"
expect out 'as OID 1, embedded'
# The workspace's folder in the checkout tree is its identity, escaped.
run 0 "$lone" --user alice --json list
identity=$(sed -n 's/.*"identity":"\([^"]*\)".*/\1/p' "$work/$step.out" | sed 's/\\\\/\\/g')
case "$identity" in
  sqlite:ws:????????????????????????????????) ;;
  *) fail "a new workspace's identity is not its own: $identity" ;;
esac
folder=$(printf '%s' "$identity" | sed 's/~/~~/g; s/:/~58~/g; s/\\/~_~/g')

# A server address goes to the team host (team_round_trip_test.sh drives it on a live server):
# where no server answers, the client says so, for people and for scripts, and nothing is made
# for it. Other tests make and remove their own workspaces' folders in the checkout tree of the
# same prefix while this runs beside them, so there only a folder a team workspace's identifier
# (postgresql:DATABASE:ID) would name counts.
made() {
  {
    find "$work" -not -name '[0-9]*.out' -not -name '[0-9]*.err'
    find "$prefix"/drive_c/users/*/AppData/Roaming/ZEVureRazovedud -maxdepth 1 -iname '*postgres*'
  } 2>/dev/null | sort
}
before=$(made)
for json in "" --json; do
  other_workspace='POSTGRESQL://alice@127.0.0.1:1,127.0.0.1:2/team?target_session_attrs=read-write' \
    run 1 "$lone" --create --user alice $json list
  expect "$([ -n "$json" ] && echo out || echo err)" "Cannot connect to the team workspace (database 'team' on 127.0.0.1"
done
[ "$(made)" = "$before" ] || fail "an unreachable server address made files: $(diff <(echo "$before") <(made))"

# A refusal in the platform's own terms: the command that makes the folder is cmd's.
other_workspace="$(winpath "$work")\\no\\such\\ws.qvws" run 1 "$lone" --create --user alice status
expect err "make the folder first (mkdir \"$(winpath "$work")\\no\\such\")"

run 0 "$lone" --user alice --json checkout 1
copyw=$(sed -n 's/.*"path":"\([^"]*\)".*/\1/p' "$work/$step.out" | sed 's/\\\\/\\/g')
case "$copyw" in
  'C:\users\'*'\AppData\Roaming\ZEVureRazovedud\'"$folder"'\1\notes-λ.txt') ;;
  *) fail "the checkout path is not in the checkout tree: $copyw" ;;
esac
copy=$(local_file "$copyw")
is_writable "$copy" || fail "the checked-out copy $copy is read-only"
printf 'edited under Wine\n' >>"$copy"

run 0 "$lone" --user alice status 1
expect out 'notes-λ.txt  embedded  checked out to you since '
expect out '  modified  C:\users\'

run 1 "$lone" --user alice latest 1
expect err 'may hold edits, which latest would replace.'
expect err "'qvcfs latest 1 --force'"
grep -q 'edited under Wine' "$copy" || fail "the refused latest changed the copy"

run 0 "$lone" --user alice checkin 1
expect out 'Checked in OID 1 (notes-λ.txt)'
is_writable "$copy" && fail "the checked-in copy stayed writable"

run 0 "$lone" --user alice checkout 1
run 1 "$lone" --user bob --json checkout 1
expect out '"ok":false'
expect out '"description":"File 1 is checked out to alice. It has been held since '
expect out 'Ask alice to check it in or to undo the checkout.","source":"SampleWorkspace","hr":"E_ACCESSDENIED"'
[ -s "$work/$step.err" ] && fail "a JSON failure also wrote to standard error"

run 0 "$lone" --user bob get 1 --to "$(winpath "$work/out")\\"
expect out "Got OID 1 (notes-λ.txt), read-only, at $(winpath "$work/out")\\notes-λ.txt"

printf 'first line\nedited under Wine\n' | cmp - "$work/out/notes-λ.txt" ||
  fail "the copy got does not hold the checked-in contents"

# The first version as a new read-only file, named only once whole; a second fetch leaves it.
mkdir -p "$work/older"
run 0 "$lone" --user bob get 1 --version 1 --to "$(winpath "$work/older")"
expect out "Got version 1 of OID 1 (notes-λ.txt), read-only, at $(winpath "$work/older")\\notes-λ.txt"
printf 'first line\n' | cmp - "$work/older/notes-λ.txt" || fail "version 1 was not fetched whole"
is_writable "$work/older/notes-λ.txt" && fail "the fetched version is writable"
run 1 "$lone" --user bob get 1 --version 2 --to "$(winpath "$work/older")"
expect err 'exists already and is left as it is'
[ "$(ls -A "$work/older")" = "notes-λ.txt" ] || fail "the folder holds more: $(ls -A "$work/older")"

run 0 "$lone" --user bob --json status
expect out '"oid":1,"filename":"notes-λ.txt","linked":false,"checkoutOwner":"alice"'
expect out '"state":"current"'

# A registration whose file is gone names that file.
cp "$component" "$gone"
"$wine_run" regsvr32 /s "$gonew"
rm "$gone"
run 1 "$lone" --user bob summary 1
expect err "The registered library $gonew does not exist."

unregister
run 1 "$lone" --user bob summary 1
expect err 'QVCFileSvcs.dll'
expect err 'cannot be used'

run 0 "$program" --user bob summary 1
expect out 'notes-λ.txt'
expect out 'alice'

# rename: refused while alice holds the file, and while anything stands at the new name in her
# checkout tree (left as it was, and so is her copy); then her own rename takes the copy along.
run 1 "$program" --user bob rename 1 notes-2027.txt
expect err 'is checked out to alice'
newcopy="${copy%/*}/notes-2027.txt"
printf 'planted\n' >"$newcopy"
run 1 "$program" --user alice rename 1 notes-2027.txt
expect err 'exists already'
grep -q 'edited under Wine' "$copy" || fail "the refused rename moved the copy"
[ "$(cat "$newcopy")" = planted ] || fail "the refused rename changed the file at the new name"
rm "$newcopy"
run 0 "$program" --user alice rename 1 notes-2027.txt
expect out "your local copy is now '${copyw%\\*}\\notes-2027.txt'"
[ -e "$copy" ] && fail "the renamed copy is still at $copy"
grep -q 'edited under Wine' "$newcopy" || fail "the copy did not follow the rename"
run 0 "$program" --user alice --json status 1
expect out '"filename":"notes-2027.txt"'
expect out '"state":"current"'
echo "qvcfs.exe works end to end"
