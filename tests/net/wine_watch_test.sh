#!/usr/bin/env bash
# The Windows watch under Wine, inside a network namespace made here: Wine's server hears of the
# system's changes, so Wine, its server and the watcher all run in that namespace with a fresh
# prefix. An IPv4 address added there, and then removed, each wake the watch; the wake-up's time
# is printed, and the watch must not wake again on its own. Then closing from another thread
# ends the wait.
# Usage: wine_watch_test.sh WATCHER_EXE
set -uo pipefail
exe=$1
lib=$(dirname "$0")/../../tools/lib
. "$lib/netns.sh"
. "$lib/wine.sh"

wine_netns_or_skip

ms() { echo $(($(date +%s%N) / 1000000)); }

# Whether, within $1 seconds, the watcher prints from its line $2 on a line that matches the
# extended regular expression $3.
printed() {
  local until=$(($(ms) + $1 * 1000))
  while [ "$(ms)" -lt "$until" ]; do
    tail -n "+$2" "$out" | tr -d '\r' | grep -qE "$3" && return 0
    sleep 0.01
  done
  return 1
}

w=envio-ww$$ p=envio-wq$$
netns_pair "$w" 10.77.0.1 "$p" 10.77.0.2 || exit 1
inside=(ip netns exec "$w" env -u DISPLAY)
wine_prefix "${inside[@]}" || exit 1

dir=$(mktemp -d)
on_exit rm -rf "$dir"
out=$dir/out
mkfifo "$dir/in"
"${inside[@]}" wine "$exe" <"$dir/in" >"$out" 2>&1 &
stop_on_exit "$!"
watcher=$!
# Held open here, so that the watcher's input stays open until the test writes to it.
exec 3>"$dir/in"

printed 60 1 '^watching$' || { echo "the watcher did not start:"; cat "$out"; exit 1; }
failed=0

# Each change must wake the watch within a bound, with the change in the list read then. Late
# wake-ups for the change before, listing what it left, may come first.
for step in "add listed" "del unlisted"; do
  read -r verb shown <<<"$step"
  from=$(($(wc -l <"$out") + 1))
  start=$(ms)
  ip -n "$w" addr "$verb" 10.77.5.1/24 dev eth0 || exit 1
  if [ "$shown" = listed ]; then want='^changed.* 10\.77\.5\.1( |$)'; else want='^changed( (10\.77\.0\.1|127\.0\.0\.1))*$'; fi
  if printed 2 "$from" "$want"; then
    echo "address $verb: woken after $(($(ms) - start)) ms, the address $shown (bound 2000 ms)"
  else
    echo "address $verb: no wake-up with the address $shown within 2 s"; failed=1
  fi
done

start=$(ms)
echo close >&3
if printed 5 1 '^closed$'; then
  echo "close: the wait ended after $(($(ms) - start)) ms"
  wait "$watcher" || { echo "the watcher failed"; failed=1; }
else
  echo "close: the wait did not end"; failed=1
fi
# Wine tells sockets of both families of each IPv4 change, which may wake the watch twice.
wakeups=$(grep -c '^changed' "$out")
echo "wake-ups: $wakeups for 2 changes"
[ "$wakeups" -le 4 ] || { echo "woken more often than the changes explain"; failed=1; }
[ $failed -eq 0 ] || cat "$out"
exit $failed
