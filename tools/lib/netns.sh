# shellcheck shell=bash
# Network namespaces made for one run and removed when it ends (see cleanup.sh). Whatever
# multicasts runs inside them; a veth pair made here has both ends inside them, so nothing
# reaches the machine's own network stack. Names should carry the caller's $$: other runs on
# the same machine make namespaces of their own. Needs root.
#
#   . tools/lib/netns.sh
#   netns_can_make                      # status 0 when namespaces can be made here
#   netns_add NS                        # a namespace with only loopback up
#   netns_pair NS1 ADDRESS1 NS2 ADDRESS2
#       # two namespaces joined by a veth pair: eth0 with ADDRESS/24 on each side, and the
#       # multicast route on it, so that programs that pick no interface reach the group

. "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"

netns_can_make() {
  local probe="envio-probe-$$-$RANDOM"
  ip netns add "$probe" 2>/dev/null || return 1
  ip netns delete "$probe"
}

netns_add() {
  ip netns add "$1" || return 1
  on_exit netns_delete "$1"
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
    netns_end "$1" "$2" && netns_end "$3" "$4"
}

netns_end() {
  ip -n "$1" addr add "$2/24" dev eth0 &&
    ip -n "$1" link set eth0 up &&
    ip -n "$1" route add 224.0.0.0/4 dev eth0
}
