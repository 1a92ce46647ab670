#!/usr/bin/env bash
# Registers the component and the reference workspace, runs round_trip.vbs with Wine's cscript
# on a fresh database, unregisters both, and checks every line the script printed against the
# expected observations, in order. The "reason:" line is shown for the log only.
# Usage: round_trip_test.sh <wine-run> <QVCFileSvcs.dll> <qvsampleworkspace.dll> <script> <work folder>
set -euo pipefail
wine_run=$1
component=$2
workspace=$3
script=$4
work=$5

winpath() { local p; p=$(readlink -f "$1"); p=${p//\//\\}; printf 'Z:%s' "$p"; }

rm -rf "$work"
# The fresh database has an identity of its own, so copies an earlier, interrupted run left in the
# checkout tree are in another folder and never in the way.
mkdir -p "$work/files"
componentw=$(winpath "$component")
workspacew=$(winpath "$workspace")
unregister() {
  "$wine_run" regsvr32 /u /s "$componentw" || true
  "$wine_run" regsvr32 /u /s "$workspacew" || true
}
trap unregister EXIT
"$wine_run" regsvr32 /s "$workspacew"
"$wine_run" regsvr32 /s "$componentw"
status=0
"$wine_run" cscript //nologo "$(winpath "$script")" "$(winpath "$work")\\ws.db" \
  "$(winpath "$work/files")" > "$work/output.txt" 2>&1 || status=$?
tr -d '\r' < "$work/output.txt" > "$work/output.lf"
cat "$work/output.lf"

expected=(
  'added=Long True'
  'checkout name=notes.txt'
  'checkout contents=True'
  'checkout writable=True'
  'checkin read-only=True'
  'fetched present=True 1'
  'fetched matches checkin=True'
  'source unchanged=True'
  'summary filename=notes.txt'
  'checkout again same path=True'
  'bob refused=80070005'
  'bob reason names alice=True'
  'bob got no path=True'
  'copy still alice'"'"'s=True'
  'done'
)
mapfile -t actual < <(grep -v '^reason: ' "$work/output.lf")
failed=0
for i in "${!expected[@]}"; do
  if [ "${actual[$i]-<missing>}" != "${expected[$i]}" ]; then
    echo "FAIL: line $((i + 1)): expected '${expected[$i]}', got '${actual[$i]-<missing>}'" >&2
    failed=1
  fi
done
if [ "${#actual[@]}" -ne "${#expected[@]}" ]; then
  echo "FAIL: ${#actual[@]} lines printed, ${#expected[@]} expected" >&2
  failed=1
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: $(basename "$script") ended with status $status" >&2
  failed=1
fi
exit "$failed"
