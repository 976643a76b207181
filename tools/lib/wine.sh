# shellcheck shell=bash
# A fresh Wine prefix for one run, removed with its wineserver and every Wine process of it when
# the run ends (see cleanup.sh). DISPLAY must be set first: creating a prefix opens windows.
#
#   . tools/lib/wine.sh
#   wine_prefix [COMMAND...]   # exports WINEPREFIX and creates it, through COMMAND when given
#                              # (ip netns exec NS: Wine's sockets live where its wineserver runs)
#   wine_keep_server [COMMAND...]   # one wineserver for all the programs that follow

. "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"

wine_prefix() {
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/envio-wine-$$.XXXXXX") || return 1
  on_exit wine_prefix_remove "$WINEPREFIX" "$@"
  "$@" wineboot -i </dev/null >/dev/null 2>&1 || { echo "wineboot failed" >&2; return 1; }
  # Without a window manager, Wine's managed windows stall each close by about two seconds.
  "$@" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  "$@" wineserver -w
}

wine_keep_server() {
  "$@" wineserver -p
  # The first program of a wineserver session starts Wine's own services, which inherit its
  # output and would hold a caller's pipe open until they end: start them here instead.
  "$@" wine cmd /c exit </dev/null >/dev/null 2>&1
}

wine_prefix_remove() {
  local prefix=$1
  shift
  WINEPREFIX=$prefix "$@" wineserver -k 2>/dev/null
  # The server saves the registry into the prefix as it ends: let it end first.
  WINEPREFIX=$prefix "$@" timeout 15 wineserver -w 2>/dev/null
  rm -rf "$prefix"
}
