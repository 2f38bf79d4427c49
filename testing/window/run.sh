#!/usr/bin/env bash
# Runs one command in a private X display (Xvfb with the openbox window manager) inside a private D-Bus session,
# with fresh XDG folders of its own. Everything started here is stopped when the command ends.
#   testing/window/run.sh [--keyring] COMMAND [ARGS...]
# With --keyring the bus also gets a fresh gnome-keyring as its Secret Service, unlocked before the command
# starts; its password is exported as YARVO_TEST_KEYRING_PASSWORD (as testing/with-keyring.sh does).
set -euo pipefail
. "$(dirname "$0")/../lib.sh"

if [ "${1:-}" = --inside-bus ]; then
  shift
  keyring=
  if [ "${1:-}" = --keyring ]; then
    shift
    YARVO_TEST_KEYRING_PASSWORD=$(head -c 18 /dev/urandom | base64)
    export YARVO_TEST_KEYRING_PASSWORD
    start_keyring "$YARVO_TEST_KEYRING_PASSWORD" "$XDG_RUNTIME_DIR/keyring.log" || exit 1
    keyring=$keyring_pid
  fi
  # openbox can give up at start on a machine under heavy load; it gets a few tries.
  wm=
  for _try in 1 2 3; do
    openbox --sm-disable >"$XDG_RUNTIME_DIR/openbox.log" 2>&1 &
    wm=$!
    for _ in $(seq 1 "$hang_tenths"); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break 2
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.1
    done
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { echo "openbox did not start:" >&2; cat "$XDG_RUNTIME_DIR/openbox.log" >&2; kill "$wm" 2>/dev/null || true; exit 1; }
  rc=0
  "$@" || rc=$?
  for pid in "$wm" $keyring; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  exit "$rc"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/yarvo-window.XXXXXX")
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  remove_tree "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# No key repeat: on a loaded machine a key held down between its press and release by a slow tool would
# otherwise repeat.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -r -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 "$hang_tenths"); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

mkdir -p "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
# The web view's helpers would otherwise keep writing a shader cache into the work folder as they end.
export MESA_SHADER_CACHE_DISABLE=true
# Xvfb has no GPU: a page drawn through GL compositing never reaches the X screen that screenshots read.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
rc=0
dbus-run-session -- "$0" --inside-bus "$@" || rc=$?
exit "$rc"
