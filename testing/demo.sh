#!/usr/bin/env bash
# demo.sh BUILD_DIR
#
# The local demo: a reference vault server on loopback with a demo
# organisation and employee, and the program in a keyring and data folders of
# its own (a private D-Bus session with a fresh gnome-keyring), so that
# nothing of the user's own keyring or settings is touched. The terminal shows
# only what to type on the setup screen; the output of everything the demo
# starts goes to demo.log in the demo's folder. Closing the window, or Ctrl+C,
# stops everything it started and removes the folder.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
server_bin=$build/testing/yarvo_reference_server
app_bin=$build/desktop-client/app/yarvo_client_app

if [ -z "${YARVO_DEMO_HOME:-}" ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "./dev run opens a window: it needs a graphical session (DISPLAY or WAYLAND_DISPLAY)." >&2
    exit 1
  fi
  for bin in "$server_bin" "$app_bin"; do
    [ -x "$bin" ] || { echo "not built: $bin" >&2; exit 1; }
  done
  home=$(mktemp -d "${TMPDIR:-/tmp}/yarvo-demo.XXXXXX")
  chmod 700 "$home"
  # The session's own script cleans up after itself; the folder goes once it has ended.
  cleanup() {
    local _
    if [ -s "$home/session.pid" ]; then
      for _ in $(seq 1 100); do
        kill -0 "$(cat "$home/session.pid")" 2>/dev/null || break
        sleep 0.1
      done
    fi
    remove_tree "$home"
  }
  trap cleanup EXIT
  # Ctrl+C reaches every process of the demo at once, and this script only waits for them to end; a TERM
  # sent to this script alone is passed on to the session's script.
  trap : INT
  trap '[ -s "$home/session.pid" ] && kill "$(cat "$home/session.pid")" 2>/dev/null' TERM
  status=0
  # Descriptor 3 is the terminal for the demo's own lines; everything else goes to the log.
  YARVO_DEMO_HOME=$home dbus-run-session -- "$0" "$build" 3>&1 >>"$home/demo.log" 2>&1 || status=$?
  exit "$status"
fi

home=$YARVO_DEMO_HOME
echo $$ >"$home/session.pid"
keyring= server= app=
cleanup() {
  for pid in $app $server $keyring; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "$*; see $home/demo.log" >&3; exit 1; }

export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A keyring of the demo's own, unlocked before anything else touches it.
start_keyring "$(head -c 18 /dev/urandom | base64 | tr -d '\n')" "$home/keyring.log" 3>&- ||
  fail "the demo's keyring did not start"
keyring=$keyring_pid

"$server_bin" --demo >"$home/server.out" 3>&- &
server=$!
for _ in $(seq 1 100); do
  grep -q '^password=' "$home/server.out" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || fail "the demo server did not start"
  sleep 0.1
done
grep -q '^password=' "$home/server.out" || fail "the demo server did not start"

address=$(head -n 1 "$home/server.out")
value() { sed -n "s/^$1=//p" "$home/server.out" | head -n 1; }
cat >&3 <<INFO
Yarvo demo. On the setup screen, type:
  server:   $address
  login:    $(value login)
  password: $(value password)
and a master secret of your own; the window then unlocks and lists the entries the demo server issued to you.
Closing the window (or Ctrl+C here) ends the demo. Output of its helpers: $home/demo.log
INFO

# Waited for in the background, so that a signal is handled at once rather than after the window closes.
"$app_bin" 3>&- &
app=$!
status=0
wait "$app" || status=$?
app=
exit "$status"
