# shellcheck shell=bash
# Network namespaces made for one run and removed when it ends (see cleanup.sh). Whatever
# multicasts runs inside them; a veth pair made here has both ends inside them, so nothing
# reaches the machine's own network stack. Names should carry the caller's $$: other runs on
# the same machine make namespaces of their own. Needs root.
#
#   . tools/lib/netns.sh
#   netns_can_make                      # status 0 when namespaces can be made here
#   netns_add NS                        # a namespace with only loopback up, and name lookups
#                                       # answered from its own hosts file
#   netns_pair NS1 ADDRESS1 NS2 ADDRESS2
#       # two namespaces joined by a veth pair: eth0 with ADDRESS/24 on each side, and the
#       # multicast route on it, so that programs that pick no interface reach the group
#   netns_three_links COMPUTER PHONE VPN VBOX
#       # the computer of a user with a VPN and a host-only adapter, its links made so that the
#       # system lists them in this order: vpn0 10.99.0.2 to VPN's 10.99.0.1, with the default
#       # route through it; eth0 10.77.0.2 to PHONE's 10.77.0.1; vbox0 192.168.56.1 to VBOX's
#       # 192.168.56.2. The far ends have the multicast route; every end has its IPv6 link-local
#       # address.

. "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"

netns_can_make() {
  local probe="envio-probe-$$-$RANDOM"
  ip netns add "$probe" 2>/dev/null || return 1
  ip netns delete "$probe"
}

netns_add() {
  ip netns add "$1" || return 1
  on_exit netns_delete "$1"
  # ip netns exec puts these over /etc's: a name lookup that no server here can answer fails at
  # once on loopback instead of waiting for the machine's own servers, which are unreachable.
  mkdir -p "/etc/netns/$1" &&
    echo "nameserver 127.0.0.1" >"/etc/netns/$1/resolv.conf" &&
    printf '127.0.0.1 localhost %s\n::1 localhost\n' "$(hostname)" >"/etc/netns/$1/hosts" || return 1
  on_exit rm -rf "/etc/netns/$1"
  # Every link in here is this run's own, so no address can be a duplicate: without duplicate
  # address detection, IPv6 link-local addresses can be used at once.
  ip netns exec "$1" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  ip -n "$1" link set lo up
}

netns_delete() {
  ip netns delete "$1" 2>/dev/null
}

netns_pair() {
  netns_add "$1" && netns_add "$3" &&
    ip -n "$1" link add eth0 type veth peer name eth0 netns "$3" &&
    netns_end "$1" "$2" eth0 && netns_end "$3" "$4" eth0 &&
    ip -n "$1" route add 224.0.0.0/4 dev eth0 && ip -n "$3" route add 224.0.0.0/4 dev eth0
}

netns_three_links() {
  netns_add "$1" && netns_add "$2" && netns_add "$3" && netns_add "$4" &&
    netns_link "$1" 10.99.0.2 "$3" 10.99.0.1 vpn0 &&
    netns_link "$1" 10.77.0.2 "$2" 10.77.0.1 eth0 &&
    netns_link "$1" 192.168.56.1 "$4" 192.168.56.2 vbox0 &&
    ip -n "$1" route add default via 10.99.0.1 &&
    netns_link_local "$1" vpn0 eth0 vbox0 && netns_link_local "$2" eth0
}

# A veth pair DEVICE between NS1 and NS2, with the multicast route on NS2's side.
netns_link() {
  ip -n "$1" link add "$5" type veth peer name "$5" netns "$3" &&
    netns_end "$1" "$2" "$5" && netns_end "$3" "$4" "$5" &&
    ip -n "$3" route add 224.0.0.0/4 dev "$5"
}

netns_end() {
  ip -n "$1" addr add "$2/24" dev "$3" &&
    ip -n "$1" link set "$3" up
}

# Waits until the devices of NS have their IPv6 link-local address, which the kernel gives a
# moment after a link comes up.
netns_link_local() {
  local ns=$1 dev
  shift
  for dev in "$@"; do
    for _ in $(seq 300); do
      ip -n "$ns" -6 addr show dev "$dev" scope link | grep -q fe80 && break
      sleep 0.01
    done
  done
}
