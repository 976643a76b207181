#!/usr/bin/env bash
# kelvaro-envio seen by a DNS-SD browser of another make: Debian's avahi-daemon and avahi-browse,
# unpacked by tools/setup and never installed, run in the phone's network namespace with a
# configuration and a D-Bus bus of this test's own. The daemon's /run, passwd and group are its
# own in the mount namespace that ip netns exec gives it, so nothing of it reaches the machine's.
# Usage: avahi_test.sh KELVARO_ENVIO AVAHI_ROOT
set -uo pipefail
program=$1 avahi=$2
skip=77
. "$(dirname "$0")/../../tools/lib/netns.sh"

[ "$(id -u)" -eq 0 ] || { echo "Skipped: needs root to create network namespaces (ip netns add)"; exit $skip; }
netns_can_make || { echo "Skipped: network namespaces cannot be created here"; exit $skip; }
[ -x "$avahi/usr/sbin/avahi-daemon" ] && [ -x "$avahi/usr/bin/avahi-browse" ] ||
  { echo "Skipped: Avahi is not unpacked in $avahi (tools/setup fetches it)"; exit $skip; }
command -v dbus-daemon >/dev/null || { echo "Skipped: needs dbus-daemon"; exit $skip; }

work=$(mktemp -d "${TMPDIR:-/tmp}/envio-avahi.XXXXXX")
on_exit rm -rf "$work"
pc=envio-ac$$ phone=envio-ap$$
netns_pair "$pc" 10.77.0.1 "$phone" 10.77.0.2 || exit 1

bus="unix:path=$work/bus"
libs=$(echo "$avahi"/usr/lib/*-linux-gnu)
inside=(ip netns exec "$phone" env DBUS_SYSTEM_BUS_ADDRESS="$bus" LD_LIBRARY_PATH="$libs")

# Waits up to $2 tenths of a second for a line of file $1 that matches the extended pattern $3.
await() {
  for _ in $(seq "$2"); do grep -qE "$3" "$1" && return 0; sleep 0.1; done
  echo "not seen in $1: $3"; sed 's/^/  /' "$1"; return 1
}

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
ip netns exec "$phone" dbus-daemon --config-file="$work/bus.conf" --nofork >"$work/bus.log" 2>&1 &
stop_on_exit "$!"
for _ in $(seq 50); do [ -S "$work/bus" ] && break; sleep 0.1; done

# The daemon gives its runtime folder to a user "avahi", which this machine need not have: its
# mount namespace gets a passwd and a group file that add one.
cp /etc/passwd "$work/passwd" && cp /etc/group "$work/group" || exit 1
echo 'avahi:x:65534:65534:browser of the test:/nonexistent:/usr/sbin/nologin' >>"$work/passwd"
echo 'avahi:x:65534:' >>"$work/group"

# A browser only: it publishes nothing of its own, on the veth end alone, IPv4 only.
cat >"$work/avahi-daemon.conf" <<CONF
[server]
host-name=telefone
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
disable-publishing=yes
[reflector]
enable-reflector=no
CONF
"${inside[@]}" sh -c 'mount -t tmpfs envio-avahi /run && mkdir /run/avahi-daemon &&
    mount --bind "$0/passwd" /etc/passwd && mount --bind "$0/group" /etc/group && exec "$@"' "$work" \
  "$avahi/usr/sbin/avahi-daemon" -f "$work/avahi-daemon.conf" --no-drop-root --no-chroot \
  --no-proc-title --no-rlimits >"$work/avahi.log" 2>&1 &
stop_on_exit "$!"
await "$work/avahi.log" 100 'Server startup complete' || exit 1

touch "$work/livro.pdf"
ip netns exec "$pc" "$program" --wait 60 "$work/livro.pdf" >"$work/program.log" 2>&1 &
envio=$!
stop_on_exit "$envio"
await "$work/program.log" 50 '^Anunciando "Linux [0-9]{4}" na porta [0-9]+; escolha-o no Android\.$' || exit 1
label=$(sed -n 's/^Anunciando "\(.*\)" na porta .*/\1/p' "$work/program.log")
port=$(sed -n 's/.* na porta \([0-9]*\);.*/\1/p' "$work/program.log")
# In parsable output a blank of the instance label is written \032.
escaped=${label/ /\\032}
failed=0

# Resolved with its port, TXT and address; the browser ends once its list is complete.
seen=$(timeout 30 "${inside[@]}" "$avahi/usr/bin/avahi-browse" -rpt _kelvaro._tcp 2>&1)
echo "avahi-browse -rpt while announced:"
sed 's/^/  /' <<<"$seen"
resolved="=;eth0;IPv4;$escaped;_kelvaro._tcp;local;$(uname -n).local;10.77.0.1;$port;\"version=1\""
grep -qxF "$resolved" <<<"$seen" || { echo "missing: $resolved"; failed=1; }

# A browser that keeps watching sees the instance go at the goodbye.
timeout 30 "${inside[@]}" "$avahi/usr/bin/avahi-browse" -rp _kelvaro._tcp >"$work/watch.log" 2>&1 &
watch=$!
stop_on_exit "$watch"
await "$work/watch.log" 100 "^=;eth0;IPv4;${escaped//\\/\\\\};" || failed=1
kill -TERM "$envio"
wait "$envio"
status=$?
[ "$status" -eq 143 ] || { echo "kelvaro-envio stopped by SIGTERM: status $status, not 143"; failed=1; }
await "$work/watch.log" 30 "^-;eth0;IPv4;${escaped//\\/\\\\};_kelvaro._tcp;local$" || failed=1
kill "$watch" 2>/dev/null

seen=$(timeout 30 "${inside[@]}" "$avahi/usr/bin/avahi-browse" -rpt _kelvaro._tcp 2>&1)
if grep -qF "$escaped" <<<"$seen"; then
  echo "still listed after the goodbye:"; sed 's/^/  /' <<<"$seen"; failed=1
fi
[ "$failed" -eq 0 ] && echo "avahi: resolved $label on port $port at 10.77.0.1, gone after the goodbye"
exit $failed
