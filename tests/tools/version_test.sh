#!/usr/bin/env bash
# --version in each console program names the commit of the source tree it was built from, and
# whether tracked files had changes; outside a git checkout, that the commit is not known.
#
#   version_test.sh SOURCE_DIR PROGRAM...
set -uo pipefail
source=$1
shift
commit=""
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$source")" ]; then
  commit=$(git -C "$source" rev-parse HEAD)
  [ -z "$(git -C "$source" status --porcelain --untracked-files=no)" ] || modified=1
fi
failed=0
for program in "$@"; do
  name=$(basename "$program")
  if [ "$name" = kelvaro-envio ]; then
    want="$name 1.0, commit ${commit:-desconhecido}${modified:+, com alterações locais}"
  else
    want="$name 1.0 (commit ${commit:-unknown}${modified:+, with local changes})"
  fi
  got=$("$program" --version 2>&1)
  status=$?
  if [ "$got" != "$want" ] || [ $status -ne 0 ]; then
    echo "FAIL $name --version: status $status, printed: $got; expected: $want"
    failed=1
  else
    echo "ok   $got"
  fi
done
exit $failed
