#!/usr/bin/env bash
# The Windows build announcing under Wine, inside network namespaces made here: Wine's server
# owns the sockets, so Wine, its server and the program all run in the responder's namespace
# with a fresh prefix, and python3-zeroconf looks for the service from the peer's, before and
# after the computer's address changes. Then the same on a computer that also has a VPN and a
# host-only adapter (netns_three_links): a browser on each link must be offered that link's IPv4
# address alone, also one whose address is self-assigned.
# Usage: wine_announce_test.sh ANNOUNCER_EXE BROWSE_SCRIPT
set -uo pipefail
exe=$1 browse=$2
skip=77
lib=$(dirname "$0")/../../tools/lib
. "$lib/netns.sh"
. "$lib/wine.sh"

wine_netns_or_skip
[ -x /usr/bin/python3 ] || { echo "Skipped: needs python3-zeroconf"; exit $skip; }

# Starts the announcer under Wine in namespace $1, with a prefix of its own there.
start_announcer() {
  local inside=(ip netns exec "$1" env -u DISPLAY) out
  out=$(mktemp)
  on_exit rm -f "$out"
  wine_prefix "${inside[@]}" || return 1
  "${inside[@]}" wine "$exe" 90 </dev/null >"$out" 2>&1 &
  stop_on_exit "$!"
  for _ in $(seq 200); do grep -q . "$out" && break; sleep 0.1; done
  registered_at=$(date +%s%N)
  grep -q '^registered' "$out" && return 0
  echo "the announcer did not register:"; cat "$out"; return 1
}

# Browses from namespace $1; fails unless every further argument is a line of what the browser
# printed.
browse_from() {
  local ns=$1 seen want failed=0
  shift
  seen=$(timeout 60 ip netns exec "$ns" /usr/bin/python3 "$browse" _kelvaro._tcp.local. 15 2>&1)
  echo "$seen"
  for want in "$@"; do
    grep -qxF "$want" <<<"$seen" || { echo "missing: $want"; failed=1; }
  done
  [ "$(grep -c '^address [0-9.]*$' <<<"$seen")" -eq 1 ] || { echo "not exactly one IPv4 address"; failed=1; }
  return $failed
}

host=$(uname -n)
found=("found Windows 0042._kelvaro._tcp.local." "server $host.local." "port 8080" "txt version 1")

r=envio-wr$$ p=envio-wp$$
netns_pair "$r" 10.77.0.1 "$p" 10.77.0.2 || exit 1
start_announcer "$r" || exit 1
failed=0
browse_from "$p" "${found[@]}" "address 10.77.0.1" || failed=1

# A DHCP renewal while it runs: a new address of the same subnet, then the old one goes. Two
# seconds later a new browser must be offered the new address alone.
ip netns exec "$r" sysctl -qw net.ipv4.conf.eth0.promote_secondaries=1 &&
  ip -n "$r" addr add 10.77.0.5/24 dev eth0 && ip -n "$r" addr del 10.77.0.1/24 dev eth0 || exit 1
sleep 2
browse_from "$p" "${found[@]}" "address 10.77.0.5" || failed=1

c=envio-wc$$ h=envio-wh$$ b=envio-wb$$
netns_three_links "$c" "$h" "envio-wv$$" "$b" || exit 1
start_announcer "$c" || exit 1
browse_from "$h" "${found[@]}" "address 10.77.0.2" || failed=1
browse_from "$b" "${found[@]}" "address 192.168.56.1" || failed=1

# A phone whose only address is self-assigned, off every subnet of the computer: answered only
# if the responder learns from Wine that the phone's queries went to the group.
ip -n "$h" addr flush dev eth0 scope global &&
  ip -n "$h" addr add 169.254.7.7/16 dev eth0 &&
  ip netns exec "$h" sysctl -qw net.ipv6.conf.eth0.disable_ipv6=1 || exit 1
# The announcements end 3.5 s after registration; a browser started before would find the
# instance in them instead of in answers.
left_ms=$(( (registered_at + 4000000000 - $(date +%s%N)) / 1000000 ))
[ "$left_ms" -le 0 ] || sleep "$((left_ms / 1000)).$(printf '%03d' $((left_ms % 1000)))"
browse_from "$h" "${found[@]}" "address 10.77.0.2" || failed=1
exit $failed
