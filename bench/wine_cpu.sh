#!/usr/bin/env bash
# Where the CPU of an upload under Wine goes: runs a Windows benchmark in a prefix and on an X
# server of its own, and prints the CPU seconds of the program and of its wineserver (from
# /proc/PID/stat) beside the benchmark's own lines. By default the benchmark is batch_bench.exe
# (three batches of a 1 GiB file through the real window) uploading to the native
# bench/upload_receiver on loopback, so that the program's CPU is the sender's alone. With
# --strace it runs once more with the wineserver and the program under strace -c -f, for the
# system calls each makes.
#
#   bench/wine_cpu.sh [--strace] [EXE [ARG...]]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/xvfb.sh
. tools/lib/wine.sh

tracing=""
if [ "${1:-}" = --strace ]; then
  tracing=1
  shift
fi
receiving=""
[ $# -gt 0 ] || { set -- build/windows/bench/batch_bench.exe; receiving=1; }
exe=$1
shift
[ -f "$exe" ] || { echo "no $exe: build the windows preset first" >&2; exit 1; }

trap envio_cleanup_run EXIT INT TERM HUP
if [ -n "$receiving" ]; then
  receiver_exe=build/native/bench/upload_receiver
  [ -x "$receiver_exe" ] || { echo "no $receiver_exe: build the native preset first" >&2; exit 1; }
  taken=$(mktemp)
  on_exit rm -f "$taken"
  "$receiver_exe" splice >"$taken" &
  stop_on_exit "$!"
  for _ in $(seq 100); do grep -q '^port' "$taken" && break; sleep 0.02; done
  set -- "$(awk '/^port/ { print $2 }' "$taken")"
fi
xvfb_start 1024x768x24
wine_prefix
wine_keep_server

ticks=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks.
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# The wineserver of this prefix, not another run's: it works in the folder named for the
# prefix's device and inode.
read -r dev ino < <(stat -c '%D %i' "$WINEPREFIX")
server=""
for pid in $(pgrep wineserver || true); do
  case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
    */"server-$dev-$(printf '%x' "$ino")") server=$pid ;;
  esac
done
[ -n "$server" ] || { echo "the prefix's wineserver was not found" >&2; exit 1; }

measure() {
  local out=$1 server0 last=0 pid
  shift
  server0=$(cpu "$server")
  wine "$exe" "$@" >"$out" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    last=$(cpu "$pid")
    sleep 0.05
  done
  wait "$pid" || true
  echo "$last $(( $(cpu "$server") - server0 ))"
}

out=$(mktemp)
on_exit rm -f "$out"
read -r program served < <(measure "$out" "$@")
cat "$out"
if [ -n "$receiving" ]; then
  awk '/^received/ { n++; bytes += $2 } END {
    printf "the receiver took %d uploads, %.0f bytes\n", n, bytes }' "$taken"
  : >"$taken"
fi
awk -v p="$program" -v s="$served" -v t="$ticks" 'BEGIN {
  printf "CPU seconds: the program %.2f, its wineserver %.2f, together %.2f\n", p / t, s / t, (p + s) / t
}'

if [ -n "$tracing" ]; then
  trace=$(mktemp -d)
  on_exit rm -rf "$trace"
  strace -c -f -o "$trace/server" -p "$server" 2>/dev/null &
  tracer=$!
  stop_on_exit "$tracer"
  sleep 0.5
  strace -c -f -o "$trace/program" wine "$exe" "$@" >"$out" 2>&1 || true
  kill -INT "$tracer"
  wait "$tracer" || true
  echo
  echo "under strace (slower):"
  cat "$out"
  for who in program server; do
    echo
    echo "system calls of the $who (strace -c -f), the most frequent:"
    sed -n '1,2p' "$trace/$who"
    sed -n '3,$p' "$trace/$who" | grep -v -- '^-' | sort -k4 -n -r | head -12
  done
fi
