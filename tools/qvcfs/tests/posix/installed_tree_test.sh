#!/bin/sh
# Installs the build tree into a fresh prefix and uses it from a fresh shell with nothing of the
# build in its environment: the program finds its component and libraries, and the manual page
# and the completion are in place.
# Usage: installed_tree_test.sh BUILD_DIR
#
# The prefix and the home folder live in a short temporary folder, not in the build tree: the
# checkout tree repeats the workspace's path inside the data folder, and both sit under the home
# folder, so a deep build tree would push a local copy's path past the 260 characters it may have.
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qvcfs-installed.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/files"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
for f in bin/qvcfs lib/qvcfs/QVCFileSvcs.so share/man/man1/qvcfs.1 \
         share/bash-completion/completions/qvcfs; do
  test -e "$work/prefix/$f" || { echo "missing from the installed tree: $f"; exit 1; }
done
printf 'installed\n' >"$work/files/note.txt"
env -i HOME="$work/home" PATH="$work/prefix/bin:/usr/bin:/bin" sh -c '
  set -eu
  cd "$HOME"
  qvcfs --version
  qvcfs --create --user alice add "$1/note.txt"
  qvcfs --user alice checkout 1
  copy=$(qvcfs --json --user alice status 1 | sed "s/.*\"path\":\"\([^\"]*\)\".*/\1/")
  printf "edited\n" >"$copy"
  qvcfs --user alice checkin 1
  test "$(qvcfs --user bob latest 1 >/dev/null && cat "$HOME/.local/share/ZEVureRazovedud/"*/1/note.txt)" = edited
  qvcfs --user alice status 1 | grep -q "current"
  qvcfs --user bob mine 1 && exit 1
  qvcfs --user alice latest 1 --help | grep -q "Example:"
  grep -q "^\.TH QVCFS 1" "$2/share/man/man1/qvcfs.1"
  bash --norc --noprofile -c ". \"$2/share/bash-completion/completions/qvcfs\"; complete -p qvcfs"
' sh "$work/files" "$work/prefix"
echo "the installed tree works"
