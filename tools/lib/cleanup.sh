# shellcheck shell=bash
# Clean-up that composes: each helper (and the script itself) registers its own step with
# on_exit instead of setting a trap, and one trap runs every step, newest first, once, on exit
# or on INT, TERM or HUP. Newest first matters: processes started in a namespace must end before
# the namespace is deleted, or it lives on without a name.
#
#   . tools/lib/cleanup.sh
#   on_exit COMMAND [ARG...]
#   stop_on_exit PID          # a background process of this script, ended with the run

if [ -z "${envio_cleanup_loaded:-}" ]; then
  envio_cleanup_loaded=1
  envio_cleanup_steps=()

  on_exit() {
    local step
    printf -v step '%q ' "$@"
    envio_cleanup_steps+=("$step")
  }

  stop_on_exit() {
    on_exit envio_stop "$1"
  }

  # Only a child of this shell: a process that has ended and been waited for may have left its
  # ID to someone else's.
  envio_stop() {
    [ "$(ps -o ppid= -p "$1" 2>/dev/null)" -eq "$BASHPID" ] 2>/dev/null || return 0
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
  }

  envio_cleanup_run() {
    local i
    for ((i = ${#envio_cleanup_steps[@]} - 1; i >= 0; i--)); do
      eval "${envio_cleanup_steps[i]}" || true
    done
    envio_cleanup_steps=()
  }

  # A second Ctrl-C must not cut the clean-up short. The signal is raised again afterwards, so
  # whoever started the script sees it end by that signal.
  envio_cleanup_signal() {
    trap '' INT TERM HUP
    envio_cleanup_run
    trap - "$1" EXIT
    kill -s "$1" "$BASHPID"
  }

  trap envio_cleanup_run EXIT
  for envio_signal in INT TERM HUP; do
    # shellcheck disable=SC2064
    trap "envio_cleanup_signal $envio_signal" "$envio_signal"
  done
  unset envio_signal
fi
