# shellcheck shell=bash
# Wine prefixes for one run, removed with their wineserver and every Wine process of them when
# the run ends (see cleanup.sh). DISPLAY must be set first: creating a prefix opens windows.
#
#   . tools/lib/wine.sh
#   wine_template              # creates one prefix that the wine_prefix calls after it copy,
#                              # also in the scripts this one starts (ENVIO_WINE_TEMPLATE)
#   wine_prefix [COMMAND...]   # exports WINEPREFIX and creates it, through COMMAND when given
#                              # (ip netns exec NS: Wine's sockets live where its wineserver runs)
#   wine_keep_server [COMMAND...]   # one wineserver for all the programs that follow
#   wine_netns_or_skip         # for a test script: says "Skipped: …" and exits 77 unless it
#                              # can run Wine in namespaces of its own (root, wine, ip netns)

. "$(dirname "${BASH_SOURCE[0]}")/cleanup.sh"

# Creating a prefix takes 13-18 s, copying a made one well under a second; a prefix holds no
# trace of the network namespace it was made in.
wine_template() {
  [ -n "${ENVIO_WINE_TEMPLATE:-}" ] && return 0
  local caller=${WINEPREFIX-}
  wine_prefix || return 1
  export ENVIO_WINE_TEMPLATE=$WINEPREFIX
  if [ -n "$caller" ]; then WINEPREFIX=$caller; else unset WINEPREFIX; fi
}

wine_prefix() {
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/envio-wine-$$.XXXXXX") || return 1
  on_exit wine_prefix_remove "$WINEPREFIX" "$@"
  if [ -n "${ENVIO_WINE_TEMPLATE:-}" ]; then
    cp -a "$ENVIO_WINE_TEMPLATE/." "$WINEPREFIX/" && return 0
    echo "could not copy the Wine prefix $ENVIO_WINE_TEMPLATE" >&2
    return 1
  fi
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
  # The server's folder, /tmp/wine-XXXXXX/server-DEVICE-INODE with the prefix's device and
  # inode in hex, outlives it.
  local dev ino server
  read -r dev ino < <(stat -c '%D %i' "$prefix" 2>/dev/null) || dev=""
  if [ -n "$dev" ]; then
    for server in /tmp/wine-*/"server-$dev-$(printf '%x' "$ino")"; do
      [ -d "$server" ] || continue
      rm -rf "$server"
      rmdir "${server%/*}" 2>/dev/null
    done
  fi
  rm -rf "$prefix"
}

wine_netns_or_skip() {
  [ "$(id -u)" -eq 0 ] || { echo "Skipped: needs root to create network namespaces (ip netns add)"; exit 77; }
  command -v wine >/dev/null || { echo "Skipped: needs wine"; exit 77; }
  netns_can_make || { echo "Skipped: network namespaces cannot be created here"; exit 77; }
}
