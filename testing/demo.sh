#!/usr/bin/env bash
# demo.sh BUILD_DIR
#
# The local demo: a reference vault server on loopback with a demo
# organisation and employee, and the program in a keyring and data folders of
# its own (a private D-Bus session with a fresh gnome-keyring), so that
# nothing of the user's own keyring or settings is touched. Everything it
# starts is stopped when the window closes.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
server_bin=$build/testing/yarvo_reference_server
app_bin=$build/desktop-client/app/yarvo_client_app

if [ -z "${YARVO_DEMO_SESSION:-}" ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "./dev run opens a window: it needs a graphical session (DISPLAY or WAYLAND_DISPLAY)." >&2
    exit 1
  fi
  for bin in "$server_bin" "$app_bin"; do
    [ -x "$bin" ] || { echo "not built: $bin" >&2; exit 1; }
  done
  exec env YARVO_DEMO_SESSION=1 dbus-run-session -- "$0" "$build"
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/yarvo-demo.XXXXXX")
keyring= server=
cleanup() {
  for pid in $server $keyring; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  remove_tree "$home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$home" "$XDG_RUNTIME_DIR"

# A keyring of the demo's own, unlocked before anything else touches it.
start_keyring "$(head -c 18 /dev/urandom | base64 | tr -d '\n')" "$home/keyring.log"
keyring=$keyring_pid

"$server_bin" --demo >"$home/server.out" 2>"$home/server.err" &
server=$!
for _ in $(seq 1 100); do
  grep -q '^password=' "$home/server.out" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || { cat "$home/server.err" >&2; exit 1; }
  sleep 0.1
done

address=$(head -n 1 "$home/server.out")
value() { sed -n "s/^$1=//p" "$home/server.out" | head -n 1; }
cat <<INFO
Yarvo demo
  server:   $address
  login:    $(value login)
  password: $(value password)
The window opens now; closing it stops the demo server and its keyring.
INFO

"$app_bin"
