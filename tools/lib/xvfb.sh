# shellcheck shell=bash
# A private X server for one run, stopped when the run ends (see cleanup.sh).
#
#   . tools/lib/xvfb.sh
#   xvfb_start GEOMETRY [COMMAND...]
#
# Starts Xvfb with screen 0 at GEOMETRY (such as 1024x768x24), through COMMAND when given
# (ip netns exec NS: X clients in a namespace reach the server's abstract socket only from that
# namespace), waits until it accepts clients and exports DISPLAY. Status 1 when it did not start.
#
# The server listens on its abstract socket only. -displayfd picks the first display number
# whose abstract socket is free, and those are per network namespace: servers in several
# namespaces all get :0. With a socket file as well, each would replace the one shared
# /tmp/.X11-unix/X0, and a client that prefers the file would reach whichever started last.

. "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"

xvfb_start() {
  local geometry=$1 dir display=""
  shift
  dir=$(mktemp -d "${TMPDIR:-/tmp}/envio-xvfb-$$.XXXXXX") || return 1
  mkfifo "$dir/ready"
  # Xvfb writes its display number to the -displayfd descriptor once it accepts clients, and
  # the pipe ends early if it dies first, so nobody polls or waits longer than needed.
  "$@" Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -nolisten unix 3>"$dir/ready" </dev/null >/dev/null 2>&1 &
  stop_on_exit "$!"
  read -r -t 10 display <"$dir/ready"
  rm -rf "$dir"
  if [ -z "$display" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"
}
