#!/usr/bin/env bash
# Registers the DLL, runs one client script with Wine's cscript, and unregisters again. The
# script prints "ok: ..." lines and "done"; it exits with 1 at its first failed check.
# Usage: script_test.sh <wine-run> <QVCFileSvcs.dll> <script> <work folder>
set -euo pipefail
wine_run=$1
dll=$2
script=$3
work=$4

winpath() { local p; p=$(readlink -f "$1"); p=${p//\//\\}; printf 'Z:%s' "$p"; }

mkdir -p "$work"
dllw=$(winpath "$dll")
"$wine_run" regsvr32 /s "$dllw"
status=0
"$wine_run" cscript //nologo "$(winpath "$script")" > "$work/output.txt" 2>&1 || status=$?
"$wine_run" regsvr32 /u /s "$dllw"
tr -d '\r' < "$work/output.txt"
if [ "$status" -ne 0 ] || ! grep -q '^done' "$work/output.txt"; then
  echo "FAIL: $(basename "$script") ended with status $status" >&2
  exit 1
fi
