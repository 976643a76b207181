#!/usr/bin/env bash
# The Windows build announcing under Wine, inside network namespaces made here: Wine's server
# owns the sockets, so Wine, its server and the program all run in the responder's namespace
# with a fresh prefix, and python3-zeroconf looks for the service from the peer's.
# Usage: wine_announce_test.sh ANNOUNCER_EXE BROWSE_SCRIPT
set -uo pipefail
exe=$1 browse=$2
skip=77

[ "$(id -u)" -eq 0 ] || { echo "Skipped: needs root to create network namespaces (ip netns add)"; exit $skip; }
command -v wine >/dev/null || { echo "Skipped: needs wine"; exit $skip; }
[ -x /usr/bin/python3 ] || { echo "Skipped: needs python3-zeroconf"; exit $skip; }
ip netns add "envio-wq$$" 2>/dev/null || { echo "Skipped: network namespaces cannot be created here"; exit $skip; }
ip netns del "envio-wq$$"

r=envio-wr$$ p=envio-wp$$
prefix=$(mktemp -d "${TMPDIR:-/tmp}/envio-wine-ns.XXXXXX")
out=$(mktemp)
announcer=""
cleanup() {
  [ -n "$announcer" ] && kill "$announcer" 2>/dev/null
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  ip netns del "$r" 2>/dev/null
  ip netns del "$p" 2>/dev/null
  rm -rf "$prefix" "$out"
}
trap cleanup EXIT

set -e
ip netns add "$r"
ip netns add "$p"
for ns in "$r" "$p"; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  ip -n "$ns" link set lo up
done
ip -n "$r" link add veth0 type veth peer name veth1 netns "$p"
ip -n "$r" addr add 10.77.0.1/24 dev veth0
ip -n "$p" addr add 10.77.0.2/24 dev veth1
ip -n "$r" link set veth0 up
ip -n "$p" link set veth1 up
set +e

inside() { ip netns exec "$r" env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@"; }
# Wine's own services outlive the first program and would hold our output open: give them none.
inside wineboot -i </dev/null >/dev/null 2>&1
inside wine "$exe" 30 </dev/null >"$out" 2>&1 &
announcer=$!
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
