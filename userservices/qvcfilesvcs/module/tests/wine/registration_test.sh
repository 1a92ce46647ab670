#!/usr/bin/env bash
# regsvr32 on the built DLL under Wine: the registry then holds exactly the expected entries
# (the registry scripts' tables, the type library's), with the DLL's full path and threading
# model Apartment; registering again leaves the same export; unregistering removes every entry.
# Usage: registration_test.sh <wine-run> <QVCFileSvcs.dll> <expected .reg> <work folder>
set -euo pipefail
wine_run=$1
dll=$2
expected=$3
work=$4

winpath() { local p; p=$(readlink -f "$1"); p=${p//\//\\}; printf 'Z:%s' "$p"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

keys=(
  'QVCFileSvcs.Main.380'
  'QVCFileSvcs.Main'
  'QVCFileSvcs.QVCCheckoutFolderDlg.380'
  'QVCFileSvcs.QVCCheckoutFolderDlg'
  'CLSID\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}'
  'CLSID\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}'
  'TypeLib\{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}'
  'Interface\{38000101-5E2B-4C1D-9A47-3F0E8B61D2C5}'
  'Interface\{38000102-5E2B-4C1D-9A47-3F0E8B61D2C5}'
  'Interface\{38000103-5E2B-4C1D-9A47-3F0E8B61D2C5}'
  'Interface\{38000104-5E2B-4C1D-9A47-3F0E8B61D2C5}'
)

mkdir -p "$work"
dllw=$(winpath "$dll")

# Every key of the list, exported by Wine's reg and made UTF-8, one after the other.
snapshot() {
  local out=$1 part="$work/part.reg"
  : > "$out"
  for key in "${keys[@]}"; do
    rm -f "$part"
    "$wine_run" reg export "HKCR\\$key" "$(winpath "$work")\\part.reg" /y >/dev/null 2>&1 \
      || fail "reg export HKCR\\$key"
    iconv -f UTF-16LE -t UTF-8 "$part" | sed '1s/^\xEF\xBB\xBF//' | tr -d '\r' >> "$out"
  done
}

none_left() {
  for key in "${keys[@]}"; do
    if "$wine_run" reg query "HKCR\\$key" >/dev/null 2>&1; then fail "HKCR\\$key is registered"; fi
  done
}

# Start from nothing of ours.
"$wine_run" regsvr32 /u /s "$dllw" >/dev/null 2>&1 || true
none_left

"$wine_run" regsvr32 /s "$dllw" || fail "regsvr32 /s"
snapshot "$work/first.reg"

# The expected entries, with the DLL's path and folder as the .reg format escapes them.
module=${dllw//\\/\\\\}
folder=${module%\\\\*}
# Through the environment and index/substr, awk takes the texts literally, backslashes included.
MODULE=$module FOLDER=$folder awk '
  function put(line, mark, text,    at) {
    while ((at = index(line, mark)) > 0) line = substr(line, 1, at - 1) text substr(line, at + length(mark))
    return line
  }
  { print put(put($0, "@MODULEDIR@", ENVIRON["FOLDER"]), "@MODULE@", ENVIRON["MODULE"]) }' \
  "$expected" > "$work/expected.reg"
diff -u "$work/expected.reg" "$work/first.reg" || fail "the registry differs from the expected entries"

"$wine_run" regsvr32 /s "$dllw" || fail "second regsvr32 /s"
snapshot "$work/second.reg"
cmp -s "$work/first.reg" "$work/second.reg" || {
  diff -u "$work/first.reg" "$work/second.reg"
  fail "registering twice changed the registry"
}

"$wine_run" regsvr32 /u /s "$dllw" || fail "regsvr32 /u /s"
none_left
# The never-removed parents are still there.
"$wine_run" reg query 'HKCR\CLSID' /ve >/dev/null 2>&1 || fail "HKCR\\CLSID is gone"
echo "registration: ok"
