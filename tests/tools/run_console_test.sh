#!/usr/bin/env bash
# tools/run --console as a user runs it, from a folder of their own with a relative path: the
# file arrives at the simulator byte for byte and tools/run ends with kelvaro-envio's status.
#
#   run_console_test.sh SOURCE_DIR KELVARO_ENVIO
set -uo pipefail
source=$1
program=$2
. "$source/tools/lib/netns.sh"
if [ "$(id -u)" -ne 0 ] || ! netns_can_make; then
  echo "skipped: network namespaces need root"
  exit 77
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/envio-console-test.XXXXXX")
on_exit rm -rf "$home"
cd "$home" || exit 1
name="Relatório 1+1 & 50%.pdf"
head -c 3000000 /dev/urandom >"$name"
head -c 1000 /dev/urandom >foto.png

failed=0
# kelvaro-envio's status and its result lines, which end its standard output; then the
# arguments after --console.
check() {
  local want_status=$1 want_out=$2
  shift 2
  rm -rf received
  KELVARO_ENVIO=$program "$source/tools/run" --out received --console "$@" \
    </dev/null >out.txt 2>err.txt
  local status=$?
  if [ $status -ne "$want_status" ] || [ "$(tail -n "$(wc -l <<<"$want_out")" out.txt)" != "$want_out" ] ||
     ! cmp -s "$name" "received/$name" || ! grep -q '^run: the phone saw the goodbye of "' err.txt; then
    echo "FAIL --console $*: status $status (expected $want_status)"
    echo "-- standard output:"; cat out.txt
    echo "-- standard error:"; cat err.txt
    failed=1
  else
    echo "ok   --console $*: status $status, $name arrived whole, the goodbye seen"
  fi
}
check 0 "$name    Recebido: $name" "$name"
check 1 "$name    Recebido: $name
foto.png    Formato incompatível com o destino." --name "Teste do run" "./$name" foto.png
exit $failed
