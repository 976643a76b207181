# shellcheck shell=bash
# A private X server for one run, stopped when the run ends (see cleanup.sh).
#
#   . tools/lib/xvfb.sh
#   xvfb_start GEOMETRY [COMMAND...]
#
# Starts Xvfb with screen 0 at GEOMETRY (such as 1024x768x24), through COMMAND when given
# (ip netns exec NS: X clients in a namespace reach the server's abstract socket only from that
# namespace), waits until it accepts clients and exports DISPLAY. Status 1 when it did not start.

. "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"

# Xvfb's own choice (-displayfd) and its lock files do not see servers in other network
# namespaces, so two runs could get the same number, and the socket file /tmp/.X11-unix/XN,
# shared by every namespace, would then lead a client such as python-xlib, which prefers it to
# the namespace's own abstract socket, to the other run's server. So the number is taken here
# with a lock file of this run's, which a run that has ended leaves to the next.
xvfb_display() {
  local n lock owner
  for ((n = 100; n < 1000; n++)); do
    lock=/tmp/.envio-X$n.lock
    if (set -C; echo "$$" >"$lock") 2>/dev/null; then
      if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then
        rm -f "$lock"
        continue
      fi
      on_exit rm -f "$lock"
      xvfb_number=$n
      return 0
    fi
    owner=$(cat "$lock" 2>/dev/null)
    if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
      rm -f "$lock"
      ((n--))
    fi
  done
  return 1
}

xvfb_start() {
  local geometry=$1 dir display="" xvfb_number
  shift
  xvfb_display || { echo "no free X display number" >&2; return 1; }
  dir=$(mktemp -d "${TMPDIR:-/tmp}/envio-xvfb-$$.XXXXXX") || return 1
  mkfifo "$dir/ready"
  # Xvfb writes its display number to the -displayfd descriptor once it accepts clients, and
  # the pipe ends early if it dies first, so nobody polls or waits longer than needed.
  "$@" Xvfb ":$xvfb_number" -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$dir/ready" </dev/null >/dev/null 2>&1 &
  stop_on_exit "$!"
  read -r -t 10 display <"$dir/ready"
  rm -rf "$dir"
  if [ -z "$display" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"
}
