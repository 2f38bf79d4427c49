#!/usr/bin/env bash
# with-keyring.sh COMMAND [ARGS...]
#
# Runs COMMAND inside a private D-Bus session whose Secret Service is a fresh
# gnome-keyring, unlocked before anything else touches it. The keyring lives
# in a temporary XDG_DATA_HOME that is removed afterwards. DISPLAY is kept
# away from the bus, so that an unlock prompt fails at once instead of
# waiting for a click. The password of the test keyring is drawn afresh and
# exported as YARVO_TEST_KEYRING_PASSWORD for tests that lock and unlock it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

if [ -z "${YARVO_KEYRING_SESSION:-}" ]; then
  exec env -u DISPLAY -u WAYLAND_DISPLAY YARVO_KEYRING_SESSION=1 \
    dbus-run-session -- "$0" "$@"
fi

tmp=$(mktemp -d)
daemon=
cleanup() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache \
       XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

YARVO_TEST_KEYRING_PASSWORD=$(head -c 18 /dev/urandom | base64)
export YARVO_TEST_KEYRING_PASSWORD

start_keyring "$YARVO_TEST_KEYRING_PASSWORD" "$tmp/daemon.out" || exit 1
daemon=$keyring_pid

status=0
"$@" || status=$?
exit $status
