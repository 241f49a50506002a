# Shared by the scripts that drive real programs under Xvfb; sourced, not run.
# Gives: $work (a temp folder removed at exit), pids (killed at exit), fail,
# step, start_xvfb (exports DISPLAY) and wait_window NAME (prints its id).

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/log" ] && sed 's/^/  program: /' "$work/log" >&2
  exit 1
}
step() { echo "-- $*"; }

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
  unset XDG_RUNTIME_DIR
}

wait_window() {  # name -> window id
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
