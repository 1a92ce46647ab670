#!/usr/bin/env bash
# qvcfs.exe under Wine fetches back a version stored above the limit (as a Linux client could
# store before workspaces limited what they store): a workspace database planted below the file
# services holds one; get --to and checkout fetch every byte straight from the host, in bounded
# memory, the checkout is held against another user, and a damaged piece leaves nothing in place.
# Usage: large_fetch_test.sh <wine-run> <qvcfs.exe> <plant_large_workspace.exe> <work folder>
set -euo pipefail
wine_run=$1
program=$2
planter=$3
work=$4

winpath() { local p; p=$(readlink -f "$1"); p=${p//\//\\}; printf 'Z:%s' "$p"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=${QV_WINE_PREFIX:-$PWD/wineprefix}
# 768 MiB less 4 KiB is the limit; one piece and a part of one more.
size=$(( (768 << 20) - 4096 + (1 << 20) + 4096 + 77 ))
# What a fetch may hold beyond a command that fetches nothing (Wine, the program and the
# component, measured first in the same run): a few pieces of 1 MiB and their buffers.
extra_kib=$(( 64 * 1024 ))

rm -rf "$work"
mkdir -p "$work/out"
# The workspaces' folders in the prefix's checkout tree, removed with what is in them.
folders=()
cleanup() {
  for folder in "${folders[@]}"; do chmod -R u+w "$folder" 2>/dev/null || true; rm -rf "$folder"; done
  rm -rf "$work"
}
trap cleanup EXIT

step=0
# run EXPECTED_STATUS WORKSPACE ARGS...: one qvcfs process, its peak memory in $work/<step>.kib.
run() {
  local expected=$1 workspace=$2 status=0
  shift 2
  step=$((step + 1))
  /usr/bin/time -f %M -o "$work/$step.kib" "$wine_run" "$program" --workspace "$workspace" "$@" \
    >"$work/$step.out" 2>"$work/$step.err" || status=$?
  echo "step $step: qvcfs $* -> $status (peak $(cat "$work/$step.kib" | tail -1) KiB)"
  sed 's/^/  | /' "$work/$step.out" "$work/$step.err"
  [ "$status" -eq "$expected" ] || fail "step $step ended with $status, expected $expected"
}
expect() { grep -qF -- "$2" "$work/$step.$1" || fail "step $step: $1 lacks: $2"; }
bounded() {
  local kib
  kib=$(tail -1 "$work/$step.kib")
  [ "$kib" -lt $((baseline_kib + extra_kib)) ] ||
    fail "step $step held $kib KiB, more than $extra_kib KiB beyond the $baseline_kib of a status"
}
# The local file that a Windows path of the prefix's drive C names.
local_file() { local p=${1#C:}; printf '%s/drive_c%s' "$prefix" "${p//\\//}"; }
json_path() { sed -n 's/.*"path":"\([^"]*\)".*/\1/p' "$work/$step.out" | sed 's/\\\\/\\/g'; }
holds_pattern() { "$wine_run" "$planter" --check "$1" "$size" || fail "$1 does not hold every byte"; }
is_writable() { [ "$(stat -c %A "$1" | cut -c3)" = w ]; }

"$wine_run" "$planter" "$(winpath "$work")\\ws.qvws" big.bin "$size"
ws="$(winpath "$work")\\ws.qvws"
run 0 "$ws" --user alice --json status 1
baseline_kib=$(tail -1 "$work/$step.kib")
folders+=("$(local_file "$(json_path)" | xargs dirname | xargs dirname)")

run 0 "$ws" --user alice --json get 1 --to "$(winpath "$work/out")"
bounded
holds_pattern "$(winpath "$work/out")\\big.bin"
is_writable "$work/out/big.bin" && fail "get --to left a writable copy"
rm -f "$work/out/big.bin"

run 0 "$ws" --user bob --json checkout 1
bounded
copyw=$(json_path)
copy=$(local_file "$copyw")
holds_pattern "$copyw"
is_writable "$copy" || fail "the checked-out copy $copy is read-only"

run 0 "$ws" --user bob status 1
expect out 'checked out to you since '
expect out '  current  '
run 1 "$ws" --user alice checkout 1
expect err 'File 1 is checked out to bob.'
run 0 "$ws" --user bob undo 1
is_writable "$copy" && fail "undo left the copy writable"

# A damaged piece: nothing is put in place, no temporary is left, no checkout is taken.
"$wine_run" "$planter" "$(winpath "$work")\\damaged.qvws" big.bin "$size" $(( 300 << 20 ))
bad="$(winpath "$work")\\damaged.qvws"
run 0 "$bad" --user bob --json status 1
folders+=("$(local_file "$(json_path)" | xargs dirname | xargs dirname)")
run 1 "$bad" --user bob get 1 --to "$(winpath "$work/out")"
expect err 'are damaged'
[ -z "$(ls -A "$work/out")" ] || fail "a damaged fetch left $(ls -A "$work/out")"
run 1 "$bad" --user bob checkout 1
expect err 'No checkout was taken.'
run 0 "$bad" --user bob --json status 1
expect out '"checkoutOwner":null'
echo "PASS"
