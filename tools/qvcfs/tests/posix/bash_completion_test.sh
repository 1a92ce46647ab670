#!/bin/bash
# The bash completion the build made from the subcommand table, run in a plain bash (without
# the bash-completion package) on typed lines: what it offers, and what it must not offer.
# Usage: bash_completion_test.sh COMPLETION_FILE
set -u
completion=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
touch "$work/report.txt"
cd "$work" || exit 1

failures=0
# check LINE OFFERED NOT_OFFERED: completes LINE (the last word is the one being typed) and
# expects every word of OFFERED among the offers and none of NOT_OFFERED.
check() {
  local line=$1 offered=$2 absent=$3
  local offers
  offers=$(bash --norc --noprofile -c '
    . "$1"
    read -r -a COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _qvcfs
    printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" "$line")
  local word
  for word in $offered; do
    grep -qxF -- "$word" <<<"$offers" ||
      { echo "FAIL '$line': '$word' not offered; offers: $(echo $offers)"; failures=$((failures + 1)); }
  done
  for word in $absent; do
    grep -qxF -- "$word" <<<"$offers" &&
      { echo "FAIL '$line': '$word' offered; offers: $(echo $offers)"; failures=$((failures + 1)); }
  done
}

#     the line typed                       offered                                  not offered
check "qvcfs "                             "add choose-folder unregister --workspace --version" "--force"
check "qvcfs --user bob ch"                "checkout checkin choose-folder"         "add bob"
check "qvcfs --user "                      ""                                       "add --json"
check "qvcfs get 3 --"                     "--writable --to --force --version --help --json" "--linked --restore"
check "qvcfs --workspace w.qvws list --"   "--mine --checked-out --quiet"           "--force"
check "qvcfs get 3 --to "                  "folder"                                 "report.txt"
check "qvcfs --workspace "                 "folder report.txt"                      "add"
check "qvcfs add "                         "folder report.txt"                      "--linked"
check "qvcfs add --"                       "--linked --help"                        "--force"
check "qvcfs checkout 3 --"                "--force --user"                         "--writable"
check "qvcfs choose-folder --"             "--owner"                                "--force"
check "qvcfs register --"                  "--help --library"                       "--force --owner"

if ((failures > 0)); then
  echo "$failures completion check(s) failed"
  exit 1
fi
echo "all completion checks passed"
