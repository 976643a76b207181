#!/usr/bin/env bash
# What the console programs say they were built from. The build step's script, on git checkouts
# made here: the commit, whether tracked files had changes, "unknown" outside a checkout and in a
# folder inside someone else's. Then --version in each program: what the build wrote for it,
# which is the source tree's commit when the build is not older than that commit.
#
#   version_test.sh SOURCE_DIR BUILD_INFO PROGRAM...
set -uo pipefail
source=$1
recorded=$2
shift 2
. "$source/tools/lib/cleanup.sh"
failed=0
fail() { echo "FAIL $*"; failed=1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/envio-version-test.XXXXXX")
on_exit rm -rf "$work"
# The commit and the changes flag that the script writes for the folder $1.
written() {
  rm -f "$work/out.cpp"
  cmake -DSOURCE="$1" -DOUT="$work/out.cpp" -DVERSION=9.8 -P "$source/cmake/build_info.cmake" &&
    sed -n 's/.*kVersion = "\(.*\)";/\1/p; s/.*kCommit = "\(.*\)";/\1/p; s/.*kModified = \(.*\);/\1/p' \
      "$work/out.cpp" | paste -sd' '
}
repo="$work/repo"
mkdir -p "$repo/sub" && cd "$repo" && git init -q && echo a >file && git add file &&
  git -c user.name=t -c user.email=t@t commit -qm one || exit 1
head=$(git -C "$repo" rev-parse HEAD)
cd "$work" || exit 1
mkdir plain
check() {
  local got
  got=$(written "$1")
  [ "$got" = "$2" ] && echo "ok   $3: $got" || fail "$3: wrote \"$got\", expected \"$2\""
}
check "$repo" "9.8 $head false" "a clean checkout"
echo b >"$repo/untracked"
check "$repo" "9.8 $head false" "an untracked file"
echo b >"$repo/file"
check "$repo" "9.8 $head true" "a changed tracked file"
check "$repo/sub" "9.8 unknown false" "a folder inside a checkout"
check "$work/plain" "9.8 unknown false" "no checkout"

# Built from this tree: the commit its build wrote, and the changes suffix or none.
commit=$(sed -n 's/.*kCommit = "\(.*\)";/\1/p' "$recorded")
[ -n "$commit" ] || { fail "no commit in $recorded"; commit=none; }
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$source")" ] &&
   ! git -C "$source" merge-base --is-ancestor "$commit" HEAD 2>/dev/null; then
  fail "the build names $commit, which is not this checkout's HEAD or before it"
fi
for program in "$@"; do
  name=$(basename "$program")
  got=$("$program" --version 2>&1)
  status=$?
  if [ "$name" = kelvaro-envio ]; then
    shown=$commit
    [ "$commit" != unknown ] || shown=desconhecido
    pattern="^$name 1\.0, commit $shown(, com alterações locais)?$"
  else
    pattern="^$name 1\.0 \(commit $commit(, with local changes)?\)$"
  fi
  if [ $status -ne 0 ] || ! [[ "$got" =~ $pattern ]]; then
    fail "$name --version: status $status, printed \"$got\""
  else
    echo "ok   $got"
  fi
done
exit $failed
