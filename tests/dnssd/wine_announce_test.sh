#!/usr/bin/env bash
# The Windows build announcing under Wine, inside network namespaces made here: Wine's server
# owns the sockets, so Wine, its server and the program all run in the responder's namespace
# with a fresh prefix, and python3-zeroconf looks for the service from the peer's.
# Usage: wine_announce_test.sh ANNOUNCER_EXE BROWSE_SCRIPT
set -uo pipefail
exe=$1 browse=$2
skip=77
lib=$(dirname "$0")/../../tools/lib
. "$lib/netns.sh"
. "$lib/wine.sh"

[ "$(id -u)" -eq 0 ] || { echo "Skipped: needs root to create network namespaces (ip netns add)"; exit $skip; }
command -v wine >/dev/null || { echo "Skipped: needs wine"; exit $skip; }
[ -x /usr/bin/python3 ] || { echo "Skipped: needs python3-zeroconf"; exit $skip; }
netns_can_make || { echo "Skipped: network namespaces cannot be created here"; exit $skip; }

r=envio-wr$$ p=envio-wp$$
out=$(mktemp)
on_exit rm -f "$out"
netns_pair "$r" 10.77.0.1 "$p" 10.77.0.2 || exit 1

inside=(ip netns exec "$r" env -u DISPLAY)
wine_prefix "${inside[@]}" || exit 1
"${inside[@]}" wine "$exe" 30 </dev/null >"$out" 2>&1 &
stop_on_exit "$!"
for _ in $(seq 200); do grep -q . "$out" && break; sleep 0.1; done
if ! grep -q '^registered' "$out"; then
  echo "the announcer did not register:"; cat "$out"; exit 1
fi

seen=$(timeout 60 ip netns exec "$p" /usr/bin/python3 "$browse" _kelvaro._tcp.local. 15 2>&1)
echo "$seen"
host=$(uname -n)
failed=0
for want in "found Windows 0042._kelvaro._tcp.local." "server $host.local." "port 8080" \
            "address 10.77.0.1" "txt version 1"; do
  grep -qxF "$want" <<<"$seen" || { echo "missing: $want"; failed=1; }
done
exit $failed
