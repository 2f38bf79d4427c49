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
