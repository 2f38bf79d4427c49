# Shell helpers shared by the scripts of testing/ (sourced, not run).

# Removes a temporary folder. Helpers of the web view (the GPU and network
# processes) can outlive their session by a moment and still be writing
# their caches there; wait them out rather than fail a run over a temporary
# folder. Never fails.
remove_tree() {
  local _
  for _ in $(seq 1 50); do
    rm -rf "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): could not remove $1" >&2
  return 0
}

# How long a helper may take to start before it is taken for hung, in tenths
# of a second: generous, as a busy machine can be slow.
hang_tenths=600

# Starts gnome-keyring-daemon as the session bus's Secret Service, unlocked
# with the password $1 (non-empty) before anything else touches it, its output
# going to the file $2, and waits until it owns the service's name. Sets
# keyring_pid. Fails, showing the daemon's output, when it ends early or never
# takes the name.
start_keyring() {
  printf '%s' "$1" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$2" 2>&1 &
  keyring_pid=$!
  local _
  for _ in $(seq 1 "$hang_tenths"); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q 'boolean true'; then
      return 0
    fi
    if ! kill -0 "$keyring_pid" 2>/dev/null; then
      echo "$(basename "$0"): gnome-keyring-daemon ended early:" >&2
      cat "$2" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "$(basename "$0"): gnome-keyring-daemon did not take the Secret Service's name:" >&2
  cat "$2" >&2
  return 1
}
